/*
 * Builds the SSH layer's errors and turns them into two texts, one for the user and one for the
 * log. Each factory starts from the private constructor, fills the fields its kind uses and ends
 * with finish(), which stores the description as UTF-8 for what(). The fields a kind does not use
 * keep their defaults, which lets errors be compared field by field. A new kind needs a case in
 * both description() and plainText().
 */
#include "SSH/SSHError.h"

#include <QLocale>

SSHError::SSHError(Kind kind)
    : m_kind(kind)
{
}

// Must run after the last field is set, since the stored text is not refreshed later. what() is
// noexcept and hands out a pointer into m_what, so the text has to exist beforehand. The returned
// reference may name a temporary; the factories copy from it before that ends.
SSHError &SSHError::finish()
{
    m_what = description().toUtf8();
    return *this;
}

SSHError SSHError::uploadFailed(int32_t exitStatus, QString message)
{
    SSHError e(Kind::uploadFailed);
    e.m_exitStatus = exitStatus;
    // Trimming makes a message of mere whitespace empty, so description() adds nothing after
    // "(exit 1).".
    e.m_message = std::move(message).trimmed();
    return e.finish();
}

SSHError SSHError::commandFailed(int32_t exitStatus, QString message)
{
    SSHError e(Kind::commandFailed);
    e.m_exitStatus = exitStatus;
    e.m_message = std::move(message);
    return e.finish();
}

SSHError SSHError::hostKeyChanged(QString host, QString pinned, QString presented)
{
    SSHError e(Kind::hostKeyChanged);
    e.m_host = std::move(host);
    e.m_pinned = std::move(pinned);
    e.m_presented = std::move(presented);
    return e.finish();
}

SSHError SSHError::notConnected() { return SSHError(Kind::notConnected).finish(); }
SSHError SSHError::channelTypeMismatch() { return SSHError(Kind::channelTypeMismatch).finish(); }
SSHError SSHError::hostKeyRejected() { return SSHError(Kind::hostKeyRejected).finish(); }

SSHError SSHError::hostKeyRejected(QString reason)
{
    SSHError e(Kind::hostKeyRejected);
    e.m_message = std::move(reason);
    return e.finish();
}

SSHError SSHError::connectionFailed(QString message)
{
    SSHError e(Kind::connectionFailed);
    e.m_message = std::move(message);
    return e.finish();
}

SSHError SSHError::localFileFailed(QString message)
{
    SSHError e(Kind::localFileFailed);
    e.m_message = std::move(message);
    return e.finish();
}

SSHError SSHError::outputTooLarge(qint64 limit)
{
    SSHError e(Kind::outputTooLarge);
    e.m_limit = limit;
    return e.finish();
}

SSHError SSHError::onlyOwnProgram()
{
    return SSHError(Kind::onlyOwnProgram).finish();
}

// The static is built once, on the first call from whichever thread, and the reference stays valid
// afterwards.
const QString &SSHError::channelOpenTimeoutMessage()
{
    static const QString text = QStringLiteral("Zeitüberschreitung beim Verbinden (Anmeldung fehlgeschlagen?).");
    return text;
}

// Shares its kind with ordinary failed commands; only the status -1 and this message tell it
// apart.
SSHError SSHError::channelOpenTimedOut() { return commandFailed(-1, channelOpenTimeoutMessage()); }

QString SSHError::description() const
{
    switch (m_kind) {
    case Kind::uploadFailed:
        // The message is appended after arg() has run, so a "%1" in the server's words is not
        // taken for a place marker. The same holds for commandFailed.
        return QStringLiteral("Upload fehlgeschlagen (exit %1).").arg(m_exitStatus) +
               (m_message.isEmpty() ? QString() : QLatin1Char(' ') + m_message);
    case Kind::commandFailed:
        return QStringLiteral("Befehl fehlgeschlagen (exit %1): ").arg(m_exitStatus) + m_message;
    case Kind::hostKeyChanged:
        return QStringLiteral("\u26A0\uFE0F HOST-KEY VON ") + m_host +
               QStringLiteral(" HAT SICH GEÄNDERT — möglicher Angriff! ") + QStringLiteral("Gepinnt: ") + m_pinned +
               QStringLiteral(", jetzt: ") + m_presented + QStringLiteral(". ") +
               QStringLiteral("Falls der Server bewusst neu aufgesetzt wurde: Profil → Host-Key zurücksetzen.");
    case Kind::notConnected:
        return QStringLiteral("Nicht verbunden.");
    case Kind::channelTypeMismatch:
        return QStringLiteral("Unerwarteter SSH-Channel-Typ.");
    case Kind::hostKeyRejected:
        return m_message.isEmpty() ? QStringLiteral("Host-Key abgelehnt.")
                                   : QStringLiteral("Host-Key abgelehnt. ") + m_message;
    // The message is the whole text, without a prefix, so whoever creates these errors must pass a
    // complete sentence for the user.
    case Kind::connectionFailed:
    case Kind::localFileFailed:
        return m_message;
    case Kind::outputTooLarge:
        // Binary units without decimals: a limit of 4 << 20 bytes reads as 4 MiB.
        return QStringLiteral("Die Ausgabe des Servers ist zu groß (mehr als %1).").arg(QLocale(QLocale::German).formattedDataSize(m_limit, 0));
    case Kind::onlyOwnProgram:
        return QStringLiteral("Dieses Konto bietet auf dem Server nur sein eigenes Programm an und führt keine Befehle "
                              "aus: Dateien, Serverwerte, Diff und Bridge gibt es dafür nicht.");
    }
    return {};
}

namespace {
QString quoted(const QString &text)
{
    QString escaped = text;
    // Backslashes go first; otherwise those added before the quotes would be doubled as well. For
    // example, a"b\c becomes "a\"b\\c" with its outer quotes.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}
} // namespace

QString SSHError::plainText() const
{
    switch (m_kind) {
    case Kind::uploadFailed:
        return QStringLiteral("uploadFailed(%1)").arg(m_exitStatus);
    case Kind::commandFailed:
        // The number goes in first because it cannot contain a place marker; the message comes
        // last, so its own text is not searched for one.
        return QStringLiteral("commandFailed(%1, %2)").arg(m_exitStatus).arg(quoted(m_message));
    case Kind::hostKeyChanged:
        // One arg() call with three texts replaces them in a single pass, so a "%2" inside the
        // host is left alone.
        return QStringLiteral("hostKeyChanged(host: %1, pinned: %2, presented: %3)")
            .arg(quoted(m_host), quoted(m_pinned), quoted(m_presented));
    case Kind::notConnected:
        return QStringLiteral("notConnected");
    case Kind::channelTypeMismatch:
        return QStringLiteral("channelTypeMismatch");
    case Kind::hostKeyRejected:
        return m_message.isEmpty() ? QStringLiteral("hostKeyRejected")
                                   : QStringLiteral("hostKeyRejected(%1)").arg(quoted(m_message));
    case Kind::connectionFailed:
        return QStringLiteral("connectionFailed(%1)").arg(quoted(m_message));
    case Kind::localFileFailed:
        return QStringLiteral("localFileFailed(%1)").arg(quoted(m_message));
    case Kind::outputTooLarge:
        return QStringLiteral("outputTooLarge(%1)").arg(m_limit);
    case Kind::onlyOwnProgram:
        return QStringLiteral("onlyOwnProgram");
    }
    return {};
}

// m_what is left out because finish() derives it from the fields compared here.
bool SSHError::operator==(const SSHError &other) const
{
    return m_kind == other.m_kind && m_exitStatus == other.m_exitStatus && m_message == other.m_message &&
           m_host == other.m_host && m_pinned == other.m_pinned && m_presented == other.m_presented &&
           m_limit == other.m_limit;
}
