#include "TerminalSequenceFilter.h"

#include "ByteScans.h"
#include "Utf8Characters.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr unsigned char ESC = 0x1B;

constexpr char replacement[] = "\xEF\xBF\xBD";

// Length of the UTF-8 character a byte starts, or 0 when it cannot start one.
int utf8Length(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Whether `byte` may follow `lead` at position `index` (from 1): no overlong forms, surrogates or
// code points past U+10FFFF.
bool continues(unsigned char lead, int index, unsigned char byte)
{
    if (index == 1) {
        switch (lead) {
        case 0xE0: return byte >= 0xA0 && byte <= 0xBF;
        case 0xED: return byte >= 0x80 && byte <= 0x9F;
        case 0xF0: return byte >= 0x90 && byte <= 0xBF;
        case 0xF4: return byte >= 0x80 && byte <= 0x8F;
        default: break;
        }
    }
    return byte >= 0x80 && byte <= 0xBF;
}

bool isC1(unsigned char lead, unsigned char second)
{
    return lead == 0xC2 && second <= 0x9F;
}

// The characters that the filter passes on as text: C1 controls are not among them.
constexpr auto textLeads = Utf8Characters::leads(false);

// Length of the well-formed UTF-8 character at bytes[0] (a byte of 0x80 or above) when the read
// holds it whole and it is no C1 control, else 0.
inline std::size_t wellFormedLength(const unsigned char *bytes, std::size_t size)
{
    if (size >= 4)
        return Utf8Characters::lengthAt(bytes, textLeads);
    unsigned char padded[4] = {};
    std::memcpy(padded, bytes, size);
    const std::size_t length = Utf8Characters::lengthAt(padded, textLeads);
    return length <= size ? length : 0;
}

// Where a stretch of text in other scripts that starts at `i` ends: well-formed characters with
// single ASCII bytes other than ESC between them, up to a run of ASCII, an escape or a fault.
std::size_t otherScriptEnd(const unsigned char *bytes, std::size_t i, std::size_t size)
{
    i += Utf8Characters::wellFormedBlocks(bytes + i, size - i, Utf8Characters::BlockStops{ESC, ESC, false});
    // While four bytes are readable, the kind of each character decides no branch.
    while (i + 4 <= size) {
        const unsigned char c = bytes[i];
        const unsigned single = unsigned(c < 0x80) & unsigned(c != ESC) & unsigned(bytes[i + 1] >= 0x80);
        const std::size_t length = Utf8Characters::lengthAt(bytes + i, textLeads) | single;
        if (length == 0)
            return i;
        i += length;
    }
    while (i < size) {
        if (bytes[i] < 0x80) {
            if (bytes[i] == ESC || i + 1 == size || bytes[i + 1] < 0x80)
                break;
            ++i;
            continue;
        }
        const std::size_t length = wellFormedLength(bytes + i, size - i);
        if (length == 0)
            break;
        i += length;
    }
    return i;
}

} // namespace

int TerminalSequenceFilter::appendNumber(char *out, std::uint32_t value)
{
    char digits[10];
    int count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = 0; i < count; ++i)
        out[i] = digits[count - 1 - i];
    return count;
}

std::size_t TerminalSequenceFilter::plainSequenceLength(const unsigned char *bytes, std::size_t size, Plain &kind,
                                                       std::uint32_t *parameterValues, int &parameterCount)
{
    // bytes[0] is ESC. Whatever the state machine would rewrite, keep back or hand to the sink
    // gives 0, and so does a sequence that this read does not hold to its end: the state machine
    // follows it across the reads.
    kind = Plain::Other;
    std::size_t i = 1;
    if (i == size)
        return 0;
    if (bytes[i] != '[') {
        // ESC, intermediates (0x20..0x2F), final (0x30..0x7E).
        int intermediates = 0;
        while (i < size && bytes[i] >= 0x20 && bytes[i] <= 0x2F) {
            if (++intermediates == maxKept)
                return 0;
            ++i;
        }
        if (i == size)
            return 0;
        const unsigned char final = bytes[i];
        if (final < 0x30 || final > 0x7E || final == '[' || final == 'P' || final == ']')
            return 0;
        if (final == '8' && (intermediates == 0 || (intermediates == 1 && bytes[1] == '#')))
            return 0; // DECRC and DECALN go to the sink
        if (final == '7')
            kind = Plain::PenRead; // DECSC saves the pen
        return i + 1;
    }
    // CSI: leader (0x3C..0x3F), parameters, intermediates (0x20..0x2F), final (0x40..0x7E).
    ++i;
    const std::size_t leaderStart = i;
    while (i < size && bytes[i] >= 0x3C && bytes[i] <= 0x3F) {
        if (i - leaderStart + 1 == maxKept)
            return 0;
        ++i;
    }
    const bool leader = i > leaderStart;
    // The values are kept on the way, for an SGR.
    int parameters = 1;
    bool subParameters = false;
    std::uint32_t value = missing;
    for (; i < size; ++i) {
        const unsigned char c = bytes[i];
        if (c >= '0' && c <= '9') {
            value = (value == missing ? 0 : value * 10) + (c - '0');
            if (value > maxParameter)
                return 0;
        } else if (c == ';' || c == ':') {
            parameterValues[parameters - 1] = value;
            if (++parameters > maxParameters)
                return 0;
            subParameters |= c == ':';
            value = missing;
        } else {
            break;
        }
    }
    parameterValues[parameters - 1] = value;
    parameterCount = parameters;
    const std::size_t intermediateStart = i;
    while (i < size && bytes[i] >= 0x20 && bytes[i] <= 0x2F) {
        if (i - intermediateStart + 1 == maxKept)
            return 0;
        ++i;
    }
    if (i == size)
        return 0;
    const unsigned char final = bytes[i];
    if (final < 0x40 || final > 0x7E)
        return 0;
    const bool intermediates = i != intermediateStart;
    if (final == 'b' && !leader && !intermediates)
        return 0; // REP goes to the sink
    if (final == 'm')
        kind = leader || intermediates || subParameters ? Plain::PenRead : Plain::Graphic;
    else if ((final == 'H' || final == 'f') && !leader && !intermediates && !subParameters)
        kind = Plain::CursorPosition;
    else if (readsPen(final, leader))
        kind = Plain::PenRead;
    return i + 1;
}

void TerminalSequenceFilter::filter(const char *data, std::size_t size, Sink &sink)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    // A shift out (SO) anywhere in the read: G1 may be in GL from here on.
    if (!m_textState.odd && std::memchr(data, 0x0E, size))
        m_textState.odd = true;
    std::size_t i = 0;
    if (m_heldCount > 0)
        i = finishHeldCharacter(bytes, size, sink);
    while (i < size) {
        if (m_state == State::Ground) {
            i += ground(bytes + i, size - i, sink);
            continue;
        }

        const unsigned char c = bytes[i++];
        // The same order of tests as libvterm's parser, which applies them in every state.
        if (c == 0x00 || c == 0x7F)
            continue;
        if (c == 0x18 || c == 0x1A) { // CAN, SUB: the sequence is void
            m_state = State::Ground;
            continue;
        }
        if (c == ESC) {
            m_state = m_state == State::String ? State::StringEscape : State::Escape;
            m_intermediateCount = 0;
            continue;
        }
        if (c < 0x20 && !(c == 0x07 && m_state == State::String)) {
            // Controls inside a sequence or string take effect at once; the sequence goes on.
            sink.write(reinterpret_cast<const char *>(&c), 1);
            continue;
        }
        switch (m_state) {
        case State::Escape:
            escapeByte(c, sink);
            break;
        case State::CsiLeader:
        case State::CsiParameters:
        case State::CsiIntermediates:
            csiByte(c, sink);
            break;
        case State::StringEscape:
            if (c == '\\') {
                m_state = State::Ground;
                finishString(sink);
            } else {
                // An escape that is no string terminator drops the string and starts a sequence.
                m_state = State::Escape;
                escapeByte(c, sink);
            }
            break;
        case State::String:
            if (c == 0x07) {
                m_state = State::Ground;
                finishString(sink);
            } else if (m_stringKind == StringKind::Dcs) {
                if (m_dcsCount < int(sizeof m_dcs))
                    m_dcs[m_dcsCount++] = char(c);
                else
                    m_dcsLong = true;
            }
            break;
        case State::Ground:
            break;
        }
    }
}

std::size_t TerminalSequenceFilter::ground(const unsigned char *bytes, std::size_t size, Sink &sink)
{
    // Text, controls and plain sequences go on in one piece up to the next escape that needs the
    // state machine or the next fault in the UTF-8.
    std::size_t i = 0;
    std::size_t start = 0;
    auto flush = [&] {
        if (i > start)
            sink.write(reinterpret_cast<const char *>(bytes + start), i - start);
    };
    while (i < size) {
        const std::size_t ascii = i;
        i = ByteScans::nextEscapeOrNonAscii(bytes, i, size);
        if (i > ascii && textIsPlain()) {
            // A stretch of ASCII, which the sink may write itself.
            const std::size_t end = i;
            i = ascii;
            flush();
            sink.text(reinterpret_cast<const char *>(bytes + ascii), end - ascii);
            i = start = end;
        }
        if (i == size)
            break;
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            // An escape sequence that lies whole in this read and that libvterm takes as it is
            // stays part of the run; anything else goes through the state machine byte by byte.
            Plain kind;
            std::uint32_t parameters[maxParameters];
            int count = 0;
            if (const std::size_t length = plainSequenceLength(bytes + i, size - i, kind, parameters, count)) {
                noteSequence(bytes + i, length, parameters, count);
                if (kind == Plain::Other) {
                    i += length;
                    continue;
                }
                flush();
                if (kind == Plain::Graphic) {
                    if (sink.graphicRendition(parameters, count)) {
                        i += length;
                        start = i;
                        continue;
                    }
                }
                if (kind == Plain::CursorPosition) {
                    if (textIsPlain() && sink.cursorPosition(parameters[0], count > 1 ? parameters[1] : missing)) {
                        i += length;
                        start = i;
                        continue;
                    }
                    start = i;
                    i += length;
                    continue;
                }
                sink.penRead();
                start = i;
                i += length;
                continue;
            }
            flush();
            m_state = State::Escape;
            m_intermediateCount = 0;
            return i + 1;
        }
        // Well-formed characters other than C1 controls, the bulk of non-ASCII text, in one test;
        // text in other scripts stays in this loop, with single ASCII bytes between characters,
        // until a run of ASCII, an escape or a fault.
        if (const std::size_t length = wellFormedLength(bytes + i, size - i)) {
            const std::size_t from = i;
            i = otherScriptEnd(bytes, i + length, size);
            if (textIsPlain()) {
                const std::size_t end = i;
                i = from;
                flush();
                sink.text(reinterpret_cast<const char *>(bytes + from), end - from);
                i = start = end;
            }
            continue;
        }
        const int length = utf8Length(c);
        int have = 1;
        while (length > 0 && have < length && i + std::size_t(have) < size && continues(c, have, bytes[i + have]))
            ++have;
        if (length > 0 && have < length && i + std::size_t(have) == size) {
            flush();
            std::memcpy(m_held, bytes + i, std::size_t(have));
            m_heldCount = have;
            m_heldLength = length;
            return size;
        }
        if (length == 0 || have < length || isC1(c, bytes[i + 1])) {
            flush();
            if (length == 0 || have < length)
                sink.write(replacement, 3);
            i += std::size_t(length == 0 ? 1 : have);
            start = i;
            continue;
        }
        i += std::size_t(length);
    }
    flush();
    return size;
}

std::size_t TerminalSequenceFilter::finishHeldCharacter(const unsigned char *bytes, std::size_t size, Sink &sink)
{
    std::size_t i = 0;
    while (m_heldCount < m_heldLength && i < size && continues(m_held[0], m_heldCount, bytes[i]))
        m_held[m_heldCount++] = bytes[i++];
    if (m_heldCount < m_heldLength && i == size)
        return i; // still open
    if (m_heldCount < m_heldLength)
        sink.write(replacement, 3);
    else if (!isC1(m_held[0], m_held[1]))
        sink.write(reinterpret_cast<const char *>(m_held), std::size_t(m_heldLength));
    m_heldCount = 0;
    return i;
}

void TerminalSequenceFilter::escapeByte(unsigned char c, Sink &sink)
{
    switch (c) {
    case '[':
        startCsi();
        return;
    case 'P':
        m_state = State::String;
        m_stringKind = StringKind::Dcs;
        m_dcsCount = 0;
        m_dcsLong = false;
        return;
    case ']':
        m_state = State::String;
        m_stringKind = StringKind::Osc;
        return;
    default:
        break;
    }
    if (c >= 0x20 && c <= 0x2F) {
        if (m_intermediateCount < maxKept)
            m_intermediates[m_intermediateCount++] = char(c);
        return;
    }
    if (c >= 0x80)
        return; // libvterm ignores it and stays in the escape
    m_state = State::Ground;
    if (m_intermediateCount == 0 && c == '8') {
        noteRestore();
        sink.write("\x1B" "8", 2);
        sink.cursorRestored();
        return;
    }
    if (m_intermediateCount == 1 && m_intermediates[0] == '#' && c == '8') {
        sink.alignmentPattern();
        return;
    }
    if (c == '7')
        sink.penRead();
    noteEscape(m_intermediates, m_intermediateCount, c);
    char sequence[2 + maxKept];
    sequence[0] = char(ESC);
    std::memcpy(sequence + 1, m_intermediates, std::size_t(m_intermediateCount));
    sequence[1 + m_intermediateCount] = char(c);
    sink.write(sequence, std::size_t(m_intermediateCount + 2));
}

void TerminalSequenceFilter::startCsi()
{
    m_state = State::CsiLeader;
    m_leaderCount = 0;
    m_parameterIndex = 0;
    m_parameters[0] = missing;
    m_subParameter[0] = false;
    m_parametersCut = false;
    m_intermediateCount = 0;
}

void TerminalSequenceFilter::csiByte(unsigned char c, Sink &sink)
{
    if (m_state == State::CsiLeader) {
        if (c >= 0x3C && c <= 0x3F) {
            if (m_leaderCount < maxKept)
                m_leader[m_leaderCount++] = char(c);
            return;
        }
        m_state = State::CsiParameters;
    }
    if (m_state == State::CsiParameters) {
        if (c >= '0' && c <= '9') {
            if (m_parametersCut)
                return;
            std::uint32_t &value = m_parameters[m_parameterIndex];
            value = value == missing ? c - '0' : std::min(value * 10 + (c - '0'), maxParameter);
            return;
        }
        if (c == ';' || c == ':') {
            if (m_parametersCut || m_parameterIndex + 1 == maxParameters) {
                m_parametersCut = true;
                return;
            }
            m_subParameter[m_parameterIndex] = c == ':';
            ++m_parameterIndex;
            m_parameters[m_parameterIndex] = missing;
            m_subParameter[m_parameterIndex] = false;
            return;
        }
        m_state = State::CsiIntermediates;
        m_intermediateCount = 0;
    }
    if (c >= 0x20 && c <= 0x2F) {
        if (m_intermediateCount < maxKept)
            m_intermediates[m_intermediateCount++] = char(c);
        return;
    }
    m_state = State::Ground;
    // Any other byte ends the sequence unexecuted, as in libvterm.
    if (c >= 0x40 && c <= 0x7E)
        finishCsi(c, sink);
}

void TerminalSequenceFilter::finishCsi(unsigned char final, Sink &sink)
{
    if (final == 'b' && m_leaderCount == 0 && m_intermediateCount == 0) {
        const std::uint32_t count = m_parameters[0];
        sink.repeat(count == missing || count == 0 ? 1 : int(count));
        return;
    }
    // An SGR cut by a read is offered to the sink like a whole one: libvterm clamps the cursor
    // into the screen (in origin mode into the margins) after every CSI, an SGR included, so one
    // the sink takes must never reach it only because of where a read ended.
    if (final == 'm' && m_leaderCount == 0 && m_intermediateCount == 0 && !m_parametersCut
        && std::none_of(m_subParameter, m_subParameter + m_parameterIndex + 1, [](bool sub) { return sub; })
        && sink.graphicRendition(m_parameters, m_parameterIndex + 1))
        return;
    if (final == 'm' || readsPen(final, m_leaderCount > 0))
        sink.penRead();
    noteCsi(m_leaderCount == 0 ? 0 : m_leaderCount == 1 ? m_leader[0] : -1, m_parameters, m_parameterIndex + 1,
            m_intermediates, m_intermediateCount, final);
    char sequence[2 + maxKept + maxParameters * 6 + maxKept + 1];
    int length = 0;
    sequence[length++] = char(ESC);
    sequence[length++] = '[';
    std::memcpy(sequence + length, m_leader, std::size_t(m_leaderCount));
    length += m_leaderCount;
    for (int i = 0; i <= m_parameterIndex; ++i) {
        if (m_parameters[i] != missing)
            length += appendNumber(sequence + length, m_parameters[i]);
        if (i < m_parameterIndex)
            sequence[length++] = m_subParameter[i] ? ':' : ';';
    }
    std::memcpy(sequence + length, m_intermediates, std::size_t(m_intermediateCount));
    length += m_intermediateCount;
    sequence[length++] = char(final);
    sink.write(sequence, std::size_t(length));
}

void TerminalSequenceFilter::noteSequence(const unsigned char *sequence, std::size_t length,
                                          const std::uint32_t *parameters, int count)
{
    const unsigned char final = sequence[length - 1];
    if (sequence[1] != '[') {
        // Only designations (with intermediates) and the shifts matter; the rest is let be at once.
        if (length > 2 || std::memchr("NOno|}~V", final, 8))
            noteEscape(reinterpret_cast<const char *>(sequence + 1), int(length - 2), final);
        return;
    }
    if (final != 'h' && final != 'l' && final != 'q' && final != 'u' && final != 'r')
        return;
    std::size_t leaderEnd = 2;
    while (leaderEnd < length && sequence[leaderEnd] >= 0x3C && sequence[leaderEnd] <= 0x3F)
        ++leaderEnd;
    const int leader = leaderEnd == 2 ? 0 : leaderEnd == 3 ? sequence[2] : -1;
    std::size_t intermediates = length - 1;
    while (intermediates > leaderEnd && sequence[intermediates - 1] >= 0x20 && sequence[intermediates - 1] <= 0x2F)
        --intermediates;
    noteCsi(leader, parameters, count, reinterpret_cast<const char *>(sequence + intermediates),
            int(length - 1 - intermediates), final);
}

void TerminalSequenceFilter::noteEscape(const char *intermediates, int count, unsigned char final)
{
    if (count == 0) {
        // Locking and single shifts, and the start of a protected area.
        if (std::memchr("NOno|}~V", final, 8))
            m_textState.odd = true;
        return;
    }
    if (intermediates[0] == '(') {
        m_textState.g0Graphic = !(count == 1 && final == 'B');
        m_textState.everChanged |= m_textState.g0Graphic;
    }
}

void TerminalSequenceFilter::noteCsi(int leader, const std::uint32_t *parameters, int count,
                                     const char *intermediates, int intermediateCount, unsigned char final)
{
    switch (final) {
    case 'h':
    case 'l': {
        if (intermediateCount != 0)
            return;
        const bool on = final == 'h';
        // libvterm takes every DEC mode of the list, but of the ANSI modes (no leader) only the
        // first: after "CSI 4 h", "CSI ; 4 l" leaves it inserting.
        const int modes = leader == 0 ? std::min(count, 1) : count;
        for (int k = 0; k < modes; ++k) {
            const std::uint32_t mode = parameters[k];
            if (leader == 0 && mode == 4)
                m_textState.insert = on;
            else if (leader == 0 && mode == 20)
                m_textState.newline = on;
            else if (leader == '?' && mode == 6)
                m_textState.origin = on;
            else if (leader == '?' && mode == 69)
                m_textState.margins = on;
            else if (leader == '?' && !on && (mode == 1048 || mode == 1049))
                noteRestore();
        }
        m_textState.everChanged |= m_textState.insert || m_textState.origin || m_textState.margins;
        return;
    }
    case 'q':
        // DECSCA: a protected pen.
        if (leader == 0 && intermediateCount == 1 && intermediates[0] == '"') {
            for (int k = 0; k < count; ++k)
                m_textState.odd |= parameters[k] == 1;
        }
        return;
    case 'u':
        if (leader == 0 && intermediateCount == 0)
            noteRestore();
        return;
    case 'r':
        // DECSTBM: a region unless every parameter is left out (a region spelt out as the whole
        // screen counts as one too).
        if (leader == 0 && intermediateCount == 0)
            m_textState.region = std::any_of(parameters, parameters + count,
                                             [](std::uint32_t parameter) { return parameter != missing; });
        return;
    default:
        return;
    }
}

void TerminalSequenceFilter::finishString(Sink &sink)
{
    // Of all strings libvterm acts only on status requests (DECRQSS, "$q" and the setting).
    if (m_stringKind != StringKind::Dcs || m_dcsCount < 2 || m_dcs[0] != '$' || m_dcs[1] != 'q')
        return;
    const std::string_view setting(m_dcs + 2, std::size_t(m_dcsCount - 2));
    const bool known = !m_dcsLong
        && (setting == "m" || setting == "r" || setting == "s" || setting == " q" || setting == "\"q");
    if (!known) {
        static constexpr char invalid[] = "\x1BP0$r\x1B\\";
        sink.reply(invalid, sizeof invalid - 1);
        return;
    }
    sink.penRead();
    char request[4 + sizeof m_dcs + 2] = {char(ESC), 'P'};
    std::memcpy(request + 2, m_dcs, std::size_t(m_dcsCount));
    request[2 + m_dcsCount] = char(ESC);
    request[3 + m_dcsCount] = '\\';
    sink.write(request, std::size_t(m_dcsCount + 4));
}
