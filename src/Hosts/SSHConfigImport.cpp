#include "Hosts/SSHConfigImport.h"

#include "Services/TextBlanks.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <optional>

#include <pwd.h>
#include <unistd.h>

namespace SSHConfigImport {

namespace {

// A user's config is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxConfigSize = 4 * 1024 * 1024;

struct Block {
    QStringList aliases;
    std::optional<QString> hostName;
    std::optional<QString> user;
    std::optional<qint64> port;
    std::optional<QString> identityFile;
};

// An optional sign and decimal digits only, within 64 bits.
std::optional<qint64> parsePort(const QString &value)
{
    qsizetype start = 0;
    if (value.startsWith(QLatin1Char('+')) || value.startsWith(QLatin1Char('-')))
        start = 1;
    if (start == value.size())
        return std::nullopt;
    for (qsizetype i = start; i < value.size(); ++i) {
        if (value.at(i) < QLatin1Char('0') || value.at(i) > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    // toLongLong would also take blanks and "0x"; the loop above has ruled them out.
    const qint64 port = (value.at(0) == QLatin1Char('+') ? value.mid(1) : value).toLongLong(&ok, 10);
    return ok ? std::optional(port) : std::nullopt;
}

QString expandTilde(const QString &path, const QString &home)
{
    // Only "~" and "~/…": "~other/…" names another user's home, which is not ours to guess.
    if (path == QLatin1String("~"))
        return home;
    if (path.startsWith(QLatin1String("~/")))
        return home + path.mid(1);
    return path;
}

void finish(Block &block, const QString &home, const QString &loginName, QList<SSHHost> &result)
{
    for (const QString &alias : std::as_const(block.aliases)) {
        if (alias.contains(QLatin1Char('*')) || alias.contains(QLatin1Char('?')))
            continue;
        SSHHost host;
        host.name = alias;
        host.host = block.hostName.value_or(alias);
        host.username = block.user.value_or(loginName);
        host.port = block.port.value_or(22);
        if (block.identityFile) {
            host.authKind = AuthKind::importedKey;
            host.importedKeyPath = expandTilde(*block.identityFile, home);
        } else {
            host.authKind = AuthKind::managedKey;
        }
        result.append(host);
    }
    block = Block();
}

} // namespace

QList<SSHHost> parse(const QString &text, const QString &home, const QString &loginName)
{
    QList<SSHHost> result;
    Block block;
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString line : lines) {
        // Files written on Windows end their lines in CR LF; the CR is no part of any value.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        line = TextBlanks::trim(line).toString();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        if (space < 0)
            continue; // "Port=22", "Port\t22" or a keyword alone
        const QString keyword = TextBlanks::trim(line.left(space)).toString().toLower();
        QString value = TextBlanks::trim(line.mid(space + 1)).toString();
        // "HostName = example.com" is valid OpenSSH; without this the "=" would end up in the host.
        if (value.startsWith(QLatin1Char('=')))
            value = TextBlanks::trim(value.mid(1)).toString();

        if (keyword == QLatin1String("host")) {
            finish(block, home, loginName, result);
            block.aliases = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        } else if (keyword == QLatin1String("hostname")) {
            block.hostName = value;
        } else if (keyword == QLatin1String("user")) {
            block.user = value;
        } else if (keyword == QLatin1String("port")) {
            block.port = parsePort(value);
        } else if (keyword == QLatin1String("identityfile")) {
            block.identityFile = value;
        }
    }
    finish(block, home, loginName, result);
    return result;
}

QList<SSHHost> parseUserConfig()
{
    const QString home = QDir::homePath();
    QFile file(home + QLatin1String("/.ssh/config"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.read(kMaxConfigSize + 1);
    if (bytes.size() > kMaxConfigSize)
        return {};
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return {};
    return parse(text, home, currentLoginName());
}

QString currentLoginName()
{
    if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

} // namespace SSHConfigImport
