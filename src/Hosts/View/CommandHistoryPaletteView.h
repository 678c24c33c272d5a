#pragma once

#include "Terminal/CommandHistoryStore.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class PalettePanel;
class QPushButton;
class QuorvaneShell;
class SessionManager;

// The history palette: type part of a command or host name, Up/Down to move the highlight, Return
// types the command into the terminal tab the main window shows, without running it. "Leeren" forgets
// the whole history.
class CommandHistoryPaletteView : public QWidget {
    Q_OBJECT

public:
    static constexpr qsizetype maxRows = 50;

    CommandHistoryPaletteView(SessionManager *sessions, std::function<void()> onClose, QWidget *parent = nullptr);

    // Newest first, at most maxRows.
    QList<CommandHistoryEntry> filtered() const;
    void runSelected();
    void clearHistory();

    PalettePanel *panel() const { return m_panel; }
    QPushButton *clearButton() const { return m_clear; }

    // "vor 5 Minuten", "gestern", … as a German reader says it.
    static QString relativeTime(const QDateTime &date, const QDateTime &now);

private:
    void refresh();

    QPointer<SessionManager> m_sessions;
    QPointer<QuorvaneShell> m_shell;
    std::function<void()> m_onClose;
    PalettePanel *m_panel = nullptr;
    QPushButton *m_clear = nullptr;
};
