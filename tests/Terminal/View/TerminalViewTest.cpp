/*
 * Tests the terminal widget from outside: output goes in through the emulator's feed(), user
 * actions come as synthetic Qt events, and results are read from grabbed pixels, the selection,
 * the scroll offset or the bytes sent. The fixture's open() has to run before a test uses the
 * fixture's view, because it attaches the emulator, fixes the colours and sizes the widget to
 * whole cells. Typed input and mouse reports are collected apart, in `sent` and `reports`. take()
 * and takeReports() empty these buffers, so a check sees only what came since the last one.
 */
#include "Terminal/View/TerminalView.h"
#include "Terminal/Engine/TerminalEmulator.h"

#include "fixtures/Spin.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Drops are handed to the handler directly: sending a QDropEvent without a drag in progress
// does not reach it.
struct TestView : TerminalView {
    using TerminalView::dropEvent;
};

// A shown view of `rows` x `columns` cells on its own emulator, with what it sends collected.
class TerminalViewTest : public testing::Test {
protected:
    // Shows the view at exactly the wanted grid. The signals are connected last, so bytes sent
    // while the view is being set up are not collected. A failed ASSERT leaves this method only;
    // the calling test goes on.
    void open(int rows, int columns)
    {
        view.setEmulator(&emulator);
        view.setBackgroundColor(QColor(10, 20, 30));
        view.setForegroundColor(QColor(240, 240, 240));
        const QSize cell = view.cellSize();
        // The difference between the view's width and that of its terminal area is space that
        // holds no cells; it is added so that all `columns` still fit.
        view.resize(columns * cell.width() + view.width() - view.terminalArea().width(), rows * cell.height());
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QObject::connect(&emulator, &TerminalEmulator::bytesForHost, [this](const QByteArray &b) { sent += b; });
        QObject::connect(&emulator, &TerminalEmulator::reportsForHost, [this](const QByteArray &b) { reports += b; });
    }
    QPoint center(int row, int column) const
    {
        const QSize cell = view.cellSize();
        return {column * cell.width() + cell.width() / 2, row * cell.height() + cell.height() / 2};
    }
    // The left border of a cell, at half its height. Drags use it because a selection runs between
    // borders: from edge(0, 0) to edge(0, 5) it covers columns 0 to 4, the five letters of
    // "hello".
    QPoint edge(int row, int column) const
    {
        const QSize cell = view.cellSize();
        return {column * cell.width(), row * cell.height() + cell.height() / 2};
    }
    QByteArray take() { return std::exchange(sent, {}); }
    QByteArray takeReports() { return std::exchange(reports, {}); }

    // Declared before the view, so that the view is destroyed first and never holds a dead
    // emulator.
    TerminalEmulator emulator{24, 80};
    TestView view;
    QByteArray sent;
    QByteArray reports;
};

TEST_F(TerminalViewTest, SizeFollowsTheWidget)
{
    // Attached before any layout sized it, the view leaves the session's size alone.
    TerminalEmulator session(24, 80);
    TerminalView unplaced;
    unplaced.setEmulator(&session);
    EXPECT_EQ(session.rows(), 24);
    EXPECT_EQ(session.columns(), 80);

    open(6, 30);
    EXPECT_EQ(emulator.rows(), 6);
    EXPECT_EQ(emulator.columns(), 30);
    // The spy starts after open(), so the sizes passed through while opening do not count. One
    // resize must give one signal, with rows before columns: 6 - 2 = 4 and 30 + 5 = 35.
    QSignalSpy sizes(&view, &TerminalView::terminalSizeChanged);
    const QSize cell = view.cellSize();
    view.resize(view.width() + 5 * cell.width(), view.height() - 2 * cell.height());
    ASSERT_EQ(sizes.count(), 1);
    EXPECT_EQ(sizes.at(0).at(0).toInt(), 4);
    EXPECT_EQ(sizes.at(0).at(1).toInt(), 35);
    EXPECT_EQ(emulator.columns(), 35);
}

TEST_F(TerminalViewTest, PaintsCellColoursFromPaletteTrueColourAndTheme)
{
    open(4, 12);
    // Row 0, cell by cell: columns 0 and 1 are blanks on red, 2 a blank on a true colour, 3 an
    // inverse blank, and 4 the X. The reset before each new style keeps the colours from running
    // on.
    emulator.feed("\x1b[41m  \x1b[0m\x1b[48;2;1;2;250m \x1b[0m\x1b[7m \x1b[0m\x1b[38;5;208mX\r\n");
    const QImage image = view.grab().toImage();
    const QSize cell = view.cellSize();
    // Reads one pixel in from the cell's top left corner. The cells probed this way hold no glyph,
    // so the pixel shows pure background.
    auto pixel = [&](int row, int column) { return image.pixelColor(column * cell.width() + 1, row * cell.height() + 1); };
    EXPECT_EQ(pixel(0, 0), QColor(205, 0, 0)) << "index 1 from our xterm palette";
    EXPECT_EQ(pixel(0, 1), QColor(205, 0, 0));
    EXPECT_EQ(pixel(0, 2), QColor(1, 2, 250));
    EXPECT_EQ(pixel(0, 3), QColor(240, 240, 240)) << "inverse shows the foreground as background";
    EXPECT_EQ(pixel(3, 8), QColor(10, 20, 30));

    // The glyph itself is drawn in palette colour 208 (xterm's orange, not libvterm's).
    bool orange = false;
    for (int y = 0; y < cell.height() && !orange; ++y) {
        // The X stands in column 4. Antialiasing blends the rims of its strokes with the
        // background, so a single pixel of the exact colour is enough.
        for (int x = 4 * cell.width(); x < 5 * cell.width() && !orange; ++x)
            orange = image.pixelColor(x, y) == QColor(255, 135, 0);
    }
    EXPECT_TRUE(orange);
}

// Bold and italic cells are drawn in their own style of the font, which the view loads only once a
// cell shows it: italic slanted, bold with heavier strokes.
TEST_F(TerminalViewTest, BoldAndItalicCellsShowTheirStyle)
{
    open(4, 12);
    emulator.feed("MMMMMMMM\r\n\x1b[1mMMMMMMMM\x1b[0m\r\n\x1b[3mMMMMMMMM\x1b[0m\r\n\x1b[1;3mMMMMMMMM\x1b[0m");
    const QImage image = view.grab().toImage();
    const QSize cell = view.cellSize();
    auto row = [&](int r) { return image.copy(0, r * cell.height(), 8 * cell.width(), cell.height()); };
    // Counts bright pixels as a measure of stroke weight. The text has a grey value of 240 and the
    // background one of about 18, so the limit of 128 keeps strokes and those rim pixels that are
    // mostly covered.
    auto ink = [](const QImage &pixels) {
        int count = 0;
        for (int y = 0; y < pixels.height(); ++y) {
            for (int x = 0; x < pixels.width(); ++x)
                count += qGray(pixels.pixel(x, y)) > 128 ? 1 : 0;
        }
        return count;
    };
    const QImage regular = row(0), bold = row(1), italic = row(2), boldItalic = row(3);
    EXPECT_NE(italic, regular);
    EXPECT_NE(boldItalic, bold);
    // Bold must show over ten percent more ink: if the regular row has 1000 bright pixels, the
    // bold one needs at least 1101. A mere difference could come from a slightly shifted glyph.
    EXPECT_GT(ink(bold), ink(regular) * 11 / 10);
    EXPECT_GT(ink(boldItalic), ink(italic) * 11 / 10);
}

TEST_F(TerminalViewTest, DragDoubleClickAndCopy)
{
    open(4, 20);
    emulator.feed("hello world\r\nsecond line");
    QTest::mousePress(&view, Qt::LeftButton, {}, edge(0, 0));
    QTest::mouseMove(&view, edge(0, 5));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, edge(0, 5));
    EXPECT_EQ(view.selectedText(), "hello");

    QTest::mousePress(&view, Qt::LeftButton, {}, edge(0, 6));
    // Across rows the selection takes "world" from column 6 on, then columns 0 to 5 of the next
    // row. The empty cells behind "world" must not turn into trailing spaces.
    QTest::mouseMove(&view, edge(1, 6));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, edge(1, 6));
    EXPECT_EQ(view.selectedText(), "world\nsecond");

    // Column 8 is the "r" of "world", so the selection has to grow to both sides and stop at the
    // blank.
    QTest::mouseDClick(&view, Qt::LeftButton, {}, center(0, 8));
    EXPECT_EQ(view.selectedText(), "world");
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "world");
    EXPECT_TRUE(take().isEmpty()) << "the copy chord is not typed";

    // A plain click clears the selection.
    QTest::mouseClick(&view, Qt::LeftButton, {}, center(2, 2));
    EXPECT_FALSE(view.hasSelection());
}

TEST_F(TerminalViewTest, KeysReachTheHostAndPasteIsTheViews)
{
    open(4, 20);
    QTest::keyClicks(&view, "ls");
    QTest::keyClick(&view, Qt::Key_Tab);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Up);
    // Without Shift, Ctrl+C is the control byte 0x03 for the program, unlike the copy chord. Up
    // gives the cursor sequence of the normal key mode.
    EXPECT_EQ(take(), "ls\t\x03\x1b[A");

    QApplication::clipboard()->setText("echo 1\necho 2");
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // Line feeds become carriage returns, the byte the Enter key sends, so pasted lines end as
    // typed ones do.
    EXPECT_EQ(take(), "echo 1\recho 2");
}

TEST_F(TerminalViewTest, MouseGoesToTheProgramOnlyWhenItAsksAndShiftStillSelects)
{
    open(4, 20);
    // Mode 1000 asks for button presses and releases, mode 1006 for the SGR form of the reports.
    emulator.feed("some text\x1b[?1000h\x1b[?1006h");
    QTest::mouseClick(&view, Qt::LeftButton, {}, center(1, 2));
    // Reports count from 1 and name the column first: row 1, column 2 becomes "3;2". The final M
    // is the press, the final m the release.
    EXPECT_EQ(takeReports(), "\x1b[<0;3;2M\x1b[<0;3;2m");
    EXPECT_TRUE(take().isEmpty()) << "a report is no typed input";

    QTest::mousePress(&view, Qt::LeftButton, Qt::ShiftModifier, edge(0, 0));
    QTest::mouseMove(&view, edge(0, 4));
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::ShiftModifier, edge(0, 4));
    EXPECT_TRUE(takeReports().isEmpty());
    EXPECT_EQ(view.selectedText(), "some");

    // The program's request still stands, but the view's own switch overrides it.
    view.setMouseReportingAllowed(false);
    QTest::mouseClick(&view, Qt::LeftButton, {}, center(1, 2));
    EXPECT_TRUE(takeReports().isEmpty());
}

TEST_F(TerminalViewTest, WheelScrollsBackAndTheViewStaysOnItsLines)
{
    open(5, 20);
    for (int i = 0; i < 50; ++i)
        emulator.feed(QByteArray("line ") + QByteArray::number(i) + "\r\n");
    // A delta of 120 is one notch of a usual wheel, and it moves the view by three lines.
    QWheelEvent up(QPointF(center(2, 2)), view.mapToGlobal(QPointF(center(2, 2))), {}, QPoint(0, 120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &up);
    EXPECT_EQ(view.scrollOffset(), 3);

    emulator.feed("more\r\nand more\r\n");
    // Two new lines push the history up by two, so the offset must grow from 3 to 5 to keep
    // showing the same text. The view may follow with a delay, hence the wait.
    ASSERT_TRUE(Spin::until([&] { return view.scrollOffset() == 5; }, 1000)) << view.scrollOffset();

    QTest::keyClick(&view, Qt::Key_X);
    EXPECT_EQ(view.scrollOffset(), 0) << "typing returns to the live screen";
}

TEST_F(TerminalViewTest, FindSelectsAndScrollsToTheMatch)
{
    open(4, 30);
    emulator.feed("first Target here\r\n");
    for (int i = 0; i < 20; ++i)
        emulator.feed("filler\r\n");
    // The search ignores case, as "target" finds "Target". Twenty filler lines on a screen of four
    // rows have pushed the match into the history, so the view has to scroll back to show it.
    EXPECT_TRUE(view.findPrevious("target"));
    EXPECT_EQ(view.selectedText(), "Target");
    EXPECT_GT(view.scrollOffset(), 0);
    EXPECT_FALSE(view.findNext("absent"));
    EXPECT_TRUE(view.findNext("target")) << "the only match is found again by wrapping around";
    EXPECT_EQ(view.selectedText(), "Target");
}

TEST_F(TerminalViewTest, DroppedFilesArePastedAsQuotedPaths)
{
    open(4, 40);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/tmp/it's here.txt"), QUrl::fromLocalFile("/tmp/plain.txt")});
    QDropEvent drop(QPointF(center(1, 1)), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    view.dropEvent(&drop);
    EXPECT_TRUE(drop.isAccepted());
    // Inside single quotes a shell knows no escape, so the apostrophe closes the quotes, stands
    // escaped by a backslash, and opens them again. The plain path stays bare, and a space follows
    // both paths.
    EXPECT_EQ(take(), "'/tmp/it'\\''s here.txt' /tmp/plain.txt ");
}

TEST_F(TerminalViewTest, RepaintsAtMostOncePerFrame)
{
    open(10, 40);
    int paints = 0;
    // Counts paint events without taking them: returning false lets the view handle the event as
    // usual.
    struct Counter : QObject {
        int *count;
        explicit Counter(int *c) : count(c) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                ++*count;
            return false;
        }
    } counter(&paints);
    Spin::wait(50); // the opening's paints are done
    view.installEventFilter(&counter);
    QElapsedTimer clock;
    clock.start();
    int reads = 0;
    while (clock.elapsed() < 160) {
        emulator.feed("\x1b[32mmore output\x1b[0m\r\n");
        ++reads;
        QCoreApplication::processEvents();
    }
    Spin::wait(40); // the last frame's paint
    const qint64 elapsed = clock.elapsed();
    EXPECT_GE(paints, 1);
    // One paint per interval, plus two for the partial intervals at both ends. With an interval of
    // 16 ms, say, 200 ms would allow 12 + 2 = 14 paints. The time is taken after the last wait, so
    // the late paint is covered too.
    EXPECT_LE(paints, elapsed / TerminalView::frameIntervalMs + 2) << reads << " reads";
    // Guards the meaning of the limit above: only if far more output was fed than painted did the
    // view really merge updates.
    EXPECT_GT(reads, 3 * paints);
}

} // namespace
