/*
 * Builds a list of runnable entries, narrows and ranks it by a typed text, and runs the one
 * selected. commands makes the list from the shell's profiles and the coordinator's sessions,
 * filtered sorts it into ranks, and refresh shows the result in the panel. runSelected builds the
 * list again and takes the panel's selection as an index into it, so the rows have to be redrawn
 * when profiles or sessions change; the constructor connects hostsChanged and tabsChanged to
 * refresh for this.
 */
#include "Hosts/View/CommandPaletteView.h"

#include "App/QuorvaneShell.h"
#include "Hosts/HostStore.h"
#include "Hosts/TerminalTab.h"
#include "Hosts/View/PalettePanel.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

CommandPaletteView::CommandPaletteView(QuorvaneShell *shell, Coordinator sessions, std::function<void()> onClose,
                                       QWidget *parent)
    : QWidget(parent)
    , m_shell(shell)
    , m_sessions(std::move(sessions))
    , m_onClose(std::move(onClose))
{
    // A panel without a title bar: screen readers still announce it by name.
    setAccessibleName(QStringLiteral("Befehls-Palette"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    // The panel is as tall as its entries: a few sit right under the search field, with no empty
    // band around them.
    root->setSizeConstraint(QLayout::SetFixedSize);
    m_panel =
        new PalettePanel(QStringLiteral("magnifyingglass"), QStringLiteral("Server, Dateien, Sitzungen, Aktionen…"));
    root->addWidget(m_panel);
    setFocusProxy(m_panel->searchField());
    m_panel->onQueryChanged = [this] { refresh(); };
    m_panel->onRun = [this] { runSelected(); };
    m_panel->onClose = [this] {
        if (m_onClose)
            m_onClose();
    };
    if (shell) {
        connect(shell->hostStore(), &HostStore::hostsChanged, this, &CommandPaletteView::refresh);
        connect(shell, &QuorvaneShell::tabsChanged, this, &CommandPaletteView::refresh);
    }
    refresh();
}

// The order here is what an empty query shows and what settles ties within a rank: with two
// profiles and one open session it is the local terminal, four profile entries, the session and
// the profile manager, seven in all. The ids are new on every call, so they cannot identify an
// entry from one call to the next.
QList<PaletteCommand> CommandPaletteView::commands() const
{
    QList<PaletteCommand> list;
    // Each action holds its own copy of the coordinator instead of this, since runSelected calls
    // it when the palette may already be gone. An action whose operation is not set does nothing.
    list.append({QUuid::createUuid(),
                 QStringLiteral("Lokales Terminal"),
                 QStringLiteral("Linux-Shell"),
                 QStringLiteral("apple.terminal.fill"),
                 [sessions = m_sessions] {
                     if (sessions.openLocalSession)
                         sessions.openLocalSession();
                 },
                 {QStringLiteral("Lokales Terminal")}});
    if (m_shell) {
        for (const SSHHost &host : m_shell->hostStore()->hosts()) {
            const QString userAtHost = host.username + QLatin1Char('@') + host.host;
            list.append({QUuid::createUuid(),
                         QStringLiteral("Terminal: ") + host.displayName(),
                         userAtHost,
                         QStringLiteral("server.rack"),
                         [sessions = m_sessions, host] {
                             if (sessions.openSSHSession)
                                 sessions.openSSHSession(host);
                         },
                         {host.displayName(), host.host, userAtHost},
                         {host.username}});
            list.append({QUuid::createUuid(),
                         QStringLiteral("Dateien: ") + host.displayName(),
                         QStringLiteral("SFTP — ") + userAtHost,
                         QStringLiteral("folder"),
                         [sessions = m_sessions, host] {
                             if (!sessions.openSSHSession)
                                 return;
                             if (const std::shared_ptr<TerminalTab> tab = sessions.openSSHSession(host))
                                 tab->setMode(SessionMode::files);
                         },
                         {host.displayName(), host.host, userAtHost},
                         {host.username}});
        }
    }
    if (m_sessions.activeSessions) {
        for (const Session &session : m_sessions.activeSessions()) {
            list.append({QUuid::createUuid(),
                         QStringLiteral("Wechseln zu: ") + session.title,
                         QStringLiteral("Offene Sitzung"),
                         session.symbol,
                         [sessions = m_sessions, id = session.id] {
                             if (sessions.showSession)
                                 sessions.showSession(id);
                         },
                         {session.title}});
        }
    }
    list.append({QUuid::createUuid(),
                 QStringLiteral("Profile verwalten…"),
                 QStringLiteral("Verbindungen bearbeiten"),
                 QStringLiteral("slider.horizontal.3"),
                 [sessions = m_sessions] {
                     if (sessions.openProfilesWindow)
                         sessions.openProfilesWindow();
                 },
                 {QStringLiteral("Profile verwalten…")}});
    return list;
}

bool CommandPaletteView::matches(const QString &normalizedQuery, const QString &title, const QString &subtitle)
{
    // The join puts a space into the text, so a space in the query excludes no entry. "bda"
    // matches "Datenbank", and so does "aab", because each character is looked up on its own.
    const QString text = (title + QLatin1Char(' ') + subtitle).toLower();
    for (const QChar c : normalizedQuery) {
        if (!text.contains(c))
            return false;
    }
    return true;
}

namespace {

// Whether the query stands in the text with no letter or digit right before or after it.
bool holdsAsWords(const QString &text, const QString &query)
{
    // Positions before the start and past the end count as no word character, so the edges of the
    // text are word borders.
    const auto wordCharacter = [&](qsizetype at) {
        return at >= 0 && at < text.size() && text.at(at).isLetterOrNumber();
    };
    // The search goes on one character after a hit that fails: "db" in "mydb db" fails at 2
    // because of the "y" and succeeds at 5.
    for (qsizetype at = text.indexOf(query); at >= 0; at = text.indexOf(query, at + 1)) {
        if (!wordCharacter(at - 1) && !wordCharacter(at + query.size()))
            return true;
    }
    return false;
}

} // namespace

CommandPaletteView::Rank CommandPaletteView::rank(const QString &normalizedQuery, const QStringList &names,
                                                  const QStringList &parts)
{
    // Starts at the worst rank and can only improve, so one good name is enough. For "web", the
    // name "web-01" gives namePrefix, "my-web" wholeWords and "cobweb" substring; an entry with
    // all three gets namePrefix.
    Rank best = scatteredLetters;
    const auto consider = [&](const QString &text, bool whole) {
        const QString lower = text.toLower();
        if (whole && lower == normalizedQuery)
            best = exactName;
        else if (whole && lower.startsWith(normalizedQuery))
            best = std::min(best, namePrefix);
        else if (holdsAsWords(lower, normalizedQuery))
            best = std::min(best, wholeWords);
        else if (lower.contains(normalizedQuery))
            best = std::min(best, substring);
    };
    for (const QString &name : names)
        consider(name, true);
    // With whole off, a part can reach wholeWords at best.
    for (const QString &part : parts)
        consider(part, false);
    return best;
}

QList<PaletteCommand> CommandPaletteView::filtered() const
{
    const QString query = PalettePanel::normalizedQuery(m_panel->query());
    QList<PaletteCommand> all = commands();
    if (query.isEmpty())
        return all;
    // Ranked once each; within a rank the list keeps its order.
    std::array<QList<PaletteCommand>, scatteredLetters + 1> ranked;
    // The rank doubles as the index into ranked, so the enum has to run from best to worst with
    // scatteredLetters last.
    for (PaletteCommand &command : all) {
        const Rank at = rank(query, command.names, command.parts);
        // The letters rule is asked only when no name or part holds the query. Take "sftp" and a
        // profile and host "web" with the user "root": no name holds it, yet the subtitle keeps
        // the files entry, while the terminal entry has no "s" and drops out.
        if (at != scatteredLetters || matches(query, command.title, command.subtitle))
            ranked[std::size_t(at)].append(std::move(command));
    }
    QList<PaletteCommand> result;
    for (QList<PaletteCommand> &commands : ranked)
        result.append(std::move(commands));
    return result;
}

void CommandPaletteView::runSelected()
{
    const QList<PaletteCommand> list = filtered();
    const int selection = m_panel->selection();
    if (selection < 0 || selection >= list.size())
        return;
    // The action may open windows or tear this palette down: it runs on a copy, after the panel closed.
    const std::function<void()> run = list[selection].run;
    if (m_onClose)
        m_onClose();
    if (run)
        run();
}

void CommandPaletteView::refresh()
{
    QList<PalettePanel::Row> rows;
    for (const PaletteCommand &command : filtered())
        rows.append({command.symbol, command.title, command.subtitle});
    m_panel->setRows(rows);
    // Without a query there are at least the local terminal and the profile manager, so the
    // message takes a query that nothing matches.
    m_panel->setMessage(rows.isEmpty() ? QStringLiteral("Keine Treffer.") : QString());
}
