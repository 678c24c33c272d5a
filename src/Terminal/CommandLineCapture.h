#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// Rebuilds the command line the user types, for the command history. A line is reported only when
// its keystrokes tell what the shell shows: Tab, arrows and other control keys make it untrusted.
//
// A line typed while the terminal does not echo (a password prompt, `read -s`, sudo) is never
// reported, or the history would keep the secret in the clear. The test is the echo itself, and it
// is strict: the printable output that follows the keystrokes (escape sequences and control bytes
// skipped) must be exactly the typed bytes, in order. Output from another source in between (a
// second tmux pane, `tail -f`, a background job) makes the line untrusted, since it could hold the
// typed bytes by chance. A line typed right after a password or passphrase prompt is never
// reported, echoed or not. Losing a history entry is better than storing a secret.
//
// Keys typed by hand are echoed before Return is pressed; a line that arrives faster (a paste,
// dictated text) is held after its Return until its echo follows.
class CommandLineCapture {
public:
    // One typed chunk, after it was written to the shell. `prompt` is the text the screen shows
    // left of the cursor as the chunk is typed: when the chunk starts a line, it tells whether
    // that line answers a password prompt. Returns the lines it completed whose echo was already
    // seen.
    QStringList typed(QByteArrayView bytes, QStringView prompt = {});
    // One received chunk. Returns the held lines whose echo it completed.
    QStringList received(QByteArrayView bytes);
    // Input other than keys reached the program (a mouse or focus report): a line begun before it
    // is no longer what its keys tell (a click may have moved the input to another tmux pane).
    void interrupted();

    // True while nothing of the current line has been typed: the next chunk starts a line, and
    // its caller passes the prompt that line answers.
    bool atLineStart() const { return !m_lineStarted; }
    // A prompt that asks for a password or passphrase ("Password:", "[sudo] Passwort für x:",
    // "Enter passphrase for key '…':").
    static bool asksForSecret(QStringView prompt);

private:
    static constexpr qsizetype maxHeldLines = 64;

    enum class Escape { none, start, intermediate, csi, string, stringEsc };

    // Typed printable bytes whose echo has not come yet, of one line. Lines follow each other in
    // typing order; the last is the line being typed while `open`.
    struct Pending {
        QByteArray echo;
        qsizetype matched = 0;
        QString line; // set when Return completed it
        bool reportable = false;
        bool open = true;
    };

    // Advances the escape-sequence state; true when the byte belongs to a sequence.
    bool skipEscape(char byte);
    void resetLine();
    void stopMatching();
    void finishLine(QStringList &done);
    // The first line still waiting for echo, -1 when none is.
    qsizetype expecting() const;
    // A printable output byte while echo is awaited.
    void echoed(char byte, QStringList &done, bool mayHoldBlank);
    void mismatch(qsizetype index);
    // The completed lines at the front whose echo is whole.
    void reportEchoed(QStringList &done);
    Pending *current();

    QByteArray m_line;
    bool m_dirty = false;
    bool m_lineStarted = false;
    bool m_secret = false;   // the current line answers a password prompt
    bool m_unechoed = false; // other output came where the current line's echo belonged
    QList<Pending> m_pending;
    Escape m_escape = Escape::none;
    // Readline's redraws at the right margin: the last echoed byte, shown again after the cursor
    // moved, and a blank written to force the wrap, followed by a carriage return.
    char m_lastEchoed = 0;
    bool m_movedSinceEcho = false;
    bool m_blankHeld = false;
};
