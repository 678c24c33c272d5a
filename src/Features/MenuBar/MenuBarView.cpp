#include "Features/MenuBar/MenuBarView.h"

#include "App/AppState.h"
#include "App/SessionManager.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

MenuBarView::MenuBarView(AppState *appState, SessionManager *sessions, QWidget *parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_sessions(sessions)
    , m_list(new QListWidget)
    , m_noSessions(new QLabel(QStringLiteral("Keine offenen Sitzungen")))
{
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("quorvane"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);

    auto *heading = new QLabel(QStringLiteral("Sitzungen"));
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    layout->addWidget(heading);
    m_noSessions->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_noSessions, 1, Qt::AlignTop);
    layout->addWidget(m_list, 1);

    auto *buttons = new QHBoxLayout;
    auto *mainWindow = new QPushButton(QStringLiteral("Hauptfenster öffnen"));
    auto *quit = new QPushButton(QStringLiteral("quorvane beenden"));
    auto *support = new QPushButton(QStringLiteral("Remote-Support geben…"));
    buttons->addWidget(mainWindow);
    buttons->addWidget(support);
    buttons->addStretch();
    buttons->addWidget(quit);
    layout->addLayout(buttons);

    connect(mainWindow, &QPushButton::clicked, this, &MenuBarView::openMainWindow);
    connect(support, &QPushButton::clicked, this, [this] {
        if (m_sessions)
            m_sessions->openRemoteSupportWindow();
        if (onDismiss)
            onDismiss();
    });
    connect(quit, &QPushButton::clicked, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        if (!m_sessions)
            return;
        m_sessions->setSelectedSessionID(item->data(Qt::UserRole).toUuid());
        openMainWindow();
    });
    connect(m_list, &QListWidget::itemClicked, m_list, &QListWidget::itemActivated);
    if (sessions) {
        connect(sessions, &SessionManager::activeSessionsChanged, this, &MenuBarView::rebuildSessions);
        connect(sessions, &SessionManager::selectedSessionIDChanged, this, &MenuBarView::rebuildSessions);
    }
    rebuildSessions();
}

void MenuBarView::rebuildSessions()
{
    m_list->clear();
    const QList<SessionManager::ActiveSession> rows =
        m_sessions ? m_sessions->activeSessions() : QList<SessionManager::ActiveSession>();
    for (const SessionManager::ActiveSession &row : rows) {
        const QString state = row.connected ? QStringLiteral("verbunden") : QStringLiteral("getrennt");
        auto *item = new QListWidgetItem(row.title + QStringLiteral(" — ") + state, m_list);
        item->setData(Qt::UserRole, row.id);
        if (m_sessions->selectedSessionID() == row.id)
            m_list->setCurrentItem(item);
    }
    m_noSessions->setVisible(rows.isEmpty());
    m_list->setVisible(!rows.isEmpty());
}

void MenuBarView::openMainWindow()
{
    if (onDismiss)
        onDismiss();
    if (m_sessions)
        m_sessions->showMainWindow();
}
