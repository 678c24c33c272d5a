/*
 * Switches the program's start at login on and off through a desktop entry in the user's autostart
 * folder. That file is the stored state: refresh() derives the status from it and updates the
 * cached flag and helper text, with signals only for real changes. setEnabled() writes or removes
 * the entry, refreshes, and then sets an error text if the step failed.
 */
#include "Services/LaunchAtLoginService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const QString kEntryName = QStringLiteral("app.quorvane.Quorvane.desktop");

// Empty when the path is unknown or no executable file is there now, for instance after the
// program was moved while running. Both the status and enabling depend on it.
QString runningExecutable()
{
    const QString path = QCoreApplication::applicationFilePath();
    if (path.isEmpty() || !QFileInfo(path).isExecutable())
        return {};
    return path;
}

// Values of the [Desktop Entry] group that switch an autostart entry off: Hidden=true (the XDG
// autostart way of deleting an entry) and GNOME's own X-GNOME-Autostart-enabled=false.
bool entrySwitchedOff(const QByteArray &content)
{
    bool inEntryGroup = false;
    for (const QByteArray &rawLine : content.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            // Another group's header ends the search range, so Hidden=true under a [Desktop Action
            // …] group does not count.
            inEntryGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntryGroup)
            continue;
        // The split is at the first equals sign, and lines without one are skipped. A commented
        // "#Hidden=true" gives the key "#Hidden" and matches nothing.
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        // The first match decides; a later Hidden=false does not undo it. The comparison is exact,
        // so "True" does not switch the entry off.
        if (key == "Hidden" && value == "true")
            return true;
        if (key == "X-GNOME-Autostart-enabled" && value == "false")
            return true;
    }
    return false;
}

// Replaces the whole entry, so one that was switched off by Hidden=true reads as enabled
// afterwards.
bool writeEntry(const QString &program)
{
    const QString path = LaunchAtLoginService::autostartFilePath();
    // The autostart folder may not exist yet; mkpath also succeeds when it does.
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    const QString content = QStringLiteral("[Desktop Entry]\n"
                                           "Type=Application\n"
                                           "Name=Quorvane\n"
                                           "Exec=%1\n"
                                           "Terminal=false\n"
                                           "X-GNOME-Autostart-enabled=true\n")
                                .arg(LaunchAtLoginService::execValue(program));
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failure before
    // that leaves the former entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = content.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool removeEntry()
{
    const QString path = LaunchAtLoginService::autostartFilePath();
    if (path.isEmpty())
        return false;
    QFile file(path);
    // An entry that is already gone counts as removed, so switching off twice succeeds.
    return !file.exists() || file.remove();
}

} // namespace

LaunchAtLoginService::LaunchAtLoginService(QObject *parent)
    : QObject(parent)
{
    // Fills the flag and text from the disk at once; nobody is connected yet to hear the signals.
    refresh();
}

QString LaunchAtLoginService::autostartFilePath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        return {};
    return config + QStringLiteral("/autostart/") + kEntryName;
}

// The order of the tests matters: a program that cannot be started gives notFound even when an
// entry exists. An entry that is switched off counts as notRegistered, like a missing one.
LaunchAtLoginService::Status LaunchAtLoginService::currentStatus()
{
    const QString path = autostartFilePath();
    if (path.isEmpty())
        return Status::unavailable;
    if (runningExecutable().isEmpty())
        return Status::notFound;
    QFile file(path);
    if (!file.exists())
        return Status::notRegistered;
    if (!file.open(QIODevice::ReadOnly))
        return Status::unavailable;
    return entrySwitchedOff(file.readAll()) ? Status::notRegistered : Status::enabled;
}

QString LaunchAtLoginService::execValue(const QString &program)
{
    // Desktop-entry quoting: the whole path in double quotes, with " ` $ \ escaped by a backslash
    // and % doubled (it would start a field code). The key-file escapes (\\, \n, \t, \r) then
    // apply on top, which is why one literal backslash ends up as four.
    QString quoted = QStringLiteral("\"");
    // First pass, for the Exec quoting: /opt/50% becomes "/opt/50%%", and /opt/a$b becomes
    // "/opt/a\$b".
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');

    // Second pass, for the key file, which must follow the first because it doubles the
    // backslashes added there: "/opt/a\$b" ends as "/opt/a\\$b". In the other order the dollar
    // sign would keep a single backslash.
    QString value;
    for (const QChar c : quoted) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            value += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

void LaunchAtLoginService::refresh()
{
    bool enabled = false;
    QString text;
    switch (currentStatus()) {
    case Status::notRegistered:
        text = QStringLiteral("Quorvane startet nicht automatisch.");
        break;
    case Status::enabled:
        enabled = true;
        text = QStringLiteral("Quorvane startet beim Anmelden automatisch.");
        break;
    case Status::notFound:
        text = QStringLiteral("Quorvane muss im Installationsordner liegen, damit der Anmeldestart verfügbar ist.");
        break;
    case Status::unavailable:
        text = QStringLiteral("Auf diesem Rechner nicht verfügbar.");
        break;
    }
    // The member is set before its signal, so a slot that reads it gets the new value. The helper
    // text follows only afterwards, so a slot on isEnabledChanged still sees the old text.
    if (m_isEnabled != enabled) {
        m_isEnabled = enabled;
        emit isEnabledChanged();
    }
    if (m_helperText != text) {
        m_helperText = text;
        emit helperTextChanged();
    }
}

void LaunchAtLoginService::setEnabled(bool enabled)
{
    // Clearing first makes a repeated failure visible: the same sentence set again would otherwise
    // equal the old one and emit nothing.
    setErrorText(std::nullopt);
    bool ok = false;
    if (enabled) {
        const QString program = runningExecutable();
        ok = !program.isEmpty() && writeEntry(program);
    } else {
        ok = removeEntry();
    }
    // Runs after a failure too, so the flag shows what is on disk and not what was asked for.
    refresh();
    if (ok)
        return;
    // The file system's own reason would mean little to the user; the sentence says what to try.
    setErrorText(enabled ? QStringLiteral("Anmeldestart konnte nicht aktiviert werden. Lege Quorvane in den "
                                          "Installationsordner und versuche es erneut.")
                         : QStringLiteral("Anmeldestart konnte nicht deaktiviert werden. Bitte versuche es erneut."));
}

// None means no error and differs from an empty text.
void LaunchAtLoginService::setErrorText(const std::optional<QString> &text)
{
    if (m_errorText == text)
        return;
    m_errorText = text;
    emit errorTextChanged();
}
