#include "Hosts/View/SidebarView.h"

#include "Hosts/ServerStatsSummary.h"

#include "App/QuorvaneShell.h"
#include "Hosts/HostStore.h"
#include "Hosts/View/ThemedChrome.h"
#include "Platform/SymbolIcons.h"
#include "Views/ElidedLabel.h"
#include "Views/HealthDot.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHash>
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

template <typename Label> Label *secondary(Label *label, qreal scale)
{
    label->setFont(scaled(label->font(), scale));
    // The themed sidebar's dimmed text colour, inherited, so that it follows theme changes.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel *secondaryLabel(const QString &text, qreal scale)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return secondary(label, scale);
}

} // namespace

// ---- ProfileRow ----

ProfileRow::ProfileRow(const SSHHost &host, bool connected, const std::optional<ServerStats> &stats, QWidget *parent)
    : QWidget(parent)
    , m_icon(new QLabel)
    , m_name(new ElidedLabel)
    , m_address(secondary(new ElidedLabel, 0.78))
    , m_vitals(secondary(new QLabel, 0.78))
{
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2 + 3, 6, 2 + 3);
    row->setSpacing(9);

    m_icon->setFixedWidth(18);
    m_icon->setAlignment(Qt::AlignCenter);
    row->addWidget(m_icon);

    auto *column = new QVBoxLayout;
    column->setSpacing(1);
    m_name->setObjectName(QStringLiteral("profileName"));
    column->addWidget(m_name);
    m_address->setObjectName(QStringLiteral("profileAddress"));
    column->addWidget(m_address);
    m_vitals->setObjectName(QStringLiteral("profileSecondLine"));
    m_vitals->setTextFormat(Qt::RichText);
    m_vitals->setToolTip(QStringLiteral("Server-Vitalwerte, alle 30 s aktualisiert"));
    // A fixed-width column: the values wrap rather than widening the sidebar.
    m_vitals->setWordWrap(true);
    m_vitals->setMinimumWidth(1);
    m_vitals->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(m_vitals);
    row->addLayout(column, 1);
    setState(host, connected, stats);
}

void ProfileRow::setState(const SSHHost &host, bool connected, const std::optional<ServerStats> &stats)
{
    m_host = host;
    m_connected = connected;
    m_stats = stats;
    setAccessibleName(host.displayName());

    const bool critical = connected && stats && stats->isCritical();
    m_iconColour = !connected ? SymbolIcons::secondary(palette()) : critical ? HealthDot::red() : HealthDot::green();
    m_icon->setPixmap(
        SymbolIcons::pixmap(connected ? QStringLiteral("bolt.horizontal.circle.fill") : QStringLiteral("server.rack"),
                            m_iconColour, 16, 1.0));
    m_name->setFullText(host.displayName());

    const bool showVitals = connected && stats && !stats->summary().isEmpty();
    if (showVitals) {
        // Only the value that crossed its threshold is red; the line wraps between its values
        // where the sidebar is narrow, never inside one. (Numbers of our own formatting only.)
        QStringList parts;
        for (const ServerStatsSummary::Part &part : ServerStatsSummary::parts(*stats)) {
            QString text = part.text.toHtmlEscaped().replace(QLatin1Char(' '), QStringLiteral("&nbsp;"));
            if (part.critical)
                text = QStringLiteral("<span style=\"color:%1\">%2</span>").arg(HealthDot::red().name(), text);
            parts.append(text);
        }
        m_vitals->setText(parts.join(QStringLiteral(" \u00B7 ")));
        m_secondText = stats->summary();
    } else {
        m_secondText = host.username + QLatin1Char('@') + host.host;
        m_address->setFullText(m_secondText);
    }
    m_vitals->setVisible(showVitals);
    m_address->setVisible(!showVitals);
}

QString ProfileRow::secondLine() const
{
    return m_secondText;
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
    , m_dot(new HealthDot(8, HealthDot::colour(session.health)))
    , m_symbol(new QLabel)
    , m_title(new ElidedLabel)
{
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 6, 3);
    row->setSpacing(9);
    row->addWidget(m_dot);
    m_symbol->setFixedWidth(16);
    m_symbol->setAlignment(Qt::AlignCenter);
    row->addWidget(m_symbol);
    row->addWidget(m_title, 1);
    setState(session, selected);
}

void SessionRow::setState(const SessionManager::ActiveSession &session, bool selected)
{
    m_session = session;
    m_selected = selected;
    setAccessibleName(session.title);
    m_dot->setColour(HealthDot::colour(session.health));
    m_symbol->setPixmap(SymbolIcons::pixmap(session.symbol, SymbolIcons::secondary(palette()), 16, 1.0));
    m_title->setFullText(session.title);
    update();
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
    // Parented at once, so that the rows' symbols are tinted from the themed palette.
    , m_content(new QWidget(this))
{
    ThemedChrome::follow(shell, this, ThemedChrome::Fill::halfChrome);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_scroll);
    m_content->setAutoFillBackground(false);
    auto *list = new QVBoxLayout(m_content);
    list->setContentsMargins(8, 8, 8, 8);
    list->setSpacing(2);
    m_scroll->setWidget(m_content);

    connect(shell->hostStore(), &HostStore::hostsChanged, this, &SidebarView::scheduleRebuild);
    connect(shell, &QuorvaneShell::tabsChanged, this, &SidebarView::scheduleRebuild);
    connect(sessions, &SessionManager::activeSessionsChanged, this, &SidebarView::scheduleRebuild);
    connect(sessions, &SessionManager::selectedSessionIDChanged, this, &SidebarView::scheduleRebuild);
    connect(shell, &QuorvaneShell::terminalThemeApplied, this, &SidebarView::scheduleRebuild);
    rebuild();
}

void SidebarView::scheduleRebuild()
{
    // At once, so that the rows always show the models; rows that go are deleted later, since one
    // of them may be the row whose tap caused the change.
    rebuild();
}

QStringList SidebarView::headings() const
{
    QStringList result;
    const QLayout *list = m_content->layout();
    for (int i = 0; i < list->count(); ++i) {
        const auto *label = qobject_cast<const QLabel *>(list->itemAt(i)->widget());
        if (label && label->objectName() == QLatin1String("sidebarHeading"))
            result.append(label->text());
    }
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

ProfileRow *SidebarView::newProfileRow(const SSHHost &host, bool connected, const std::optional<ServerStats> &stats)
{
    auto *row = new ProfileRow(host, connected, stats, m_content);
    const QPointer<SessionManager> sessions = m_sessions;
    // The row's profile as it is when tapped: rows outlive changes of their profile.
    row->onTap = [sessions, row] {
        if (sessions)
            sessions->openSSHSession(row->host());
    };
    row->onContextMenu = [this, row](QContextMenuEvent *event) {
        QMenu *menu = profileMenu(row->host(), row);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    };
    return row;
}

SessionRow *SidebarView::newSessionRow(const SessionManager::ActiveSession &session, bool selected)
{
    auto *row = new SessionRow(session, selected, m_content);
    const QPointer<SessionManager> sessions = m_sessions;
    const QUuid id = session.id;
    row->onTap = [sessions, id] {
        if (!sessions)
            return;
        sessions->showSession(id);
    };
    row->onContextMenu = [this, id, row](QContextMenuEvent *event) {
        QMenu *menu = sessionMenu(id, row);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    };
    return row;
}

void SidebarView::rebuild()
{
    auto *list = static_cast<QVBoxLayout *>(m_content->layout());
    // Off while it is filled and laid out once at the end: each row shown in a visible window
    // would lay out every row before it, a wait that grows with the square of the rows.
    list->setEnabled(false);
    // The layout is laid out anew; rows are taken over by their profile or session, headings are
    // made again.
    while (QLayoutItem *item = list->takeAt(0)) {
        if (QWidget *widget = item->widget(); widget && widget->objectName() == QLatin1String("sidebarHeading")) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }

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
    QHash<QUuid, ProfileRow *> oldProfiles;
    for (ProfileRow *row : std::as_const(m_profileRows))
        oldProfiles.insert(row->host().id, row);
    m_profileRows.clear();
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
        ProfileRow *row = oldProfiles.take(host.id);
        if (row)
            row->setState(host, connected, stats);
        else
            row = newProfileRow(host, connected, stats);
        list->addWidget(row);
        row->show();
        m_profileRows.append(row);
    }
    for (ProfileRow *gone : std::as_const(oldProfiles)) {
        gone->hide();
        gone->deleteLater();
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
    QHash<QUuid, SessionRow *> oldSessions;
    for (SessionRow *row : std::as_const(m_sessionRows))
        oldSessions.insert(row->session().id, row);
    m_sessionRows.clear();
    if (!active.isEmpty()) {
        heading(QStringLiteral("Sitzungen"));
        const std::optional<QUuid> selected = m_sessions->selectedSessionID();
        for (const SessionManager::ActiveSession &session : active) {
            SessionRow *row = oldSessions.take(session.id);
            if (row)
                row->setState(session, selected == session.id);
            else
                row = newSessionRow(session, selected == session.id);
            list->addWidget(row);
            row->show();
            m_sessionRows.append(row);
        }
    }
    for (SessionRow *gone : std::as_const(oldSessions)) {
        gone->hide();
        gone->deleteLater();
    }
    list->addStretch();
    list->setEnabled(true);
    list->activate();
}
