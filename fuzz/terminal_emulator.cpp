// Host output in pieces of any size, with resizes, scrollback limits, the user's input (keys,
// pastes, dictation, mouse and focus reports) and the read functions (line text, copied text,
// snapshot, find) in between, as a session sees them. After every step the grid must still match
// the screen and the cursor sit on it; a crash, a sanitizer report or a hang (libFuzzer's
// -timeout) is a finding too.
//
// A twin emulator gets the same output with the same steps in between, but each stretch of
// output between two other steps in one read: where the reads were cut must change nothing, so
// both must show the same cells and cursor before every other step and at the end. (Except after
// a character set other than ASCII was chosen or shifted in: libvterm itself reads ASCII right
// after other text in one write as ASCII whatever the set, so there the cut shows.) A third one
// reads what the twin reads with all text and cursor moves left to libvterm, and must show the
// same as the twin: the engine writes text as libvterm would.
//
// Layout: the host's bytes (and the texts of pastes and searches) are read from the front; from
// the back, the first three bytes give the rows, columns and scrollback limit, then one byte per
// step: below 16 a resize (rows and columns from the next two bytes at the back), 16 to 23 one of
// the operations below (their numbers from the back), otherwise a read of (byte - 23) bytes from
// the front.

#include "Terminal/Engine/TerminalEmulator.h"

#include "Require.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::size_t maxText = 96;

// Keys the view hands over, with a few raw values beside them.
constexpr int keys[] = {Qt::Key_A,         Qt::Key_C,       Qt::Key_Z,        Qt::Key_0,         Qt::Key_2,
                        Qt::Key_8,         Qt::Key_Space,   Qt::Key_At,       Qt::Key_BracketLeft, Qt::Key_Backslash,
                        Qt::Key_Minus,     Qt::Key_Slash,   Qt::Key_Question, Qt::Key_Return,    Qt::Key_Enter,
                        Qt::Key_Tab,       Qt::Key_Backtab, Qt::Key_Backspace, Qt::Key_Escape,   Qt::Key_Up,
                        Qt::Key_Down,      Qt::Key_Left,    Qt::Key_Right,    Qt::Key_Home,      Qt::Key_End,
                        Qt::Key_PageUp,    Qt::Key_PageDown, Qt::Key_Insert,  Qt::Key_Delete,    Qt::Key_F1,
                        Qt::Key_F12,       Qt::Key_F35,     Qt::Key_Shift,    Qt::Key_Control,   Qt::Key_Alt,
                        Qt::Key_Adiaeresis, Qt::Key_Asterisk, Qt::Key_Plus,   Qt::Key_Period,    Qt::Key_Equal,
                        0,                 -1,              0x7FFFFFFF};

Qt::KeyboardModifiers modifiers(std::uint8_t bits)
{
    Qt::KeyboardModifiers result;
    if (bits & 1)
        result |= Qt::ShiftModifier;
    if (bits & 2)
        result |= Qt::ControlModifier;
    if (bits & 4)
        result |= Qt::AltModifier;
    if (bits & 8)
        result |= Qt::MetaModifier;
    if (bits & 16)
        result |= Qt::KeypadModifier;
    return result;
}

void checkScreen(const TerminalEmulator &emulator)
{
    const TerminalPosition cursor = emulator.cursor();
    require(cursor.line >= emulator.scrollbackSize() && cursor.line < emulator.lineCount());
    require(cursor.column >= 0 && cursor.column < emulator.columns());
    for (int row = 0; row < emulator.rows(); ++row) {
        const TerminalLine &line = emulator.line(emulator.scrollbackSize() + row);
        require(line.columns() == emulator.columns());
        for (int column = 0; column < line.columns(); ++column) {
            const TerminalCell &cell = line.cells[std::size_t(column)];
            if (cell.has(TerminalAttr::Wide))
                require(column + 1 < line.columns() && line.cells[std::size_t(column + 1)].has(TerminalAttr::WideTail));
            if (cell.has(TerminalAttr::WideTail))
                require(column > 0 && line.cells[std::size_t(column - 1)].has(TerminalAttr::Wide));
            require(cell.has(TerminalAttr::Combining) == (line.marksAt(column) != nullptr));
        }
    }
}

// A paste reaches the program as its text with line ends as CR and no other control character
// than tab, between the bracket marks when it asked for them: nothing in it can end the bracket
// early or act as a keystroke.
void checkPaste(QByteArray sent, bool bracketed)
{
    if (sent.isEmpty())
        return;
    if (bracketed) {
        require(sent.startsWith("\x1B[200~") && sent.endsWith("\x1B[201~"));
        sent = sent.sliced(6, sent.size() - 12);
    }
    for (const char byte : sent) {
        const auto b = static_cast<unsigned char>(byte);
        require(b == '\t' || b == '\r' || (b >= 0x20 && b != 0x7F));
    }
    // No C1 control either (U+0080..U+009F).
    for (const QChar c : QString::fromUtf8(sent))
        require(c.unicode() < 0x80 || c.unicode() > 0x9F);
}

// Dictation without bracketed paste is one line: no control character at all.
void checkDictation(const QByteArray &sent)
{
    for (const char byte : sent) {
        const auto b = static_cast<unsigned char>(byte);
        require(b >= 0x20 && b != 0x7F);
    }
}

// Whether the output may have put a character set other than ASCII into use: a designation
// (ESC with an intermediate from "(" to "/", whatever stands between), a locking or single shift.
// Inside an escape sequence controls are carried out and bytes past ASCII ignored, without ending
// it; only CAN, SUB and ESC end it.
bool mayChangeCharacterSet(const std::string &output)
{
    for (std::size_t i = 0; i < output.size(); ++i) {
        const auto c = static_cast<unsigned char>(output[i]);
        if (c == 0x0E || c == 0x0F)
            return true;
        if (c != 0x1B)
            continue;
        std::size_t next = i + 1;
        const auto passedOver = [](unsigned char b) {
            return (b < 0x20 || b >= 0x7F) && b != 0x18 && b != 0x1A && b != 0x1B;
        };
        while (next < output.size() && passedOver(static_cast<unsigned char>(output[next])))
            ++next;
        if (next < output.size() && output[next] != 0 && std::strchr("()*+-./NOno|}~", output[next]))
            return true;
    }
    return false;
}

void checkSameScreen(const TerminalEmulator &split, const TerminalEmulator &whole)
{
    require(split.lineCount() == whole.lineCount());
    for (int index = 0; index < split.lineCount(); ++index) {
        const TerminalLine &a = split.line(index);
        const TerminalLine &b = whole.line(index);
        require(a.cells == b.cells && a.wrapped == b.wrapped);
        require(split.lineText(index) == whole.lineText(index));
    }
    require(split.cursor() == whole.cursor());
}

void checkMatch(const TerminalEmulator &emulator, const std::optional<TerminalMatch> &match)
{
    if (!match)
        return;
    require(match->start.line >= 0 && match->start.line < emulator.lineCount());
    require(match->end.line == match->start.line);
    const int columns = emulator.line(match->start.line).columns();
    require(match->start.column >= 0 && match->start.column <= match->end.column && match->end.column < columns);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const int rows = input.ConsumeIntegralInRange(1, 40);
    const int columns = input.ConsumeIntegralInRange(1, 120);
    TerminalEmulator emulator(rows, columns);
    TerminalEmulator whole(rows, columns);
    // A third one reads what the twin reads, after a shift out and back in (G1 is ASCII too): from
    // then on the engine leaves all text and cursor moves to libvterm, and must show the same.
    TerminalEmulator slow(rows, columns);
    slow.feed("\x0E\x0F", 2);
    const int scrollback = input.ConsumeIntegralInRange(0, 100);
    emulator.setScrollbackLimit(scrollback);
    whole.setScrollbackLimit(scrollback);
    slow.setScrollbackLimit(scrollback);
    std::string output;   // all host output so far
    std::string unfed;    // the twin's, since its last read
    // The twin reads what it has not yet read in one piece, and must then show what the emulator
    // shows after the same output in several reads.
    const auto catchUp = [&] {
        if (!unfed.empty()) {
            whole.feed(unfed.data(), qsizetype(unfed.size()));
            slow.feed(unfed.data(), qsizetype(unfed.size()));
        }
        unfed.clear();
        if (!mayChangeCharacterSet(output)) {
            checkSameScreen(emulator, whole);
            checkSameScreen(slow, whole);
        }
    };
    QByteArray sent;
    QObject::connect(&emulator, &TerminalEmulator::bytesForHost, [&sent](const QByteArray &bytes) { sent += bytes; });
    QObject::connect(&emulator, &TerminalEmulator::reportsForHost,
                     [&sent](const QByteArray &bytes) { sent += bytes; });
    while (input.remaining_bytes() > 0) {
        const auto step = input.ConsumeIntegral<std::uint8_t>();
        sent.clear();
        if (step < 24)
            catchUp();
        if (step < 16) {
            const int newRows = input.ConsumeIntegralInRange(0, 40);
            const int newColumns = input.ConsumeIntegralInRange(0, 120);
            emulator.resize(newRows, newColumns);
            whole.resize(newRows, newColumns);
            slow.resize(newRows, newColumns);
        } else if (step >= 24) {
            const std::string piece = input.ConsumeBytesAsString(step - 23u);
            emulator.feed(piece.data(), qsizetype(piece.size()));
            output += piece;
            unfed += piece;
        } else {
            switch (step - 16) {
            case 0: {
                const int key = keys[input.ConsumeIntegralInRange<std::size_t>(0, std::size(keys) - 1)];
                const Qt::KeyboardModifiers mods = modifiers(input.ConsumeIntegral<std::uint8_t>());
                emulator.sendKey(key, mods, QString::fromUtf8(input.ConsumeRandomLengthString(4)));
                break;
            }
            case 1: {
                const bool bracketed = emulator.bracketedPaste();
                emulator.paste(QString::fromUtf8(input.ConsumeRandomLengthString(maxText)));
                checkPaste(sent, bracketed);
                break;
            }
            case 2: {
                const bool bracketed = emulator.bracketedPaste();
                emulator.sendDictation(QString::fromUtf8(input.ConsumeRandomLengthString(maxText)));
                if (bracketed)
                    checkPaste(sent, true);
                else
                    checkDictation(sent);
                break;
            }
            case 3: {
                const int row = input.ConsumeIntegralInRange(-2, 45);
                const int column = input.ConsumeIntegralInRange(-2, 125);
                const int button = input.ConsumeIntegralInRange(0, 7);
                const bool pressed = input.ConsumeBool();
                emulator.mouseButton(row, column, button, pressed, modifiers(input.ConsumeIntegral<std::uint8_t>()));
                if (emulator.mouseMode() == TerminalEmulator::MouseMode::None)
                    require(sent.isEmpty());
                break;
            }
            case 4: {
                const int row = input.ConsumeIntegralInRange(-2, 45);
                const int column = input.ConsumeIntegralInRange(-2, 125);
                emulator.mouseMove(row, column, modifiers(input.ConsumeIntegral<std::uint8_t>()));
                if (emulator.mouseMode() == TerminalEmulator::MouseMode::None)
                    require(sent.isEmpty());
                break;
            }
            case 5:
                emulator.setFocused(input.ConsumeBool());
                break;
            case 6: {
                const int count = emulator.lineCount();
                const int index = input.ConsumeIntegralInRange(-1, count);
                std::vector<int> columnOfChar;
                const QString line = emulator.lineText(index, &columnOfChar);
                require(columnOfChar.size() == std::size_t(line.size()));
                for (const int column : columnOfChar)
                    require(column >= 0 && column < emulator.line(index).columns());
                const TerminalPosition start{input.ConsumeIntegralInRange(-1, count), input.ConsumeIntegralInRange(-1, 125)};
                const TerminalPosition end{input.ConsumeIntegralInRange(-1, count), input.ConsumeIntegralInRange(-1, 125)};
                emulator.text(start, end);
                const int first = input.ConsumeIntegralInRange(-1, count);
                const int wanted = input.ConsumeIntegralInRange(-1, count + 1);
                const TerminalSnapshot snapshot = emulator.snapshot(first, wanted);
                require(snapshot.rows >= 0 && snapshot.lines.size() == std::size_t(snapshot.rows));
                require(snapshot.firstLine >= 0 && snapshot.firstLine + snapshot.rows <= count);
                require(snapshot.cursorRow >= -1 && snapshot.cursorRow < snapshot.rows);
                break;
            }
            default: {
                TerminalSearchOptions options;
                const auto bits = input.ConsumeIntegral<std::uint8_t>();
                options.caseSensitive = bits & 1;
                options.regularExpression = bits & 2;
                options.wholeWord = bits & 4;
                const TerminalPosition from{input.ConsumeIntegralInRange(-1, emulator.lineCount()),
                                            input.ConsumeIntegralInRange(-1, 125)};
                const QString term = QString::fromUtf8(input.ConsumeRandomLengthString(16));
                checkMatch(emulator, emulator.find(term, from, bits & 8, options));
                break;
            }
            }
        }
        checkScreen(emulator);
    }
    catchUp();
    // What copying and searching read: every line, every cell.
    const QString all = emulator.text({0, 0}, {emulator.lineCount() - 1, emulator.columns() - 1});
    require(all.size() >= 0);
    checkMatch(emulator, emulator.find(QStringLiteral("e"), {0, 0}, false));
    emulator.snapshot(0, emulator.lineCount());
    return 0;
}
