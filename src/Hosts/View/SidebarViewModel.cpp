/*
 * Joins the stored profiles and the open sessions into one flat list: a heading, the profiles or a
 * single note, then a second heading with the sessions while there are some. Row numbers follow
 * from m_hostCount, m_noteShown and the length of m_activeSessions, so after construction these
 * change only between a begin and its end call. Profiles are read from the store at each request,
 * while sessions are held as a copy to compare the next state with. Connection and vitals are
 * looked up in the shell's tabs, whose signals lead to dataChanged on the profile's row.
 */
#include "Hosts/View/SidebarViewModel.h"

#include "App/QuorvaneShell.h"
#include "Hosts/HostStore.h"
#include "Hosts/TerminalTab.h"

#include <QSet>

// The shell must have a host store, which is read at once for the count. With no profiles the list
// starts out showing the note.
SidebarViewModel::SidebarViewModel(QuorvaneShell *shell, SessionManager *sessions, QObject *parent)
    : QAbstractListModel(parent)
    , m_shell(shell)
    , m_sessions(sessions)
    , m_store(shell->hostStore())
    , m_hostCount(int(m_store->hosts().size()))
    , m_noteShown(m_hostCount == 0)
{
    connect(m_store, &HostStore::hostsAboutToBeInserted, this, &SidebarViewModel::profilesAboutToBeInserted);
    connect(m_store, &HostStore::hostsInserted, this, &SidebarViewModel::profilesInserted);
    connect(m_store, &HostStore::hostsAboutToBeRemoved, this, &SidebarViewModel::profilesAboutToBeRemoved);
    connect(m_store, &HostStore::hostsRemoved, this, &SidebarViewModel::profilesRemoved);
    connect(m_store, &HostStore::hostsUpdated, this,
            [this](int first, int last) { emit dataChanged(index(profileBase + first), index(profileBase + last)); });
    connect(shell, &QuorvaneShell::tabsChanged, this, &SidebarViewModel::watchTabs);
    // Without a session manager the section stays empty. The two slots use m_sessions unchecked,
    // which holds because they are connected only here.
    if (sessions) {
        connect(sessions, &SessionManager::activeSessionsChanged, this, &SidebarViewModel::refreshSessions);
        connect(sessions, &SessionManager::selectedSessionIDChanged, this, &SidebarViewModel::refreshSelection);
        m_activeSessions = sessions->activeSessions();
        m_selected = sessions->selectedSessionID();
    }
    // Tabs that are already open are picked up now, without waiting for the next tabsChanged.
    watchTabs();
}

const QList<SSHHost> &SidebarViewModel::hosts() const
{
    return m_store->hosts();
}

int SidebarViewModel::profileRows() const
{
    return m_noteShown ? 1 : m_hostCount;
}

// The row of the sessions' heading; with no session open it equals the number of rows.
int SidebarViewModel::sessionBase() const
{
    return profileBase + profileRows();
}

int SidebarViewModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // The 1 is the second heading. Three profiles and two sessions give profileBase + 3 + 1 + 2
    // rows.
    return sessionBase() + (m_activeSessions.isEmpty() ? 0 : 1 + int(m_activeSessions.size()));
}

// Does not check the range: a row past the end would come out as a session, so callers test it
// first.
SidebarViewModel::Kind SidebarViewModel::kind(int row) const
{
    if (row < profileBase)
        return Kind::heading;
    if (row < sessionBase())
        return m_noteShown ? Kind::note : Kind::profile;
    return row == sessionBase() ? Kind::heading : Kind::session;
}

std::optional<SSHHost> SidebarViewModel::host(int row) const
{
    if (row < 0 || row >= rowCount() || kind(row) != Kind::profile)
        return std::nullopt;
    return hosts().at(row - profileBase);
}

std::optional<SessionManager::ActiveSession> SidebarViewModel::session(int row) const
{
    if (row < 0 || row >= rowCount() || kind(row) != Kind::session)
        return std::nullopt;
    return m_activeSessions.at(row - sessionBase() - 1);
}

int SidebarViewModel::profileRow(const QUuid &hostId) const
{
    if (m_noteShown)
        return -1;
    const QList<SSHHost> &list = hosts();
    // Bounded by both counts, since the store and the rows announced so far can differ while
    // profiles are being added or removed.
    for (int i = 0; i < m_hostCount && i < list.size(); ++i) {
        if (list[i].id == hostId)
            return profileBase + i;
    }
    return -1;
}

int SidebarViewModel::sessionRow(const QUuid &sessionId) const
{
    for (int i = 0; i < m_activeSessions.size(); ++i) {
        if (m_activeSessions[i].id == sessionId)
            return sessionBase() + 1 + i;
    }
    return -1;
}

// Vitals whose summary is empty do not count, so such a row keeps its user@host line instead of
// going blank.
bool SidebarViewModel::showsVitals(bool connected, const std::optional<ServerStats> &stats)
{
    return connected && stats && !stats->summary().isEmpty();
}

// Goes through the tabs on each call. The search ends at the first connected tab even if that one
// has no vitals yet; a later tab's are not used in their place.
SidebarViewModel::HostState SidebarViewModel::state(const SSHHost &host) const
{
    // The first connected tab of the profile, in tab order, gives the vitals; a tab that is not
    // connected is passed over.
    HostState result;
    for (const auto &tab : m_shell->tabs()) {
        if (tab->host().id == host.id && tab->connected()) {
            result.connected = true;
            result.stats = tab->stats();
            break;
        }
    }
    return result;
}

QVariant SidebarViewModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || !m_shell)
        return {};
    const int row = index.row();
    const Kind rowKind = kind(row);
    if (role == KindRole)
        return int(rowKind);
    switch (rowKind) {
    case Kind::heading:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return row == 0 ? QStringLiteral("Profile") : QStringLiteral("Sitzungen");
        return {};
    case Kind::note:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return QStringLiteral("Noch keine Profile");
        return {};
    case Kind::profile: {
        const SSHHost &profile = hosts().at(row - profileBase);
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return profile.displayName();
        case HostRole:
            return QVariant::fromValue(profile);
        case ConnectedRole:
            return state(profile).connected;
        case StatsRole: {
            const HostState now = state(profile);
            // An empty variant, not default values, tells the delegate that there is nothing to
            // show.
            return now.connected && now.stats ? QVariant::fromValue(*now.stats) : QVariant();
        }
        case SecondLineRole:
        case Qt::AccessibleDescriptionRole: {
            const HostState now = state(profile);
            // The same choice as the delegate makes, so the accessible description matches the
            // line on screen.
            if (showsVitals(now.connected, now.stats))
                return now.stats->summary();
            return profile.username + QLatin1Char('@') + profile.host;
        }
        default:
            return {};
        }
    }
    case Kind::session: {
        const SessionManager::ActiveSession &open = m_activeSessions.at(row - sessionBase() - 1);
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return open.title;
        case SessionIdRole:
            return open.id;
        case SymbolRole:
            return open.symbol;
        case HealthRole:
            return int(open.health);
        case SelectedRole:
            // While nothing is selected the empty optional equals no id, and every session answers
            // false.
            return m_selected == open.id;
        default:
            return {};
        }
    }
    }
    return {};
}

Qt::ItemFlags SidebarViewModel::flags(const QModelIndex &index) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return Qt::NoItemFlags;
    const Kind rowKind = kind(index.row());
    // Headings and the note are text between the rows: the keyboard passes over them.
    if (rowKind == Kind::heading || rowKind == Kind::note)
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void SidebarViewModel::profilesAboutToBeInserted(int first, int last)
{
    if (m_noteShown) {
        // The note goes in a step of its own, finished before the profiles' insertion begins,
        // because the two row changes must not overlap. In between, the section has no rows at
        // all.
        beginRemoveRows({}, profileBase, profileBase);
        m_noteShown = false;
        endRemoveRows();
    }
    // Kept for profilesInserted(), which is given no range: first 2 and last 4 make 3 new rows.
    m_pending = last - first + 1;
    beginInsertRows({}, profileBase + first, profileBase + last);
}

void SidebarViewModel::profilesInserted()
{
    // Counted before endInsertRows(), because views ask for the new row count during that call.
    m_hostCount += m_pending;
    endInsertRows();
}

void SidebarViewModel::profilesAboutToBeRemoved(int first, int last)
{
    m_pending = last - first + 1;
    beginRemoveRows({}, profileBase + first, profileBase + last);
}

void SidebarViewModel::profilesRemoved()
{
    m_hostCount -= m_pending;
    endRemoveRows();
    // The last profile has gone, and the note takes its place as a separate insertion once the
    // removal is complete.
    if (m_hostCount == 0) {
        beginInsertRows({}, profileBase, profileBase);
        m_noteShown = true;
        endInsertRows();
    }
}

// Starts from the profiles watched so far and adds those of the present tabs. If the only tab of a
// profile closes, its row is still refreshed, though no tab names it any more.
void SidebarViewModel::watchTabs()
{
    // The profiles of the tabs that came or went change their state; the rest stay as they are.
    QSet<QUuid> touched = m_watchedHosts;
    m_watchedHosts.clear();
    // The connections below have this object as their context, so deleting it drops them all and
    // no tab is left connected twice.
    delete m_tabWatch;
    m_tabWatch = new QObject(this);
    for (const auto &tab : m_shell->tabs()) {
        const QUuid hostId = tab->host().id;
        m_watchedHosts.insert(hostId);
        touched.insert(hostId);
        // The lambda holds the tab weakly, so it neither keeps a closed tab alive nor touches one
        // that is gone.
        const QPointer<TerminalTab> watched(tab.get());
        const auto changed = [this, watched] {
            if (watched)
                profileStateChanged(watched->host().id);
        };
        connect(tab.get(), &TerminalTab::statsChanged, m_tabWatch, changed);
        connect(tab.get(), &TerminalTab::connectedChanged, m_tabWatch, changed);
    }
    for (const QUuid &hostId : std::as_const(touched))
        profileStateChanged(hostId);
}

void SidebarViewModel::profileStateChanged(const QUuid &hostId)
{
    // A tab can outlive its stored profile; the row is then -1 and there is nothing to redraw.
    const int row = profileRow(hostId);
    if (row >= 0)
        emit dataChanged(index(row), index(row));
}

void SidebarViewModel::refreshSessions()
{
    const QList<SessionManager::ActiveSession> now = m_sessions->activeSessions();
    const auto ids = [](const QList<SessionManager::ActiveSession> &list) {
        QList<QUuid> result;
        for (const SessionManager::ActiveSession &session : list)
            result.append(session.id);
        return result;
    };
    // The order counts too: the same sessions in another order take the path that rebuilds the
    // section.
    if (ids(now) == ids(m_activeSessions)) {
        // The same sessions: only their rows' contents change.
        for (int i = 0; i < now.size(); ++i) {
            if (now[i] == m_activeSessions[i])
                continue;
            // Stored before the signal, since views read the row again in response to it.
            m_activeSessions[i] = now[i];
            const int row = sessionBase() + 1 + i;
            emit dataChanged(index(row), index(row));
        }
        return;
    }
    // Another set of sessions: the section is drawn anew (it holds a handful of rows).
    if (!m_activeSessions.isEmpty()) {
        // The range starts at the heading and so covers one row more than there are sessions: with
        // two open, three rows go. If none remain, the heading stays away as well.
        beginRemoveRows({}, sessionBase(), sessionBase() + int(m_activeSessions.size()));
        m_activeSessions.clear();
        endRemoveRows();
    }
    if (!now.isEmpty()) {
        beginInsertRows({}, sessionBase(), sessionBase() + int(now.size()));
        m_activeSessions = now;
        endInsertRows();
    }
}

// Two rows can change, the one that loses the selection and the one that gains it. m_selected is
// replaced first, so that data() already gives the new answer when they are redrawn. A session
// that is not in the list is skipped.
void SidebarViewModel::refreshSelection()
{
    const std::optional<QUuid> before = m_selected;
    m_selected = m_sessions->selectedSessionID();
    for (const std::optional<QUuid> &id : {before, m_selected}) {
        if (!id)
            continue;
        if (const int row = sessionRow(*id); row >= 0)
            emit dataChanged(index(row), index(row));
    }
}
