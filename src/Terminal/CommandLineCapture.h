#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

#include <optional>

// Rebuilds the command line the user types, for the command history. A line is reported only when
// its keystrokes tell what the shell shows: Tab, arrows and other control keys make it untrusted.
//
// A line typed while the terminal does not echo (a password prompt, `read -s`, sudo) is never
// reported, or the history would keep the secret in the clear. The test is the echo itself: every
// printable byte typed must come back in the output. Keys typed by hand are echoed before Return is
// pressed; a line that arrives faster (a paste, dictated text) is held after its Return until its
// echo follows, and dropped when an output line ends without it.
class CommandLineCapture {
public:
    // One typed chunk, after it was written to the shell. Returns the lines it completed whose echo
    // was already seen.
    QStringList typed(QByteArrayView bytes);
    // One received chunk. Returns the held lines whose echo it completed.
    QStringList received(QByteArrayView bytes);

    const QByteArray &lineBuffer() const { return m_line; }
    bool lineDirty() const { return m_dirty; }

private:
    enum class Escape { none, start, intermediate, csi, string, stringEsc };

    struct Held {
        QString line;
        QByteArray echo;
        qsizetype matched = 0;
    };

    bool awaitingEcho() const { return m_echoMatched < m_echo.size(); }
    // Advances the escape-sequence state; true when the byte belongs to a sequence.
    bool skipEscape(char byte);
    void matchHeld(char byte, QStringList &done);

    QByteArray m_line;
    bool m_dirty = false;
    // Printable bytes of the current line in typing order; the first m_echoMatched came back.
    QByteArray m_echo;
    qsizetype m_echoMatched = 0;
    std::optional<Held> m_held;
    Escape m_escape = Escape::none;
};
