/*
 * Parses terminal output ahead of libvterm and hands the sink a stream of valid UTF-8 text and
 * rebuilt escape sequences. filter takes plain text in long runs through ground and sends other
 * bytes through a state machine, which collects a sequence in fixed-size members and writes it
 * only once its final byte is there. Repeats, cursor restores and the alignment pattern reach the
 * sink as calls of their own, and most control strings are dropped. The state outlives a call, so
 * a sequence or character may be cut anywhere between two blocks, provided the blocks come in
 * stream order.
 */
#include "Terminal/TerminalSequenceFilter.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr unsigned char ESC = 0x1B;

// Stands in for a malformed character. The array also holds a closing zero, so 3 is passed as its
// length and not its sizeof.
constexpr char replacement[] = "\xEF\xBF\xBD";

// Length of the UTF-8 character a byte starts, or 0 when it cannot start one.
int utf8Length(unsigned char lead)
{
    // 0xC0 and 0xC1 are left out because they could only start overlong forms, and 0x80 to 0xBF
    // because they only continue a character.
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
    // Only the second byte has narrower ranges: ED A0 would begin a surrogate, for example, while
    // ED 9F is still valid.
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
    // C2 80 to C2 9F encode the 8-bit controls, such as C2 9B for CSI. The callers have already
    // checked that `second` is a continuation byte, so the upper bound is enough.
    return lead == 0xC2 && second <= 0x9F;
}

int appendNumber(char *out, std::uint32_t value)
{
    // Ten digits hold the largest 32-bit value. They come out lowest first and are copied in
    // reverse; the do loop makes 0 give one digit.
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

} // namespace

void TerminalSequenceFilter::filter(const char *data, std::size_t size, Sink &sink)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    std::size_t i = 0;
    // A character cut by the previous block comes first. If this block does not complete it
    // either, all bytes are used up and the loop below does not run.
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
            // Inside a string an ESC may be the first half of its terminator, so the string is
            // kept until the next byte decides. A second ESC in a row gives it up.
            m_state = m_state == State::String ? State::StringEscape : State::Escape;
            m_intermediateCount = 0;
            continue;
        }
        // BEL is let through to the switch in a string, because there it ends the string instead
        // of ringing.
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
                // Bytes past the buffer only set m_dcsLong, so that finishString does not take a
                // cut request for a complete one. The contents of other strings are not stored.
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
    // Text and controls go on in one piece up to the next escape or the next fault in the UTF-8.
    std::size_t i = 0;
    // Bytes from start up to i are checked and not yet written; flush sends them, and start must
    // move past whatever is skipped.
    std::size_t start = 0;
    auto flush = [&] {
        if (i > start)
            sink.write(reinterpret_cast<const char *>(bytes + start), i - start);
    };
    while (i < size) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            if (c == ESC) {
                flush();
                m_state = State::Escape;
                m_intermediateCount = 0;
                return i + 1;
            }
            ++i;
            continue;
        }
        const int length = utf8Length(c);
        int have = 1;
        while (length > 0 && have < length && i + std::size_t(have) < size && continues(c, have, bytes[i + have]))
            ++have;
        // Every byte so far was valid and the block simply ended: E2 82 is held here until AC
        // arrives with the next block.
        if (length > 0 && have < length && i + std::size_t(have) == size) {
            flush();
            std::memcpy(m_held, bytes + i, std::size_t(have));
            m_heldCount = have;
            m_heldLength = length;
            return size;
        }
        // The order of the tests matters: bytes[i + 1] is read only when a complete character of
        // at least two bytes is known to lie in the block. An encoded C1 control is dropped
        // without a replacement.
        if (length == 0 || have < length || isC1(c, bytes[i + 1])) {
            flush();
            if (length == 0 || have < length)
                sink.write(replacement, 3);
            // One replacement covers the whole valid beginning, and the byte that broke it is
            // looked at afresh: E2 82 41 gives one replacement and then "A".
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
    // The byte that broke the character is not consumed. filter goes on with it, since it may be
    // an ESC or the start of a new character.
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
        // Intermediates beyond maxKept are dropped, but the sequence still runs to its final byte.
        if (m_intermediateCount < maxKept)
            m_intermediates[m_intermediateCount++] = char(c);
        return;
    }
    if (c >= 0x80)
        return; // libvterm ignores it and stays in the escape
    m_state = State::Ground;
    if (m_intermediateCount == 0 && c == '8') {
        // The literal is split because a hex escape takes in every hex digit that follows, so the
        // 8 would become part of it. The restore is written before the sink is told of it.
        sink.write("\x1B" "8", 2);
        sink.cursorRestored();
        return;
    }
    if (m_intermediateCount == 1 && m_intermediates[0] == '#' && c == '8') {
        sink.alignmentPattern();
        return;
    }
    // Room for ESC, maxKept intermediates and the final byte.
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
    // The list starts with one missing parameter, and m_parameterIndex names the last one rather
    // than a count: "ESC [ m" has index 0 and no value.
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
        // There is no return here: the same byte is tried as a parameter, then as an intermediate,
        // then as the final byte.
        m_state = State::CsiParameters;
    }
    if (m_state == State::CsiParameters) {
        if (c >= '0' && c <= '9') {
            if (m_parametersCut)
                return;
            std::uint32_t &value = m_parameters[m_parameterIndex];
            // The cap applies at every digit, so a long run of digits cannot make the value grow
            // without bound. Missing is kept apart from 0, because "ESC [ ; 5 H" must go out with
            // its first field empty.
            value = value == missing ? c - '0' : std::min(value * 10 + (c - '0'), maxParameter);
            return;
        }
        if (c == ';' || c == ':') {
            if (m_parametersCut || m_parameterIndex + 1 == maxParameters) {
                // The list is full: later digits and separators are swallowed, and the sequence
                // goes out with the parameters it has.
                m_parametersCut = true;
                return;
            }
            // The flag belongs to the separator after this parameter, so that "38:2" is not
            // rebuilt as "38;2", which can mean something else.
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
    // A digit after an intermediate, or a "?" after a parameter, also ends up here and voids the
    // sequence.
    m_state = State::Ground;
    // Any other byte ends the sequence unexecuted, as in libvterm.
    if (c >= 0x40 && c <= 0x7E)
        finishCsi(c, sink);
}

void TerminalSequenceFilter::finishCsi(unsigned char final, Sink &sink)
{
    // A repeat is not written but passed on as a call. "ESC [ 5 b" repeats 5 times; a missing
    // count or 0 means once.
    if (final == 'b' && m_leaderCount == 0 && m_intermediateCount == 0) {
        const std::uint32_t count = m_parameters[0];
        sink.repeat(count == missing || count == 0 ? 1 : int(count));
        return;
    }
    // Each parameter gets 6 bytes, five digits and a separator, so maxParameter may not have more
    // than five digits unless this grows.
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

void TerminalSequenceFilter::finishString(Sink &sink)
{
    // Of all strings libvterm acts only on status requests (DECRQSS, "$q" and the setting).
    if (m_stringKind != StringKind::Dcs || m_dcsCount < 2 || m_dcs[0] != '$' || m_dcs[1] != 'q')
        return;
    const std::string_view setting(m_dcs + 2, std::size_t(m_dcsCount - 2));
    const bool known = !m_dcsLong
        && (setting == "m" || setting == "r" || setting == "s" || setting == " q" || setting == "\"q");
    // Unknown settings are answered here and never reach libvterm; the known ones are passed on
    // below for it to answer.
    if (!known) {
        static constexpr char invalid[] = "\x1BP0$r\x1B\\";
        sink.reply(invalid, sizeof invalid - 1);
        return;
    }
    char request[4 + sizeof m_dcs + 2] = {char(ESC), 'P'};
    std::memcpy(request + 2, m_dcs, std::size_t(m_dcsCount));
    request[2 + m_dcsCount] = char(ESC);
    request[3 + m_dcsCount] = '\\';
    sink.write(request, std::size_t(m_dcsCount + 4));
}
