#include "Terminal/TerminalSequenceFilter.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr unsigned char ESC = 0x1B;

bool isC1InUtf8(unsigned char lead, unsigned char next)
{
    return lead == 0xC2 && next >= 0x80 && next <= 0x9F;
}

int appendNumber(char *out, std::uint32_t value)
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

} // namespace

void TerminalSequenceFilter::filter(const char *data, std::size_t size, Sink &sink)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    std::size_t i = 0;
    if (m_heldC2 && size > 0) {
        m_heldC2 = false;
        if (isC1InUtf8(0xC2, bytes[0]))
            i = 1;
        else
            sink.write("\xC2", 1);
    }
    while (i < size) {
        if (m_state == State::Ground) {
            // Text and C0 controls go on in one piece up to the next escape or C1 control.
            const std::size_t start = i;
            for (; i < size; ++i) {
                if (bytes[i] == ESC || (bytes[i] == 0xC2 && (i + 1 == size || isC1InUtf8(0xC2, bytes[i + 1]))))
                    break;
            }
            if (i > start)
                sink.write(data + start, i - start);
            if (i == size)
                break;
            if (bytes[i] == ESC) {
                m_state = State::Escape;
                m_intermediateCount = 0;
                ++i;
            } else if (i + 1 == size) {
                m_heldC2 = true;
                ++i;
            } else {
                i += 2;
            }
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
        sink.write("\x1B" "8", 2);
        sink.cursorRestored();
        return;
    }
    if (m_intermediateCount == 1 && m_intermediates[0] == '#' && c == '8') {
        sink.alignmentPattern();
        return;
    }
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
