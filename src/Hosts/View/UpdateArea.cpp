/*
 * Puts an install button, a status label, a busy bar and a check button in one row and shows those
 * that fit the updater's state. Clicks go to the UpdateService; its four change signals come back
 * to refresh(), which reads the whole state again, so the widget keeps no copy of it. The service
 * is used without a null check and has to outlive the clicks and refreshes.
 */
#include "Hosts/View/UpdateArea.h"

#include "App/UpdateService.h"
#include "Platform/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

UpdateArea::UpdateArea(UpdateService *updater, QWidget *parent)
    : QWidget(parent)
    , m_updater(updater)
    , m_install(new QToolButton)
    , m_status(new QLabel)
    , m_busy(new QProgressBar)
    , m_check(new QToolButton)
{
    setObjectName(QStringLiteral("updateArea"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_install->setAutoRaise(true);
    m_install->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QPalette accent = m_install->palette();
    accent.setColor(QPalette::ButtonText, SymbolIcons::accent());
    m_install->setPalette(accent);
    SymbolIcons::follow(m_install, QStringLiteral("arrow.down.circle.fill"), 14);
    connect(m_install, &QToolButton::clicked, m_updater, &UpdateService::installAvailableUpdate);
    QFont small = m_status->font();
    small.setPixelSize(10);
    m_status->setFont(small);
    m_status->setForegroundRole(QPalette::PlaceholderText);
    // An empty range makes the bar run without showing a percentage.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(40, 6);
    m_busy->setAccessibleName(QStringLiteral("Suche nach Updates"));
    m_check->setAutoRaise(true);
    m_check->setFont(small);
    m_check->setText(QStringLiteral("Nach Updates suchen"));
    m_check->setToolTip(QStringLiteral("Prüft auf eine neuere Version"));
    // The lambda fixes the argument, so it does not come from the button's checked state.
    connect(m_check, &QToolButton::clicked, m_updater, [this] { m_updater->check(false); });
    // The layout already belongs to this widget, so adding the four, created without a parent,
    // also makes this widget their owner.
    row->addWidget(m_install);
    row->addWidget(m_status);
    row->addWidget(m_busy);
    row->addWidget(m_check);
    // The four signals share one signature, which lets their pointers stand in a single list.
    for (auto signal : {&UpdateService::availableChanged, &UpdateService::isCheckingChanged,
                        &UpdateService::isInstallingChanged, &UpdateService::statusTextChanged})
        connect(m_updater, signal, this, &UpdateArea::refresh);
    refresh();
}

void UpdateArea::refresh()
{
    const bool available = m_updater->available().has_value();
    // A found update outranks everything else: even during a check, only the install button shows.
    // Without one, the busy bar and the check button take turns.
    m_install->setVisible(available);
    m_status->setVisible(!available);
    m_busy->setVisible(!available && m_updater->isChecking());
    m_check->setVisible(!available && !m_updater->isChecking());
    if (available) {
        m_install->setEnabled(!m_updater->isInstalling());
        m_install->setToolTip(m_updater->available()->notes);
        m_install->setText(m_updater->isInstalling()
                               ? m_updater->statusText().value_or(QStringLiteral("Installiere…"))
                               : QStringLiteral("Update auf %1 installieren").arg(m_updater->available()->version));
        // The label is hidden now; its text is set again by the first refresh without an update.
        return;
    }
    const UpdateService::Environment &environment = m_updater->environment();
    // A status from the service takes the place of the version line; with none, version and build
    // are shown.
    m_status->setText(m_updater->statusText().value_or(
        QStringLiteral("v%1 (Build %2)").arg(environment.currentVersion).arg(environment.currentBuild)));
}
