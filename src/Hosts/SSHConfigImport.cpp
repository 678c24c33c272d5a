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

// One line as OpenSSH reads it: the keyword (lower-cased) and its arguments, at least one.
struct ConfigLine {
    QString keyword;
    QStringList arguments;
};

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// The arguments after the keyword, split as OpenSSH splits them: at unquoted blanks, with double
// and single quotes grouping and removed, a backslash escaping a quote, a backslash or (outside
// quotes) a blank, and a "#" at the start of an argument ending the line. None when a quote is
// left open.
std::optional<QStringList> splitArguments(QStringView rest)
{
    QStringList arguments;
    qsizetype i = 0;
    const qsizetype n = rest.size();
    while (i < n) {
        if (isBlank(rest[i])) {
            ++i;
            continue;
        }
        if (rest[i] == QLatin1Char('#'))
            break;
        QString argument;
        QChar quote;
        for (; i < n; ++i) {
            const QChar c = rest[i];
            if (c == QLatin1Char('\\') && i + 1 < n &&
                (rest[i + 1] == QLatin1Char('\'') || rest[i + 1] == QLatin1Char('"') ||
                 rest[i + 1] == QLatin1Char('\\') || (quote.isNull() && rest[i + 1] == QLatin1Char(' ')))) {
                argument += rest[++i];
            } else if (quote.isNull() && isBlank(c)) {
                break;
            } else if (quote.isNull() && (c == QLatin1Char('"') || c == QLatin1Char('\''))) {
                quote = c;
            } else if (!quote.isNull() && c == quote) {
                quote = QChar();
            } else {
                argument += c;
            }
        }
        if (!quote.isNull())
            return std::nullopt;
        arguments.append(argument);
    }
    return arguments;
}

// The keyword ends at the first blank or "="; one "=" between it and the arguments, blanks around
// it allowed, is a separator ("Port=22", "Port = 22", "Port\t22"). Comment lines, lines with a
// keyword alone and lines with an open quote give none.
std::optional<ConfigLine> splitLine(QString line)
{
    // Files written on Windows end their lines in CR LF; the CR is no part of any value.
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    line = TextBlanks::trim(line).toString();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
        return std::nullopt;
    qsizetype end = 0;
    while (end < line.size() && !isBlank(line[end]) && line[end] != QLatin1Char('='))
        ++end;
    ConfigLine parsed;
    parsed.keyword = line.left(end).toLower();
    qsizetype rest = end;
    while (rest < line.size() && isBlank(line[rest]))
        ++rest;
    if (rest < line.size() && line[rest] == QLatin1Char('='))
        ++rest;
    std::optional<QStringList> arguments = splitArguments(QStringView(line).sliced(rest));
    if (parsed.keyword.isEmpty() || !arguments || arguments->isEmpty())
        return std::nullopt;
    parsed.arguments = std::move(*arguments);
    return parsed;
}

void finish(Block &block, const QString &home, const QString &loginName, QList<SSHHost> &result)
{
    for (const QString &alias : std::as_const(block.aliases)) {
        // Patterns and negations ("!bastion": every host but that one) name no server.
        if (alias.isEmpty() || alias.contains(QLatin1Char('*')) || alias.contains(QLatin1Char('?')) ||
            alias.startsWith(QLatin1Char('!')))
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
    for (const QString &line : lines) {
        const std::optional<ConfigLine> parsed = splitLine(line);
        if (!parsed)
            continue;
        const QString &keyword = parsed->keyword;
        const QString &value = parsed->arguments.constFirst();

        if (keyword == QLatin1String("host")) {
            finish(block, home, loginName, result);
            block.aliases = parsed->arguments;
        } else if (keyword == QLatin1String("match")) {
            // What follows belongs to the Match block, which is not read, up to the next Host.
            finish(block, home, loginName, result);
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
    // The reentrant form: the import reads the config off the main thread.
    passwd entry{};
    passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return qEnvironmentVariable("USER");
}

} // namespace SSHConfigImport
