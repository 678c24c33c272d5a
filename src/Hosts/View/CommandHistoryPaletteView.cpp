/*
 * Filters the recorded commands by a typed text and writes the chosen one into the focused
 * terminal tab. A change of the query or of the history store leads to refresh, which turns the
 * result of filtered into panel rows. runSelected computes filtered again and uses the panel's
 * selection as an index into it, so both have to see the same entries in the same order. Without a
 * session manager or shell the list stays empty.
 */
#include "Hosts/View/CommandHistoryPaletteView.h"

#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "Hosts/TerminalTab.h"
#include "Hosts/View/PalettePanel.h"
#include "Platform/SymbolIcons.h"
#include "SSH/PTYSession.h"
#include "Services/VisibleText.h"
#include "Terminal/TerminalSessionController.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CommandHistoryPaletteView::CommandHistoryPaletteView(SessionManager *sessions, std::function<void()> onClose,
                                                     QWidget *parent)
    : QWidget(parent)
    , m_sessions(sessions)
    , m_shell(sessions ? sessions->shell() : nullptr)
    , m_onClose(std::move(onClose))
{
    // A panel without a title bar: screen readers still announce it by name.
    setAccessibleName(QStringLiteral("Befehls-Verlauf"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    // As tall as its entries or its message, with no empty band around them.
    root->setSizeConstraint(QLayout::SetFixedSize);
    m_panel =
        new PalettePanel(QStringLiteral("clock.arrow.circlepath"), QStringLiteral("Befehls-Verlauf durchsuchen…"));
    root->addWidget(m_panel);
    setFocusProxy(m_panel->searchField());

    m_clear = new QPushButton(QStringLiteral("Leeren"));
    m_clear->setObjectName(QStringLiteral("clear"));
    m_clear->setFlat(true);
    // Without focus of its own, the button leaves the keyboard in the search field when it is
    // clicked.
    m_clear->setFocusPolicy(Qt::NoFocus);
    QFont captionFont = m_clear->font();
    captionFont.setPixelSize(12);
    m_clear->setFont(captionFont);
    QPalette clearPalette = m_clear->palette();
    clearPalette.setColor(QPalette::ButtonText, SymbolIcons::secondary(palette()));
    m_clear->setPalette(clearPalette);
    m_panel->searchRow()->addWidget(m_clear);
    connect(m_clear, &QPushButton::clicked, this, &CommandHistoryPaletteView::clearHistory);

    m_panel->onQueryChanged = [this] { refresh(); };
    m_panel->onRun = [this] { runSelected(); };
    m_panel->onClose = [this] {
        if (m_onClose)
            m_onClose();
    };
    if (m_shell)
        connect(m_shell->commandHistory(), &CommandHistoryStore::entriesChanged, this,
                &CommandHistoryPaletteView::refresh);
    // Comes last because refresh uses both m_panel and m_clear.
    refresh();
}

QList<CommandHistoryEntry> CommandHistoryPaletteView::filtered() const
{
    if (!m_shell)
        return {};
    const QList<CommandHistoryEntry> &entries = m_shell->commandHistory()->entries();
    const QString query = PalettePanel::normalizedQuery(m_panel->query());
    QList<CommandHistoryEntry> result;
    for (const CommandHistoryEntry &entry : entries) {
        // Checked before each append, so the result holds no more than maxRows entries however
        // many match.
        if (result.size() == maxRows)
            break;
        // The texts are lowered here, so the query has to be in lower case already; an empty one
        // lets every entry through.
        if (query.isEmpty() || entry.command.toLower().contains(query) || entry.hostName.toLower().contains(query))
            result.append(entry);
    }
    return result;
}

void CommandHistoryPaletteView::runSelected()
{
    const QList<CommandHistoryEntry> list = filtered();
    const int selection = m_panel->selection();
    if (selection < 0 || selection >= list.size())
        return;
    // Copied before m_onClose, which may destroy this palette; after that call the code works with
    // locals alone. This is the stored command, not the VisibleText form that the row shows.
    const QString command = list[selection].command;
    const QPointer<SessionManager> sessions = m_sessions;
    if (m_onClose)
        m_onClose();
    // The tab the main window shows; local shells never get history.
    const std::shared_ptr<TerminalTab> tab = sessions ? sessions->focusedTab() : nullptr;
    if (!tab || !tab->controller())
        return;
    // Nothing is appended to the command, not even a line end.
    if (PTYSession *pty = tab->controller()->ptySession())
        pty->write(command.toUtf8());
}

void CommandHistoryPaletteView::clearHistory()
{
    // The rows are not touched here; redrawing is left to the entriesChanged connection.
    if (m_shell)
        m_shell->commandHistory()->clear();
}

void CommandHistoryPaletteView::refresh()
{
    // Taken from the whole history, not from the filtered list: it tells a query without hits from
    // a history without entries.
    const bool anyEntry = m_shell && !m_shell->commandHistory()->entries().isEmpty();
    m_clear->setVisible(anyEntry);
    const QList<CommandHistoryEntry> list = filtered();
    const QDateTime now = QDateTime::currentDateTime();
    QList<PalettePanel::Row> rows;
    for (const CommandHistoryEntry &entry : list)
        rows.append({QStringLiteral("terminal"), VisibleText::of(entry.command),
                     VisibleText::of(entry.hostName) + QStringLiteral(" · ") + relativeTime(entry.dateTime(), now),
                     true});
    m_panel->setRows(rows);
    if (!list.isEmpty())
        m_panel->setMessage({});
    else if (anyEntry)
        m_panel->setMessage(QStringLiteral("Keine Treffer."));
    else
        m_panel->setMessage(QStringLiteral("Noch keine Befehle aufgezeichnet. Alles, was du abschickst, landet hier."));
}

QString CommandHistoryPaletteView::relativeTime(const QDateTime &date, const QDateTime &now)
{
    const qint64 seconds = date.secsTo(now);
    const auto ago = [](qint64 n, const char *one, const char *many) {
        return n == 1 ? QStringLiteral("vor 1 %1").arg(QLatin1String(one))
                      : QStringLiteral("vor %1 %2").arg(n).arg(QLatin1String(many));
    };
    // Also catches a date later than now, whose difference is negative.
    if (seconds < 1)
        return QStringLiteral("jetzt");
    if (seconds < 60)
        return ago(seconds, "Sekunde", "Sekunden");
    if (seconds < 3600)
        return ago(seconds / 60, "Minute", "Minuten");
    // From one hour on, local calendar days decide, not spans of 24 hours: 23:30 seen at 00:45 is
    // 75 minutes old but reads "gestern", while 23:50 seen at 00:10 still reads "vor 20 Minuten".
    const qint64 days = date.toLocalTime().date().daysTo(now.toLocalTime().date());
    if (days == 0)
        return ago(seconds / 3600, "Stunde", "Stunden");
    if (days == 1)
        return QStringLiteral("gestern");
    if (days == 2)
        return QStringLiteral("vorgestern");
    if (days < 7)
        return ago(days, "Tag", "Tagen");
    // Whole units, rounded down: 13 days are "letzte Woche", 14 are "vor 2 Wochen" and 29 are "vor
    // 4 Wochen".
    if (days < 30)
        return days < 14 ? QStringLiteral("letzte Woche") : ago(days / 7, "Woche", "Wochen");
    if (days < 365)
        return days < 60 ? QStringLiteral("letzten Monat") : ago(days / 30, "Monat", "Monaten");
    return days < 730 ? QStringLiteral("letztes Jahr") : ago(days / 365, "Jahr", "Jahren");
}
