#pragma once

#include "Hosts/SSHHost.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>

class PalettePanel;
class QuorvaneShell;
class TerminalTab;

// One entry of the command palette.
struct PaletteCommand {
    QUuid id;
    QString title;
    QString subtitle;
    QString symbol;
    std::function<void()> run;
    // What a typed text is compared with, as a whole, by its start, its words and as a substring:
    // a profile's name, host and user@host, a session's title, a command's own title.
    QStringList names = {};
    // Compared by words and as a substring only: a profile's user name.
    QStringList parts = {};
};

// The command palette: type to narrow the actions (local terminal, terminal or files of every
// profile, switching to an open session, the profile manager), Up/Down to move the highlight,
// Return to run it. The coordinator's operations come in as `Coordinator`, so the palette holds no
// session logic and the panel around it belongs to whoever made it.
class CommandPaletteView : public QWidget {
    Q_OBJECT

public:
    struct Session {
        QUuid id;
        QString title;
        QString symbol;
    };

    // The session coordinator's side.
    struct Coordinator {
        std::function<void()> openLocalSession;
        std::function<std::shared_ptr<TerminalTab>(const SSHHost &)> openSSHSession;
        // Terminal tabs first, then local shells.
        std::function<QList<Session>()> activeSessions;
        std::function<void(const QUuid &)> showSession;
        std::function<void()> openProfilesWindow;
    };

    CommandPaletteView(QuorvaneShell *shell, Coordinator sessions, std::function<void()> onClose,
                       QWidget *parent = nullptr);

    // Built afresh from the current profiles and sessions on every call.
    QList<PaletteCommand> commands() const;
    QList<PaletteCommand> filtered() const;
    void runSelected();
    // Redraws with the current profiles and sessions (also done when the profiles or tabs change).
    void refresh();

    PalettePanel *panel() const { return m_panel; }

    // Every character of the query occurs somewhere in "title subtitle", order and repeats aside.
    static bool matches(const QString &normalizedQuery, const QString &title, const QString &subtitle);
    // Where the entry stands among the matches, best first: one of its names is the query (0),
    // starts with it (1), holds it as whole words (2) or anywhere (3); else the letters rule alone
    // (4), by which "deploy@10.0.0.191" would find "server-008" first among hundreds of profiles.
    enum Rank { exactName, namePrefix, wholeWords, substring, scatteredLetters };
    static Rank rank(const QString &normalizedQuery, const QStringList &names, const QStringList &parts);

private:
    QPointer<QuorvaneShell> m_shell;
    Coordinator m_sessions;
    std::function<void()> m_onClose;
    PalettePanel *m_panel = nullptr;
};
