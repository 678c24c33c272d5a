// Host output in pieces of any size, with resizes and scrollback limits in between, as a session
// sees them. After every step the grid must still match the screen and the cursor sit on it; a
// crash, a sanitizer report or a hang (libFuzzer's -timeout) is a finding too.
//
// Layout: the host's bytes are read from the front; from the back, the first three bytes give the
// rows, columns and scrollback limit, then one byte per step: below 24 a resize (rows and columns
// from the next two bytes at the back), otherwise a read of (byte - 23) bytes from the front.

#include "Terminal/TerminalEmulator.h"

#include "Require.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

namespace {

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const int rows = input.ConsumeIntegralInRange(1, 40);
    const int columns = input.ConsumeIntegralInRange(1, 120);
    TerminalEmulator emulator(rows, columns);
    emulator.setScrollbackLimit(input.ConsumeIntegralInRange(0, 100));
    while (input.remaining_bytes() > 0) {
        const auto step = input.ConsumeIntegral<std::uint8_t>();
        if (step < 24) {
            const int newRows = input.ConsumeIntegralInRange(0, 40);
            emulator.resize(newRows, input.ConsumeIntegralInRange(0, 120));
        } else {
            const std::string piece = input.ConsumeBytesAsString(step - 23u);
            emulator.feed(piece.data(), qsizetype(piece.size()));
        }
        checkScreen(emulator);
    }
    // What copying and searching read: every line, every cell.
    const QString all = emulator.text({0, 0}, {emulator.lineCount() - 1, emulator.columns() - 1});
    require(all.size() >= 0);
    emulator.find(QStringLiteral("e"), {0, 0}, false);
    emulator.snapshot(0, emulator.lineCount());
    return 0;
}
