/*
 * Turns the list of files that could not be written into one German warning box and keeps that box
 * current. Each change of SaveFailures reaches listChanged, which forgets files written since and
 * starts a short timer; when it fires, report refreshes the open box, opens a new one or stays
 * quiet. That choice rests on m_told, the ids already named: a closed box stays closed until an
 * unnamed failure turns up. The wording comes from texts, which touches no box.
 */
#include "App/SaveFailureMessage.h"

#include "Services/AppSupportPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

#include <algorithm>

namespace {

// What the user knows each file of the application-support folder by.
QString title(const QString &fileName)
{
    // Built once, at the first call. An unlisted file gives an empty string, on which name() falls
    // back to the bare file name.
    static const QHash<QString, QString> titles = {
        {QStringLiteral("hosts.json"), QStringLiteral("Profile")},
        {QStringLiteral("snippets.json"), QStringLiteral("Snippets")},
        {QStringLiteral("bookmarks.json"), QStringLiteral("Pfad-Lesezeichen")},
        {QStringLiteral("themes.json"), QStringLiteral("Eigene Themes")},
        {QStringLiteral("command-history.json"), QStringLiteral("Befehls-Verlauf")},
        {QStringLiteral("known_hosts.json"), QStringLiteral("Bekannte Host-Keys")},
        {QStringLiteral("settings.json"), QStringLiteral("Einstellungen")},
        {QStringLiteral("history.json"), QStringLiteral("Diktat-Verlauf")},
        {QStringLiteral("usage.json"), QStringLiteral("Diktat-Nutzung")},
        {QStringLiteral("account-sync-base.json"), QStringLiteral("Abgleichstand des Kontos")},
        {QStringLiteral("vesk-replay"), QStringLiteral("Bekannte iPhone-Eingaben")},
        {QStringLiteral("vesk-replay.sessions"), QStringLiteral("Verbindungsart des iPhones")},
        {QStringLiteral("update-result.json"), QStringLiteral("Update-Ergebnis")},
    };
    return titles.value(fileName);
}

bool isArchive(const SaveFailures::Failure &failure)
{
    // The slash ends the folder name: without it a sibling such as "Transcripts-old/web.log" would
    // count as an archive too.
    return failure.path.startsWith(AppSupportPaths::file(QStringLiteral("Transcripts")) + QLatin1Char('/'));
}

// The phone link's memory of accepted input refuses what it cannot note down, rather than keeping
// it for later like a store.
bool isPhoneInput(const SaveFailures::Failure &failure)
{
    return QFileInfo(failure.path).fileName() == QLatin1String("vesk-replay");
}

// What the user knows the file by: "Profile", "Transkript-Archiv „web“".
QString name(const SaveFailures::Failure &failure)
{
    const QFileInfo info(failure.path);
    // An archive is called after the folder holding the file: anything directly in
    // "Transcripts/web/" becomes „web“.
    if (isArchive(failure))
        return QStringLiteral("Transkript-Archiv „%1“").arg(info.dir().dirName());
    const QString known = title(info.fileName());
    return known.isEmpty() ? info.fileName() : known;
}

} // namespace

SaveFailureMessage::SaveFailureMessage(std::function<QWidget *()> window, QObject *parent)
    : QObject(parent)
    , m_window(std::move(window))
{
    m_gather.setSingleShot(true);
    m_gather.setInterval(gatherMs);
    connect(&m_gather, &QTimer::timeout, this, &SaveFailureMessage::report);
    if (SaveFailures *failures = SaveFailures::instance())
        connect(failures, &SaveFailures::changed, this, &SaveFailureMessage::listChanged);
}

void SaveFailureMessage::listChanged()
{
    // A file that was written meanwhile is named again when it fails again, however soon: its
    // failure is a new one.
    QSet<quint64> failing;
    for (const SaveFailures::Failure &failure : SaveFailures::instance()->current())
        failing.insert(failure.id);
    // With 4 and 7 named and now 7 and 9 failing, 7 stays, 4 is forgotten, and 9 is left for
    // report() to find as news.
    m_told.intersect(failing);
    // A pending report has nothing left to say. An open box stays up with the good news, and the
    // empty fields wipe its old names and paths.
    if (failing.isEmpty()) {
        m_gather.stop();
        if (m_box)
            show({QString::fromUtf8(savedAgainText), {}, {}, {}});
        return;
    }
    // Starting a running timer begins the wait anew: changes at 0 and 150 ms give one report, at
    // 350 ms.
    m_gather.start();
}

SaveFailureMessage::~SaveFailureMessage()
{
    // The box may belong to another window and would outlive this object. If it is gone already,
    // the QPointer is null and the delete does nothing.
    delete m_box;
}

SaveFailureMessage::Texts SaveFailureMessage::texts(const QList<SaveFailures::Failure> &failures)
{
    QStringList reasons;
    for (const SaveFailures::Failure &failure : failures) {
        if (!reasons.contains(failure.reason()))
            reasons.append(failure.reason());
    }
    // Short enough to be read at a glance, also on a small screen; each file's place is in the
    // details.
    QStringList names;
    QStringList lines;
    const QDir folder(AppSupportPaths::appSupportDirectory());
    for (const SaveFailures::Failure &failure : failures) {
        // A single shared reason stands in the headline alone. From two on, each file carries its
        // own, as in "Profile (kein Platz)", since the headline no longer tells which belongs to
        // which.
        const QString reason = reasons.size() > 1 ? QStringLiteral(" (%1)").arg(failure.reason()) : QString();
        names.append(name(failure) + reason);
        // One arg() call fills all places in a single pass; with chained calls a "%2" inside a
        // file name would be taken for a place.
        lines.append(QStringLiteral("\u2022 %1%2: %3")
                         .arg(name(failure), reason, QDir::toNativeSeparators(folder.relativeFilePath(failure.path))));
    }
    const bool archive = std::any_of(failures.cbegin(), failures.cend(), isArchive);
    Texts texts;
    texts.unsaved = names.join(QStringLiteral(", "));
    texts.text = QStringLiteral("Speichern nicht möglich: ") + reasons.join(QStringLiteral(" / "));
    texts.informative = QStringLiteral("Nicht gespeichert: %1.\n\nDie Änderungen bleiben erhalten und werden "
                                       "gespeichert, sobald es wieder geht; wird Quorvane vorher beendet, gehen sie "
                                       "verloren.")
                            .arg(texts.unsaved);
    if (archive)
        texts.informative += QStringLiteral(" Das Transkript-Archiv ist angehalten; wo Ausgabe fehlt, vermerkt es "
                                            "die Lücke, sobald es weiterschreibt.");
    if (std::any_of(failures.cbegin(), failures.cend(), isPhoneInput))
        texts.informative += QStringLiteral(" Eingaben eines iPhones mit älterer App werden abgewiesen, bis sie "
                                            "wieder vermerkt werden können.");
    texts.detailed = QStringLiteral("Im Datenordner %1:\n%2")
                         .arg(QDir::toNativeSeparators(folder.absolutePath()), lines.join(QLatin1Char('\n')));
    return texts;
}

void SaveFailureMessage::show(const Texts &texts)
{
    m_box->setText(texts.text);
    m_box->setInformativeText(texts.informative);
    m_box->setDetailedText(texts.detailed);
}

void SaveFailureMessage::report()
{
    // A direct call also covers what the timer was waiting for.
    m_gather.stop();
    const SaveFailures *failures = SaveFailures::instance();
    const QList<SaveFailures::Failure> current = failures ? failures->current() : QList<SaveFailures::Failure>();
    if (current.isEmpty())
        return;
    bool news = false;
    for (const SaveFailures::Failure &failure : current) {
        if (!m_told.contains(failure.id)) {
            m_told.insert(failure.id);
            news = true;
        }
    }
    // An open box is rewritten even without news, so that files written meanwhile drop out of it.
    if (m_box) {
        show(texts(current));
        return;
    }
    if (!news)
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Speichern nicht möglich"), QString(),
                                QMessageBox::Ok, m_window ? m_window() : nullptr);
    box->setObjectName(QStringLiteral("saveFailed"));
    box->setTextFormat(Qt::PlainText);
    // Closing deletes the box and so clears m_box, by which the other methods tell whether a
    // message is open.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Beside the window, not in front of the keyboard: it may come up in the middle of typing.
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    // Set before show(), which writes through m_box.
    m_box = box;
    show(texts(current));
    box->show();
}
