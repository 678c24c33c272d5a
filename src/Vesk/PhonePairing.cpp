/*
 * Pairs a phone with this account and undoes it. Pairing draws a key seed, puts the matching
 * public key line into the authorized_keys file under the given home, renews the secret of the
 * screen link, and returns seed and secret with host and user name as one payload. Unpairing
 * removes both the lines and the secret. The lines are recognised by the key comment in their last
 * field, so those of other keys stay. File failures are thrown as InstallError, and the file is
 * written before the secret is renewed, so a failed write leaves the old secret in force.
 */
#include "Vesk/PhonePairing.h"

#include "SSH/SSHKeyManager.h"
#include "Vesk/VeskAdvertiser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>

#include <openssl/rand.h>

#include <pwd.h>
#include <unistd.h>

namespace PhonePairing {

QString InstallError::description() const
{
    return QStringLiteral("authorized_keys konnte nicht geschrieben werden: ") + m_reason;
}

// RAND_bytes reports success only with 1. Anything else ends the program, so a seed of zeros is
// never handed out.
QByteArray newPairKeySeed()
{
    QByteArray bytes(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), int(bytes.size())) != 1)
        qFatal("no random bytes for the pairing key");
    return bytes;
}

namespace {

// Whether a line of authorized_keys is one of this program's.
bool ours(const QString &candidate)
{
    // Splitting on any whitespace also swallows a carriage return at the end of the line, so the
    // last field compares equal in files with CRLF endings too.
    const QStringList fields = candidate.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    return !fields.isEmpty() && fields.last() == QLatin1String(keyComment);
}

// The text of authorized_keys; empty when there is no file. Throws InstallError.
QString readKeys(const QString &path)
{
    QFile existing(path);
    if (!existing.exists())
        return {};
    if (!existing.open(QIODevice::ReadOnly))
        throw InstallError(existing.errorString());
    const QByteArray bytes = existing.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    // The whole text is written back after an edit. Going on with replacement characters would
    // damage lines that belong to other keys, so such a file is refused untouched.
    if (decoder.hasError())
        throw InstallError(QStringLiteral("Die Datei ist kein UTF-8-Text."));
    return text;
}

// QSaveFile writes to a temporary file and puts it in place at commit, so a failure up to there
// leaves the previous file whole. The permissions follow afterwards: if setting them throws, the
// new content is already there.
void writeKeys(const QString &path, const QString &content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content.toUtf8()) < 0 || !file.commit())
        throw InstallError(file.errorString());
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner))
        throw InstallError(QStringLiteral("Die Rechte von %1 können nicht gesetzt werden.").arg(path));
}

} // namespace

void removeKeys(const QString &home)
{
    const QString path = home + QStringLiteral("/.ssh/authorized_keys");
    const QString text = readKeys(path);
    // A final newline yields an empty last element, which the join turns back into that newline. A
    // missing file gives a single empty element, nothing matches, and no file is created.
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.removeIf(ours) == 0)
        return;
    writeKeys(path, lines.join(QLatin1Char('\n')));
}

// Leaves the file untouched when the line is already there and no other line of this program had
// to go. A new .ssh folder is opened to its owner only; an existing one keeps its permissions.
void authorizeKey(const QString &home, const QString &line)
{
    const QString folder = home + QStringLiteral("/.ssh");
    const QString path = folder + QStringLiteral("/authorized_keys");
    if (!QFileInfo(folder).isDir()) {
        if (!QDir().mkpath(folder))
            throw InstallError(QStringLiteral("Der Ordner %1 kann nicht angelegt werden.").arg(folder));
        if (!QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            throw InstallError(QStringLiteral("Die Rechte von %1 können nicht gesetzt werden.").arg(folder));
    }

    QString text = readKeys(path);

    // Lines of this program other than the one wanted: an earlier pairing's key, or one without
    // the options, each of which would keep a login open.
    QStringList lines = text.split(QLatin1Char('\n'));
    const qsizetype before = lines.size();
    lines.removeIf([&](const QString &candidate) { return candidate.trimmed() != line && ours(candidate); });
    const bool replaced = lines.size() != before;
    if (replaced)
        text = lines.join(QLatin1Char('\n'));
    if (replaced || !text.contains(line)) {
        QString content;
        qsizetype start = 0;
        qsizetype end = text.size();
        auto newline = [](QChar c) { return c == u'\n' || c == u'\r'; };
        // Newlines are trimmed at both ends only, so blank lines between keys survive. With "A",
        // an old line of ours and a final newline, the text becomes "A\n", kept is "A", and the
        // result is "A\nline\n".
        while (start < end && newline(text.at(start)))
            ++start;
        while (end > start && newline(text.at(end - 1)))
            --end;
        const QString kept = text.mid(start, end - start);
        if (kept.contains(line))
            content = kept + QLatin1Char('\n');
        else if (kept.isEmpty())
            content = line + QLatin1Char('\n');
        else
            content = kept + QLatin1Char('\n') + line + QLatin1Char('\n');
        writeKeys(path, content);
    }
}

// Only the public half of the seed goes into the line.
QString keyLine(const QByteArray &seed)
{
    return QString::fromLatin1(keyOptions) + QLatin1Char(' ')
        + SSHKeyManager::authorizedKeysLine(SSHKeyManager::ed25519PublicKey(seed), QString::fromLatin1(keyComment));
}

QString localHostName()
{
    // The mDNS name this computer answers to, when Avahi announces one.
    const QString announced = VeskAdvertiser::localHostName();
    if (announced.endsWith(QLatin1String(".local")))
        return announced;
    return QHostInfo::localHostName();
}

static QString loginName()
{
    if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

QCoro::Task<MacPairingPayload> installKey(QString home)
{
    const QByteArray seed = newPairKeySeed();
    authorizeKey(home, keyLine(seed));
    const QByteArray secret = co_await SSHKeyManager::renewVeskSecret();
    MacPairingPayload payload;
    payload.host = localHostName();
    payload.user = loginName();
    payload.key = QString::fromLatin1(seed.toBase64());
    payload.vesk = QString::fromLatin1(secret.toBase64());
    co_return payload;
}

QCoro::Task<bool> paired()
{
    // The stored secret alone decides; authorized_keys is not looked at.
    co_return (co_await SSHKeyManager::loadSecret(QString::fromLatin1(SSHKeyManager::veskSecretAccount))).has_value();
}

QCoro::Task<> unpair(QString home)
{
    // Asked for before the line is touched: the secret goes even when the line cannot be taken out.
    QCoro::Task<> secretRemoved = SSHKeyManager::removeVeskSecret();
    removeKeys(home);
    co_await std::move(secretRemoved);
}

} // namespace PhonePairing
