#include "SSH/RemoteCommand.h"

#include <algorithm>

namespace RemoteCommand {

QString shellQuote(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString shellWord(const QString &text)
{
    const auto plain = [](QChar ch) {
        const char16_t c = ch.unicode();
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               QStringView(u"@%+=:,./-_").contains(ch);
    };
    if (!text.isEmpty() && std::all_of(text.cbegin(), text.cend(), plain))
        return text;
    return shellQuote(text);
}

QString upload(const QString &path)
{
    // The parent is cut off here, not by `dirname` on the server: a command substitution drops the
    // line feeds at the end of a folder's name.
    return QStringLiteral("mkdir -p -- %1 && cat > %2").arg(shellQuote(splitParent(path).first), shellQuote(path));
}

QString download(const QString &path) { return QStringLiteral("cat -- ") + shellQuote(path); }

QString folderTarGz(const QString &folderPath)
{
    const auto [parent, name] = splitParent(folderPath);
    return QStringLiteral("tar -czf - -C %1 -- %2").arg(shellQuote(parent), shellQuote(name));
}

QString remoteHome() { return QStringLiteral("printf %s \"$HOME\""); }

QString listDirectory(const QString &path) { return QStringLiteral("ls -1Ap -- ") + shellQuote(path); }

std::pair<QString, QString> splitParent(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed == QStringLiteral("/"))
        return {trimmed, trimmed};
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {QStringLiteral("."), trimmed};
    QString parent = trimmed.left(slash);
    while (parent.size() > 1 && parent.endsWith(QLatin1Char('/')))
        parent.chop(1);
    if (parent.isEmpty())
        parent = QStringLiteral("/");
    return {parent, trimmed.mid(slash + 1)};
}

} // namespace RemoteCommand
