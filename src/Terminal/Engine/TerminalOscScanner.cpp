#include "TerminalOscScanner.h"

#include <cstring>

namespace {

constexpr char ESC = 0x1B;
constexpr char BEL = 0x07;
constexpr char CAN = 0x18;
constexpr char SUB = 0x1A;

bool isWanted(int code)
{
    return code == 0 || code == 2 || code == 7 || code == 52;
}

} // namespace

void TerminalOscScanner::reset()
{
    m_state = State::Ground;
    m_payload.clear();
}

void TerminalOscScanner::finish(std::vector<Sequence> &out)
{
    if (!m_overflow)
        out.push_back({m_code, m_payload});
    m_payload.clear();
    m_state = State::Ground;
}

void TerminalOscScanner::scan(const char *data, std::size_t size, std::vector<Sequence> &out)
{
    const char *p = data;
    const char *const end = data + size;
    while (p < end) {
        switch (m_state) {
        case State::Ground: {
            // Almost all output is text and other sequences, with escapes often every few bytes
            // (colours), while "]" is rare: jump from one "]" to the next and look behind it.
            const void *bracket = std::memchr(p, ']', std::size_t(end - p));
            if (!bracket) {
                // An escape at the very end may begin an OSC in the next read.
                if (end[-1] == ESC)
                    m_state = State::Escape;
                return;
            }
            const char *close = static_cast<const char *>(bracket);
            // The escape must lie in what this state covers; the states that hand over to it
            // never stop right behind an escape.
            if (close > p && close[-1] == ESC) {
                m_state = State::Number;
                m_code = 0;
                m_hasDigits = false;
            }
            p = close + 1;
            break;
        }
        case State::Escape:
            if (*p == ']') {
                m_state = State::Number;
                m_code = 0;
                m_hasDigits = false;
            } else if (*p != ESC) {
                m_state = State::Ground;
            }
            ++p;
            break;
        case State::Number: {
            const char c = *p;
            if (c >= '0' && c <= '9' && m_code < 100000) {
                m_code = m_code * 10 + (c - '0');
                m_hasDigits = true;
                ++p;
            } else if (c == ';' && m_hasDigits && isWanted(m_code)) {
                m_state = State::Payload;
                m_overflow = false;
                m_payload.clear();
                ++p;
            } else {
                // Unwanted or malformed: skip to its terminator without keeping anything; the
                // terminator itself is handled there.
                m_state = State::Skip;
            }
            break;
        }
        case State::Payload:
        case State::Skip: {
            const bool keep = m_state == State::Payload;
            const char *start = p;
            while (p < end && *p != BEL && *p != ESC && *p != CAN && *p != SUB)
                ++p;
            if (keep && !m_overflow) {
                const qsizetype limit = m_code == 52 ? maxClipboardPayload : maxTextPayload;
                if (m_payload.size() + (p - start) > limit) {
                    m_overflow = true;
                    m_payload.clear();
                } else {
                    m_payload.append(start, p - start);
                }
            }
            if (p == end)
                return;
            if (*p == BEL) {
                if (keep)
                    finish(out);
                m_state = State::Ground;
            } else if (*p == ESC) {
                m_state = keep ? State::PayloadEscape : State::SkipEscape;
            } else {
                m_payload.clear(); // CAN and SUB cancel the sequence
                m_state = State::Ground;
            }
            ++p;
            break;
        }
        case State::PayloadEscape:
        case State::SkipEscape:
            if (*p == '\\') {
                if (m_state == State::PayloadEscape)
                    finish(out);
                m_state = State::Ground;
                ++p;
            } else {
                // ESC followed by anything else cancels the string and starts a new escape
                // sequence with this byte.
                m_payload.clear();
                m_state = State::Escape;
            }
            break;
        }
    }
}
