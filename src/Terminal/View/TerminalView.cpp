/*
 * Shows an emulator's screen and scrollback in a widget and turns keys, mouse, wheel, drops and
 * pastes into signals that setEmulator() connects to it. Output comes back as damage, which is
 * collected and painted at a limited frame rate from a fresh snapshot. The scroll position is
 * m_scrollOffset, counted in lines up from the newest output; the scroll bar mirrors it through
 * syncScrollBar(). Mouse events go either to the remote program or to the local selection, as
 * reportsMouse() decides. The widget's size and font set the grid, which is announced so that the
 * session can follow it.
 */
#include "Terminal/View/TerminalView.h"

#include "SSH/RemoteCommand.h"
#include "Terminal/Engine/TerminalKeys.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr int blinkIntervalMs = 500;
// Lines scrolled per wheel notch, or arrow keys sent per notch on the alternate screen.
constexpr int wheelLines = 3;

// 0 stands for a button that is not reported. Numbers 4 and 5 are used for the wheel, in
// wheelEvent.
int buttonNumber(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return 1;
    case Qt::MiddleButton:
        return 2;
    case Qt::RightButton:
        return 3;
    default:
        return 0;
    }
}

} // namespace

TerminalView::TerminalView(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Qt does not clear the widget before painting, so paintEvent has to fill the area it is asked
    // for.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAcceptDrops(true);
    setCursor(Qt::IBeamCursor);

    // Has to exist before setFont() below: a font change leads to updateGrid(), which asks the
    // scroll bar for its width.
    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->setCursor(Qt::ArrowCursor);
    m_scrollBar->setRange(0, 0);
    // Using the bar leaves the keyboard with the terminal.
    m_scrollBar->setFocusPolicy(Qt::NoFocus);
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        // The bar counts from the oldest line and the offset from the newest: a maximum of 500 and
        // a value of 480 mean 20 lines back.
        const int offset = m_scrollBar->maximum() - value;
        if (offset != m_scrollOffset) {
            m_scrollOffset = offset;
            update();
        }
    });

    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, &TerminalView::repaintNow);
    m_blinkTimer.setInterval(blinkIntervalMs);
    connect(&m_blinkTimer, &QTimer::timeout, this, [this] {
        m_cursorOn = !m_cursorOn;
        if (!m_emulator)
            return;
        const TerminalPosition cursor = m_emulator->cursor();
        // The cursor's line is an index into scrollback and screen together; scrolled back, its
        // row can lie below the view and then needs no repaint. The area is two cells wide because
        // the cursor may stand on a wide character.
        const int row = cursor.line - firstVisibleLine();
        if (row >= 0 && row < m_rows)
            update(QRect(cursor.column * m_style.cellWidth, row * m_style.cellHeight, 2 * m_style.cellWidth,
                         m_style.cellHeight));
    });
    // scheduleRepaint() reads this clock, so it must run before the first damage arrives.
    m_sinceLastFrame.start();

    setFont(defaultFont());
    m_style = TerminalPaintStyle::forFont(font());
    updateGrid();
}

TerminalView::~TerminalView() = default;

QFont TerminalView::defaultFont()
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPointSizeF(11);
    return font;
}

// Setting the same emulator again returns early, or each input signal would be connected twice.
// Otherwise the old emulator is cut off in both directions before the new one is linked.
void TerminalView::setEmulator(TerminalEmulator *emulator)
{
    if (m_emulator == emulator)
        return;
    if (m_emulator) {
        disconnect(m_emulator, nullptr, this, nullptr);
        disconnect(this, nullptr, m_emulator, nullptr);
    }
    m_emulator = emulator;
    // The selection's line numbers and the offset refer to the old emulator's lines.
    m_selection.clear();
    m_scrollOffset = 0;
    if (emulator) {
        connect(emulator, &TerminalEmulator::damaged, this, &TerminalView::damaged);
        connect(emulator, &TerminalEmulator::modesChanged, this, &TerminalView::modesChanged);
        connect(emulator, &TerminalEmulator::sizeChanged, this, [this] {
            m_pendingFull = true;
            scheduleRepaint();
        });
        connect(this, &TerminalView::keyInput, emulator, &TerminalEmulator::sendKey);
        connect(this, &TerminalView::textInput, emulator, &TerminalEmulator::sendText);
        connect(this, &TerminalView::pasteInput, emulator, &TerminalEmulator::paste);
        connect(this, &TerminalView::mouseMoveInput, emulator, &TerminalEmulator::mouseMove);
        connect(this, &TerminalView::mouseButtonInput, emulator, &TerminalEmulator::mouseButton);
        connect(this, &TerminalView::focusInput, emulator, &TerminalEmulator::setFocused);
        connect(this, &TerminalView::terminalSizeChanged, emulator, &TerminalEmulator::resize);
        // The baseline for damaged(): without it the lines already in the new emulator's history
        // would count as just pushed.
        m_knownHistoryEnd = historyEnd();
        updateGrid();
        // Comes after the connections, so that the size reaches the new emulator's resize().
        announceSize();
    }
    modesChanged();
    syncScrollBar();
    update();
}

void TerminalView::setForegroundColor(const QColor &color)
{
    m_style.foreground = color;
    update();
}

void TerminalView::setBackgroundColor(const QColor &color)
{
    m_style.background = color;
    update();
}

void TerminalView::setCaretColor(const QColor &color)
{
    m_style.caret = color;
    update();
}

void TerminalView::setMouseReportingAllowed(bool allowed)
{
    if (allowed == m_mouseReportingAllowed)
        return;
    m_mouseReportingAllowed = allowed;
    modesChanged();
}

QRect TerminalView::terminalArea() const
{
    // The bar's width is set aside even when there is nothing to scroll, so the column count does
    // not change when scrollback appears.
    return QRect(0, 0, std::max(0, width() - m_scrollBar->sizeHint().width()), height());
}

QSize TerminalView::sizeHint() const
{
    return {80 * m_style.cellWidth + m_scrollBar->sizeHint().width(), 24 * m_style.cellHeight};
}

qint64 TerminalView::historyEnd() const
{
    // Lines that have left the screen so far. With a full scrollback a new line raises the dropped
    // count while the size stays the same, so the sum still grows by one.
    return m_emulator ? m_emulator->droppedLines() + m_emulator->scrollbackSize() : 0;
}

int TerminalView::firstVisibleLine() const
{
    // An index into scrollback and screen together: with 500 lines of scrollback, offset 0 gives
    // 500, the top of the screen, and offset 20 gives 480.
    return m_emulator ? std::max(0, m_emulator->scrollbackSize() - m_scrollOffset) : 0;
}

void TerminalView::damaged(const QRect &cells)
{
    if (!m_emulator)
        return;
    const qint64 end = historyEnd();
    // Negative when the history has become shorter, for which the offset below goes down as well.
    const qint64 pushed = end - m_knownHistoryEnd;
    m_knownHistoryEnd = end;
    if (pushed != 0) {
        // Scrolled back, the view stays on the lines it shows while new ones arrive below.
        if (m_scrollOffset > 0)
            m_scrollOffset = int(std::clamp<qint64>(m_scrollOffset + pushed, 0, m_emulator->scrollbackSize()));
        // Every row has moved, so the damaged cells alone would not cover the change.
        m_pendingFull = true;
    } else {
        m_pendingCells |= cells;
    }
    scheduleRepaint();
}

void TerminalView::modesChanged()
{
    const bool reporting = m_emulator && m_mouseReportingAllowed
        && m_emulator->mouseMode() != TerminalEmulator::MouseMode::None;
    // Qt reports moves with a button held in any case; tracking is needed for a program that wants
    // moves without one.
    setMouseTracking(reporting && m_emulator->mouseMode() == TerminalEmulator::MouseMode::Move);
    setCursor(reporting ? Qt::ArrowCursor : Qt::IBeamCursor);
    // The alternate screen is shown without scrollback, so there is nothing to be scrolled back
    // to.
    if (m_emulator && m_emulator->isAlternateScreen())
        m_scrollOffset = 0;
    restartBlink();
    m_pendingFull = true;
    scheduleRepaint();
}

void TerminalView::scheduleRepaint()
{
    if (m_frameTimer.isActive())
        return;
    // Requests within one frame share the running timer. After a quiet time the difference is
    // negative and becomes 0, so the first output shows at the next turn of the event loop.
    m_frameTimer.start(int(std::max<qint64>(0, frameIntervalMs - m_sinceLastFrame.elapsed())));
}

void TerminalView::repaintNow()
{
    // Paced from the request, not from the paint: a paint still pending when the next read
    // arrives must not let a second request through in the same frame.
    m_sinceLastFrame.restart();
    // Goes first because it may clamp m_scrollOffset, which the next test reads.
    syncScrollBar();
    // Damage is given in cells of the live screen, which match the view's rows only at offset 0;
    // scrolled back, the whole view is painted.
    if (m_pendingFull || m_scrollOffset > 0) {
        update();
    } else if (!m_pendingCells.isEmpty()) {
        const QRect &c = m_pendingCells;
        // Columns 10 to 13 of row 2, with cells of 8 by 16, become a rectangle of 32 by 16 pixels
        // at (80, 32).
        update(QRect(c.x() * m_style.cellWidth, c.y() * m_style.cellHeight, c.width() * m_style.cellWidth,
                     c.height() * m_style.cellHeight));
    }
    m_pendingFull = false;
    m_pendingCells = QRect();
}

void TerminalView::syncScrollBar()
{
    const int lines = m_emulator && !m_emulator->isAlternateScreen() ? m_emulator->scrollbackSize() : 0;
    m_scrollOffset = std::clamp(m_scrollOffset, 0, lines);
    // Setting the range can change the bar's value before the right one is set; unblocked, that
    // would come back through valueChanged and overwrite the offset.
    const QSignalBlocker blocker(m_scrollBar);
    m_scrollBar->setRange(0, lines);
    m_scrollBar->setPageStep(m_rows);
    m_scrollBar->setValue(lines - m_scrollOffset);
}

// Positive numbers go back to older lines, negative ones towards the newest.
void TerminalView::scrollLines(int lines)
{
    if (!m_emulator || m_emulator->isAlternateScreen())
        return;
    const int offset = std::clamp(m_scrollOffset + lines, 0, m_emulator->scrollbackSize());
    if (offset == m_scrollOffset)
        return;
    m_scrollOffset = offset;
    syncScrollBar();
    update();
}

void TerminalView::scrollToBottom()
{
    if (m_scrollOffset == 0)
        return;
    m_scrollOffset = 0;
    syncScrollBar();
    update();
}

void TerminalView::updateGrid()
{
    const QRect area = terminalArea();
    // A view smaller than one cell still counts as one row and one column. Remainders are dropped:
    // 646 pixels at 8 per cell give 80 columns.
    const int rows = std::max(1, area.height() / m_style.cellHeight);
    const int columns = std::max(1, area.width() / m_style.cellWidth);
    if (rows != m_rows || columns != m_columns) {
        m_rows = rows;
        m_columns = columns;
        syncScrollBar();
        update();
    }
    // Runs even if the grid is the same, because an earlier announcement may have been held back
    // while the view had no size.
    announceSize();
}

void TerminalView::announceSize()
{
    // A view that no layout has sized yet has Qt's default size; passing that on would shrink the
    // session's terminal (and the remote one) to a few cells until the view is shown.
    if (!isVisible() && !testAttribute(Qt::WA_Resized))
        return;
    const QSize grid(m_columns, m_rows);
    // Catches a newly set emulator that has another size although the view's grid was announced
    // before.
    const bool emulatorDiffers = m_emulator && (m_emulator->rows() != m_rows || m_emulator->columns() != m_columns);
    if (grid == m_announcedGrid && !emulatorDiffers)
        return;
    m_announcedGrid = grid;
    emit terminalSizeChanged(m_rows, m_columns);
}

void TerminalView::restartBlink()
{
    // The cursor starts in its visible phase, so it stays in sight while keys are being typed.
    // Without focus the timer stops, as the painter then draws a steady outline.
    m_cursorOn = true;
    if (hasFocus() && m_emulator && m_emulator->cursorBlinks())
        m_blinkTimer.start();
    else
        m_blinkTimer.stop();
}

bool TerminalView::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Plain keys and Ctrl chords belong to the shell, not to the application's shortcuts;
        // Ctrl+Shift chords stay the application's, except our own copy and paste. Ctrl+PageUp and
        // Ctrl+PageDown switch sessions, as in the desktop's terminals, where a window takes them.
        auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers();
        const bool applicationChord = (modifiers & Qt::ControlModifier) && (modifiers & Qt::ShiftModifier);
        const bool sessionSwitch =
            (modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier)) == Qt::ControlModifier &&
            (key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown);
        if (sessionSwitch)
            return QWidget::event(event);
        // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary key press to this
        // widget instead of firing a shortcut.
        if (!applicationChord || key->key() == Qt::Key_C || key->key() == Qt::Key_V) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

bool TerminalView::focusNextPrevChild(bool)
{
    return false; // Tab and Shift+Tab go to the shell
}

void TerminalView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect area = terminalArea();
    if (!m_emulator) {
        painter.fillRect(event->rect(), m_style.background);
        return;
    }
    const int first = firstVisibleLine();
    const TerminalSnapshot snapshot = m_emulator->snapshot(first, m_rows);
    TerminalPaintState state;
    state.focused = hasFocus();
    // A cursor that does not blink has to show even if the last phase was off.
    state.cursorOn = m_cursorOn || !snapshot.cursorBlinks;
    if (!m_selection.isEmpty()) {
        // Turns view rows into the selection's line numbers. With no selection the list stays
        // empty, which the painter reads as nothing selected.
        const qint64 top = m_emulator->droppedLines() + first;
        state.selection.reserve(snapshot.lines.size());
        for (std::size_t row = 0; row < snapshot.lines.size(); ++row)
            state.selection.push_back(m_selection.columnsOn(top + qint64(row), snapshot.columns));
    }
    painter.setClipRect(area);
    m_painter.paint(painter, snapshot, m_style, state, event->rect() & area);
}

void TerminalView::resizeEvent(QResizeEvent *event)
{
    const int barWidth = m_scrollBar->sizeHint().width();
    m_scrollBar->setGeometry(width() - barWidth, 0, barWidth, height());
    updateGrid();
    QWidget::resizeEvent(event);
}

void TerminalView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        // forFont() returns default colours, so the ones in use are copied over before the style
        // is replaced.
        TerminalPaintStyle style = TerminalPaintStyle::forFont(font());
        style.foreground = m_style.foreground;
        style.background = m_style.background;
        style.caret = m_style.caret;
        m_style = style;
        updateGrid();
        // Needed even if the grid comes out the same, since the glyphs have changed.
        update();
    }
    QWidget::changeEvent(event);
}

void TerminalView::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // Other modifiers, such as the keypad's, are masked off so that they do not keep the chords
    // below from matching.
    const Qt::KeyboardModifiers chord = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (chord == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_C) {
        copy();
        return;
    }
    if (chord == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_V) {
        // paste() is virtual, so the key chords also reach a subclass that handles pastes itself.
        paste();
        return;
    }
    if (chord == Qt::ShiftModifier) {
        switch (key) {
        case Qt::Key_Insert:
            paste();
            return;
        case Qt::Key_PageUp:
            // One row less than a page, so that with 24 rows the view moves 23 and one line stays
            // as a landmark.
            scrollLines(std::max(1, m_rows - 1));
            return;
        case Qt::Key_PageDown:
            scrollLines(-std::max(1, m_rows - 1));
            return;
        default:
            break;
        }
    }
    if (!m_emulator) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // Pressing Shift or Ctrl alone must not jump to the bottom, or a chord such as Shift+PageUp
    // would lose the place scrolled to.
    if (isModifierKey(key))
        return;
    emit keyInput(key, event->modifiers(), event->text());
    scrollToBottom();
    restartBlink();
}

void TerminalView::inputMethodEvent(QInputMethodEvent *event)
{
    // Text still being composed is not sent; the session gets it once the input method commits it.
    if (!event->commitString().isEmpty()) {
        emit textInput(event->commitString());
        scrollToBottom();
    }
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (query == Qt::ImCursorRectangle && m_emulator) {
        const TerminalPosition cursor = m_emulator->cursor();
        const int row = cursor.line - firstVisibleLine();
        // Tells the input method where the cursor is, so that its window can open beside it.
        return QRect(cursor.column * m_style.cellWidth, row * m_style.cellHeight, m_style.cellWidth,
                     m_style.cellHeight);
    }
    if (query == Qt::ImEnabled)
        return true;
    return QWidget::inputMethodQuery(query);
}

QPoint TerminalView::cellAt(const QPointF &position, bool boundary) const
{
    const double x = position.x() / m_style.cellWidth;
    // At x = 13 with cells of 8 the quotient is 1.625: the nearest boundary is 2, while the cell
    // is 1. Boundaries run to m_columns, one further than cells, so the end of a row can be
    // selected. The clamps serve drags that leave the widget.
    const int column = boundary ? std::clamp(int(std::lround(x)), 0, m_columns)
                                : std::clamp(int(std::floor(x)), 0, m_columns - 1);
    const int row = std::clamp(int(std::floor(position.y() / m_style.cellHeight)), 0, m_rows - 1);
    return {column, row};
}

TerminalSelection::Point TerminalView::selectionPoint(const QPointF &position, bool boundary) const
{
    const QPoint cell = cellAt(position, boundary);
    return {m_emulator->droppedLines() + firstVisibleLine() + cell.y(), cell.x()};
}

bool TerminalView::reportsMouse(Qt::KeyboardModifiers modifiers) const
{
    // Holding Shift keeps the mouse local, so text can be selected while a program has asked for
    // mouse events.
    return m_emulator && m_mouseReportingAllowed && m_emulator->mouseMode() != TerminalEmulator::MouseMode::None
        && !(modifiers & Qt::ShiftModifier);
}

void TerminalView::selectionPress(QMouseEvent *event, TerminalSelection::Mode mode)
{
    m_selecting = true;
    // Character mode wants the boundary nearest the pointer, the other modes the cell under it.
    m_selection.begin(selectionPoint(event->position(), mode == TerminalSelection::Mode::Character), mode,
                      *m_emulator);
    update();
}

void TerminalView::mousePressEvent(QMouseEvent *event)
{
    if (!m_emulator)
        return;
    if (reportsMouse(event->modifiers())) {
        const int button = buttonNumber(event->button());
        if (button > 0) {
            const QPoint cell = cellAt(event->position());
            emit mouseButtonInput(cell.y(), cell.x(), button, true, event->modifiers());
        }
        return;
    }
    if (event->button() == Qt::LeftButton) {
        if (event->modifiers() & Qt::ControlModifier) {
            // Where there is no link the press falls through and starts a selection.
            const QString link = linkAt(event->position());
            if (!link.isEmpty()) {
                emit linkActivated(link);
                return;
            }
        }
        // A press soon after a double click at the same spot is the third click.
        if (m_clickCount == 2 && m_lastClick.isValid() && m_lastClick.elapsed() < QApplication::doubleClickInterval()
            && (event->position() - m_lastClickPosition).manhattanLength() < 4) {
            // The third click extends by lines until the next single press sets the count back to
            // 1.
            m_clickCount = 3;
            selectionPress(event, TerminalSelection::Mode::Line);
            return;
        }
        m_clickCount = 1;
        m_lastClick.restart();
        m_lastClickPosition = event->position();
        selectionPress(event, TerminalSelection::Mode::Character);
    } else if (event->button() == Qt::MiddleButton) {
        const QClipboard *clipboard = QApplication::clipboard();
        if (clipboard->supportsSelection())
            pasteText(clipboard->text(QClipboard::Selection));
    }
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!m_emulator)
        return;
    if (reportsMouse(event->modifiers()) || event->button() != Qt::LeftButton) {
        // Qt sends a double click in place of the second press, so it is passed on as a press;
        // otherwise the program would see a release without one.
        mousePressEvent(event);
        return;
    }
    m_clickCount = 2;
    m_lastClick.restart();
    m_lastClickPosition = event->position();
    selectionPress(event, TerminalSelection::Mode::Word);
}

void TerminalView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_emulator)
        return;
    // A selection under way goes on locally even if Shift is let go during the drag.
    if (!m_selecting) {
        if (reportsMouse(event->modifiers())) {
            const QPoint cell = cellAt(event->position());
            emit mouseMoveInput(cell.y(), cell.x(), event->modifiers());
        }
        return;
    }
    // Dragging past the top or bottom edge scrolls the text under the selection.
    if (event->position().y() < 0)
        scrollLines(1);
    else if (event->position().y() >= height())
        scrollLines(-1);
    const bool byCharacter = m_clickCount <= 1;
    // Worked out after the scrolling, so the selection takes in the line that has just come into
    // view.
    m_selection.extend(selectionPoint(event->position(), byCharacter), *m_emulator);
    update();
}

void TerminalView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_emulator)
        return;
    if (!m_selecting) {
        if (reportsMouse(event->modifiers())) {
            const int button = buttonNumber(event->button());
            if (button > 0) {
                const QPoint cell = cellAt(event->position());
                emit mouseButtonInput(cell.y(), cell.x(), button, false, event->modifiers());
            }
        }
        return;
    }
    // Letting go of another button does not end the drag.
    if (event->button() != Qt::LeftButton)
        return;
    m_selecting = false;
    // The X11 habit: what is selected can be pasted with the middle button.
    QClipboard *clipboard = QApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void TerminalView::wheelEvent(QWheelEvent *event)
{
    event->accept();
    if (!m_emulator)
        return;
    m_wheelRemainder += event->angleDelta().y();
    // Fine-grained wheels send parts of a notch: three deltas of 40 make one step, and 250 makes
    // two with 10 kept. Division and remainder keep the sign, so both directions add up alike.
    const int steps = m_wheelRemainder / 120; // one notch
    m_wheelRemainder %= 120;
    if (steps == 0)
        return;
    // The wheel is reported as presses of button 4 (up) or 5 (down), one per step and without
    // releases.
    if (reportsMouse(event->modifiers())) {
        const QPoint cell = cellAt(event->position());
        for (int i = 0; i < std::abs(steps); ++i)
            emit mouseButtonInput(cell.y(), cell.x(), steps > 0 ? 4 : 5, true, event->modifiers());
        return;
    }
    if (m_emulator->isAlternateScreen()) {
        // A full-screen program without mouse support (less, man) scrolls with the arrow keys.
        for (int i = 0; i < wheelLines * std::abs(steps); ++i)
            emit keyInput(steps > 0 ? Qt::Key_Up : Qt::Key_Down, Qt::NoModifier, QString());
        return;
    }
    scrollLines(wheelLines * steps);
}

void TerminalView::focusInEvent(QFocusEvent *event)
{
    emit focusInput(true);
    restartBlink();
    update();
    QWidget::focusInEvent(event);
}

void TerminalView::focusOutEvent(QFocusEvent *event)
{
    emit focusInput(false);
    restartBlink();
    update();
    QWidget::focusOutEvent(event);
}

void TerminalView::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *mime = event->mimeData();
    if (mime->hasUrls() || mime->hasText())
        event->acceptProposedAction();
}

void TerminalView::dropEvent(QDropEvent *event)
{
    const QMimeData *mime = event->mimeData();
    QStringList paths;
    for (const QUrl &url : mime->urls()) {
        if (url.isLocalFile())
            paths << RemoteCommand::shellWord(url.toLocalFile());
    }
    // Local files go before text, because a file drag often carries its paths as text too. The
    // blank at the end separates the paths from what is typed next.
    if (!paths.isEmpty()) {
        pasteText(paths.join(QLatin1Char(' ')) + QLatin1Char(' '));
        event->acceptProposedAction();
    } else if (mime->hasText()) {
        pasteText(mime->text());
        event->acceptProposedAction();
    }
}

QString TerminalView::selectedText() const
{
    return m_emulator ? m_selection.text(*m_emulator) : QString();
}

void TerminalView::copy()
{
    const QString text = selectedText();
    // With nothing selected the clipboard keeps its content.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void TerminalView::paste()
{
    pasteText(QApplication::clipboard()->text());
}

void TerminalView::pasteText(const QString &text)
{
    if (text.isEmpty() || !m_emulator)
        return;
    // Emitted as pasteInput and not as typed text, so that the emulator can treat a paste
    // differently from keys.
    emit pasteInput(text);
    scrollToBottom();
}

QString TerminalView::linkAt(const QPointF &position) const
{
    // Only web links: a click must not open whatever a remote program printed as a file URL.
    static const QRegularExpression link(QStringLiteral("https?://[^\\s<>\"'`]+"));
    const QPoint cell = cellAt(position);
    std::vector<int> columns;
    // `columns` gives the cell of each character in the text; the two differ once a line holds
    // wide or combined characters.
    const QString text = m_emulator->lineText(firstVisibleLine() + cell.y(), &columns);
    auto it = link.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        QString url = match.captured();
        // Punctuation after an address usually belongs to the sentence: a match that ends in
        // "/a)." is cut to "/a". The cell range below uses the cut length, so a click on the
        // removed part finds no link.
        while (!url.isEmpty() && QStringView(u".,;:!?)]}").contains(url.back()))
            url.chop(1);
        if (url.isEmpty())
            continue;
        const int first = columns[std::size_t(match.capturedStart())];
        const int last = columns[std::size_t(match.capturedStart() + url.size() - 1)];
        if (cell.x() >= first && cell.x() <= last)
            return url;
    }
    return {};
}

bool TerminalView::findNext(const QString &term, const TerminalSearchOptions &options, bool scrollToResult)
{
    return find(term, options, scrollToResult, false);
}

bool TerminalView::findPrevious(const QString &term, const TerminalSearchOptions &options, bool scrollToResult)
{
    return find(term, options, scrollToResult, true);
}

bool TerminalView::find(const QString &term, const TerminalSearchOptions &options, bool scrollToResult,
                        bool backwards)
{
    if (!m_emulator || term.isEmpty())
        return false;
    const qint64 dropped = m_emulator->droppedLines();
    TerminalPosition from;
    if (!m_selection.isEmpty()) {
        const TerminalSelection::Point start = m_selection.range().first;
        from = {int(std::max<qint64>(start.line - dropped, 0)), start.column};
    } else if (!backwards) {
        // Without a selection the search starts at the edge of the view, just outside the cells:
        // before the first for forwards, past the last for backwards.
        from = {firstVisibleLine(), -1};
    } else {
        from = {std::min(firstVisibleLine() + m_rows, m_emulator->lineCount()) - 1, INT_MAX};
    }
    const std::optional<TerminalMatch> match = m_emulator->find(term, from, backwards, options);
    if (!match)
        return false;
    // A match ends on its last cell and a selection on the boundary after it, so cells 4 to 9
    // become [4, 10).
    m_selection.select({dropped + match->start.line, match->start.column},
                       {dropped + match->end.line, match->end.column + 1});
    if (scrollToResult && !m_emulator->isAlternateScreen()) {
        const int first = firstVisibleLine();
        if (match->start.line < first || match->start.line >= first + m_rows) {
            const int scrollback = m_emulator->scrollbackSize();
            const int top = std::clamp(match->start.line - m_rows / 2, 0, scrollback);
            m_scrollOffset = scrollback - top;
            syncScrollBar();
        }
    }
    update();
    return true;
}
