/*
 * Builds the row of controls for one terminal tab and turns clicks into calls on the tab, the
 * shell or the session manager. The row mirrors the tab: its signals update the health dot, the
 * Claude label, the checked mode and which buttons are enabled, while clicks write back through
 * setters such as setMode or setShowDiff. The overflow menu is rebuilt whenever it opens, so its
 * check marks come from the shell's current settings. Snippets, with their placeholders filled in
 * where they have some, end in type(), which writes to the tab's PTY session.
 */
#include "Hosts/View/SessionToolbar.h"

#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "Files/View/FileSheets.h"
#include "Hosts/SnippetStore.h"
#include "Hosts/View/SnippetFillSheet.h"
#include "Platform/SymbolIcons.h"
#include "SSH/PTYSession.h"
#include "Terminal/TerminalTheme.h"
#include "Terminal/View/QuorvaneShellAppearance.h"
#include "Views/ElidedLabel.h"
#include "Views/FileChooser.h"
#include "Views/HealthDot.h"
#include "Views/SegmentedControl.h"
#include "Views/ViewStyle.h"

#include <QActionGroup>
#include <QButtonGroup>
#include <QFileDialog>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

#include <algorithm>
#include <cmath>


// The tab is moved into m_tab, so the body must read m_tab; the parameter is empty by then.
// Holding a share keeps the tab alive as long as the toolbar, which lets the slots below use it
// unchecked. The session manager is only watched through a QPointer and may go first, so each use
// tests it.
SessionToolbar::SessionToolbar(QuorvaneShell *shell, SessionManager *sessions, std::shared_ptr<TerminalTab> tab,
                               QWidget *parent)
    : QWidget(parent)
    , m_shell(shell)
    , m_sessions(sessions)
    , m_tab(std::move(tab))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    auto *identity = new QHBoxLayout;
    identity->setSpacing(8);
    auto *dot = new HealthDot(9, HealthDot::colour(m_tab->health()));
    // The raw tab pointer is enough here, because the slot runs only while the tab is emitting. A
    // captured shared_ptr would sit in the tab's own connection list and keep the tab alive. With
    // the dot as context the connection ends when the dot is destroyed.
    connect(m_tab.get(), &TerminalTab::healthChanged, dot,
            [dot, tab = m_tab.get()] { dot->setColour(HealthDot::colour(tab->health())); });
    identity->addWidget(dot);
    // Where the bar is narrow the name gives way first, ending in "…".
    auto *name = new ElidedLabel;
    name->setObjectName(QStringLiteral("sessionTitle"));
    name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    name->setFullText(m_tab->host().displayName());
    QFont font = name->font();
    font.setBold(true);
    name->setFont(font);
    identity->addWidget(name);
    auto *claude = new QLabel(QStringLiteral("✦ Claude Code"));
    QFont small = claude->font();
    // Scaled from the label's own font, so it follows the desktop's size: 10 pt becomes 7.8 pt.
    small.setPointSizeF(small.pointSizeF() * 0.78);
    claude->setFont(small);
    claude->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(175, 82, 222, 0.12); "
                                         "border-radius: 8px; padding: 2px 6px; }")
                              .arg(HealthDot::purple().name()));
    claude->setVisible(m_tab->claudeDetected());
    connect(m_tab.get(), &TerminalTab::claudeDetectedChanged, claude,
            [claude, tab = m_tab.get()] { claude->setVisible(tab->claudeDetected()); });
    identity->addWidget(claude);
    row->addLayout(identity);
    // This stretch and the one after the picker share the spare width equally, which places the
    // picker midway between the identity and the actions.
    row->addStretch();

    // The mode picker: one segment per mode, in the order of SessionMode.
    auto *modes = new QButtonGroup(this);
    auto *picker = new QHBoxLayout;
    picker->setSpacing(0);
    const QList<std::pair<QString, QString>> segments = {
        {QStringLiteral("Terminal"), QStringLiteral("terminal")},
        {QStringLiteral("Dateien"), QStringLiteral("folder")},
        {QStringLiteral("Split"), QStringLiteral("rectangle.split.2x1")}};
    for (qsizetype i = 0; i < segments.size(); ++i) {
        auto *segment = new SegmentButton(i == 0, i == segments.size() - 1);
        segment->setText(segments[i].first);
        SymbolIcons::follow(segment, segments[i].second, 14, SymbolIcons::role(QPalette::ButtonText), Qt::white);
        // The button's id is its index, and the click handler casts that id straight to
        // SessionMode. Segment 1, "Dateien", therefore has to stand where SessionMode has files;
        // reordering the list without the enum would switch to the wrong mode.
        modes->addButton(segment, int(i));
        picker->addWidget(segment);
        m_modeButtons.append(segment);
    }
    m_modeButtons[int(m_tab->mode())]->setChecked(true);
    // Only a user's click emits idClicked, setChecked() does not. The modeChanged slot below can
    // therefore check a button for a change made elsewhere without sending the mode back to the
    // tab. The group is exclusive, so checking one segment unchecks the previous one.
    connect(modes, &QButtonGroup::idClicked, this, [this](int id) { m_tab->setMode(SessionMode(id)); });
    connect(m_tab.get(), &TerminalTab::modeChanged, this,
            [this] { m_modeButtons[int(m_tab->mode())]->setChecked(true); });
    row->addLayout(picker);
    row->addStretch();

    auto *actions = new QHBoxLayout;
    actions->setSpacing(6);
    auto *newSession =
        ViewStyle::symbolButton(QStringLiteral("plus"), QStringLiteral("Neue Sitzung (Strg+Umschalt+K)"));
    connect(newSession, &QToolButton::clicked, this, [this] {
        if (m_sessions)
            m_sessions->toggleCommandPalette();
    });
    actions->addWidget(newSession);
    m_find = ViewStyle::symbolButton(QStringLiteral("magnifyingglass"), QStringLiteral("Suchen (Strg+Umschalt+F)"));
    // Only flips the tab's flag; the bar itself is shown by the view that follows searchVisible.
    connect(m_find, &QToolButton::clicked, this, [this] { m_tab->setSearchVisible(!m_tab->searchVisible()); });
    actions->addWidget(m_find);
    m_upload = ViewStyle::symbolButton(QStringLiteral("arrow.up.doc"), QStringLiteral("Datei hochladen"));
    connect(m_upload, &QToolButton::clicked, this, &SessionToolbar::uploadViaPanel);
    actions->addWidget(m_upload);
    m_diff =
        ViewStyle::symbolButton(QStringLiteral("plusminus.circle"), QStringLiteral("Änderungen ansehen (git diff)"));
    // Raises the flag and leaves it up: lowering it belongs to whoever closes the sheet, as with
    // the bridge and forwards entries of the overflow menu.
    connect(m_diff, &QToolButton::clicked, this, [this] { m_tab->setShowDiff(true); });
    actions->addWidget(m_diff);

    m_ai = ViewStyle::symbolButton(QStringLiteral("sparkles"), QStringLiteral("KI-Hilfe"));
    // A click opens the menu directly, since the button has no action of its own.
    m_ai->setPopupMode(QToolButton::InstantPopup);
    auto *aiMenu = new QMenu(m_ai);
    aiMenu->addAction(QStringLiteral("Letzte Ausgabe erklären"), this,
                      [this] { QCoro::connect(m_shell->explainOutput(m_tab), this, [] {}); });
    aiMenu->addAction(QStringLiteral("Fehler beheben"), this,
                      [this] { QCoro::connect(m_shell->fixError(m_tab), this, [] {}); });
    aiMenu->addAction(QStringLiteral("Befehl vorschlagen…"), this, &SessionToolbar::askForSuggestion);
    m_ai->setMenu(aiMenu);
    actions->addWidget(m_ai);

    auto *more = ViewStyle::symbolButton(QStringLiteral("ellipsis.circle"), QStringLiteral("Weitere Aktionen"));
    more->setPopupMode(QToolButton::InstantPopup);
    m_overflow = new QMenu(more);
    // Built as it opens, so that it shows the font, theme and snippets as they are now.
    connect(m_overflow, &QMenu::aboutToShow, this, &SessionToolbar::fillOverflowMenu);
    more->setMenu(m_overflow);
    actions->addWidget(more);
    row->addLayout(actions);

    connect(m_tab.get(), &TerminalTab::connectedChanged, this, &SessionToolbar::refreshEnabled);
    // The signal reports later changes only, so the state at construction has to be applied by
    // hand.
    refreshEnabled();
    // Filled once now as well, so that overflowMenu() already holds its entries before the first
    // opening.
    fillOverflowMenu();
}

// Locks what needs a live connection: the mode segments, upload, diff and the AI menu. Find, new
// session and the overflow button stay usable while disconnected; fillOverflowMenu() disables its
// own connection-bound entries one by one, and closing the session remains possible.
void SessionToolbar::refreshEnabled()
{
    const bool connected = m_tab->connected();
    for (QToolButton *segment : std::as_const(m_modeButtons))
        segment->setEnabled(connected);
    m_upload->setEnabled(connected);
    m_diff->setEnabled(connected);
    m_ai->setEnabled(connected);
}

void SessionToolbar::fillOverflowMenu()
{
    // Without this, each opening would append another full set of entries below the old ones.
    m_overflow->clear();
    const bool connected = m_tab->connected();
    const QPointer<QuorvaneShell> shell = m_shell;

    QMenu *size = m_overflow->addMenu(
        QStringLiteral("Schriftgröße (%1 pt)").arg(qint64(std::trunc(m_shell->terminalFontSize()))));
    // The steps are clamped to 9 to 28 pt: from 27.5 a step up gives 28, and from 9.5 a step down
    // gives 9 rather than 8.5. The title above truncates, so 13.5 is shown as 13.
    size->addAction(QStringLiteral("Größer"), this,
                    [shell] { shell->setTerminalFontSize(std::min(shell->terminalFontSize() + 1, 28.0)); });
    size->addAction(QStringLiteral("Kleiner"), this,
                    [shell] { shell->setTerminalFontSize(std::max(shell->terminalFontSize() - 1, 9.0)); });
    size->addSeparator();
    // These sizes are set without clamping, so a new one has to lie within the 9 to 28 range that
    // the two steps keep to.
    for (const int points : {11, 12, 13, 14, 16, 18, 21})
        size->addAction(QStringLiteral("%1 pt").arg(points), this,
                        [shell, points] { shell->setTerminalFontSize(points); });

    QMenu *family = m_overflow->addMenu(QStringLiteral("Schriftart"));
    // The exclusive group makes the families behave as radio entries. The mark is set by comparing
    // with the shell's stored name, so a stored family that is not in the list leaves no entry
    // checked.
    auto *families = new QActionGroup(family);
    QStringList names = {QString()};
    names.append(QuorvaneShellAppearance::availableMonospaceFamilies());
    // No stored family means the desktop's monospaced font: named as the font the terminal really gets.
    const QString systemFamily =
        QStringLiteral("System (%1)").arg(QFontInfo(QuorvaneShellAppearance::terminalFont(QString(), 12)).family());
    for (const QString &name : std::as_const(names)) {
        QAction *action = family->addAction(name.isEmpty() ? systemFamily : name, this,
                                            [shell, name] { shell->setTerminalFontName(name); });
        action->setCheckable(true);
        action->setChecked(name == m_shell->terminalFontName());
        families->addAction(action);
    }

    QMenu *themes = m_overflow->addMenu(QStringLiteral("Farbschema"));
    auto *themeGroup = new QActionGroup(themes);
    for (const TerminalTheme &theme : TerminalTheme::all()) {
        const QString id = theme.id;
        QAction *action = themes->addAction(theme.name, this, [shell, id] { shell->setSelectedThemeID(id); });
        action->setCheckable(true);
        action->setChecked(id == m_shell->selectedThemeID());
        themeGroup->addAction(action);
    }
    m_overflow->addSeparator();

    // A copy of the list as it is now. With no snippets the submenu is left out, its manage entry
    // included. Each action captures its own Snippet, because this list is gone by the time the
    // user picks one.
    const QList<Snippet> snippets = m_shell->snippets()->snippets();
    if (!snippets.isEmpty()) {
        QMenu *menu = m_overflow->addMenu(QStringLiteral("Snippets"));
        for (const Snippet &snippet : snippets)
            menu->addAction(snippet.title, this, [this, snippet] { runSnippet(snippet); });
        menu->addSeparator();
        menu->addAction(QStringLiteral("Snippets verwalten…"), this, [this] {
            if (m_sessions)
                m_sessions->openSnippetsWindow();
        });
    }
    m_overflow->addAction(QStringLiteral("Claude-Bridge…"), this, [this] { m_tab->setShowBridge(true); })
        ->setEnabled(connected);
    m_overflow->addAction(QStringLiteral("Port-Weiterleitung…"), this, [this] { m_tab->setShowForwards(true); })
        ->setEnabled(connected);
    QAction *broadcast = m_overflow->addAction(QStringLiteral("Eingabe an alle senden (Broadcast)"), this,
                                               [shell](bool on) { shell->setBroadcastInput(on); });
    // The handler is connected to triggered, which setChecked() does not emit. Showing the current
    // state therefore doesn't call setBroadcastInput() while the menu is being filled.
    broadcast->setCheckable(true);
    broadcast->setChecked(m_shell->broadcastInput());
    m_overflow->addSeparator();
    // The menu is a window of its own, in the application's look rather than the bar's.
    m_overflow
        ->addAction(QIcon(SymbolIcons::pixmap(QStringLiteral("mic"), m_overflow->palette().color(QPalette::Text), 16,
                                              m_overflow->devicePixelRatioF())),
                    QStringLiteral("Diktat ins Terminal"), this,
                    [this] {
                        if (m_sessions)
                            m_sessions->requestTerminalDictation();
                    })
        ->setEnabled(connected);
    m_overflow->addSeparator();
    m_overflow->addAction(QStringLiteral("Sitzung schließen"), this, [this] {
        if (m_sessions)
            m_sessions->close(m_tab->id());
    });
}

// Picks one local file and hands it to the shell for upload. An installed chooseUploadFile
// replaces the dialog entirely. Either way a cancelled choice leaves the path unset and nothing is
// uploaded.
void SessionToolbar::uploadViaPanel()
{
    std::optional<QString> path;
    if (chooseUploadFile) {
        path = chooseUploadFile();
    } else {
        const std::unique_ptr<QFileDialog> dialog(
            FileChooser::openDialog(this, QStringLiteral("Datei hochladen"), QFileDialog::ExistingFile));
        if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            path = dialog->selectedFiles().constFirst();
    }
    // A file of that name on the server is asked about as in the file manager.
    if (path)
        QCoro::connect(m_shell->uploadFile(m_tab, *path,
                                           [toolbar = QPointer(this)](RemoteWrite::Question question,
                                                                      const QString &name, const QString &reason) {
                                               // The question can come up long after the dialog
                                               // closed, while the upload is running. If the
                                               // toolbar has gone by then, there is no widget to
                                               // ask from, and the answer is to cancel rather than
                                               // to write.
                                               return toolbar ? FileQuestions::askWrite(toolbar, question, name, reason)
                                                              : RemoteWrite::Answer::cancel;
                                           }),
                       this, [] {});
}

// Asks for a description and passes it to the shell's suggestCommand(). The text travels by way of
// the tab's aiSuggestIntent, which is updated on each edit, and is read back from there once the
// dialog is accepted.
void SessionToolbar::askForSuggestion()
{
    // Accepting without typing emits no textValueChanged, so without this reset the text of an
    // earlier request, even a cancelled one, would be sent again.
    m_tab->setAiSuggestIntent(QString());
    QInputDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Was soll der Befehl tun?"));
    dialog.setLabelText(QStringLiteral("Was soll der Befehl tun?"));
    dialog.setOkButtonText(QStringLiteral("Vorschlagen"));
    dialog.setCancelButtonText(QStringLiteral("Abbrechen"));
    // QInputDialog has no setter for a placeholder, so its line edit is looked up among its
    // children. If none is found, the dialog merely lacks the hint.
    if (auto *field = dialog.findChild<QLineEdit *>())
        field->setPlaceholderText(QStringLiteral("z.B. alle .log-Dateien finden"));
    connect(&dialog, &QInputDialog::textValueChanged, this,
            [this](const QString &intent) { m_tab->setAiSuggestIntent(intent); });
    if (dialog.exec() == QDialog::Accepted)
        QCoro::connect(m_shell->suggestCommand(m_tab, m_tab->aiSuggestIntent()), this, [] {});
}

// Writes the text as UTF-8 to the tab's PTY session. Without a controller or a PTY session the
// text is dropped, not queued for later.
void SessionToolbar::type(const QString &text)
{
    // Straight to the shell channel: no broadcast copy and no command capture, and no line end.
    if (PTYSession *pty = m_tab->controller() ? m_tab->controller()->ptySession() : nullptr)
        pty->write(text.toUtf8());
}

void SessionToolbar::runSnippet(const Snippet &snippet)
{
    if (snippet.placeholders().isEmpty()) {
        type(snippet.command);
        return;
    }
    // The sheet doesn't block, so a second snippet can be run while the first still waits for
    // values. The earlier sheet is closed first, which leaves one that can type into the terminal.
    if (m_fillSheet)
        m_fillSheet->close();
    // The sheet is a child of the window, not of the toolbar, and can outlive it. The guarded
    // pointer turns a late confirmation into a no-op; the snippet is captured by value for the
    // same reason.
    const QPointer<SessionToolbar> self(this);
    auto *sheet = new SnippetFillSheet(
        snippet,
        [self, snippet](const QHash<QString, QString> &values) {
            if (self)
                self->type(snippet.filled(values));
        },
        window());
    // The sheet deletes itself on closing, and m_fillSheet, a QPointer, then becomes null, so
    // fillSheet() and the check above don't see a dead sheet.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_fillSheet = sheet;
    sheet->open();
}
