#include "Hosts/View/MainWindowBottomBar.h"

#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "Hosts/HostStore.h"
#include "Hosts/View/HealthDot.h"
#include "Hosts/View/ThemedChrome.h"
#include "Platform/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

namespace {

QToolButton *symbolButton(const QString &symbol, const QString &help, const QColor &colour)
{
    auto *button = new QToolButton;
    button->setAutoRaise(true);
    button->setIcon(QIcon(SymbolIcons::pixmap(symbol, colour, 16, 1.0)));
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

QFont scaled(QFont font, qreal factor)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

} // namespace

MainWindowBottomBar::MainWindowBottomBar(QuorvaneShell *shell, SessionManager *sessions, QWidget *parent)
    : QWidget(parent)
    , m_shell(shell)
    , m_sessions(sessions)
    , m_newMenu(new QMenu(this))
    , m_status(new QWidget)
    , m_statusLayout(new QHBoxLayout(m_status))
{
    ThemedChrome::follow(shell, this, ThemedChrome::Fill::chrome);
    const QColor text = palette().color(QPalette::WindowText);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(10);

    auto *newButton = new QToolButton;
    newButton->setAutoRaise(true);
    newButton->setText(QStringLiteral("Neu"));
    newButton->setIcon(QIcon(SymbolIcons::pixmap(QStringLiteral("plus.circle.fill"), text, 16, 1.0)));
    newButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    newButton->setPopupMode(QToolButton::InstantPopup);
    newButton->setMenu(m_newMenu);
    // Built as it opens, so that it lists the profiles as they are now.
    connect(m_newMenu, &QMenu::aboutToShow, this, &MainWindowBottomBar::fillNewMenu);
    fillNewMenu();
    row->addWidget(newButton);

    m_palette = symbolButton(QStringLiteral("command"), QStringLiteral("Befehls-Palette (Strg+Umschalt+K)"), text);
    connect(m_palette, &QToolButton::clicked, this, [this] {
        if (m_sessions)
            m_sessions->toggleCommandPalette();
    });
    row->addWidget(m_palette);
    m_settings = symbolButton(QStringLiteral("gearshape"), QStringLiteral("Einstellungen"), text);
    connect(m_settings, &QToolButton::clicked, this, [this] {
        if (onShowSettings)
            onShowSettings();
    });
    row->addWidget(m_settings);
    // The fleet's own chord (the menu's "Fleet-Übersicht…"); Strg+Umschalt+F is "Suchen…".
    m_fleet =
        symbolButton(QStringLiteral("square.grid.2x2"), QStringLiteral("Fleet-Übersicht (Strg+Alt+Umschalt+F)"), text);
    connect(m_fleet, &QToolButton::clicked, this, [this] {
        if (m_sessions)
            m_sessions->openFleetWindow();
    });
    row->addWidget(m_fleet);

    m_statusLayout->setContentsMargins(6, 0, 0, 0);
    m_statusLayout->setSpacing(7);
    row->addWidget(m_status);
    row->addStretch();

    connect(sessions, &SessionManager::selectedSessionIDChanged, this, &MainWindowBottomBar::refreshStatus);
    connect(sessions, &SessionManager::activeSessionsChanged, this, &MainWindowBottomBar::refreshStatus);
    connect(shell, &QuorvaneShell::tabsChanged, this, &MainWindowBottomBar::refreshStatus);
    connect(shell, &QuorvaneShell::broadcastInputChanged, this, &MainWindowBottomBar::refreshStatus);
    refreshStatus();
}

void MainWindowBottomBar::fillNewMenu()
{
    m_newMenu->clear();
    m_newMenu->addAction(
        QIcon(SymbolIcons::pixmap(QStringLiteral("apple.terminal"), palette().color(QPalette::Text), 16, 1.0)),
        QStringLiteral("Lokales Terminal"), this, [this] {
            if (m_sessions)
                m_sessions->openLocalSession();
        });
    const QList<SSHHost> hosts = m_shell->hostStore()->hosts();
    if (!hosts.isEmpty()) {
        m_newMenu->addSeparator();
        m_newMenu->addSection(QStringLiteral("Verbinden"));
        for (const SSHHost &host : hosts) {
            m_newMenu->addAction(host.displayName(), this, [this, host] {
                if (m_sessions)
                    m_sessions->openSSHSession(host);
            });
        }
    }
    m_newMenu->addSeparator();
    m_newMenu->addAction(QIcon(SymbolIcons::pixmap(QStringLiteral("plus"), palette().color(QPalette::Text), 16, 1.0)),
                         QStringLiteral("Neues Profil…"), this, [this] {
                             if (onNewProfile)
                                 onNewProfile();
                         });
}

void MainWindowBottomBar::refreshStatus()
{
    delete m_statusWatch;
    while (QLayoutItem *item = m_statusLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_statusWatch = new QObject(this);

    const std::optional<QUuid> selected = m_sessions ? m_sessions->selectedSessionID() : std::nullopt;
    const std::shared_ptr<TerminalTab> tab = selected ? m_shell->tab(*selected) : nullptr;
    const bool local = !tab && selected && m_sessions->localSession(*selected);
    if (!tab && !local)
        return;

    auto *dot = new HealthDot(8, tab ? HealthDot::colour(tab->health()) : HealthDot::green());
    dot->setObjectName(QStringLiteral("statusDot"));
    m_statusLayout->addWidget(dot);
    auto *text = new QLabel(tab ? tab->status() : QStringLiteral("Lokales Terminal — Linux-Shell"));
    text->setObjectName(QStringLiteral("statusText"));
    text->setTextFormat(Qt::PlainText);
    text->setFont(scaled(text->font(), 0.85));
    text->setForegroundRole(QPalette::PlaceholderText);
    m_statusLayout->addWidget(text);
    if (tab) {
        TerminalTab *raw = tab.get();
        connect(raw, &TerminalTab::healthChanged, m_statusWatch,
                [dot, raw] { dot->setColour(HealthDot::colour(raw->health())); });
        connect(raw, &TerminalTab::statusChanged, m_statusWatch, [text, raw] { text->setText(raw->status()); });
        if (m_shell->broadcastInput()) {
            auto *broadcast = new QLabel(QStringLiteral("Broadcast"));
            broadcast->setObjectName(QStringLiteral("broadcastLabel"));
            broadcast->setFont(scaled(broadcast->font(), 0.78));
            QPalette orange = broadcast->palette();
            orange.setColor(QPalette::WindowText, HealthDot::orange());
            broadcast->setPalette(orange);
            m_statusLayout->addWidget(broadcast);
        }
    }
}
