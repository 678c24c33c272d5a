#include "TerminalEmulator.h"

#include "ByteScans.h"
#include "TerminalGlyphWidths.h"
#include "TerminalKeys.h"
#include "Utf8Characters.h"

#include <QPointer>
#include <QThread>
#include <QRegularExpression>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <vterm.h>

namespace {

int clampRows(int rows)
{
    return std::clamp(rows, 1, TerminalEmulator::maxRows);
}

int clampColumns(int columns)
{
    return std::clamp(columns, 1, TerminalEmulator::maxColumns);
}

TerminalColor toColor(const VTermColor &color)
{
    if (VTERM_COLOR_IS_DEFAULT_FG(&color) || VTERM_COLOR_IS_DEFAULT_BG(&color))
        return {};
    if (VTERM_COLOR_IS_INDEXED(&color))
        return TerminalColor::indexed(color.indexed.idx);
    return TerminalColor::rgb(color.rgb.red, color.rgb.green, color.rgb.blue);
}

VTermModifier toModifier(Qt::KeyboardModifiers modifiers)
{
    int mod = VTERM_MOD_NONE;
    if (modifiers & Qt::ShiftModifier)
        mod |= VTERM_MOD_SHIFT;
    if (modifiers & Qt::AltModifier)
        mod |= VTERM_MOD_ALT;
    if (modifiers & Qt::ControlModifier)
        mod |= VTERM_MOD_CTRL;
    return VTermModifier(mod);
}

// Keys that libvterm encodes itself, honouring cursor-key and keypad modes and modifiers.
VTermKey vtermKey(int key, bool keypad)
{
    if (keypad) {
        switch (key) {
        case Qt::Key_0: case Qt::Key_1: case Qt::Key_2: case Qt::Key_3: case Qt::Key_4:
        case Qt::Key_5: case Qt::Key_6: case Qt::Key_7: case Qt::Key_8: case Qt::Key_9:
            return VTermKey(VTERM_KEY_KP_0 + (key - Qt::Key_0));
        case Qt::Key_Asterisk: return VTERM_KEY_KP_MULT;
        case Qt::Key_Plus: return VTERM_KEY_KP_PLUS;
        case Qt::Key_Comma: return VTERM_KEY_KP_COMMA;
        case Qt::Key_Minus: return VTERM_KEY_KP_MINUS;
        case Qt::Key_Period: return VTERM_KEY_KP_PERIOD;
        case Qt::Key_Slash: return VTERM_KEY_KP_DIVIDE;
        case Qt::Key_Enter: return VTERM_KEY_KP_ENTER;
        case Qt::Key_Equal: return VTERM_KEY_KP_EQUAL;
        default: break;
        }
    }
    switch (key) {
    case Qt::Key_Up: return VTERM_KEY_UP;
    case Qt::Key_Down: return VTERM_KEY_DOWN;
    case Qt::Key_Left: return VTERM_KEY_LEFT;
    case Qt::Key_Right: return VTERM_KEY_RIGHT;
    case Qt::Key_Insert: return VTERM_KEY_INS;
    case Qt::Key_Delete: return VTERM_KEY_DEL;
    case Qt::Key_Home: return VTERM_KEY_HOME;
    case Qt::Key_End: return VTERM_KEY_END;
    case Qt::Key_PageUp: return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown: return VTERM_KEY_PAGEDOWN;
    default: break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return VTermKey(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1));
    return VTERM_KEY_NONE;
}

// The C0 control a Ctrl chord stands for in xterm's legacy encoding, or -1. libvterm would send
// CSI-u forms for several of these (Ctrl-[ , Ctrl-I, Ctrl-M), which shells do not understand.
int controlByte(int key, const QString &text)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return key - Qt::Key_A + 1;
    switch (key) {
    case Qt::Key_At: case Qt::Key_Space: case Qt::Key_2: return 0x00;
    case Qt::Key_BracketLeft: case Qt::Key_3: return 0x1B;
    case Qt::Key_Backslash: case Qt::Key_4: return 0x1C;
    case Qt::Key_BracketRight: case Qt::Key_5: return 0x1D;
    case Qt::Key_AsciiCircum: case Qt::Key_6: return 0x1E;
    case Qt::Key_Underscore: case Qt::Key_Minus: case Qt::Key_7: case Qt::Key_Slash: return 0x1F;
    case Qt::Key_Question: case Qt::Key_8: return 0x7F;
    default: break;
    }
    // Other layouts: the platform already produced the control character.
    if (text.size() == 1 && (text.at(0).unicode() < 0x20 || text.at(0).unicode() == 0x7F))
        return text.at(0).unicode();
    return -1;
}

// Where the escape sequence at bytes[0] (an ESC) ends, for the whole sequences that the filter
// writes: ESC, intermediates, final; or CSI, parameters and intermediates, final.
std::size_t sequenceEnd(const char *bytes, std::size_t size)
{
    std::size_t i = 1;
    if (i < size && bytes[i] == '[') {
        ++i;
        while (i < size && bytes[i] >= 0x20 && bytes[i] <= 0x3F)
            ++i;
    } else {
        while (i < size && bytes[i] >= 0x20 && bytes[i] <= 0x2F)
            ++i;
    }
    return std::min(i + 1, size);
}

// Where the last character of `bytes` (what goes to libvterm next: whole sequences, controls and
// well-formed text), with the combining marks after it, begins when it is text, with its width in
// cells; `size` when the bytes end in no such character.
std::size_t lastCluster(const char *bytes, std::size_t size, int &width)
{
    // No sequence is longer than this, and no cluster libvterm keeps (six code points); text only
    // after the last sequence and the last control.
    constexpr std::size_t longestSequence = 2 + 15 + 16 * 6 + 15 + 1;
    constexpr std::size_t longestCluster = 6 * 4;
    const std::size_t window = std::min(size, longestSequence + longestCluster);
    std::size_t textFrom = size - window;
    if (const void *escape = memrchr(bytes + textFrom, 0x1B, window))
        textFrom = sequenceEnd(static_cast<const char *>(escape), std::size_t(bytes + size - static_cast<const char *>(escape)))
            + std::size_t(static_cast<const char *>(escape) - bytes);
    textFrom = std::max(textFrom, size - std::min(size, longestCluster));
    for (std::size_t k = size; k > textFrom; --k) {
        const auto c = static_cast<unsigned char>(bytes[k - 1]);
        if (c < 0x20 || c == 0x7F) {
            textFrom = k;
            break;
        }
    }
    std::size_t at = size;
    while (at > textFrom) {
        std::size_t start = at - 1;
        while (start > textFrom && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80)
            --start;
        const auto lead = static_cast<unsigned char>(bytes[start]);
        if ((lead & 0xC0) == 0x80)
            return size; // the window cut a character
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (start + std::size_t(length) != at)
            return size;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(bytes[start + std::size_t(k)]) & 0x3F);
        at = start;
        width = TerminalGlyphWidths::width(c);
        if (width > 0)
            return at;
    }
    return size;
}

} // namespace

// libvterm's state layer calls these with `user` = the emulator.
struct TerminalEmulator::Callbacks {
    static TerminalEmulator *self(void *user) { return static_cast<TerminalEmulator *>(user); }

    static const VTermStateCallbacks state;

    static void output(const char *bytes, size_t length, void *user)
    {
        self(user)->m_output.append(bytes, qsizetype(length));
    }
};

const VTermStateCallbacks TerminalEmulator::Callbacks::state = {
    /* putglyph */
    [](VTermGlyphInfo *info, VTermPos pos, void *user) {
        TerminalEmulator *emulator = self(user);
        if (!emulator->m_replaying) {
            emulator->m_screen.putGlyph(info->chars, info->width, pos.row, pos.col, info->protected_cell);
            emulator->noteVtermEdge(pos.row, pos.col, info->width);
        }
        emulator->m_lastGlyphWidth = info->width;
        return 1;
    },
    /* movecursor: called after every run of text; the cells it leaves and reaches are damaged once
       per read, in finish(), since only where it ends up is ever painted */
    [](VTermPos pos, VTermPos, int, void *user) {
        self(user)->m_screen.cursorMoved(pos.row, pos.col);
        return 1;
    },
    /* scrollrect */
    [](VTermRect rect, int downward, int rightward, void *user) {
        self(user)->m_screen.scrollRect({rect.start_row, rect.end_row, rect.start_col, rect.end_col}, downward,
                                        rightward);
        return 1;
    },
    /* moverect: never asked for, scrollrect always answers */
    nullptr,
    /* erase */
    [](VTermRect rect, int selective, void *user) {
        self(user)->m_screen.erase({rect.start_row, rect.end_row, rect.start_col, rect.end_col}, selective != 0);
        return 1;
    },
    /* initpen */
    [](void *user) {
        self(user)->m_screen.resetPen();
        self(user)->m_penFont = 0;
        return 1;
    },
    /* setpenattr */
    [](VTermAttr attr, VTermValue *value, void *user) {
        TerminalScreen &screen = self(user)->m_screen;
        switch (attr) {
        case VTERM_ATTR_BOLD:
            screen.setPenAttr(TerminalAttr::Bold, value->boolean ? TerminalAttr::Bold : 0);
            break;
        case VTERM_ATTR_UNDERLINE:
            screen.setPenAttr(TerminalAttr::UnderlineMask,
                              std::uint16_t((value->number & 3) << TerminalAttr::UnderlineShift));
            break;
        case VTERM_ATTR_ITALIC:
            screen.setPenAttr(TerminalAttr::Italic, value->boolean ? TerminalAttr::Italic : 0);
            break;
        case VTERM_ATTR_BLINK:
            screen.setPenAttr(TerminalAttr::Blink, value->boolean ? TerminalAttr::Blink : 0);
            break;
        case VTERM_ATTR_REVERSE:
            screen.setPenAttr(TerminalAttr::Inverse, value->boolean ? TerminalAttr::Inverse : 0);
            break;
        case VTERM_ATTR_STRIKE:
            screen.setPenAttr(TerminalAttr::Strike, value->boolean ? TerminalAttr::Strike : 0);
            break;
        case VTERM_ATTR_FOREGROUND:
            screen.setPenForeground(toColor(value->color));
            break;
        case VTERM_ATTR_BACKGROUND:
            screen.setPenBackground(toColor(value->color));
            break;
        case VTERM_ATTR_FONT:
            self(user)->m_penFont = value->number;
            break;
        default:
            break;
        }
        return 1;
    },
    /* settermprop: returning 1 lets libvterm keep the new value */
    [](VTermProp prop, VTermValue *value, void *user) {
        TerminalEmulator *emulator = self(user);
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
            emulator->m_cursorVisible = value->boolean;
            break;
        case VTERM_PROP_CURSORBLINK:
            emulator->m_cursorBlinks = value->boolean;
            break;
        case VTERM_PROP_ALTSCREEN: {
            // Called before libvterm saves the cursor for DECSET 1049: this is still the primary's.
            VTermPos cursor;
            vterm_state_get_cursorpos(vterm_obtain_state(emulator->m_vterm.get()), &cursor);
            emulator->m_screen.setAlternate(value->boolean, cursor.row);
            break;
        }
        case VTERM_PROP_REVERSE:
            emulator->m_reverseVideo = value->boolean;
            emulator->m_screen.damageAll();
            break;
        case VTERM_PROP_CURSORSHAPE:
            emulator->m_cursorShape = value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE ? TerminalCursorShape::Underline
                : value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT                     ? TerminalCursorShape::Bar
                                                                                        : TerminalCursorShape::Block;
            break;
        case VTERM_PROP_MOUSE:
            emulator->m_mouseMode = value->number == VTERM_PROP_MOUSE_CLICK ? MouseMode::Click
                : value->number == VTERM_PROP_MOUSE_DRAG                    ? MouseMode::Drag
                : value->number == VTERM_PROP_MOUSE_MOVE                    ? MouseMode::Move
                                                                            : MouseMode::None;
            break;
        case VTERM_PROP_TITLE:
        case VTERM_PROP_ICONNAME:
            // Our own scanner reads titles, also those split across reads.
            return 1;
        default:
            return 1;
        }
        emulator->m_modesChanged = true;
        return 1;
    },
    /* bell */
    [](void *user) {
        ++self(user)->m_bells;
        return 1;
    },
    /* resize */
    [](int rows, int columns, VTermPos *delta, void *user) {
        TerminalEmulator *emulator = self(user);
        VTermPos cursor;
        vterm_state_get_cursorpos(vterm_obtain_state(emulator->m_vterm.get()), &cursor);
        delta->row += emulator->m_screen.resize(rows, columns, cursor.row);
        emulator->m_sizeChanged = true;
        return 1;
    },
    /* setlineinfo: double-width and double-height lines are refused, so rows keep their width */
    nullptr,
};

TerminalEmulator::TerminalEmulator(int rows, int columns, QObject *parent)
    : QObject(parent)
    , m_vterm(vterm_new(clampRows(rows), clampColumns(columns)), vterm_free)
    , m_screen(clampRows(rows), clampColumns(columns), defaultScrollback)
{
    VTerm *vt = m_vterm.get();
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(vt, &Callbacks::output, this);
    VTermState *state = vterm_obtain_state(vt);
    vterm_state_set_callbacks(state, &Callbacks::state, this);
    vterm_state_reset(state, 1);
    m_screen.takeDamage();
    m_output.clear();
    m_modesChanged = false;
    // Nothing followed the character in the last column: it shows as it is.
    m_heldTextTimer.setSingleShot(true);
    m_heldTextTimer.setInterval(heldTextDelay);
    QObject::connect(&m_heldTextTimer, &QTimer::timeout, this, [this] {
        writeHeldText();
        finish(Cause::HostOutput);
    });
}

TerminalEmulator::~TerminalEmulator() = default;

// What the sequence filter lets through, and the sequences it hands back to the emulator.
struct TerminalEmulator::VtermInput final : TerminalSequenceFilter::Sink {
    static constexpr std::size_t slice = 256 * 1024;

    explicit VtermInput(TerminalEmulator &emulator)
        : emulator(emulator)
    {
    }

    // Pieces are gathered and handed over in one write, since libvterm pays for every call, but
    // in bounded slices (see feed; a replacement character is longer than the byte it replaces).
    // Pieces that follow each other in the read itself, the common case, are not even copied: the
    // run of them is handed over from where it lies.
    void write(const char *data, std::size_t size) override
    {
        emulator.syncVterm(); // while libvterm is behind nothing is pending
        std::string &pending = emulator.m_vtermPending;
        if (pending.empty()) {
            if (runSize == 0 && inRead(data, size)) {
                run = data;
                runSize = size;
                return;
            }
            if (runSize > 0 && data == run + runSize && inRead(data, size)) {
                runSize += size;
                if (runSize >= slice)
                    flush();
                return;
            }
            if (runSize > 0)
                pending.assign(run, runSize);
            runSize = 0;
        }
        pending.append(data, size);
        if (pending.size() >= slice)
            flush();
    }

    void text(const char *data, std::size_t size) override
    {
        // Printable runs go on the screen here as far as they can; controls, and what is not
        // taken, go to libvterm in order.
        const auto *bytes = reinterpret_cast<const unsigned char *>(data);
        std::size_t i = 0;
        while (i < size) {
            std::size_t end = ByteScans::nextControl(bytes, i, size);
            if (end > i)
                putText(bytes + i, end - i);
            i = end;
            while (end < size && (bytes[end] < 0x20 || bytes[end] == 0x7F))
                ++end;
            if (end > i)
                controls(data + i, end - i);
            i = end;
        }
    }

    // A run of controls: CR and LF are the engine's where it can (see lineEnd), the rest and
    // those it cannot take go to libvterm in order.
    void controls(const char *data, std::size_t size)
    {
        std::size_t from = 0;
        for (std::size_t k = 0; k < size; ++k) {
            if (data[k] != '\r' && data[k] != '\n')
                continue;
            if (k > from) {
                write(data + from, k - from);
                from = k;
            }
            if (lineEnd(data[k]))
                from = k + 1;
        }
        if (size > from)
            write(data + from, size - from);
    }

    // CR or LF without libvterm, as libvterm would carry them out: while no newline mode and no
    // scroll region change what they do, and with libvterm behind the engine or its cursor where
    // text of the engine could start (so no wrap is pending). LF on the last row scrolls the whole
    // screen, the top line going to the scrollback, through the same scroll libvterm asks for.
    // The last glyph stays libvterm's to join marks to and to repeat, as after its own CR or LF.
    bool lineEnd(char control)
    {
        TerminalEmulator &e = emulator;
        if (!e.m_filter.lineEndsArePlain() || (!e.m_vtermBehind && !startDirect()))
            return false;
        const int row = e.m_cursorRow;
        const int column = e.m_cursorColumn;
        // libvterm reports a cursor that moved, and only then.
        if (control == '\r') {
            if (column != 0) {
                e.m_cursorColumn = 0;
                e.m_screen.cursorMoved(row, 0);
            }
        } else if (row < e.rows() - 1) {
            e.m_cursorRow = row + 1;
            e.m_screen.cursorMoved(row + 1, column);
        } else {
            e.m_screen.scrollRect({0, e.rows(), 0, e.columns()}, 1, 0);
        }
        return true;
    }

    // Starts writing text without libvterm from its cursor, which must not be in the last column
    // nor behind a glyph that reached it (libvterm may be about to wrap, which it does not tell).
    // False when it is.
    bool startDirect()
    {
        flush(); // libvterm's cursor as the bytes before leave it
        VTermPos cursor;
        vterm_state_get_cursorpos(vterm_obtain_state(emulator.m_vterm.get()), &cursor);
        if (cursor.row < 0 || cursor.row >= emulator.rows() || cursor.col < 0 || cursor.col >= emulator.columns() - 1 ||
            emulator.m_screen.wrapPending() || emulator.atVtermEdge(cursor.row, cursor.col))
            return false;
        emulator.m_vtermEdgeRow = -1; // libvterm moved on, so it wraps no more
        emulator.m_cursorRow = cursor.row;
        emulator.m_cursorColumn = cursor.col;
        emulator.m_directGlyph.valid = false;
        emulator.m_vtermBehind = true;
        return true;
    }

    // Printable text (ASCII and well-formed characters other than C1 controls): each character
    // goes on the screen as libvterm would put it, with the width libvterm gives it and the marks
    // that follow it joined to it, as long as it ends before the last column; there, and for a
    // mark with no character of ours before it, libvterm takes over for one character with its
    // marks (it wraps, and it joins marks by rules of its own).
    void putText(const unsigned char *bytes, std::size_t size)
    {
        TerminalEmulator &e = emulator;
        std::size_t i = 0;
        while (i < size) {
            // A mark with no character of the engine's before it is libvterm's, in one write with
            // what is pending (a character held back at the end of the last read, say).
            const bool mark =
                !e.m_vtermBehind && bytes[i] >= 0x80 && TerminalGlyphWidths::width(decodeAt(bytes + i, size - i)) == 0;
            if (!mark && (e.m_vtermBehind || startDirect())) {
                const int last = e.columns() - 1;
                const int row = e.m_cursorRow;
                const int startColumn = e.m_cursorColumn;
                int column = startColumn;
                DirectGlyph &glyph = e.m_directGlyph;
                while (i < size) {
                    const unsigned char lead = bytes[i];
                    if (lead < 0x80) {
                        // A run of ASCII short of the last column goes onto the row at once: the
                        // same cells as one glyph after another, the last of them the one kept.
                        const std::size_t room = std::size_t(std::max(last - column, 0));
                        if (room == 0)
                            break;
                        // Text holds no ESC, so this stops at the first byte beyond ASCII.
                        const std::size_t run =
                            ByteScans::nextEscapeOrNonAscii(bytes, i + 1, std::min(size, i + room)) - i;
                        if (run > 1) {
                            e.m_screen.putAscii(reinterpret_cast<const char *>(bytes + i), int(run), row, column);
                            const unsigned char final = bytes[i + run - 1];
                            glyph.valid = true;
                            glyph.row = row;
                            glyph.column = column + int(run) - 1;
                            glyph.width = 1;
                            glyph.chars = 1;
                            glyph.codePoints[0] = final;
                            glyph.codePoints[1] = 0;
                            glyph.bytes[0] = char(final);
                            glyph.size = 1;
                            e.m_lastGlyphWidth = 1;
                            column += int(run);
                            i += run;
                            continue;
                        }
                    }
                    std::size_t length = 1;
                    char32_t c = lead;
                    int width = 1;
                    if (lead >= 0x80) {
                        length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
                        if (i + 4 <= size) {
                            c = Utf8Characters::decode(bytes + i, unsigned(length));
                        } else {
                            unsigned char padded[4] = {};
                            std::memcpy(padded, bytes + i, size - i);
                            c = Utf8Characters::decode(padded, unsigned(length));
                        }
                        // libvterm shows the two noncharacters at the end of the first plane as
                        // U+FFFD, and no other.
                        if (c == 0xFFFE || c == 0xFFFF)
                            c = 0xFFFD;
                        width = TerminalGlyphWidths::width(c);
                    }
                    if (width == 0) {
                        // A mark joins the character before it while the cursor stayed behind that.
                        if (!glyph.valid || glyph.row != row || glyph.column + glyph.width != column)
                            break;
                        if (glyph.chars < 6) {
                            glyph.codePoints[glyph.chars++] = std::uint32_t(c);
                            glyph.codePoints[glyph.chars] = 0;
                            std::memcpy(glyph.bytes + glyph.size, bytes + i, length);
                            glyph.size += int(length);
                        }
                        e.m_screen.putGlyph(glyph.codePoints, glyph.width, glyph.row, glyph.column, false);
                        i += length;
                        continue;
                    }
                    if (column + width > last)
                        break;
                    glyph.valid = true;
                    glyph.row = row;
                    glyph.column = column;
                    glyph.width = width;
                    glyph.chars = 1;
                    glyph.codePoints[0] = std::uint32_t(c);
                    glyph.codePoints[1] = 0;
                    std::memcpy(glyph.bytes, bytes + i, length);
                    glyph.size = int(length);
                    e.m_screen.putGlyph(glyph.codePoints, width, row, column, false);
                    e.m_lastGlyphWidth = width;
                    column += width;
                    i += length;
                }
                e.m_cursorColumn = column;
                // libvterm reports a cursor that moved, and only then.
                if (column != startColumn)
                    e.m_screen.cursorMoved(row, column);
                if (i == size)
                    return;
            }
            // One character with the marks after it (or marks alone) to libvterm.
            std::size_t end = i;
            do {
                const unsigned char lead = bytes[end];
                end += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            } while (end < size && bytes[end] >= 0x80 &&
                     TerminalGlyphWidths::width(decodeAt(bytes + end, size - end)) == 0);
            write(reinterpret_cast<const char *>(bytes + i), end - i);
            i = end;
        }
    }

    static char32_t decodeAt(const unsigned char *bytes, std::size_t size)
    {
        const unsigned char lead = bytes[0];
        const unsigned length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        unsigned char padded[4] = {};
        std::memcpy(padded, bytes, std::min<std::size_t>(size, 4));
        return Utf8Characters::decode(padded, length);
    }

    // CUP outside origin mode: the cursor moves without libvterm.
    bool cursorPosition(std::uint32_t row, std::uint32_t column) override
    {
        TerminalEmulator &e = emulator;
        if (!e.m_vtermBehind) {
            flush();
            VTermPos cursor;
            vterm_state_get_cursorpos(vterm_obtain_state(e.m_vterm.get()), &cursor);
            e.m_cursorRow = cursor.row;
            e.m_cursorColumn = cursor.col;
            e.m_directGlyph.valid = false;
            e.m_vtermBehind = true;
        }
        const int oldRow = e.m_cursorRow;
        const int oldColumn = e.m_cursorColumn;
        const auto place = [](std::uint32_t value, int count) {
            return std::clamp(int(value == TerminalSequenceFilter::missing || value == 0 ? 1 : value) - 1, 0,
                              count - 1);
        };
        e.m_cursorRow = place(row, e.rows());
        e.m_cursorColumn = place(column, e.columns());
        // libvterm reports a cursor that moved, and only then.
        if (e.m_cursorRow != oldRow || e.m_cursorColumn != oldColumn)
            e.m_screen.cursorMoved(e.m_cursorRow, e.m_cursorColumn);
        return true;
    }

    // The end of a read: everything goes to libvterm but a last character that would land in the
    // last column, with its marks. In one write libvterm joins a combining mark to such a
    // character; written apart, the mark goes onto the next row (or over the character, without
    // autowrap). So that character waits for the next read.
    void finishRead()
    {
        if (emulator.m_vtermBehind) {
            // The text of the engine never reaches the last column: nothing to hold.
            emulator.syncVterm();
            return;
        }
        const char *bytes = runSize > 0 ? run : emulator.m_vtermPending.data();
        const std::size_t size = runSize > 0 ? runSize : emulator.m_vtermPending.size();
        int width = 0;
        const std::size_t cluster = size > 0 ? lastCluster(bytes, size, width) : size;
        if (cluster == size) {
            flush();
            return;
        }
        emulator.writeToVterm(bytes, cluster);
        VTermPos cursor;
        vterm_state_get_cursorpos(vterm_obtain_state(emulator.m_vterm.get()), &cursor);
        // A cursor parked in the last column after a glyph there is where the next one would go
        // too; such a character is held as well, though it will wrap.
        if (cursor.col + width >= emulator.columns())
            emulator.m_heldText.assign(bytes + cluster, size - cluster);
        else
            emulator.writeToVterm(bytes + cluster, size - cluster);
        runSize = 0;
        emulator.m_vtermPending.clear();
    }

    // Brings libvterm up to date: with the text and moves of the engine, then what is pending.
    void flush()
    {
        emulator.syncVterm();
        flushPending();
    }

    // Hands libvterm what is pending (nothing while it is behind the engine).
    void flushPending()
    {
        if (runSize > 0) {
            emulator.writeToVterm(run, runSize);
            runSize = 0;
            return;
        }
        if (emulator.m_vtermPending.empty())
            return;
        emulator.writeToVterm(emulator.m_vtermPending.data(), emulator.m_vtermPending.size());
        emulator.m_vtermPending.clear();
    }

    // The read being filtered; pieces of it stay valid until the next flush.
    void setRead(const char *data, std::size_t size)
    {
        readStart = reinterpret_cast<std::uintptr_t>(data);
        readEnd = readStart + size;
    }

    bool inRead(const char *data, std::size_t size) const
    {
        const auto start = reinterpret_cast<std::uintptr_t>(data);
        return start >= readStart && start + size <= readEnd;
    }

    void repeat(int count) override
    {
        flush();
        // libvterm 0.1.4 steps by the last glyph's width and never ends on a width of 0 (a
        // combining mark or joiner on its own, or no glyph yet). More than a row's width would
        // only repeat into the last cell.
        if (emulator.m_lastGlyphWidth <= 0)
            return;
        const QByteArray sequence = "\x1B[" + QByteArray::number(std::min(count, emulator.columns())) + "b";
        emulator.writeToVterm(sequence.constData(), std::size_t(sequence.size()));
        // After a REP libvterm is about to wrap once one more glyph would reach the last column,
        // even where a wide one would end in it: the screen cannot tell, so the engine keeps off.
        VTermPos cursor;
        vterm_state_get_cursorpos(vterm_obtain_state(emulator.m_vterm.get()), &cursor);
        emulator.noteVtermEdge(cursor.row, cursor.col, emulator.m_lastGlyphWidth);
    }

    void alignmentPattern() override
    {
        // The "E"s are not text: REP still repeats what came before them.
        flush();
        const int width = emulator.m_lastGlyphWidth;
        emulator.writeToVterm("\x1B#8", 3);
        emulator.m_lastGlyphWidth = width;
    }

    void cursorRestored() override
    {
        // libvterm puts back a cursor saved before the screen shrank as it was, outside the
        // screen; any CSI pulls it in (here setting the unknown mode 0, which changes nothing).
        flush();
        VTermPos cursor;
        vterm_state_get_cursorpos(vterm_obtain_state(emulator.m_vterm.get()), &cursor);
        if (cursor.row >= emulator.rows() || cursor.col >= emulator.columns() || cursor.row < 0 || cursor.col < 0)
            emulator.writeToVterm("\x1B[0h", 4);
    }

    void reply(const char *data, std::size_t size) override
    {
        flush(); // after libvterm's answers to what came before
        emulator.m_output.append(data, qsizetype(size));
    }

    // libvterm's SGR costs more than the text it colours: its parser, its pen and a callback per
    // attribute. The parameters libvterm knows set the screen's pen here, and those it ignores are
    // ignored; a colour with parameters missing or out of range is left to libvterm (it reports
    // its pen as it was), and so are sub-parameters, which never come this way.
    bool graphicRendition(const std::uint32_t *parameters, int count) override
    {
        constexpr std::uint32_t missing = TerminalSequenceFilter::missing;
        // The glyphs before it keep the pen they had, and SGRs before it that libvterm applies
        // reach the pen first.
        flushPending();
        TerminalCell pen = emulator.m_screen.pen();
        int font = emulator.m_penFont;
        auto setAttr = [&pen](std::uint16_t mask, std::uint16_t value) {
            pen.attrs = (pen.attrs & ~mask) | value;
        };
        // The colour of 38 / 48 at parameters[k], or nothing; `k` moves past it.
        auto colour = [&](int &k) -> std::optional<TerminalColor> {
            if (k + 2 < count && parameters[k + 1] == 5 && parameters[k + 2] <= 255) {
                const std::uint32_t index = parameters[k + 2];
                k += 3;
                return TerminalColor::indexed(std::uint8_t(index));
            }
            if (k + 4 < count && parameters[k + 1] == 2 && parameters[k + 2] <= 255 && parameters[k + 3] <= 255
                && parameters[k + 4] <= 255) {
                const auto colour = TerminalColor::rgb(std::uint8_t(parameters[k + 2]), std::uint8_t(parameters[k + 3]),
                                                       std::uint8_t(parameters[k + 4]));
                k += 5;
                return colour;
            }
            return std::nullopt;
        };
        for (int k = 0; k < count;) {
            const std::uint32_t value = parameters[k];
            if (value == missing || value == 0) {
                pen.attrs &= ~TerminalAttr::penMask;
                pen.fg = {};
                pen.bg = {};
                font = 0;
            } else if (value >= 30 && value <= 37) {
                pen.fg = TerminalColor::indexed(std::uint8_t(value - 30));
            } else if (value >= 40 && value <= 47) {
                pen.bg = TerminalColor::indexed(std::uint8_t(value - 40));
            } else if (value >= 90 && value <= 97) {
                pen.fg = TerminalColor::indexed(std::uint8_t(value - 90 + 8));
            } else if (value >= 100 && value <= 107) {
                pen.bg = TerminalColor::indexed(std::uint8_t(value - 100 + 8));
            } else if (value == 38 || value == 48) {
                const std::optional<TerminalColor> chosen = colour(k);
                if (!chosen)
                    return false;
                (value == 38 ? pen.fg : pen.bg) = *chosen;
                continue;
            } else {
                switch (value) {
                case 1: setAttr(TerminalAttr::Bold, TerminalAttr::Bold); break;
                case 3: setAttr(TerminalAttr::Italic, TerminalAttr::Italic); break;
                case 4: setAttr(TerminalAttr::UnderlineMask, 1 << TerminalAttr::UnderlineShift); break;
                case 5: setAttr(TerminalAttr::Blink, TerminalAttr::Blink); break;
                case 7: setAttr(TerminalAttr::Inverse, TerminalAttr::Inverse); break;
                case 9: setAttr(TerminalAttr::Strike, TerminalAttr::Strike); break;
                case 21: setAttr(TerminalAttr::UnderlineMask, 2 << TerminalAttr::UnderlineShift); break;
                case 22: setAttr(TerminalAttr::Bold, 0); break;
                case 23: setAttr(TerminalAttr::Italic, 0); break;
                case 24: setAttr(TerminalAttr::UnderlineMask, 0); break;
                case 25: setAttr(TerminalAttr::Blink, 0); break;
                case 27: setAttr(TerminalAttr::Inverse, 0); break;
                case 29: setAttr(TerminalAttr::Strike, 0); break;
                case 39: pen.fg = {}; break;
                case 49: pen.bg = {}; break;
                // Faint, rapid blink, conceal, overline and the rest: libvterm 0.1.4 ignores them.
                case 2: case 6: case 8: case 20: case 26: case 28: case 98: case 99: break;
                default:
                    if (value >= 10 && value <= 19)
                        font = int(value) - 10;
                    else if (!(value >= 50 && value <= 89) && value < 108)
                        return false;
                    break;
                }
            }
            ++k;
        }
        emulator.m_screen.setPen(pen);
        emulator.m_penFont = font;
        emulator.m_vtermPenBehind = true;
        return true;
    }

    // Gives libvterm the screen's pen; its callbacks set the same pen again.
    void penRead() override
    {
        if (!emulator.m_vtermPenBehind)
            return;
        flush();
        emulator.m_vtermPenBehind = false;
        const TerminalCell &pen = emulator.m_screen.pen();
        QByteArray sgr = "\x1B[0";
        const struct {
            std::uint16_t attr;
            const char *parameter;
        } flags[] = {{TerminalAttr::Bold, ";1"},   {TerminalAttr::Italic, ";3"},  {TerminalAttr::Blink, ";5"},
                     {TerminalAttr::Inverse, ";7"}, {TerminalAttr::Strike, ";9"}};
        for (const auto &flag : flags) {
            if (pen.has(flag.attr))
                sgr += flag.parameter;
        }
        static const char *const underlines[] = {"", ";4", ";21", ";4:3"};
        sgr += underlines[pen.underline()];
        if (emulator.m_penFont > 0)
            sgr += ";" + QByteArray::number(10 + emulator.m_penFont);
        auto addColour = [&sgr](TerminalColor colour, const char *selector) {
            if (colour.kind() == TerminalColor::Indexed) {
                sgr += selector;
                sgr += ";5;" + QByteArray::number(colour.index());
            } else if (colour.kind() == TerminalColor::Rgb) {
                const std::uint32_t rgb = colour.rgbValue();
                sgr += selector;
                sgr += ";2;" + QByteArray::number(rgb >> 16) + ";" + QByteArray::number((rgb >> 8) & 0xFF) + ";"
                    + QByteArray::number(rgb & 0xFF);
            }
        };
        // Colours in an SGR of their own: libvterm takes 16 parameters at most.
        sgr += "m\x1B[39;49";
        addColour(pen.fg, ";38");
        addColour(pen.bg, ";48");
        sgr += 'm';
        emulator.writeToVterm(sgr.constData(), std::size_t(sgr.size()));
    }

    TerminalEmulator &emulator;
    std::uintptr_t readStart = 0;
    std::uintptr_t readEnd = 0;
    const char *run = nullptr; // a run of the read, not yet handed over
    std::size_t runSize = 0;
};

void TerminalEmulator::feed(const char *data, qsizetype size)
{
    if (!data || size <= 0)
        return;
    m_osc.scan(data, std::size_t(size), m_oscPending);
    m_heldTextTimer.stop();
    // libvterm 0.1.4 decodes a whole write onto the stack (four bytes per input byte), and an SSH
    // read after a pause can be megabytes: it gets them in bounded slices.
    VtermInput input(*this);
    for (qsizetype offset = 0; offset < size; offset += qsizetype(VtermInput::slice)) {
        const std::size_t length = std::size_t(std::min(qsizetype(VtermInput::slice), size - offset));
        // What the last read (or slice) held back goes first.
        m_vtermPending.swap(m_heldText);
        input.setRead(data + offset, length);
        m_filter.filter(data + offset, length, input);
        input.finishRead();
    }
    // (Without an event loop, as in a fuzz target, only the next read shows it.)
    if (!m_heldText.empty() && thread()->eventDispatcher())
        m_heldTextTimer.start();
    finish(Cause::HostOutput);
}

void TerminalEmulator::writeHeldText()
{
    m_heldTextTimer.stop();
    if (m_heldText.empty())
        return;
    const std::string held = std::exchange(m_heldText, {});
    writeToVterm(held.data(), held.size());
}

void TerminalEmulator::syncVterm()
{
    if (!m_vtermBehind)
        return;
    m_vtermBehind = false;
    // CUP, spelt out by hand: snprintf would cost more than the characters it saves.
    char bytes[2 * (2 + 10 + 1 + 10 + 1) + sizeof m_directGlyph.bytes];
    std::size_t length = 0;
    const auto move = [&](int row, int column) {
        bytes[length++] = '\x1B';
        bytes[length++] = '[';
        length += std::size_t(TerminalSequenceFilter::appendNumber(bytes + length, std::uint32_t(row + 1)));
        bytes[length++] = ';';
        length += std::size_t(TerminalSequenceFilter::appendNumber(bytes + length, std::uint32_t(column + 1)));
        bytes[length++] = 'H';
    };
    const DirectGlyph &glyph = m_directGlyph;
    if (glyph.valid) {
        // The last glyph again where it stands, so that libvterm knows it for a mark or REP; the
        // screen has it already.
        move(glyph.row, glyph.column);
        std::memcpy(bytes + length, glyph.bytes, std::size_t(glyph.size));
        length += std::size_t(glyph.size);
    }
    if (!glyph.valid || m_cursorRow != glyph.row || m_cursorColumn != glyph.column + glyph.width)
        move(m_cursorRow, m_cursorColumn);
    m_directGlyph.valid = false;
    m_replaying = true;
    vterm_input_write(m_vterm.get(), bytes, length);
    m_replaying = false;
}

void TerminalEmulator::writeToVterm(const char *data, std::size_t size)
{
    // The filter hands over whole characters only: libvterm 0.1.4 garbles one split across writes.
    vterm_input_write(m_vterm.get(), data, size);
}

void TerminalEmulator::finish(Cause cause)
{
    QPointer<TerminalEmulator> guard(this);
    // Two cells each: the cursor may sit on a wide character.
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(m_vterm.get()), &cursor);
    m_screen.damage(m_shownCursor.line, m_shownCursor.line + 1, m_shownCursor.column, m_shownCursor.column + 2);
    m_screen.damage(cursor.row, cursor.row + 1, cursor.col, cursor.col + 2);
    m_shownCursor = {cursor.row, cursor.col};
    const QRect dirty = m_screen.takeDamage();
    const bool sizeChangedNow = std::exchange(m_sizeChanged, false);
    const bool modesChangedNow = std::exchange(m_modesChanged, false);
    const int bells = std::exchange(m_bells, 0);
    const std::vector<TerminalOscScanner::Sequence> osc = std::exchange(m_oscPending, {});
    const QByteArray output = std::exchange(m_output, {});

    if (sizeChangedNow) {
        emit sizeChanged(rows(), columns());
        if (!guard)
            return;
    }
    if (!dirty.isEmpty()) {
        emit damaged(dirty);
        if (!guard)
            return;
    }
    if (modesChangedNow) {
        emit modesChanged();
        if (!guard)
            return;
    }
    for (const TerminalOscScanner::Sequence &sequence : osc) {
        handleOsc(sequence);
        if (!guard)
            return;
    }
    // One signal for a burst of bells: a beep per BEL would queue up seconds of beeping.
    if (bells > 0) {
        emit bell();
        if (!guard)
            return;
    }
    if (output.isEmpty())
        return;
    if (cause == Cause::HostOutput)
        emit repliesForHost(output);
    else if (cause == Cause::Report)
        emit reportsForHost(output);
    else
        emit bytesForHost(output);
}

void TerminalEmulator::handleOsc(const TerminalOscScanner::Sequence &sequence)
{
    switch (sequence.code) {
    case 0:
    case 2: {
        const QString title = QString::fromUtf8(sequence.payload);
        if (title != m_title) {
            m_title = title;
            emit titleChanged(title);
        }
        break;
    }
    case 7:
        emit workingDirectoryChanged(QString::fromUtf8(sequence.payload));
        break;
    case 52: {
        // "<targets>;<base64>"; "?" asks for the clipboard's content, which a remote program must
        // never be able to read.
        const qsizetype separator = sequence.payload.indexOf(';');
        if (separator < 0)
            return;
        const QByteArray encoded = sequence.payload.mid(separator + 1);
        if (encoded == "?")
            return;
        const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return;
        emit clipboardSet(*decoded);
        break;
    }
    default:
        break;
    }
}

void TerminalEmulator::resize(int newRows, int newColumns)
{
    if (newRows < 1 || newColumns < 1)
        return;
    newRows = clampRows(newRows);
    newColumns = clampColumns(newColumns);
    if (newRows == rows() && newColumns == columns())
        return;
    // The held character came before the new size.
    writeHeldText();
    vterm_set_size(m_vterm.get(), newRows, newColumns);
    dropScrollRegionThatNoLongerFits();
    finish();
}

void TerminalEmulator::dropScrollRegionThatNoLongerFits()
{
    // libvterm 0.1.4 keeps a scroll region whose top is below the new last row, and its next
    // scroll then copies a negative number of bytes (a crash). Ask for the region (DECRQSS, which
    // changes nothing) and reset one that no longer fits.
    VTerm *vt = m_vterm.get();
    const QByteArray pending = std::exchange(m_output, {});
    static const char query[] = "\x1BP$qr\x1B\\";
    vterm_input_write(vt, query, sizeof query - 1);
    const QByteArray reply = std::exchange(m_output, pending);
    static const QRegularExpression region(QStringLiteral("1\\$r(\\d+);(\\d+)r"));
    const QRegularExpressionMatch match = region.match(QString::fromLatin1(reply));
    if (!match.hasMatch())
        return;
    const int top = match.captured(1).toInt(); // first row, from 1
    const int end = match.captured(2).toInt(); // last row, from 1
    if (top - 1 < std::min(end, rows()))
        return;
    // DECSTBM homes the cursor; put it back where the program left it.
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
    const QByteArray reset = "\x1B[r\x1B[" + QByteArray::number(cursor.row + 1) + ";" + QByteArray::number(cursor.col + 1) + "H";
    vterm_input_write(vt, reset.constData(), std::size_t(reset.size()));
    m_output = pending;
}

TerminalPosition TerminalEmulator::cursor() const
{
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(m_vterm.get()), &pos);
    return {scrollbackSize() + pos.row, pos.col};
}

TerminalSnapshot TerminalEmulator::snapshot(int firstLine, int count) const
{
    TerminalSnapshot snapshot;
    const int total = lineCount();
    firstLine = std::clamp(firstLine, 0, std::max(total - 1, 0));
    count = std::clamp(count, 0, total - firstLine);
    snapshot.rows = count;
    snapshot.columns = columns();
    snapshot.firstLine = firstLine;
    snapshot.lines.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        snapshot.lines.push_back(line(firstLine + i));
    const TerminalPosition at = cursor();
    snapshot.cursorRow = at.line >= firstLine && at.line < firstLine + count ? at.line - firstLine : -1;
    snapshot.cursorColumn = at.column;
    snapshot.cursorVisible = m_cursorVisible;
    snapshot.cursorBlinks = m_cursorBlinks;
    snapshot.cursorShape = m_cursorShape;
    snapshot.reverseVideo = m_reverseVideo;
    return snapshot;
}

namespace {

void appendCell(QString &out, const TerminalLine &line, int column)
{
    const TerminalCell &cell = line.cells[std::size_t(column)];
    const char32_t ch = cell.ch == 0 ? U' ' : char32_t(cell.ch);
    out.append(QString::fromUcs4(&ch, 1));
    if (cell.has(TerminalAttr::Combining)) {
        if (const std::u32string *marks = line.marksAt(column))
            out.append(QString::fromUcs4(marks->data(), qsizetype(marks->size())));
    }
}

} // namespace

QString TerminalEmulator::text(TerminalPosition start, TerminalPosition end) const
{
    if (end < start)
        std::swap(start, end);
    const int total = lineCount();
    if (total == 0 || start.line >= total || end.line < 0)
        return {};
    start.line = std::max(start.line, 0);
    end.line = std::min(end.line, total - 1);
    QString out;
    for (int index = start.line; index <= end.line; ++index) {
        const TerminalLine &row = line(index);
        const int from = index == start.line ? std::max(start.column, 0) : 0;
        const bool toEnd = index != end.line || end.column >= row.columns() - 1;
        const int to = index == end.line ? std::min(end.column + 1, row.columns()) : row.columns();
        const qsizetype lineStart = out.size();
        for (int column = from; column < to; ++column) {
            if (!row.cells[std::size_t(column)].has(TerminalAttr::WideTail))
                appendCell(out, row, column);
        }
        // Blanks after the last character are the screen's, not the program's; a wrapped line's
        // blanks are part of the text that goes on.
        if (toEnd && !row.wrapped) {
            qsizetype cut = out.size();
            while (cut > lineStart && out.at(cut - 1) == QLatin1Char(' '))
                --cut;
            out.truncate(cut);
        }
        if (index != end.line && !row.wrapped)
            out.append(QLatin1Char('\n'));
    }
    return out;
}

QString TerminalEmulator::lineText(int index, std::vector<int> *columnOfChar) const
{
    QString out;
    if (columnOfChar)
        columnOfChar->clear();
    if (index < 0 || index >= lineCount())
        return out;
    const TerminalLine &row = line(index);
    const int used = row.usedLength();
    for (int column = 0; column < used; ++column) {
        if (row.cells[std::size_t(column)].has(TerminalAttr::WideTail))
            continue;
        const qsizetype before = out.size();
        appendCell(out, row, column);
        if (columnOfChar)
            columnOfChar->insert(columnOfChar->end(), std::size_t(out.size() - before), column);
    }
    return out;
}

std::optional<TerminalMatch> TerminalEmulator::find(const QString &term, TerminalPosition from, bool backwards,
                                                    const TerminalSearchOptions &options) const
{
    if (term.isEmpty())
        return std::nullopt;
    QString pattern = options.regularExpression ? term : QRegularExpression::escape(term);
    if (options.wholeWord)
        pattern = QStringLiteral("\\b(?:%1)\\b").arg(pattern);
    const QRegularExpression expression(pattern, options.caseSensitive ? QRegularExpression::NoPatternOption
                                                                       : QRegularExpression::CaseInsensitiveOption);
    if (!expression.isValid())
        return std::nullopt;

    const int total = lineCount();
    if (total == 0)
        return std::nullopt;
    const int startLine = std::clamp(from.line, 0, total - 1);
    std::vector<int> columns;
    // Visit every line once, starting and ending at the line of `from`: first only the part after
    // (or before) `from`, at the very end the rest of that line.
    for (int step = 0; step <= total; ++step) {
        const int index = backwards ? ((startLine - step) % total + total) % total : (startLine + step) % total;
        const QString text = lineText(index, &columns);
        std::optional<TerminalMatch> best;
        auto it = expression.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            if (match.capturedLength() == 0)
                continue;
            const int startColumn = columns[std::size_t(match.capturedStart())];
            const int endColumn = columns[std::size_t(match.capturedEnd() - 1)];
            const bool wide = line(index).cells[std::size_t(endColumn)].has(TerminalAttr::Wide);
            const TerminalMatch found{{index, startColumn}, {index, endColumn + (wide ? 1 : 0)}};
            if (step == 0 && (backwards ? startColumn >= from.column : startColumn <= from.column))
                continue;
            if (step == total && (backwards ? startColumn < from.column : startColumn > from.column))
                continue;
            best = found;
            if (!backwards)
                break;
        }
        if (best)
            return best;
    }
    return std::nullopt;
}

bool TerminalEmulator::sendKey(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    const bool keypad = modifiers & Qt::KeypadModifier;
    const bool alt = modifiers & Qt::AltModifier;
    const bool control = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    VTerm *vt = m_vterm.get();
    const QByteArray altPrefix = alt ? QByteArray("\x1B") : QByteArray();

    if (isModifierKey(key))
        return false;
    switch (key) {
    // Modified Return, Tab, Backspace and Escape stay the plain bytes shells know (as xterm sends
    // them), not libvterm's CSI-u forms.
    case Qt::Key_Return:
        m_output.append(altPrefix + "\r");
        break;
    case Qt::Key_Enter:
        if (keypad)
            vterm_keyboard_key(vt, VTERM_KEY_KP_ENTER, VTermModifier(alt ? VTERM_MOD_ALT : VTERM_MOD_NONE));
        else
            m_output.append(altPrefix + "\r");
        break;
    case Qt::Key_Tab:
        m_output.append(altPrefix + (shift ? "\x1B[Z" : "\t"));
        break;
    case Qt::Key_Backtab:
        m_output.append(altPrefix + "\x1B[Z");
        break;
    case Qt::Key_Backspace:
        // Ctrl turns it into the other of the two, so both stay reachable.
        m_output.append(altPrefix + ((m_backspaceControlH != control) ? "\x08" : "\x7F"));
        break;
    case Qt::Key_Escape:
        m_output.append(altPrefix + "\x1B");
        break;
    default: {
        const VTermKey special = vtermKey(key, keypad);
        const Qt::KeyboardModifiers chord = modifiers & ~Qt::KeypadModifier;
        if (special != VTERM_KEY_NONE) {
            vterm_keyboard_key(vt, special, toModifier(chord));
            break;
        }
        if (control) {
            const int byte = controlByte(key, text);
            if (byte >= 0) {
                m_output.append(altPrefix);
                m_output.append(char(byte));
                break;
            }
        }
        if (text.isEmpty())
            return false;
        // Alt puts ESC before the character (the meta key of xterm). Not through libvterm: its
        // encoder writes a character after ESC as a single byte, which breaks Alt+ä.
        if (alt) {
            for (const char32_t codePoint : text.toUcs4())
                m_output.append("\x1B" + QString::fromUcs4(&codePoint, 1).toUtf8());
        } else {
            m_output.append(text.toUtf8());
        }
        break;
    }
    }
    finish();
    return true;
}

void TerminalEmulator::sendText(const QString &text)
{
    if (text.isEmpty())
        return;
    m_output.append(text.toUtf8());
    finish();
}

void TerminalEmulator::paste(const QString &text)
{
    // Control characters in pasted text would act as keystrokes (an ESC[201~ inside could end a
    // bracketed paste early and run the rest as typed commands), so only tab and line ends stay.
    QString clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\r') {
            clean.append(QLatin1Char('\r'));
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else if (c == u'\n') {
            clean.append(QLatin1Char('\r'));
        } else if (c == u'\t' || (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F))) {
            clean.append(text.at(i));
        }
    }
    if (clean.isEmpty())
        return;
    VTerm *vt = m_vterm.get();
    vterm_keyboard_start_paste(vt);
    m_output.append(clean.toUtf8());
    vterm_keyboard_end_paste(vt);
    finish();
}

bool TerminalEmulator::bracketedPaste()
{
    // libvterm keeps the mode to itself; the start of a paste writes its ESC[200~ only while the
    // mode is on, which tells without changing anything.
    const qsizetype before = m_output.size();
    vterm_keyboard_start_paste(m_vterm.get());
    const bool on = m_output.size() > before;
    m_output.truncate(before);
    return on;
}

void TerminalEmulator::sendDictation(const QString &text)
{
    if (bracketedPaste()) {
        paste(text);
        return;
    }
    QString line;
    line.reserve(text.size());
    bool pendingBreak = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == u'\n' || u == u'\t' || u == 0x2028 || u == 0x2029) {
            pendingBreak = true;
        } else if (u >= 0x20 && u != 0x7F && !(u >= 0x80 && u <= 0x9F)) {
            // A run of breaks between words is one blank; none is added at either end.
            if (pendingBreak && !line.isEmpty() && !line.endsWith(QLatin1Char(' ')) && c != QLatin1Char(' '))
                line.append(QLatin1Char(' '));
            pendingBreak = false;
            line.append(c);
        }
    }
    sendText(line);
}

void TerminalEmulator::mouseMove(int row, int column, Qt::KeyboardModifiers modifiers)
{
    // libvterm 0.1.4 reports buttons even when no program asked for mouse events.
    if (m_mouseMode == MouseMode::None)
        return;
    vterm_mouse_move(m_vterm.get(), std::clamp(row, 0, rows() - 1), std::clamp(column, 0, columns() - 1),
                     toModifier(modifiers));
    finish(Cause::Report);
}

void TerminalEmulator::mouseButton(int row, int column, int button, bool pressed, Qt::KeyboardModifiers modifiers)
{
    if (m_mouseMode == MouseMode::None)
        return;
    VTerm *vt = m_vterm.get();
    const VTermModifier mod = toModifier(modifiers);
    vterm_mouse_move(vt, std::clamp(row, 0, rows() - 1), std::clamp(column, 0, columns() - 1), mod);
    vterm_mouse_button(vt, button, pressed, mod);
    finish(Cause::Report);
}

void TerminalEmulator::setFocused(bool focused)
{
    VTermState *state = vterm_obtain_state(m_vterm.get());
    if (focused)
        vterm_state_focus_in(state);
    else
        vterm_state_focus_out(state);
    finish(Cause::Report);
}
