#include "App/SaveFailureMessage.h"

#include "Services/AppSupportPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

namespace {

// What the user knows each file of the application-support folder by.
QString title(const QString &fileName)
{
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
    };
    return titles.value(fileName);
}

QString line(const SaveFailures::Failure &failure, bool withReason)
{
    const QFileInfo info(failure.path);
    const QString transcripts = AppSupportPaths::file(QStringLiteral("Transcripts")) + QLatin1Char('/');
    QString text;
    if (failure.path.startsWith(transcripts)) {
        text = QStringLiteral("Transkript-Archiv „%1“: angehalten, die Lücke wird im Protokoll vermerkt")
                   .arg(info.dir().dirName());
    } else if (const QString known = title(info.fileName()); !known.isEmpty()) {
        text = QStringLiteral("%1 (%2)").arg(known, info.fileName());
    } else {
        text = info.fileName();
    }
    return QStringLiteral("\u2022 ") + text + (withReason ? QStringLiteral(": ") + failure.reason() : QString());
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
    m_told.intersect(failing);
    if (failing.isEmpty()) {
        m_gather.stop();
        if (m_box)
            m_box->setText(QString::fromUtf8(savedAgainText));
        return;
    }
    m_gather.start();
}

SaveFailureMessage::~SaveFailureMessage()
{
    delete m_box;
}

QString SaveFailureMessage::text(const QList<SaveFailures::Failure> &failures)
{
    QStringList reasons;
    for (const SaveFailures::Failure &failure : failures) {
        if (!reasons.contains(failure.reason()))
            reasons.append(failure.reason());
    }
    QStringList lines;
    for (const SaveFailures::Failure &failure : failures)
        lines.append(line(failure, reasons.size() > 1));
    return QStringLiteral("Speichern nicht möglich: %1\n\n"
                          "Quorvane konnte das nicht in „%2“ schreiben:\n%3\n\n"
                          "Die Änderungen bleiben erhalten und werden gespeichert, sobald es wieder geht. Wird "
                          "Quorvane vorher beendet, gehen sie verloren.")
        .arg(reasons.join(QStringLiteral(" / ")), QDir::toNativeSeparators(AppSupportPaths::appSupportDirectory()),
             lines.join(QLatin1Char('\n')));
}

void SaveFailureMessage::report()
{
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
    if (m_box) {
        m_box->setText(text(current));
        return;
    }
    if (!news)
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Speichern nicht möglich"), text(current),
                                QMessageBox::Ok, m_window ? m_window() : nullptr);
    box->setObjectName(QStringLiteral("saveFailed"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Beside the window, not in front of the keyboard: it may come up in the middle of typing.
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    m_box = box;
    box->show();
}
