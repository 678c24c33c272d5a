#include "App/AppDelegate.h"

#include "App/AppState.h"
#include "App/ApprovalNotifier.h"
#include "App/CloudSyncService.h"
#include "App/DeepLink.h"
#include "App/QuitRequest.h"
#include "App/QuorvaneShell.h"
#include "App/SaveFailureMessage.h"
#include "App/SessionManager.h"
#include "App/UpdateService.h"
#include "Features/MenuBar/MenuBarPopover.h"
#include "Features/MenuBar/MenuBarStatusController.h"
#include "Features/MenuBar/MenuBarView.h"
#include "Features/Settings/AccountSettingsView.h"
#include "Features/Settings/CloudImportReviewView.h"
#include "Features/Settings/PushRelaySettingsSection.h"
#include "Features/Settings/SettingsContentView.h"
#include "Features/Workflows/HotkeyMode.h"
#include "Files/View/FileSheets.h"
#include "Hosts/HostStore.h"
#include "Hosts/RecentHosts.h"
#include "Hosts/SSHConfigImport.h"
#include "Hosts/TerminalTab.h"
#include "Hosts/View/CommandHistoryPaletteView.h"
#include "Hosts/View/CommandPaletteView.h"
#include "Hosts/View/FleetView.h"
#include "Hosts/View/HubTipsWindow.h"
#include "Hosts/View/MainWindowBottomBar.h"
#include "Hosts/View/MainWindowView.h"
#include "Hosts/View/ProfilesView.h"
#include "Hosts/View/SnippetsView.h"
#include "Hosts/View/UpdateArea.h"
#include "Logging/Logging.h"
#include "Platform/DesktopNotifications.h"
#include "Platform/DesktopSession.h"
#include "Platform/LauncherBadge.h"
#include "Platform/SingleInstance.h"
#include "Platform/TrayIcon.h"
#include "Platform/WaylandDesktopPaste.h"
#include "Platform/X11DesktopPaste.h"
#include "SSH/KnownHostsStore.h"
#include "SSH/RunningTransfers.h"
#include "Services/JsonCoding.h"
#include "Services/KeychainService.h"
#include "Services/PushRelayClient.h"
#include "Services/SaveFailures.h"
#include "Services/StoreFile.h"
#include "Speech/SystemSounds.h"
#include "Support/RemoteSupportSession.h"
#include "Support/View/RemoteSupportView.h"
#include "Terminal/View/QuorvaneTerminalView.h"
#include "Terminal/View/TranscriptArchiveView.h"
#include "Views/BrandMark.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace {

// App shortcuts are Strg+Umschalt chords: plain Ctrl keys belong to the shell in the terminal.
QKeySequence appChord(int key)
{
    return QKeySequence(QKeyCombination(Qt::CTRL | Qt::SHIFT, Qt::Key(key)));
}

// A profile's own shortcut: Strg+Umschalt and the character; an upper-case letter, which asks for
// Shift on top, adds Alt, since Shift is already part of every app chord.
QKeySequence profileChord(const std::optional<QString> &shortcut)
{
    if (!shortcut || shortcut->isEmpty())
        return {};
    const QChar c = shortcut->at(0);
    const QString key = QString(c).toUpper();
    const QString prefix = c.isUpper() ? QStringLiteral("Ctrl+Shift+Alt+") : QStringLiteral("Ctrl+Shift+");
    return QKeySequence(prefix + key);
}

// Standard editing goes to whatever widget has the keyboard focus, if it knows the command.
void sendToFocus(const char *slot)
{
    if (QWidget *focus = QApplication::focusWidget())
        QMetaObject::invokeMethod(focus, slot);
}

// A window the user sees as one of the application's: not a menu, popover, tooltip or splash. Every
// top-level widget carries the Qt::Window bit, so the flags are compared as a type, not as bits.
bool isUserWindow(const QWidget *window)
{
    switch (window->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
        return false;
    default:
        return true;
    }
}

bool isLink(const QString &argument)
{
    return argument.startsWith(QLatin1String("quorvane:"));
}

} // namespace

void AppDelegate::describeApplication()
{
    QApplication::setApplicationName(QStringLiteral("Quorvane"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QApplication::setOrganizationDomain(QStringLiteral("quorvane.app"));
    QApplication::setDesktopFileName(QStringLiteral("app.quorvane.Quorvane"));
}

void AppDelegate::installQtTranslations()
{
    // Qt's own texts (key names in menus, the context menus of text fields, standard dialogs and
    // buttons) in German like everything else, whatever language the desktop is set to.
    static QPointer<QTranslator> installed;
    if (installed)
        return;
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Without Debian's qt6-translations-l10n Qt stays English; everything of ours is German anyway.
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
}

namespace {

// Typing into other programs goes the way the session allows: XTest under X11, the RemoteDesktop
// portal or the compositor's virtual keyboard under Wayland (even when we run through XWayland,
// whose XTest reaches only other X clients).
std::unique_ptr<DesktopPaste> makeDesktopPaste()
{
    if (DesktopSession::isWayland())
        return std::make_unique<WaylandDesktopPaste>();
    return std::make_unique<X11DesktopPaste>();
}

} // namespace

AppDelegate::AppDelegate(QObject *parent)
    : QObject(parent)
    , m_desktop(makeDesktopPaste())
    , m_appState(std::make_unique<AppState>())
    , m_shell(std::make_unique<QuorvaneShell>())
    , m_statusController(new MenuBarStatusController(this))
{
    QuitRequest::setWay({[] { return mayQuit(nullptr); }, [this] { endAgreedRun(); }});
}

UpdateService *AppDelegate::updater() const { return m_appState->updater(); }

AppDelegate::~AppDelegate()
{
    QuitRequest::setWay({});
    // A last try for what could not be saved, while the stores still hold it.
    StoreFile::retryPendingWrites();
    m_saveFailureMessage.reset();
    delete m_approvalNotifier;
    delete m_popover;
    // Windows show the menus, so they go first.
    m_sessions.reset();
    m_trayMenu.reset();
    qDeleteAll(m_mainMenus);
    if (m_shell)
        m_shell->hostStore()->onHostsChanged = nullptr;
    m_shell.reset();
}

SessionManager *AppDelegate::sessions()
{
    if (!m_sessions) {
        m_sessions = std::make_unique<SessionManager>(m_shell.get());
        m_sessions->mainWindowFactory = [this] { return buildMainWindow(); };
        registerUtilityWindows();
    }
    return m_sessions.get();
}

namespace {

QWidget *titled(QWidget *window, const QString &title, QSize size)
{
    window->setWindowTitle(title);
    window->resize(size);
    return window;
}

} // namespace

void AppDelegate::registerUtilityWindows()
{
    SessionManager *sessions = m_sessions.get();
    QuorvaneShell *shell = m_shell.get();
    const auto openSSHSession = [sessions](const SSHHost &host) { return sessions->openSSHSession(host); };
    using Kind = SessionManager::WindowKind;
    sessions->setWindowFactory(Kind::profiles, [shell, openSSHSession] {
        return titled(new ProfilesView(shell, openSSHSession), QStringLiteral("Profile"), {580, 540});
    });
    sessions->setWindowFactory(Kind::snippets, [shell] {
        return titled(new SnippetsView(shell->snippets()), QStringLiteral("Snippets"), {640, 420});
    });
    sessions->setWindowFactory(Kind::fleet, [shell, sessions] {
        return titled(new FleetView(shell, sessions), QStringLiteral("Fleet-Übersicht"), {720, 460});
    });
    sessions->setWindowFactory(Kind::support, [] {
        auto *window = titled(new RemoteSupportView(new RemoteSupportSession), QStringLiteral("Remote-Support geben"),
                              {640, 460});
        // Titled, closable and resizable; no minimise button.
        window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                               | Qt::WindowMaximizeButtonHint | Qt::CustomizeWindowHint);
        return window;
    });
    sessions->setWindowFactory(Kind::transcripts, [] {
        return titled(new TranscriptArchiveView, QStringLiteral("Agenten-Protokolle"), {760, 480});
    });
    sessions->setWindowFactory(Kind::palette, [shell, sessions, openSSHSession] {
        CommandPaletteView::Coordinator coordinator;
        coordinator.openLocalSession = [sessions] { sessions->openLocalSession(); };
        coordinator.openSSHSession = openSSHSession;
        coordinator.activeSessions = [sessions] {
            QList<CommandPaletteView::Session> rows;
            for (const SessionManager::ActiveSession &session : sessions->activeSessions())
                rows.append({session.id, session.title, session.symbol});
            return rows;
        };
        coordinator.showSession = [sessions](const QUuid &id) { sessions->showSession(id); };
        coordinator.openProfilesWindow = [sessions] { sessions->openProfilesWindow(); };
        auto *palette = new CommandPaletteView(shell, coordinator, [sessions] { sessions->toggleCommandPalette(); });
        return palette;
    });
    sessions->setWindowFactory(Kind::historyPalette, [sessions] {
        auto *palette = new CommandHistoryPaletteView(sessions, [sessions] { sessions->toggleCommandHistory(); });
        return palette;
    });
    // Only at the first launch; the tips window marks itself seen.
    sessions->setWindowFactory(Kind::tips, [] { return HubTipsWindow::openIfNeeded(); });
}

QWidget *AppDelegate::buildMainWindow()
{
    auto *window = new MainWindowView(m_shell.get(), sessions(), m_mainMenus);
    window->setShowSettings([this] { handleShowSettingsHub(); });
    window->setWindowIcon(BrandMark::windowIcon());
    window->bottomBar()->addTrailing(new UpdateArea(m_appState->updater()));
    return window;
}

void AppDelegate::applicationDidFinishLaunching()
{
    QuorvaneTerminalView::installDesktop();

    // 1. The status item comes with the tray (createStatusItem, after the menus), which may also
    // appear later: a panel started after us at login, or restarted.
    // 2, 3. The popover and its content; this is the coordinator's first use.
    // The settings page gets a new settings content at each visit.
    QPointer<AppDelegate> owner(this);
    auto *view = new MenuBarView(m_appState.get(), sessions(), updater(), [owner]() -> QWidget * {
        return owner ? new SettingsContentView(owner->m_appState.get(), owner->m_shell.get()) : nullptr;
    });
    view->quit = [owner] {
        if (owner)
            owner->quitAction();
    };
    m_popover = new MenuBarPopover(view);
    connect(m_popover, &MenuBarPopover::closed, this, &AppDelegate::popoverDidClose);
    // 4. The activation policy starts as accessory and is the coordinator's from here on.
    // 5. The main menu.
    setupMainMenu();
    // 7. Every change of the saved profiles rebuilds the sessions menu.
    QPointer<AppDelegate> weak(this);
    connect(m_shell.get(), &QuorvaneShell::claudeAlert, this, &AppDelegate::handleClaudeAlert);
    m_shell->cloudSync()->setReviewer([weak](const CloudSyncService::Review &review, std::function<void(bool)> decide) {
        if (weak)
            weak->reviewCloudImport(review, std::move(decide));
        else
            decide(false);
    });
    // A question that came before the main window, or whose window went, is asked once it shows.
    connect(sessions(), &SessionManager::mainWindowChanged, this,
            [this] { QTimer::singleShot(0, this, &AppDelegate::showCloudImportReview); });
    m_shell->hostStore()->onHostsChanged = [weak] {
        if (weak)
            weak->rebuildSessionsMenu();
    };
    // The profile of the session the user turns to, by any way, goes first among the recent ones.
    connect(sessions(), &SessionManager::selectedSessionIDChanged, this, [this] {
        const std::optional<QUuid> selected = m_sessions->selectedSessionID();
        for (const auto &tab : m_shell->tabs()) {
            if (selected == tab->id())
                m_recentHosts->note(tab->host().id);
        }
    });
    // The status item follows the dictation's state (an equal state reaches no one).
    m_appState->onMenuBarStatusChange = [weak](const MenuBarStatus &status) {
        if (weak)
            weak->m_statusController->setStatus(status);
    };
    // 6. Finished dictations go to the focused terminal first.
    m_appState->dictation()->setDesktop(m_desktop.get());
    // Under Wayland the portal answers what it offers a moment after the start.
    if (auto *wayland = dynamic_cast<WaylandDesktopPaste *>(m_desktop.get()))
        connect(wayland, &WaylandDesktopPaste::roadsKnown, m_appState->dictation(),
                &DictationController::refreshAccessibilityPermission);
    // A dictation begun over our own main window (from its toolbar or the popover) goes to the tab
    // it showed then, whichever it shows when the text comes.
    m_appState->dictation()->sessionShownIn = [weak](quint64 window) -> std::optional<QUuid> {
        return weak ? weak->sessions()->sessionShownIn(window) : std::nullopt;
    };
    m_appState->dictation()->sessionTextSink = [weak](const QString &text, const QUuid &id) {
        using Delivery = DictationController::SessionDelivery;
        if (!weak || !weak->sessions()->isOpen(id))
            return Delivery::closed;
        return weak->sessions()->sendDictation(text, id) ? Delivery::typed : Delivery::notConnected;
    };
    m_appState->dictation()->playSound = &SystemSounds::play;
    connect(m_appState->dictation(), &DictationController::dismissPopoverRequested, this, [weak] {
        if (!weak)
            return;
        weak->m_appState->setPopoverShown(false);
        if (weak->m_popover)
            weak->m_popover->hide();
    });
    // 8, 10. The hotkeys; Escape typed into one of our own windows is that window's.
    HotkeyService *hotkeys = m_appState->hotkeyService();
    hotkeys->onHotkeyEvent = [weak](const HotkeyEvent &event) {
        if (weak)
            weak->handleHotkeyEvent(event);
    };
    hotkeys->isOwnWindowActive = [] { return QApplication::activeWindow() != nullptr; };
    hotkeys->setMode(m_appState->appSettings().hotkeyMode);
    connect(m_appState.get(), &AppState::appSettingsChanged, this, [weak] {
        if (weak)
            weak->m_appState->hotkeyService()->setMode(weak->m_appState->appSettings().hotkeyMode);
    });
    if (!hotkeys->start())
        qCInfo(lcApp) << "no global hotkeys:" << hotkeys->errorText();
    // 13. The session toolbar's "Diktat ins Terminal".
    connect(sessions(), &SessionManager::terminalDictationRequested, this, &AppDelegate::handleTerminalDictation);
    // 11, 12. Strg+Umschalt+V into a terminal and Shift-drag selection under mouse reporting are
    // the terminal view's own (TerminalView claims the chord before the menus' shortcuts see it).
    // 13. The snippet toolbar's "manage" goes straight to the coordinator when it exists.
    // 13, 15. Claude Code's alerts as desktop notifications; the waiting count on the launcher and the tray.
    m_notifications = new DesktopNotifications(QDBusConnection::sessionBus(), this);
    // What a dictation has to tell while no window of ours may be open: where a text went that
    // did not arrive, why a hotkey did not start.
    connect(m_appState->dictation(), &DictationController::dictationNotice, this, [weak](const QString &message) {
        if (weak && weak->m_notifications)
            weak->m_notifications->post(QStringLiteral("dictation"), QStringLiteral("Diktat"), message, {});
    });
    m_launcherBadge = std::make_unique<LauncherBadge>(QApplication::desktopFileName());
    m_approvalNotifier = new ApprovalNotifier(m_shell.get(), sessions(), m_notifications, m_launcherBadge.get());
    m_approvalNotifier->onToolTip = [weak](const QString &text) {
        if (weak)
            weak->m_statusController->setNote(text);
    };

    createStatusItem();
    if (!m_statusItem) {
        m_trayWatch = new QTimer(this);
        m_trayWatch->setInterval(trayWatchIntervalMs);
        connect(m_trayWatch, &QTimer::timeout, this, [weak] {
            if (weak)
                weak->createStatusItem();
        });
        m_trayWatch->start();
    }
    // Whether closing the last window ends the run is decided at that moment, by whether a tray
    // then holds our icon.
    qApp->installEventFilter(this);
    updateQuitOnLastWindowClosed();

    // 16. The rest runs on the next turn, after launching has finished.
    QTimer::singleShot(0, this, [weak] {
        if (!weak)
            return;
        weak->sessions()->restoreSessions();
        weak->sessions()->showMainWindow();
        weak->sessions()->openHubTipsIfNeeded();
        const bool asked = weak->reportUnreadableStores();
        const bool told = weak->reportKnownHostsNotice();
        weak->m_saveFailureMessage = std::make_unique<SaveFailureMessage>(
            [weak]() -> QWidget * { return weak && weak->m_sessions ? weak->m_sessions->mainWindow() : nullptr; });
        // What the start could not write (the settings, a damaged file's copy) is named at once.
        weak->m_saveFailureMessage->report();
        // The first launch with nothing set up greets the user in the popover. It comes last: a
        // popup closes as soon as another window of ours comes up. A question of the start-up
        // goes first, since the popup would hold the keyboard; the onboarding then waits for the
        // first opening of the popover.
        // The flag first: after the first run it spares every start the model folder.
        if (!asked && !told && !weak->m_appState->appSettings().hasSeenOnboarding)
            weak->greetIfNothingIsSetUp();
    });
}

void AppDelegate::createStatusItem()
{
    if (m_statusItem || !TrayIcon::isAvailable())
        return;
    if (m_trayWatch) {
        m_trayWatch->stop();
        m_trayWatch->deleteLater();
        m_trayWatch = nullptr;
    }
    m_statusItem = new TrayIcon(BrandMark::trayIcon(), this);
    connect(m_statusItem, &TrayIcon::activated, this, &AppDelegate::togglePopover);
    m_statusController->attach(m_statusItem);
    m_statusItem->setMenu(m_trayMenu.get());
    m_statusItem->show();
    updateQuitOnLastWindowClosed();
    // Tips opened before the tray came said that the program lives in its main window.
    if (auto *tips = qobject_cast<HubTipsWindow *>(sessions()->window(SessionManager::WindowKind::tips)))
        tips->setTrayAvailable(true);
}

void AppDelegate::updateQuitOnLastWindowClosed()
{
    // Without a tray the main window is the only way in: it stays, and closing it ends the run.
    QApplication::setQuitOnLastWindowClosed(!m_statusItem || !TrayIcon::isAvailable());
}

bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close && watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow()) {
        updateQuitOnLastWindowClosed();
        // Without a tray, closing the last window ends the run: it asks as quitting does.
        auto *closing = static_cast<QWidget *>(watched);
        const auto othersShown = [closing] {
            const QWidgetList windows = QApplication::topLevelWidgets();
            return std::any_of(windows.cbegin(), windows.cend(), [closing](const QWidget *window) {
                return window != closing && window->isVisible() && !window->parentWidget() && isUserWindow(window);
            });
        };
        if (!m_ending && QApplication::quitOnLastWindowClosed() && closing->isVisible() && !closing->parentWidget() &&
            isUserWindow(closing) && !othersShown() && !mayQuit(closing)) {
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::quitAction()
{
    if (mayQuit(nullptr))
        endAgreedRun();
}

void AppDelegate::endAgreedRun()
{
    if (!endRun)
        return;
    // Quitting closes every window first, the last of which would ask again where there is no tray.
    m_ending = true;
    endRun();
    m_ending = false;
}

bool AppDelegate::mayQuit(QWidget *parent)
{
    // A last try first: a disk that has room again loses nothing. A disk that takes longer than a
    // moment is waited for at the end of the run.
    QList<SaveFailures::Failure> unsaved;
    if (SaveFailures *failures = SaveFailures::instance()) {
        failures->retryNow();
        StoreFile::waitForWrites(2000);
        unsaved = failures->current();
    }
    const int running = RunningTransfers::count();
    if (running == 0 && unsaved.isEmpty())
        return true;
    QStringList paragraphs;
    if (running > 0)
        paragraphs.append((running == 1 ? QStringLiteral("Eine Übertragung läuft noch.")
                                        : QStringLiteral("%1 Übertragungen laufen noch.").arg(running)) +
                          QStringLiteral(" Beenden bricht sie ab: Halb übertragene Dateien werden gelöscht, die "
                                         "Dateien am Ziel bleiben, wie sie waren."));
    if (!unsaved.isEmpty()) {
        const SaveFailureMessage::Texts texts = SaveFailureMessage::texts(unsaved);
        paragraphs.append(QStringLiteral("%1. Nicht gespeichert: %2. Beenden verwirft diese Änderungen; läuft "
                                         "Quorvane weiter, werden sie gespeichert, sobald es wieder geht.")
                              .arg(texts.text, texts.unsaved));
    }
    const QString title = unsaved.isEmpty() ? QStringLiteral("Übertragungen laufen noch")
                          : running == 0    ? QStringLiteral("Änderungen nicht gespeichert")
                                            : QStringLiteral("Übertragungen laufen, Änderungen nicht gespeichert");
    return FileQuestions::ask(parent, QMessageBox::Warning, title, paragraphs.join(QStringLiteral("\n\n")),
                              {{QStringLiteral("Beenden"), QMessageBox::DestructiveRole}}) == 0;
}

void AppDelegate::reviewCloudImport(const CloudSyncService::Review &review, std::function<void(bool)> decide)
{
    m_cloudImportQuestion = CloudImportQuestion{review, std::move(decide)};
    showCloudImportReview();
}

void AppDelegate::showCloudImportReview()
{
    QWidget *window = m_sessions ? m_sessions->mainWindow() : nullptr;
    if (!m_cloudImportQuestion || !window || !window->isVisible())
        return;
    const CloudImportQuestion question = *std::exchange(m_cloudImportQuestion, std::nullopt);
    auto *view =
        new CloudImportReviewView(question.review.device, question.review.writtenAt, question.review.changes, window);
    view->setAttribute(Qt::WA_DeleteOnClose);
    auto answered = std::make_shared<bool>(false);
    connect(view, &QDialog::finished, this, [answered, decide = question.decide](int result) {
        *answered = true;
        decide(result == QDialog::Accepted);
    });
    // Closing the main window takes the question with it, unanswered: it waits for the next one.
    QPointer<AppDelegate> weak(this);
    connect(view, &QObject::destroyed, this, [weak, answered, question] {
        if (weak && !*answered && !weak->m_cloudImportQuestion)
            weak->m_cloudImportQuestion = question;
    });
    view->open();
}

bool AppDelegate::reportUnreadableStores()
{
    const QList<QuorvaneShell::UnreadableStore> stores = m_shell->unreadableStores();
    const QStringList resetSettings = m_appState->resetSettings();
    if (stores.isEmpty() && resetSettings.isEmpty())
        return false;
    const auto listed = [](const QList<QuorvaneShell::UnreadableStore> &list) {
        QStringList lines;
        for (const QuorvaneShell::UnreadableStore &store : list)
            lines << QStringLiteral("\u2022 %1 (%2)").arg(store.title, store.fileName);
        return lines.join(QLatin1Char('\n'));
    };
    // The settings file is read member by member: what could not be read took its default, the
    // rest was kept, and the damaged file is kept beside the new one.
    QString settingsText;
    if (!resetSettings.isEmpty()) {
        QStringList lines;
        for (const QString &setting : resetSettings)
            lines << QStringLiteral("\u2022 ") + setting;
        const QString aside = m_appState->settingsSetAsideName();
        settingsText = QStringLiteral("Die Einstellungsdatei „%1“ war beschädigt. Diese Einstellungen haben wieder "
                                      "ihren Standardwert:\n%2\n")
                           .arg(QDir::toNativeSeparators(AppState::settingsPath()), lines.join(QLatin1Char('\n')));
        settingsText += aside.isEmpty()
                            ? QStringLiteral("Alle anderen Einstellungen wurden übernommen. Die beschädigte Datei "
                                             "konnte nicht beiseitegelegt werden und bleibt unverändert; Änderungen "
                                             "an den Einstellungen werden erst gespeichert, sobald das geht.")
                            : QStringLiteral("Alle anderen Einstellungen wurden übernommen; die beschädigte Datei "
                                             "bleibt als „%1“ daneben erhalten.")
                                  .arg(aside);
    }
    QString text;
    if (!stores.isEmpty()) {
        text = QStringLiteral("Diese Dateien konnten beim Start nicht gelesen werden:\n%1\n\n"
                              "Damit nichts überschrieben wird, speichert Quorvane Änderungen daran "
                              "nicht: was du jetzt hinzufügst oder änderst, ginge beim Beenden "
                              "verloren.")
                   .arg(listed(stores));
    }
    if (!settingsText.isEmpty())
        text = text.isEmpty() ? settingsText : text + QStringLiteral("\n\n") + settingsText;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Gespeicherte Daten nicht lesbar"), text,
                                QMessageBox::NoButton, m_sessions ? m_sessions->mainWindow() : nullptr);
    box->setObjectName(QStringLiteral("unreadableStores"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (stores.isEmpty()) {
        box->setDefaultButton(box->addButton(QMessageBox::Ok));
        box->open();
        return true;
    }
    box->setInformativeText(QStringLiteral("Die Dateien können mit Datum im Namen daneben abgelegt werden (etwa "
                                           "„%1“); danach wird wieder gespeichert.")
                                .arg(StoreFile::asideName(stores.constFirst().fileName,
                                                          QDateTime::currentDateTime())));
    QPushButton *setAside = box->addButton(QStringLiteral("Zur Seite legen und speichern"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Nicht jetzt"), QMessageBox::RejectRole);
    box->setDefaultButton(setAside);
    QPointer<AppDelegate> weak(this);
    connect(box, &QMessageBox::buttonClicked, this, [weak, setAside, listed](QAbstractButton *clicked) {
        if (!weak || clicked != setAside)
            return;
        const QList<QuorvaneShell::UnreadableStore> failed = weak->m_shell->setUnreadableStoresAside();
        if (failed.isEmpty())
            return;
        auto *failure = new QMessageBox(QMessageBox::Warning, QStringLiteral("Nicht umbenannt"),
                                        QStringLiteral("Diese Dateien konnten nicht umbenannt werden:\n%1\n\n"
                                                       "Änderungen daran werden weiterhin nicht gespeichert.")
                                            .arg(listed(failed)),
                                        QMessageBox::NoButton,
                                        weak->m_sessions ? weak->m_sessions->mainWindow() : nullptr);
        failure->setObjectName(QStringLiteral("unreadableStoresFailed"));
        failure->setAttribute(Qt::WA_DeleteOnClose);
        failure->open();
    });
    box->open();
    return true;
}

bool AppDelegate::reportKnownHostsNotice()
{
    const std::optional<QString> notice = m_shell->knownHosts()->takeNotice();
    if (!notice)
        return false;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Bekannte Host-Keys"), *notice, QMessageBox::Ok,
                                m_sessions ? m_sessions->mainWindow() : nullptr);
    box->setObjectName(QStringLiteral("knownHostsNotice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return true;
}

// ---- popover ----

void AppDelegate::togglePopover()
{
    if (!m_popover)
        return;
    // The click on the tray icon took the focus from the open popover, which closed: it stays so.
    if (m_popover->closedJustNow())
        return;
    if (m_popover->isVisible()) {
        m_popover->hide();
        m_appState->setPopoverShown(false);
        return;
    }
    m_appState->prepareForPopoverPresentation();
    showPopover();
}

void AppDelegate::showPopover(bool activate, bool firstStart)
{
    if (!m_popover)
        return;
    // Under the tray icon where the panel tells where that is; else where the user clicked, or at
    // the start, where trays usually are.
    const QRect icon = m_statusItem ? m_statusItem->geometry() : QRect();
    QPoint anchor = firstStart ? MenuBarPopover::workAreaCorner() : QCursor::pos();
    if (icon.isValid()) {
        const QScreen *screen = QGuiApplication::screenAt(icon.center());
        const bool bottomPanel = screen && icon.center().y() > screen->geometry().center().y();
        anchor = QPoint(icon.center().x(), bottomPanel ? icon.top() - 1 : icon.bottom() + 1);
    }
    m_popover->showAt(anchor, activate);
    m_appState->setPopoverShown(true);
}

void AppDelegate::greetIfNothingIsSetUp()
{
    StoredAPIKey *key = m_appState->apiKey();
    if (key->known() == StoredAPIKey::Known::unknown && key->isReading()) {
        connect(key, &StoredAPIKey::answered, this, &AppDelegate::greetIfNothingIsSetUp, Qt::SingleShotConnection);
        return;
    }
    if (!m_appState->appSettings().hasSeenOnboarding && !isDictationAvailable())
        greetAtFirstStart();
}

void AppDelegate::greetAtFirstStart()
{
    constexpr int stepMs = 100;
    constexpr int patienceMs = 2000;
    auto *timer = new QTimer(this);
    timer->setInterval(stepMs);
    auto waited = std::make_shared<int>(0);
    auto iconWait = std::make_shared<int>(0);
    auto mainWasActive = std::make_shared<bool>(false);
    QPointer<AppDelegate> weak(this);
    connect(timer, &QTimer::timeout, this, [weak, timer, waited, iconWait, mainWasActive] {
        if (!weak)
            return;
        AppDelegate &self = *weak;
        // The user opened the popover in the meantime: it has greeted already.
        if (self.m_appState->appSettings().hasSeenOnboarding || self.m_popover->isVisible()) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        // One greeting at a time: the tips first, however long they are read.
        const QWidget *tips = self.sessions()->window(SessionManager::WindowKind::tips);
        if (tips && tips->isVisible()) {
            *waited = 0;
            return;
        }
        // Not while the user works in the main window: the greeting would cover the window's own
        // first step ("Erstes Profil anlegen") and speak of something else. It waits until the
        // window is left: closed, minimised, or another program in front. A window that never got
        // the focus (a desktop that keeps new windows in the back) is not being worked in.
        const QWidget *main = self.sessions()->mainWindow();
        if (main && main->isVisible() && !main->isMinimized()) {
            if (main->isActiveWindow())
                *mainWasActive = true;
            const bool waitForFocus = !*mainWasActive && *waited < patienceMs;
            const bool inUse = *mainWasActive && QApplication::activeWindow() != nullptr;
            if (waitForFocus || inUse) {
                *waited += stepMs;
                return;
            }
        }
        // A tray that comes a moment after us (a panel started at the same login) gets that moment.
        const bool iconPlaced = self.m_statusItem && self.m_statusItem->geometry().isValid();
        *iconWait += stepMs;
        if (!iconPlaced && *iconWait < patienceMs)
            return;
        timer->stop();
        timer->deleteLater();
        self.m_appState->prepareForPopoverPresentation();
        self.showPopover(false, true);
    });
    timer->start();
}

void AppDelegate::popoverDidClose()
{
    QPointer<AppDelegate> weak(this);
    QTimer::singleShot(0, this, [weak] {
        if (!weak)
            return;
        AppState *state = weak->m_appState.get();
        state->setPopoverShown(false);
        const Workflow *workflow = state->dictation()->activeWorkflow();
        if (workflow && (workflow->phase().kind == WorkflowPhase::Kind::done ||
                         workflow->phase().kind == WorkflowPhase::Kind::error))
            state->dictation()->resetCurrentWorkflow();
        else if (state->page() != PopoverPage::main)
            state->setPage(PopoverPage::main);
    });
}

void AppDelegate::handleShowSettingsHub()
{
    // Straight to the settings page: whatever page the popover had chosen gives way. The page is
    // set first, so a closed popover opens on it rather than fading over from the main page.
    m_appState->setPage(PopoverPage::settings);
    if (!m_appState->isPopoverShown())
        showPopover();
}

// ---- dictation ----

bool AppDelegate::isDictationAvailable() const
{
    return m_appState->isDictationAvailable();
}

void AppDelegate::handleHotkeyEvent(const HotkeyEvent &event)
{
    switch (event.kind) {
    case HotkeyEvent::Kind::reached: {
        // The user speaks as the keys go down: the microphone opens now, for the dictation the
        // settled keys would start (in toggle mode they may end one instead).
        if (!hotkeyEndsDictation(*event.type))
            m_appState->dictation()->openMicrophoneEarly(*event.type);
        break;
    }
    case HotkeyEvent::Kind::withdrawn:
        m_appState->dictation()->dropEarlyMicrophone();
        break;
    case HotkeyEvent::Kind::tooShort:
        m_appState->dictation()->dropEarlyMicrophone();
        if (m_notifications && isDictationAvailable())
            m_notifications->post(QStringLiteral("dictation"), QStringLiteral("Diktat"),
                                  QStringLiteral("%1 war zu kurz gedrückt für ein Diktat. Halte die Tasten, solange "
                                                 "du sprichst.")
                                      .arg(HotkeyService::label(*event.type)),
                                  {});
        break;
    case HotkeyEvent::Kind::down:
        handleHotkeyDown(*event.type);
        break;
    case HotkeyEvent::Kind::up:
        handleHotkeyUp(*event.type);
        break;
    case HotkeyEvent::Kind::discard:
        // The chord was part of another shortcut: its recording goes unsent, and the user hears why
        // (the microphone had opened with a sound).
        if (Workflow *workflow = m_appState->dictation()->activeWorkflow();
            workflow && workflow->type() == *event.type && workflow->isRecording()) {
            m_appState->dictation()->resetCurrentWorkflow();
            if (m_notifications)
                m_notifications->post(QStringLiteral("dictation"), QStringLiteral("Diktat"),
                                      QStringLiteral("Die Aufnahme wurde verworfen: Zu %1 kam eine andere Taste, "
                                                     "das war ein anderes Tastenkürzel.")
                                          .arg(HotkeyService::label(*event.type)),
                                      {});
        }
        break;
    case HotkeyEvent::Kind::cancel:
        if (Workflow *workflow = m_appState->dictation()->activeWorkflow())
            workflow->stop();
        break;
    }
}

bool AppDelegate::hotkeyEndsDictation(WorkflowType type) const
{
    const Workflow *active = m_appState->dictation()->activeWorkflow();
    return m_appState->appSettings().hotkeyMode == HotkeyMode::toggle && active && active->type() == type &&
           !active->phase().isIdle();
}

void AppDelegate::handleHotkeyDown(WorkflowType type)
{
    // A combination that cannot start says why (the application state tells it).
    if (m_appState->appSettings().hotkeyMode == HotkeyMode::hold) {
        m_appState->dictation()->startWorkflow(type, WorkflowLaunchSource::hotkeyBackground);
        return;
    }
    if (hotkeyEndsDictation(type)) {
        // A microphone opened as the keys went down, before the dictation to end began elsewhere.
        m_appState->dictation()->dropEarlyMicrophone();
        m_appState->dictation()->activeWorkflow()->stop();
        return;
    }
    m_appState->prepareForPopoverPresentation();
    m_appState->dictation()->startWorkflow(type, WorkflowLaunchSource::manual);
    showPopover();
}

void AppDelegate::handleHotkeyUp(WorkflowType type)
{
    if (m_appState->appSettings().hotkeyMode != HotkeyMode::hold)
        return;
    Workflow *active = m_appState->dictation()->activeWorkflow();
    if (active && active->type() == type && active->phase().kind == WorkflowPhase::Kind::running)
        active->stop();
}

void AppDelegate::handleTerminalDictation()
{
    if (Workflow *active = m_appState->dictation()->activeWorkflow(); active && !active->phase().isIdle()) {
        active->stop();
        return;
    }
    if (!isDictationAvailable())
        return;
    m_appState->dictation()->startWorkflow(m_appState->appSettings().secureLocalModeEnabled ? WorkflowType::localTranscription
                                                                              : WorkflowType::transcription,
                              WorkflowLaunchSource::hotkeyBackground);
}

std::optional<WorkflowType> AppDelegate::dictateCommand(const QString &argument)
{
    if (argument == QLatin1String(dictateArgument))
        return WorkflowType::transcription;
    if (argument == QLatin1String(dictateRewriteArgument))
        return WorkflowType::textImprover;
    return std::nullopt;
}

void AppDelegate::handleDictateCommand(WorkflowType type)
{
    // A key binding runs the command once per press: the first starts, the next ends.
    if (Workflow *active = m_appState->dictation()->activeWorkflow(); active && active->isRecording()) {
        active->stop();
        return;
    }
    // In local mode the plain dictation runs on the device; an unavailable one says why.
    if (type == WorkflowType::transcription && m_appState->appSettings().secureLocalModeEnabled)
        type = WorkflowType::localTranscription;
    m_appState->dictation()->startWorkflow(type, WorkflowLaunchSource::hotkeyBackground);
}

// ---- menus ----

QAction *AppDelegate::addAction(QMenu *menu, const QString &title, void (AppDelegate::*action)(),
                                const QKeySequence &shortcut)
{
    QAction *item = menu->addAction(title, this, action);
    item->setShortcut(shortcut);
    return item;
}

void AppDelegate::handleClaudeAlert(const QUuid &sessionID, const QString &title, const QString &body,
                                     const QString &kind)
{
    if (sessionID.isNull() || title.isEmpty() || body.isEmpty() || sessions()->isFrontmost(sessionID))
        return;
    const std::shared_ptr<TerminalTab> tab = m_shell->tab(sessionID);
    // An approval alert is the one the relay's answer may type into, once.
    const QString promptID = kind == QLatin1String("approval") ? m_shell->announceToRelay(sessionID) : QString();
    PushRelayClient::notify(title, body, tab ? tab->host().displayName() : QString(), kind,
                            JsonCoding::uuidText(sessionID), promptID);
}

namespace {

// A settings page in a window of its own, raised when it is already open.
void showSettingsWindow(QPointer<QWidget> &window, const std::function<QWidget *()> &make, const QString &title)
{
    if (!window) {
        window = make();
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(title);
        window->resize(420, window->sizeHint().height());
    }
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

void AppDelegate::openAccountAction()
{
    showSettingsWindow(
        m_accountWindow,
        [this] { return new AccountSettingsView(m_shell->accountSync(), m_shell->cloudSync(), m_shell->vesk()); },
        QStringLiteral("Konto"));
}

void AppDelegate::openPushRelayAction()
{
    showSettingsWindow(
        m_pushRelayWindow,
        [] {
            auto *window = new QWidget;
            auto *layout = new QVBoxLayout(window);
            layout->setContentsMargins(16, 16, 16, 16);
            layout->setSpacing(10);
            auto *heading = new QLabel(QStringLiteral("iPhone-Push"));
            QFont font = heading->font();
            font.setWeight(QFont::DemiBold);
            heading->setFont(font);
            layout->addWidget(heading);
            layout->addWidget(new PushRelaySettingsSection);
            layout->addStretch();
            return window;
        },
        QStringLiteral("iPhone-Push"));
}

void AppDelegate::setupMainMenu()
{
    auto *app = new QMenu(QStringLiteral("quorvane"));
    app->addAction(QStringLiteral("Über quorvane"), this, [] {
        QMessageBox::about(nullptr, QStringLiteral("Über quorvane"),
                           QStringLiteral("Quorvane %1").arg(QApplication::applicationVersion()));
    });
    app->addSeparator();
    addAction(app, QStringLiteral("Nach Updates suchen…"), &AppDelegate::checkForUpdatesAction);
    app->addSeparator();
    addAction(app, QStringLiteral("Einstellungen / Sprache…"), &AppDelegate::showVoiceAction, appChord(Qt::Key_Comma));
    addAction(app, QStringLiteral("Konto…"), &AppDelegate::openAccountAction);
    addAction(app, QStringLiteral("iPhone-Push…"), &AppDelegate::openPushRelayAction);
    app->addSeparator();
    app->addAction(QStringLiteral("quorvane ausblenden"), appChord(Qt::Key_H), this, [] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && !window->isMinimized() && isUserWindow(window))
                window->showMinimized();
        }
    });
    app->addSeparator();
    app->addAction(QStringLiteral("quorvane beenden"), appChord(Qt::Key_Q), this, &AppDelegate::quitAction);

    m_sessionsMenu = new QMenu(QStringLiteral("Sitzungen"));
    m_recentHosts = new RecentHosts(this);
    // Later, not at once: the change may come from one of the menu's own items, which a rebuild deletes.
    connect(m_recentHosts, &RecentHosts::changed, this, &AppDelegate::rebuildSessionsMenu, Qt::QueuedConnection);

    auto *edit = new QMenu(QStringLiteral("Bearbeiten"));
    edit->addAction(QStringLiteral("Ausschneiden"), appChord(Qt::Key_X), this, [] { sendToFocus("cut"); });
    edit->addAction(QStringLiteral("Kopieren"), appChord(Qt::Key_C), this, [] { sendToFocus("copy"); });
    edit->addAction(QStringLiteral("Einfügen"), appChord(Qt::Key_V), this, [] { sendToFocus("paste"); });
    edit->addAction(QStringLiteral("Alles auswählen"), appChord(Qt::Key_A), this, [] { sendToFocus("selectAll"); });

    auto *terminal = new QMenu(QStringLiteral("Terminal"));
    addAction(terminal, QStringLiteral("Sitzung schließen"), &AppDelegate::closeTabAction, appChord(Qt::Key_W));
    addAction(terminal, QStringLiteral("Suchen…"), &AppDelegate::findAction, appChord(Qt::Key_F));
    addAction(terminal, QStringLiteral("Split-Ansicht"), &AppDelegate::splitAction, appChord(Qt::Key_E));
    terminal->addSeparator();
    // "+" is a key of its own on a German keyboard and Umschalt+= on a US one, where Qt matches the
    // chord as Strg+Umschalt+=, never as Strg+Umschalt++ (it went to the terminal as "+").
    addAction(terminal, QStringLiteral("Schrift größer"), &AppDelegate::fontBiggerAction, appChord(Qt::Key_Plus))
        ->setShortcuts({appChord(Qt::Key_Plus), appChord(Qt::Key_Equal)});
    addAction(terminal, QStringLiteral("Schrift kleiner"), &AppDelegate::fontSmallerAction, appChord(Qt::Key_Minus));
    terminal->addSeparator();
    addAction(terminal, QStringLiteral("Diktat (Sprache → Terminal)"), &AppDelegate::showVoiceAction,
              appChord(Qt::Key_D));

    auto *windows = new QMenu(QStringLiteral("Fenster"));
    // One lasting item, so that its shortcut works before the menu was ever opened; the open windows
    // follow it, listed afresh each time the menu opens.
    auto *minimize = new QAction(QStringLiteral("Minimieren"), this);
    minimize->setShortcut(appChord(Qt::Key_M));
    connect(minimize, &QAction::triggered, this, [] {
        if (QWidget *window = QApplication::activeWindow())
            window->showMinimized();
    });
    windows->addAction(minimize);
    connect(windows, &QMenu::aboutToShow, windows, [windows, minimize] {
        // The window items belong to the menu and go with clear(); the lasting item is ours.
        windows->clear();
        windows->addAction(minimize);
        bool first = true;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (!window->isVisible() || window->windowTitle().isEmpty() || !isUserWindow(window))
                continue;
            if (std::exchange(first, false))
                windows->addSeparator();
            QPointer<QWidget> target(window);
            windows->addAction(window->windowTitle(), windows, [target] {
                if (!target)
                    return;
                target->showNormal();
                target->raise();
                target->activateWindow();
            });
        }
    });

    m_mainMenus = {app, m_sessionsMenu, edit, terminal, windows};
    // The menus act from every window of the application, not only from the one showing the bar.
    for (QMenu *menu : std::as_const(m_mainMenus)) {
        for (QAction *action : menu->actions())
            action->setShortcutContext(Qt::ApplicationShortcut);
    }

    m_trayMenu = std::make_unique<QMenu>();
    m_trayMenu->addAction(QStringLiteral("Hauptfenster öffnen"), this, [this] { sessions()->showMainWindow(); });
    m_trayMenu->addSeparator();
    m_trayMenu->addMenu(m_sessionsMenu);
    m_trayMenu->addMenu(terminal);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(QStringLiteral("quorvane beenden"), this, &AppDelegate::quitAction);

    rebuildSessionsMenu();
}

void AppDelegate::rebuildSessionsMenu()
{
    if (!m_sessionsMenu)
        return;
    m_sessionsMenu->clear();
    addAction(m_sessionsMenu, QStringLiteral("Befehls-Palette…"), &AppDelegate::openPaletteAction, appChord(Qt::Key_K));
    addAction(m_sessionsMenu, QStringLiteral("Befehls-Verlauf…"), &AppDelegate::openCommandHistoryAction,
              appChord(Qt::Key_R));
    addAction(m_sessionsMenu, QStringLiteral("Fleet-Übersicht…"), &AppDelegate::openFleetAction,
              QKeySequence(QStringLiteral("Ctrl+Shift+Alt+F")));
    addAction(m_sessionsMenu, QStringLiteral("Agenten-Protokolle…"), &AppDelegate::openTranscriptsAction);
    m_sessionsMenu->addSeparator();
    addAction(m_sessionsMenu, QStringLiteral("Lokales Terminal"), &AppDelegate::openLocalAction, appChord(Qt::Key_T));

    // A menu of thousands of items took seconds to build and left its last items out of reach.
    const QList<SSHHost> &hosts = m_shell->hostStore()->hosts();
    QList<const SSHHost *> shown;
    const bool all = hosts.size() <= allProfilesInMenu;
    if (all) {
        for (const SSHHost &host : hosts)
            shown.append(&host);
    } else {
        for (const QUuid &id : m_recentHosts->ids()) {
            const auto it = std::find_if(hosts.cbegin(), hosts.cend(), [&](const SSHHost &h) { return h.id == id; });
            if (it != hosts.cend())
                shown.append(&*it);
        }
        // One item per quick-start key: the first profile in the store's order that has it.
        QSet<QKeySequence> keys;
        for (const SSHHost *host : std::as_const(shown))
            keys.insert(profileChord(host->shortcut));
        for (const SSHHost &host : hosts) {
            const QKeySequence chord = profileChord(host.shortcut);
            if (!chord.isEmpty() && !keys.contains(chord) && !shown.contains(&host)) {
                keys.insert(chord);
                shown.append(&host);
            }
        }
    }
    if (!shown.isEmpty())
        m_sessionsMenu->addSeparator();
    for (const SSHHost *host : std::as_const(shown)) {
        QAction *item = m_sessionsMenu->addAction(host->displayName());
        item->setShortcut(profileChord(host->shortcut));
        item->setData(JsonCoding::uuidText(host->id));
        connect(item, &QAction::triggered, this, [this, item] { openProfileAction(item); });
    }
    if (!all)
        addAction(m_sessionsMenu, QStringLiteral("Weitere Profile…"), &AppDelegate::openPaletteAction);
    m_sessionsMenu->addSeparator();
    addAction(m_sessionsMenu, QStringLiteral("Profile verwalten…"), &AppDelegate::openProfilesAction);
    for (QAction *action : m_sessionsMenu->actions())
        action->setShortcutContext(Qt::ApplicationShortcut);
}

// ---- menu actions ----

void AppDelegate::checkForUpdatesAction()
{
    // The check reports its outcome in the main window's update area.
    sessions()->showMainWindow();
    m_appState->updater()->check(false);
}

void AppDelegate::showVoiceAction()
{
    if (!m_appState->isPopoverShown())
        togglePopover();
}

void AppDelegate::closeTabAction()
{
    QWidget *window = QApplication::activeWindow();
    if (!window)
        return;
    // In the main window the command closes the selected session, as its label says: closing the
    // window itself would end the program where there is no tray. Any other window closes.
    if (window == sessions()->mainWindow()) {
        if (const std::optional<QUuid> selected = sessions()->selectedSessionID())
            sessions()->close(*selected);
        return;
    }
    window->close();
}

void AppDelegate::findAction()
{
    sessions()->toggleSearch();
}

void AppDelegate::splitAction()
{
    if (const std::shared_ptr<TerminalTab> tab = sessions()->focusedTab())
        m_shell->toggleSplit(tab);
}

void AppDelegate::fontBiggerAction()
{
    m_shell->setTerminalFontSize(std::min(m_shell->terminalFontSize() + 1, 28.0));
}

void AppDelegate::fontSmallerAction()
{
    m_shell->setTerminalFontSize(std::max(m_shell->terminalFontSize() - 1, 9.0));
}

void AppDelegate::openPaletteAction()
{
    sessions()->toggleCommandPalette();
}
void AppDelegate::openCommandHistoryAction()
{
    sessions()->toggleCommandHistory();
}
void AppDelegate::openFleetAction()
{
    sessions()->openFleetWindow();
}
void AppDelegate::openTranscriptsAction()
{
    sessions()->openTranscriptsWindow();
}
void AppDelegate::openLocalAction()
{
    sessions()->openLocalSession();
}
void AppDelegate::openProfilesAction()
{
    sessions()->openProfilesWindow();
}

void AppDelegate::openProfileAction(QAction *sender)
{
    const QUuid id(sender ? sender->data().toString() : QString());
    if (id.isNull())
        return;
    for (const SSHHost &host : m_shell->hostStore()->hosts()) {
        if (host.id == id) {
            sessions()->openSSHSession(host);
            return;
        }
    }
}

// ---- links from outside ----

void AppDelegate::acceptLaterLaunches(SingleInstance *instance)
{
    connect(instance, &SingleInstance::argumentsReceived, this, &AppDelegate::laterLaunch);
}

void AppDelegate::laterLaunch(const QStringList &arguments)
{
    if (std::none_of(arguments.begin(), arguments.end(), isLink) &&
        std::none_of(arguments.begin(), arguments.end(), [](const QString &argument) {
            return dictateCommand(argument).has_value();
        })) {
        applicationShouldHandleReopen();
        return;
    }
    openArguments(arguments);
}

void AppDelegate::applicationShouldHandleReopen()
{
    sessions()->showMainWindow();
}

void AppDelegate::openArguments(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (isLink(argument))
            handleDeepLink(QUrl(argument));
        else if (const std::optional<WorkflowType> type = dictateCommand(argument))
            handleDictateCommand(*type);
    }
}

void AppDelegate::handleDeepLink(const QUrl &url)
{
    emit deepLinkReceived(url);
    const DeepLink link = DeepLink::resolve(url, m_shell->hostStore()->hosts(), SSHConfigImport::currentLoginName());
    switch (link.kind) {
    case DeepLink::Kind::savedProfile:
        sessions()->openSSHSession(link.host);
        return;
    case DeepLink::Kind::adHocHost: {
        // A link comes from any web page or chat: a server the user never saved is connected only
        // once the user has seen where it goes.
        sessions()->showMainWindow();
        if (confirmDeepLinkHost) {
            if (confirmDeepLinkHost(link.host))
                sessions()->openSSHSession(link.host);
            return;
        }
        // Not modal: the link may come from a later launch that waits for this one's answer.
        auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Verbindung aus einem Link"),
                                    DeepLink::confirmationText(link.host), QMessageBox::NoButton,
                                    sessions()->mainWindow());
        box->setObjectName(QStringLiteral("deepLinkConfirmation"));
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton *connectButton = box->addButton(QStringLiteral("Verbinden"), QMessageBox::AcceptRole);
        box->setDefaultButton(box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole));
        QPointer<AppDelegate> weak(this);
        const SSHHost host = link.host;
        connect(box, &QMessageBox::buttonClicked, this, [weak, connectButton, host](QAbstractButton *clicked) {
            if (weak && clicked == connectButton)
                weak->sessions()->openSSHSession(host);
        });
        box->open();
        return;
    }
    case DeepLink::Kind::refused: {
        sessions()->showMainWindow();
        auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Link nicht geöffnet"),
                                    link.refusal, QMessageBox::Ok, sessions()->mainWindow());
        box->setObjectName(QStringLiteral("deepLinkRefused"));
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    case DeepLink::Kind::nothing:
        sessions()->showMainWindow();
        return;
    }
}
