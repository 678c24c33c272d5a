#include "Hosts/View/SidebarView.h"

#include "App/QuorvaneShell.h"
#include "Hosts/HostStore.h"
#include "Hosts/View/HealthDot.h"
#include "Hosts/View/ThemedChrome.h"
#include "Platform/SymbolIcons.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QFont scaled(QFont font, qreal factor)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

QLabel *secondaryLabel(const QString &text, qreal scale)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(scaled(label->font(), scale));
    // The themed sidebar's dimmed text colour, inherited, so that it follows theme changes.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel *symbolLabel(const QString &symbol, const QColor &colour, int width)
{
    auto *label = new QLabel;
    label->setFixedWidth(width);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(SymbolIcons::pixmap(symbol, colour, 16, 1.0));
    return label;
}

} // namespace

// ---- ProfileRow ----

ProfileRow::ProfileRow(const SSHHost &host, bool connected, const std::optional<ServerStats> &stats, QWidget *parent)
    : QWidget(parent)
    , m_host(host)
    , m_connected(connected)
    , m_stats(stats)
{
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(host.displayName());
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2 + 3, 6, 2 + 3);
    row->setSpacing(9);

    const bool critical = connected && stats && stats->isCritical();
    m_iconColour = !connected ? SymbolIcons::secondary(palette()) : critical ? HealthDot::red() : HealthDot::green();
    row->addWidget(symbolLabel(
        connected ? QStringLiteral("bolt.horizontal.circle.fill") : QStringLiteral("server.rack"), m_iconColour, 18));

    auto *column = new QVBoxLayout;
    column->setSpacing(1);
    auto *name = new QLabel(host.displayName());
    name->setTextFormat(Qt::PlainText);
    name->setObjectName(QStringLiteral("profileName"));
    column->addWidget(name);
    const bool showVitals = connected && stats && !stats->summary().isEmpty();
    m_second = secondaryLabel(showVitals ? stats->summary() : host.username + QLatin1Char('@') + host.host, 0.78);
    m_second->setObjectName(QStringLiteral("profileSecondLine"));
    if (showVitals) {
        m_second->setToolTip(QStringLiteral("Server-Vitalwerte, alle 30 s aktualisiert"));
        if (critical) {
            QPalette red = m_second->palette();
            red.setColor(QPalette::WindowText, HealthDot::red());
            m_second->setPalette(red);
            m_second->setForegroundRole(QPalette::WindowText);
        }
    }
    // A fixed-width column: the text is cut rather than widening the sidebar.
    m_second->setMinimumWidth(1);
    m_second->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(m_second);
    row->addLayout(column, 1);
}

QString ProfileRow::secondLine() const
{
    return m_second->text();
}

void ProfileRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap)
        onTap();
}

void ProfileRow::contextMenuEvent(QContextMenuEvent *event)
{
    if (onContextMenu)
        onContextMenu(event);
}

// ---- SessionRow ----

SessionRow::SessionRow(const SessionManager::ActiveSession &session, bool selected, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_selected(selected)
    , m_dot(new HealthDot(8, HealthDot::colour(session.health)))
{
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(session.title);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 6, 3);
    row->setSpacing(9);
    row->addWidget(m_dot);
    row->addWidget(symbolLabel(session.symbol, SymbolIcons::secondary(palette()), 16));
    auto *title = new QLabel(session.title);
    title->setTextFormat(Qt::PlainText);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title, 1);
}

void SessionRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap)
        onTap();
}

void SessionRow::contextMenuEvent(QContextMenuEvent *event)
{
    if (onContextMenu)
        onContextMenu(event);
}

void SessionRow::paintEvent(QPaintEvent *)
{
    if (!m_selected)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = SymbolIcons::accent();
    fill.setAlphaF(0.18f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

// ---- SidebarView ----

SidebarView::SidebarView(QuorvaneShell *shell, SessionManager *sessions, std::function<void(const SSHHost &)> editHost,
                         QWidget *parent)
    : QWidget(parent)
    , m_shell(shell)
    , m_sessions(sessions)
    , m_editHost(std::move(editHost))
    , m_scroll(new QScrollArea)
{
    ThemedChrome::follow(shell, this, ThemedChrome::Fill::halfChrome);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_scroll);

    connect(shell->hostStore(), &HostStore::hostsChanged, this, &SidebarView::scheduleRebuild);
    connect(shell, &QuorvaneShell::tabsChanged, this, &SidebarView::scheduleRebuild);
    connect(sessions, &SessionManager::activeSessionsChanged, this, &SidebarView::scheduleRebuild);
    connect(sessions, &SessionManager::selectedSessionIDChanged, this, &SidebarView::scheduleRebuild);
    connect(shell, &QuorvaneShell::terminalThemeApplied, this, &SidebarView::scheduleRebuild);
    rebuild();
}

void SidebarView::scheduleRebuild()
{
    // At once, so that the rows always show the models; the old rows go later, since one of them
    // may be the row whose tap caused the change.
    rebuild();
}

QList<ProfileRow *> SidebarView::profileRows() const
{
    return m_content ? m_content->findChildren<ProfileRow *>() : QList<ProfileRow *>();
}

QList<SessionRow *> SidebarView::sessionRows() const
{
    return m_content ? m_content->findChildren<SessionRow *>() : QList<SessionRow *>();
}

QStringList SidebarView::headings() const
{
    QStringList result;
    if (!m_content)
        return result;
    for (const QLabel *label : m_content->findChildren<QLabel *>(QStringLiteral("sidebarHeading")))
        result.append(label->text());
    return result;
}

QMenu *SidebarView::profileMenu(const SSHHost &host, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    const QPointer<SessionManager> sessions = m_sessions;
    const QPointer<QuorvaneShell> shell = m_shell;
    menu->addAction(QStringLiteral("Terminal verbinden"), menu, [sessions, host] {
        if (sessions)
            sessions->openSSHSession(host);
    });
    menu->addAction(QStringLiteral("Dateien öffnen"), menu, [sessions, host] {
        if (!sessions)
            return;
        if (const std::shared_ptr<TerminalTab> tab = sessions->openSSHSession(host); tab)
            tab->setMode(SessionMode::files);
    });
    menu->addSeparator();
    const std::function<void(const SSHHost &)> editHost = m_editHost;
    menu->addAction(QStringLiteral("Bearbeiten…"), menu, [editHost, host] {
        if (editHost)
            editHost(host);
    });
    menu->addAction(QStringLiteral("Löschen"), menu, [shell, host] {
        if (shell)
            shell->hostStore()->remove(host);
    });
    return menu;
}

QMenu *SidebarView::sessionMenu(const QUuid &id, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    const QPointer<SessionManager> sessions = m_sessions;
    menu->addAction(QStringLiteral("Schließen"), menu, [sessions, id] {
        if (sessions)
            sessions->close(id);
    });
    return menu;
}

void SidebarView::rebuild()
{
    if (QWidget *old = m_scroll->takeWidget())
        old->deleteLater();
    // Parented at once, so that the rows' symbols are tinted from the themed palette.
    m_content = new QWidget(this);
    m_content->setAutoFillBackground(false);
    auto *list = new QVBoxLayout(m_content);
    list->setContentsMargins(8, 8, 8, 8);
    list->setSpacing(2);

    const auto heading = [&](const QString &text) {
        auto *label = secondaryLabel(text, 0.85);
        label->setObjectName(QStringLiteral("sidebarHeading"));
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        label->setContentsMargins(6, 8, 6, 4);
        list->addWidget(label);
    };

    heading(QStringLiteral("Profile"));
    const QList<SSHHost> hosts = m_shell->hostStore()->hosts();
    if (hosts.isEmpty()) {
        auto *none = secondaryLabel(QStringLiteral("Noch keine Profile"), 0.95);
        none->setObjectName(QStringLiteral("sidebarHeading"));
        none->setContentsMargins(6, 2, 6, 2);
        list->addWidget(none);
    }
    for (const SSHHost &host : hosts) {
        bool connected = false;
        std::optional<ServerStats> stats;
        for (const auto &tab : m_shell->tabs()) {
            if (tab->host().id != host.id || !tab->connected())
                continue;
            if (!connected)
                stats = tab->stats();
            connected = true;
        }
        auto *row = new ProfileRow(host, connected, stats, m_content);
        const QPointer<SessionManager> sessions = m_sessions;
        row->onTap = [sessions, host] {
            if (sessions)
                sessions->openSSHSession(host);
        };
        row->onContextMenu = [this, host, row](QContextMenuEvent *event) {
            QMenu *menu = profileMenu(host, row);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(event->globalPos());
        };
        list->addWidget(row);
    }

    // The vitals and the connected state of every tab show in the profile rows.
    delete m_tabWatch;
    m_tabWatch = new QObject(this);
    for (const auto &tab : m_shell->tabs()) {
        connect(tab.get(), &TerminalTab::statsChanged, m_tabWatch, [this] { scheduleRebuild(); });
        connect(tab.get(), &TerminalTab::connectedChanged, m_tabWatch, [this] { scheduleRebuild(); });
    }

    const QList<SessionManager::ActiveSession> active =
        m_sessions ? m_sessions->activeSessions() : QList<SessionManager::ActiveSession>();
    if (!active.isEmpty()) {
        heading(QStringLiteral("Sitzungen"));
        const std::optional<QUuid> selected = m_sessions->selectedSessionID();
        for (const SessionManager::ActiveSession &session : active) {
            auto *row = new SessionRow(session, selected == session.id, m_content);
            const QPointer<SessionManager> sessions = m_sessions;
            const QUuid id = session.id;
            row->onTap = [sessions, id] {
                if (!sessions)
                    return;
                sessions->setSelectedSessionID(id);
                sessions->showMainWindow();
            };
            row->onContextMenu = [this, id, row](QContextMenuEvent *event) {
                QMenu *menu = sessionMenu(id, row);
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(event->globalPos());
            };
            list->addWidget(row);
        }
    }
    list->addStretch();
    m_scroll->setWidget(m_content);
}
