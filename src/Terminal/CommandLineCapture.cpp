#include "Terminal/CommandLineCapture.h"

#include <QUtf8StringView>

namespace {

bool isValidUtf8(const QByteArray &bytes) { return QUtf8StringView(bytes).isValidUtf8(); }

} // namespace

QStringList CommandLineCapture::typed(QByteArrayView bytes)
{
    QStringList done;
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        switch (b) {
        case 0x03: // Ctrl-C
        case 0x15: // Ctrl-U
            m_line.clear();
            m_dirty = false;
            m_echo.clear();
            m_echoMatched = 0;
            break;
        case 0x08:
        case 0x7F:
            if (!m_line.isEmpty()) {
                m_line.chop(1);
                // The erased key needs no echo any more; one already echoed stays matched.
                if (awaitingEcho())
                    m_echo.chop(1);
            }
            break;
        case 0x0A:
        case 0x0D:
            if (!m_dirty && !m_line.isEmpty() && isValidUtf8(m_line)) {
                const QString line = QString::fromUtf8(m_line);
                if (!awaitingEcho())
                    done.append(line);
                else
                    m_held = Held{line, m_echo.sliced(m_echoMatched)};
            }
            m_line.clear();
            m_dirty = false;
            m_echo.clear();
            m_echoMatched = 0;
            break;
        default:
            if ((b >= 0x20 && b <= 0x7E) || b >= 0x80) {
                m_line.append(ch);
                m_echo.append(ch);
            } else {
                m_dirty = true;
            }
        }
    }
    return done;
}

bool CommandLineCapture::skipEscape(char ch)
{
    const auto b = static_cast<unsigned char>(ch);
    switch (m_escape) {
    case Escape::none:
        if (b != 0x1B)
            return false;
        m_escape = Escape::start;
        return true;
    case Escape::start:
        if (b == '[')
            m_escape = Escape::csi;
        else if (b == ']' || b == 'P' || b == '_' || b == '^')
            m_escape = Escape::string;
        else if (b >= 0x20 && b <= 0x2F)
            m_escape = Escape::intermediate;
        else
            m_escape = Escape::none;
        return true;
    case Escape::intermediate:
        if (b >= 0x30 && b <= 0x7E)
            m_escape = Escape::none;
        return true;
    case Escape::csi:
        if (b >= 0x40 && b <= 0x7E)
            m_escape = Escape::none;
        return true;
    case Escape::string:
        if (b == 0x07)
            m_escape = Escape::none;
        else if (b == 0x1B)
            m_escape = Escape::stringEsc;
        return true;
    case Escape::stringEsc:
        m_escape = Escape::none;
        return true;
    }
    return false;
}

void CommandLineCapture::matchHeld(char ch, QStringList &done)
{
    const QByteArray &echo = m_held->echo;
    qsizetype &matched = m_held->matched;
    if (echo.at(matched) != ch) {
        // Line editors redraw what they already showed: at the right margin readline prints the
        // last character again after a carriage return. Anything else starts the search over.
        if (QByteArrayView(echo).first(matched).contains(ch))
            return;
        matched = 0;
        if (echo.at(0) != ch)
            return;
    }
    if (++matched == echo.size()) {
        done.append(m_held->line);
        m_held.reset();
    }
}

QStringList CommandLineCapture::received(QByteArrayView bytes)
{
    QStringList done;
    if (!m_held && !awaitingEcho()) {
        m_escape = Escape::none;
        return done;
    }
    for (const char ch : bytes) {
        if (skipEscape(ch))
            continue;
        const auto b = static_cast<unsigned char>(ch);
        if (m_held) {
            // The held line's echo must show up whole on the current output line (a prompt drawn
            // late may come first); a line end before it means the shell did not show it.
            if (b == '\n')
                m_held.reset();
            else if (b >= 0x20 && b != 0x7F)
                matchHeld(ch, done);
        }
        // While typing, the echo may be interleaved with other output (a prompt drawn late,
        // a background job): the typed bytes only have to show up in order.
        if (awaitingEcho() && m_echo.at(m_echoMatched) == ch)
            ++m_echoMatched;
    }
    return done;
}
