#include "Terminal/CommandLineCapture.h"

#include <QUtf8StringView>

#include <array>

namespace {

bool isValidUtf8(const QByteArray &bytes) { return QUtf8StringView(bytes).isValidUtf8(); }

bool isPrintable(unsigned char b)
{
    return (b >= 0x20 && b <= 0x7E) || b >= 0x80;
}

} // namespace

bool CommandLineCapture::asksForSecret(QStringView prompt)
{
    // The words of the prompts of sudo, su, passwd, ssh, ssh-keygen, openssl, mysql, psql and git,
    // in English and German. A prompt ends in a colon: a shell prompt that names a host
    // "password-vault" does not.
    static constexpr std::array<QStringView, 5> words = {u"password", u"passphrase", u"pass phrase", u"passwort",
                                                         u"kennwort"};
    const QStringView text = prompt.trimmed();
    if (!text.endsWith(u':'))
        return false;
    for (const QStringView word : words) {
        if (text.contains(word, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

CommandLineCapture::Pending *CommandLineCapture::current()
{
    if (m_pending.isEmpty() || !m_pending.last().open)
        m_pending.append(Pending{});
    return &m_pending.last();
}

void CommandLineCapture::resetLine()
{
    m_line.clear();
    m_dirty = false;
    m_lineStarted = false;
    m_secret = false;
    m_unechoed = false;
}

void CommandLineCapture::stopMatching()
{
    // What the shell shows for the line is no longer the typed bytes.
    m_dirty = true;
    if (!m_pending.isEmpty() && m_pending.last().open)
        m_pending.removeLast();
}

void CommandLineCapture::interrupted()
{
    if (m_lineStarted)
        stopMatching();
}

void CommandLineCapture::reportEchoed(QStringList &done)
{
    while (!m_pending.isEmpty() && !m_pending.first().open &&
           m_pending.first().matched == m_pending.first().echo.size()) {
        const Pending line = m_pending.takeFirst();
        if (line.reportable)
            done.append(line.line);
    }
}

void CommandLineCapture::finishLine(QStringList &done)
{
    const bool reportable = !m_dirty && !m_secret && !m_unechoed && !m_line.isEmpty() && isValidUtf8(m_line);
    if (!m_pending.isEmpty() && m_pending.last().open) {
        Pending &line = m_pending.last();
        line.open = false;
        line.reportable = reportable;
        if (reportable)
            line.line = QString::fromUtf8(m_line);
    }
    reportEchoed(done);
    // Lines pasted into a shell that shows nothing (a dead connection) must not pile up.
    while (m_pending.size() > maxHeldLines)
        m_pending.removeFirst();
    resetLine();
}

QStringList CommandLineCapture::typed(QByteArrayView bytes, QStringView prompt)
{
    QStringList done;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char ch = bytes[i];
        const auto b = static_cast<unsigned char>(ch);
        if (!m_lineStarted && b != 0x0A && b != 0x0D) {
            m_lineStarted = true;
            // Only the chunk's first line answers what the screen shows now.
            m_secret = i == 0 && asksForSecret(prompt);
        }
        switch (b) {
        case 0x03: // Ctrl-C
        case 0x15: // Ctrl-U
            // The shell drops the line, and keys it had not read yet may never be echoed.
            if (!m_pending.isEmpty() && m_pending.last().open)
                m_pending.removeLast();
            resetLine();
            break;
        case 0x08:
        case 0x7F:
            // The erased key still comes back first: the shell echoes it before it reads the erase.
            if (!m_line.isEmpty())
                m_line.chop(1);
            break;
        case 0x0A:
        case 0x0D:
            finishLine(done);
            break;
        default:
            if (isPrintable(b)) {
                m_line.append(ch);
                if (!m_dirty)
                    current()->echo.append(ch);
            } else {
                stopMatching();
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

qsizetype CommandLineCapture::expecting() const
{
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (m_pending[i].matched < m_pending[i].echo.size())
            return i;
    }
    return -1;
}

void CommandLineCapture::mismatch(qsizetype index)
{
    // A held line is gone; the line being typed stays, untrusted, and expects only what comes
    // after this.
    Pending &line = m_pending[index];
    if (!line.open) {
        m_pending.removeAt(index);
        return;
    }
    m_unechoed = true;
    line.echo.truncate(line.matched);
}

void CommandLineCapture::echoed(char ch, QStringList &done, bool mayHoldBlank)
{
    for (qsizetype index = expecting(); index >= 0; index = expecting()) {
        Pending &line = m_pending[index];
        if (line.echo.at(line.matched) == ch) {
            ++line.matched;
            m_lastEchoed = ch;
            m_movedSinceEcho = false;
            reportEchoed(done);
            return;
        }
        if (ch == m_lastEchoed && m_movedSinceEcho) {
            m_movedSinceEcho = false;
            return;
        }
        if (ch == ' ' && mayHoldBlank) {
            m_blankHeld = true;
            return;
        }
        // A held line that failed may be followed by the next line's echo (a password read
        // without echo, then the next command): that line still gets this byte.
        const bool held = !line.open;
        mismatch(index);
        if (!held)
            return;
    }
}

QStringList CommandLineCapture::received(QByteArrayView bytes)
{
    QStringList done;
    if (!m_blankHeld && expecting() < 0) {
        // Nothing typed waits for its echo: whatever this is, it is no redraw of one.
        m_escape = Escape::none;
        m_lastEchoed = 0;
        return done;
    }
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (m_blankHeld) {
            m_blankHeld = false;
            // Readline at the right margin writes a blank to force the wrap, and goes back at once.
            if (b == '\r' || b == '\b') {
                m_movedSinceEcho = true;
                continue;
            }
            echoed(' ', done, false);
        }
        if (skipEscape(ch)) {
            m_movedSinceEcho = true;
            continue;
        }
        if (isPrintable(b)) {
            if (expecting() >= 0)
                echoed(ch, done, true);
            else
                m_lastEchoed = 0; // other output: what follows is no redraw of the echo
        } else if (b == '\n') {
            // A line end before the echo: the shell did not show the typed bytes here.
            for (qsizetype index = expecting(); index >= 0; index = expecting())
                mismatch(index);
        } else if (b == '\r' || b == '\b') {
            m_movedSinceEcho = true;
        }
    }
    return done;
}
