/*
 * Builds the settings page for pasting permission, the OpenAI key, installation, autostart and
 * cleanup, and keeps it in step with the services behind it. The constructor lays out the sections
 * and connects their buttons; changing texts, colours and visibility are filled in by the refresh
 * methods from member state and the services. Handlers therefore change a member first and then
 * call refresh() or the matching partial refresh. Saving the key and cleaning up are coroutines
 * that wait for their result and check that the view still exists before touching it again.
 * Showing the page reads the location and login state anew and clears the key field.
 */
#include "Features/Settings/AccessSettingsView.h"

#include "Views/ToggleSwitch.h"

#include "App/AccessSettings.h"
#include "App/AppState.h"
#include "Features/Settings/SettingsSectionHeader.h"
#include "Platform/AccessibilityPermission.h"
#include "Platform/DesktopSession.h"
#include "Platform/FileManagerReveal.h"
#include "Platform/SymbolIcons.h"
#include "Services/LaunchAtLoginService.h"
#include "Views/BridgeColors.h"
#include "Views/CrossFade.h"
#include "Views/FlowLayout.h"
#include "Views/RoundedPanel.h"
#include "Views/ViewStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

// The per-user prefix, as the texts name it: where the program belongs, as /Applications does elsewhere.
const QString kPrefix = QString::fromLatin1(AccessSettings::userPrefix);

// A low-emphasis button: its label without a frame, in the colour given or the text colour.
QPushButton *subtleButton(const QString &text, const QColor &colour = {})
{
    // The button has no parent yet; the layout it is added to hands it to the widget that layout
    // belongs to, which then owns it.
    auto *button = new QPushButton(text);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // A default QColor is invalid, so a call without a colour leaves the palette alone and the
    // label keeps the normal button text colour.
    if (colour.isValid()) {
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, colour);
        button->setPalette(palette);
    }
    return button;
}

// Makes a label for a line that is only sometimes there. The explicit hide() holds when the page
// is shown later, so the line takes no room until showText() or setVisible() brings it up.
QLabel *lineLabel(int pixelSize, const QColor &colour = {})
{
    auto *label = ViewStyle::caption(QString(), pixelSize, colour);
    label->hide();
    return label;
}

// Gives a label a fixed colour, or with an invalid one puts it back to the muted placeholder role.
// A WindowText colour set by an earlier call stays in the palette then, but is not drawn because
// the role no longer points at it.
void setColour(QLabel *label, const QColor &colour)
{
    if (colour.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
        label->setForegroundRole(QPalette::WindowText);
    } else {
        label->setForegroundRole(QPalette::PlaceholderText);
    }
}

// Presence decides visibility, not length: no value empties and hides the label, while a present
// but empty string would leave an empty line showing.
void showText(QLabel *label, const std::optional<QString> &text)
{
    label->setText(text.value_or(QString()));
    label->setVisible(text.has_value());
}

// Asks for the accent at each call, so a refresh uses the one in force at that moment.
QColor linkBlue() { return SymbolIcons::accent(); }

// Adds the section's layout to the page before anything is put into it, so widgets added
// afterwards get the page's widget as parent at once. The spacing is the gap inside a section; the
// gap between sections is the page's own.
QVBoxLayout *section(QVBoxLayout *page, int spacing = 8)
{
    auto *layout = new QVBoxLayout;
    layout->setSpacing(spacing);
    layout->setContentsMargins(0, 0, 0, 0);
    page->addLayout(layout);
    return layout;
}

// A row of buttons that goes on in a second line where the page is narrower than the buttons, as
// in the desktop's larger fonts.
FlowLayout *buttonRow(QVBoxLayout *into)
{
    auto *row = new QWidget;
    auto *flow = new FlowLayout(8, row);
    flow->setContentsMargins(0, 0, 0, 0);
    into->addWidget(row);
    return flow;
}

} // namespace

// `appState` may be null: each use in this class checks for it, and the page then shows its texts
// with the key entry open and no live services. The widgets are made section by section, and the
// final refresh() gives them their first state.
AccessSettingsView::AccessSettingsView(AppState *appState, QWidget *parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_installation(QCoreApplication::applicationFilePath(), QDir::homePath())
{
    // The kind of location is kept apart from m_installation because the heading and the updates
    // hint are worded from this stored value, not from a fresh lookup.
    m_currentLocation = m_installation.location().kind;

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(16, 16, 16, 16);
    page->setSpacing(20);

    // 1. Berechtigungen
    {
        QVBoxLayout *box = section(page);
        box->addWidget(new SettingsSectionHeader(QStringLiteral("Berechtigungen")));
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        m_accessIcon = new QLabel;
        m_accessIcon->setFixedSize(18, 18);
        row->addWidget(m_accessIcon, 0, Qt::AlignTop);
        auto *lines = new QVBoxLayout;
        lines->setSpacing(3);
        m_accessTitle = ViewStyle::caption(QString(), 13);
        QFont bold = m_accessTitle->font();
        bold.setWeight(QFont::DemiBold);
        m_accessTitle->setFont(bold);
        m_accessTitle->setForegroundRole(QPalette::WindowText);
        lines->addWidget(m_accessTitle);
        // The session type is asked once, while the page is built, so this text stays the same for
        // the life of the view.
        lines->addWidget(ViewStyle::caption(
            DesktopSession::isWayland()
                ? QStringLiteral("Unter Wayland tippt Quorvane über die Fernsteuerung des Desktops (GNOME, KDE), die "
                                 "bei jedem Start von Quorvane einmal nachfragt, wo ihr Portal die Zustimmung nicht "
                                 "behalten kann (so unter Debian 12), oder über die virtuelle Tastatur des Compositors "
                                 "(sway und andere wlroots-Desktops). Zeilenumbrüche werden dabei zu Leerzeichen. Wo "
                                 "beides fehlt, bleibt der Text im Verlauf.")
                : QStringLiteral("Direktes Einfügen braucht die XTest-Erweiterung des X-Servers. Wo sie fehlt, "
                                 "bleibt der Text in der Zwischenablage."),
            11));
        // Stays hidden until the check button has been pressed once; refreshAccess() fills it from
        // then on.
        m_accessExplanation = lineLabel(11);
        lines->addWidget(m_accessExplanation);
        row->addLayout(lines, 1);
        box->addLayout(row);
        FlowLayout *buttons = buttonRow(box);
        m_openAccess = subtleButton(QStringLiteral("Einfügen prüfen"));
        m_recheckAccess = subtleButton(QStringLiteral("Erneut prüfen"));
        buttons->addWidget(m_openAccess);
        buttons->addWidget(m_recheckAccess);
        // There is no settings pane to open on Linux: the button checks the session again and says
        // what it found.
        connect(m_openAccess, &QPushButton::clicked, this, [this] {
            // Without an app state nothing is asked, yet the explanation is still shown, with the
            // permission counted as not granted.
            if (m_appState)
                m_appState->dictation()->requestAccessibilityPermission();
            // Has to be set before refreshAccess(), which returns ahead of the explanation while
            // this is false.
            m_accessChecked = true;
            refreshAccess();
        });
        // Does not refresh the page itself: a changed result comes back through the controller's
        // signal connected below.
        connect(m_recheckAccess, &QPushButton::clicked, this, [this] {
            if (m_appState)
                m_appState->dictation()->refreshAccessibilityPermission();
        });
        if (m_appState)
            connect(m_appState->dictation(), &DictationController::accessibilityPermissionGrantedChanged, this, &AccessSettingsView::refreshAccess);
    }

    // 2. OpenAI API Key
    {
        QVBoxLayout *box = section(page);
        auto *header = new QHBoxLayout;
        header->addWidget(new SettingsSectionHeader(QStringLiteral("OpenAI API Key")));
        header->addStretch(1);
        m_changeKey = new QPushButton(QStringLiteral("Ändern"));
        m_changeKey->setFlat(true);
        m_changeKey->setCursor(Qt::PointingHandCursor);
        QFont small = m_changeKey->font();
        small.setPixelSize(11);
        small.setWeight(QFont::Medium);
        m_changeKey->setFont(small);
        QPalette blue = m_changeKey->palette();
        blue.setColor(QPalette::ButtonText, linkBlue());
        m_changeKey->setPalette(blue);
        header->addWidget(m_changeKey);
        box->addLayout(header);
        connect(m_changeKey, &QPushButton::clicked, this, [this] {
            // Opens the entry although a key is stored. The stored key stays in place until a new
            // one has been saved.
            m_editingAPIKey = true;
            refreshKey();
        });

        auto *display = new RoundedPanel(6, [](const QPalette &palette) { return palette.color(QPalette::Base); });
        // The masked display and the entry share one row with equal stretch, and refreshKey()
        // shows exactly one of them, so "Speichern" keeps its place at the right in both states.
        m_keyDisplay = display;
        auto *displayRow = new QHBoxLayout(display);
        displayRow->setContentsMargins(8, 8, 8, 8);
        displayRow->setSpacing(6);
        auto *lock = new QLabel;
        QColor lockGreen = BridgeColors::green();
        lockGreen.setAlphaF(0.8f);
        // The colour function ignores the palette it is handed, so the lock is the same
        // translucent green in light and dark.
        SymbolIcons::follow(lock, QStringLiteral("lock.fill"), 12, [lockGreen](const QPalette &) { return lockGreen; });
        displayRow->addWidget(lock);
        m_maskedKey = ViewStyle::caption(QString(), 12);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(12);
        m_maskedKey->setFont(mono);
        // Word wrap is turned off so that the masked key stays on a single line.
        m_maskedKey->setWordWrap(false);
        displayRow->addWidget(m_maskedKey, 1);
        // The key, stored or being typed, with "Speichern" beside it.
        auto *keyRow = new QHBoxLayout;
        keyRow->setSpacing(8);
        keyRow->addWidget(display, 1);

        m_keyEntry = new QWidget;
        auto *entryRow = new QHBoxLayout(m_keyEntry);
        entryRow->setContentsMargins(0, 0, 0, 0);
        entryRow->setSpacing(8);
        m_keyField = new QLineEdit;
        // Password mode shows typed and pasted characters as dots; text() still returns the real
        // key for saveKey().
        m_keyField->setEchoMode(QLineEdit::Password);
        m_keyField->setPlaceholderText(QStringLiteral("sk-..."));
        m_keyField->setAccessibleName(QStringLiteral("OpenAI API Key"));
        entryRow->addWidget(m_keyField, 1);
        m_paste = subtleButton(QStringLiteral("Einfügen"));
        entryRow->addWidget(m_paste);
        keyRow->addWidget(m_keyEntry, 1);
        m_save = subtleButton(QStringLiteral("Speichern"), linkBlue());
        QFont saveFont = m_save->font();
        saveFont.setPixelSize(12);
        saveFont.setWeight(QFont::Medium);
        m_save->setFont(saveFont);
        keyRow->addWidget(m_save, 0, Qt::AlignVCenter);
        box->addLayout(keyRow);
        connect(m_save, &QPushButton::clicked, this, &AccessSettingsView::save);
        connect(m_paste, &QPushButton::clicked, this, &AccessSettingsView::pasteAPIKeyFromClipboard);
        // The keyring answers after the page is made; a key saved elsewhere shows here too.
        if (m_appState)
            connect(m_appState->apiKey(), &StoredAPIKey::changed, this, &AccessSettingsView::refresh);

        box->addWidget(ViewStyle::caption(
            QStringLiteral("Dein Key bleibt lokal in dieser App. Audio und Text werden direkt an die OpenAI API gesendet."),
            11));
    }

    // 3. Installation
    {
        QVBoxLayout *box = section(page);
        box->addWidget(new SettingsSectionHeader(QStringLiteral("Installation")));
        m_installTitle = ViewStyle::caption(QString(), 13);
        QFont bold = m_installTitle->font();
        bold.setWeight(QFont::DemiBold);
        m_installTitle->setFont(bold);
        m_installTitle->setForegroundRole(QPalette::WindowText);
        box->addWidget(m_installTitle);
        m_installDetail = ViewStyle::caption(QString(), 11);
        box->addWidget(m_installDetail);
        m_installPath = ViewStyle::caption(QString(), 11);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(11);
        m_installPath->setFont(mono);
        // Lets the user mark and copy the path with the mouse or the keyboard.
        m_installPath->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        box->addWidget(m_installPath);
        m_otherCopiesWarning = lineLabel(11, BridgeColors::orange());
        // This text never changes, so refreshInstallation() only switches its visibility instead
        // of going through showText().
        m_otherCopiesWarning->setText(
            QStringLiteral("Weitere Quorvane-Kopien auf diesem Rechner können doppelte Autostart-Einträge auslösen."));
        box->addWidget(m_otherCopiesWarning);
        // The move's label is long: it gets a row of its own above the two reveal buttons.
        m_move = subtleButton(QStringLiteral("Nach %1 bewegen").arg(kPrefix));
        FlowLayout *moveRow = buttonRow(box);
        moveRow->addWidget(m_move);
        FlowLayout *buttons = buttonRow(box);
        m_reveal = subtleButton(QStringLiteral("Im Dateimanager zeigen"));
        m_revealCopies = subtleButton(QStringLiteral("Weitere Kopien zeigen"));
        buttons->addWidget(m_reveal);
        buttons->addWidget(m_revealCopies);
        m_installError = lineLabel(11, BridgeColors::red());
        box->addWidget(m_installError);
        connect(m_move, &QPushButton::clicked, this, [this] {
            // The result is an optional error text. Storing it as it comes also clears the error
            // of an earlier attempt, because an empty optional hides the line.
            m_installActionErrorText = AccessSettings::moveToUserPrefix();
            refreshInstallation();
        });
        // The location is looked up at the click, not when the page is built, so the file manager
        // is given the executable as found at that moment.
        connect(m_reveal, &QPushButton::clicked, this, [this] { FileManagerReveal::reveal({m_installation.location().executable}); });
        connect(m_revealCopies, &QPushButton::clicked, this, [this] { FileManagerReveal::reveal(m_installation.otherCopies()); });
    }

    // 4. Updates
    {
        QVBoxLayout *box = section(page);
        box->addWidget(new SettingsSectionHeader(QStringLiteral("Updates")));
        box->addWidget(ViewStyle::caption(
            QStringLiteral("Ob es eine neue Version gibt, zeigt „Nach Updates suchen“ auf der Seite „Update“."),
            11));
        m_updatesHint = ViewStyle::caption(QString(), 11);
        box->addWidget(m_updatesHint);
    }

    // 5. Beim Anmelden
    {
        QVBoxLayout *box = section(page);
        box->addWidget(new SettingsSectionHeader(QStringLiteral("Beim Anmelden")));
        m_launchSwitch = switchWithText(QStringLiteral("Quorvane automatisch starten"));
        box->addWidget(m_launchSwitch);
        m_launchLine = ViewStyle::caption(QString(), 11);
        box->addWidget(m_launchLine);
        // Without a login service the switch stays on the page but nothing is connected to switch
        // autostart on or off.
        if (LaunchAtLoginService *login = launchAtLogin()) {
            // `clicked` comes from the user and not from setChecked(), so refreshLaunchAtLogin()
            // can set the switch without calling the service again. This connection must stay
            // ahead of the refresh one below: slots run in the order they were connected, so the
            // service has handled the click before its state is read back.
            connect(m_launchSwitch, &QCheckBox::clicked, login, &LaunchAtLoginService::setEnabled);
            // The three signals share one signature, which is what lets a single loop connect them
            // all to the same refresh.
            for (auto signal : {&LaunchAtLoginService::isEnabledChanged, &LaunchAtLoginService::helperTextChanged,
                                &LaunchAtLoginService::errorTextChanged})
                connect(login, signal, this, &AccessSettingsView::refreshLaunchAtLogin);
        }
        // A click that the service turns down still leaves the switch showing the service's state.
        connect(m_launchSwitch, &QCheckBox::clicked, this, &AccessSettingsView::refreshLaunchAtLogin);
    }

    // 6. The errors of pasting and saving the key.
    m_saveError = lineLabel(11, BridgeColors::red());
    page->addWidget(m_saveError);

    // 7. Hinweis
    {
        QVBoxLayout *box = section(page, 6);
        box->addWidget(new SettingsSectionHeader(QStringLiteral("Hinweis")));
        auto *note = new RoundedPanel(
            6, [](const QPalette &palette) { return ViewStyle::faint(palette, 0.03); },
            [](const QPalette &palette) { return ViewStyle::faint(palette, 0.05); });
        auto *noteLayout = new QVBoxLayout(note);
        noteLayout->setContentsMargins(10, 10, 10, 10);
        const QString hint = DesktopSession::isWayland()
            ? QStringLiteral("Für direktes Einfügen: Quorvane einmal nach %1 legen, beim ersten Diktat nach jedem "
                             "Start die Frage des Desktops nach der Fernsteuerung bestätigen (GNOME und KDE fragen "
                             "unter Debian 12 bei jedem Start) und das Mikrofon erlauben.")
            : QStringLiteral("Für direktes Einfügen: Quorvane einmal nach %1 legen, in einer X11-Sitzung starten und "
                             "das Mikrofon erlauben.");
        // Both wordings hold a single %1, so one arg() call fills in whichever was chosen.
        noteLayout->addWidget(ViewStyle::caption(hint.arg(kPrefix), 11));
        box->addWidget(note);
    }

    // 8. Sauber Entfernen
    {
        QVBoxLayout *box = section(page);
        box->addWidget(new SettingsSectionHeader(QStringLiteral("Sauber Entfernen")));
        box->addWidget(ViewStyle::caption(QStringLiteral("Vor dem Löschen Quorvane erst auf diesem Rechner bereinigen. So "
                                                         "verschwinden Anmeldestart und lokale Daten sauber aus dem Weg."),
                                          11));
        m_prepareCleanup = subtleButton(QStringLiteral("Entfernung vorbereiten"));
        FlowLayout *prepareRow = buttonRow(box);
        prepareRow->addWidget(m_prepareCleanup);
        // The options sit in a widget of their own so that refreshCleanup() can show or hide them
        // together with one call.
        m_cleanupOptions = new QWidget;
        auto *options = new QVBoxLayout(m_cleanupOptions);
        options->setContentsMargins(0, 0, 0, 0);
        options->setSpacing(8);
        // A check box does not wrap its text, and this one is wider than the popover: the text is a
        // wrapping label beside a bare box that carries it as its name.
        const QString deleteText = QStringLiteral("Zugangsdaten und Einstellungen dieses Rechners löschen");
        m_deleteLocalData = new QCheckBox;
        m_deleteLocalData->setAccessibleName(deleteText);
        // Deleting is the preset. Nothing in this class sets the box again, so a choice the user
        // makes lasts as long as the view, also after cancelling.
        m_deleteLocalData->setChecked(true);
        auto *deleteRow = new QHBoxLayout;
        deleteRow->setSpacing(6);
        deleteRow->addWidget(m_deleteLocalData, 0, Qt::AlignTop);
        QLabel *deleteLabel = ViewStyle::caption(deleteText, 13);
        deleteLabel->setForegroundRole(QPalette::WindowText);
        deleteRow->addWidget(deleteLabel, 1);
        options->addLayout(deleteRow);
        options->addWidget(ViewStyle::caption(
            QStringLiteral("Danach Quorvane beenden und das Programm aus %1 löschen. Bereits verwaiste alte "
                           "Autostart-Einträge können in ~/.config/autostart einmalig manuell entfernt werden.")
                .arg(kPrefix),
            11));
        auto *optionButtons = new QHBoxLayout;
        optionButtons->setSpacing(8);
        m_cancelCleanup = subtleButton(QStringLiteral("Abbrechen"));
        m_runCleanup = subtleButton(QStringLiteral("Jetzt bereinigen"), BridgeColors::red());
        optionButtons->addWidget(m_cancelCleanup);
        optionButtons->addWidget(m_runCleanup);
        optionButtons->addStretch(1);
        options->addLayout(optionButtons);
        box->addWidget(m_cleanupOptions);
        // Both result lines lie outside m_cleanupOptions: a successful run closes the options, and
        // its message must remain visible after that.
        m_cleanupStatus = lineLabel(11, BridgeColors::green());
        m_cleanupError = lineLabel(11, BridgeColors::red());
        box->addWidget(m_cleanupStatus);
        box->addWidget(m_cleanupError);
        connect(m_prepareCleanup, &QPushButton::clicked, this, [this] {
            m_showCleanupOptions = true;
            refreshCleanup();
        });
        connect(m_cancelCleanup, &QPushButton::clicked, this, [this] {
            m_showCleanupOptions = false;
            refreshCleanup();
        });
        connect(m_runCleanup, &QPushButton::clicked, this, &AccessSettingsView::runCleanup);
    }

    // Takes up the spare height, so the sections stay together at the top of a tall page.
    page->addStretch(1);

    // Must come last, since it touches widgets of nearly all sections and they have to exist by
    // then.
    refresh();
}

AccessSettingsView::~AccessSettingsView() = default;

// Points the page at another executable and home directory. The stored location belongs to the old
// installation and has to be read again with it, or the heading would describe one copy and the
// path another.
void AccessSettingsView::setInstallation(const QString &executable, const QString &home)
{
    m_installation = AccessSettings(executable, home);
    m_currentLocation = m_installation.location().kind;
    refreshInstallation();
}

// Null when there is no app state; callers check the result before using it.
LaunchAtLoginService *AccessSettingsView::launchAtLogin() const
{
    return m_appState ? m_appState->launchAtLogin() : nullptr;
}

// The entry is open when the user asked for it, and also whenever there is no stored key to
// display. Clearing m_editingAPIKey alone therefore does not close it: with the flag false and
// nothing stored this still returns true.
bool AccessSettingsView::isEditingAPIKey() const
{
    return m_editingAPIKey || !m_appState || !m_appState->apiKey()->isStored();
}

// Brings the page up to date each time it appears: login state, location and key are read before
// refresh() draws them. Leftovers of the last visit, the installation error and a half-typed key,
// are dropped first.
void AccessSettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (LaunchAtLoginService *login = launchAtLogin())
        login->refresh();
    m_currentLocation = m_installation.location().kind;
    m_installActionErrorText.reset();
    m_keyField->clear();
    StoredAPIKey *key = m_appState ? m_appState->apiKey() : nullptr;
    // A keyring that could not be read at start is asked again.
    if (key && key->known() == StoredAPIKey::Known::unknown)
        key->load();
    // Read after load() was started. If the keyring answers only later, this still holds the
    // earlier state, and the key's changed signal refreshes the page when the answer is there.
    const bool stored = key && key->isStored();
    if (key && key->isAbsent())
        m_editingAPIKey = true;
    refresh();
    // Comes after refresh(), which has made the entry visible by now. With a stored key the focus
    // is left where it is.
    if (!stored)
        m_keyField->setFocus(Qt::OtherFocusReason);
}

// Takes a key from the clipboard into the field without saving it; "Speichern" remains a separate
// step. On either error the field and the clipboard are left as they were.
void AccessSettingsView::pasteAPIKeyFromClipboard()
{
    QClipboard *clipboard = QApplication::clipboard();
    const QMimeData *data = clipboard->mimeData();
    if (!data || !data->hasText()) {
        m_saveErrorText = QStringLiteral("Zwischenablage enthält keinen Text.");
        refresh();
        return;
    }
    // Only the first line counts, and trimming removes the rest of a Windows line end:
    // "abc\r\nnote" gives "abc\r" and then "abc". The result is a string of its own, so it
    // outlives the clipboard data cleared below.
    const QString candidate = data->text().section(QLatin1Char('\n'), 0, 0).trimmed();
    // Static, so the expression is built on the first paste and reused by later ones.
    static const QRegularExpression pattern(QString::fromLatin1(openAIAPIKeyPattern));
    if (!pattern.match(candidate).hasMatch()) {
        m_saveErrorText = QStringLiteral("Zwischenablage enthält keinen plausiblen OpenAI API Key.");
        refresh();
        return;
    }
    m_keyField->setText(candidate);
    // The key does not stay behind for clipboard histories and other programs.
    clipboard->clear();
    m_saveErrorText.reset();
    refresh();
}

// A plain slot for the button. The task it gets back can be dropped because a QCoro task starts at
// once and carries on after its wait without anyone holding it.
void AccessSettingsView::save()
{
    saveKey();
}

// Saves the typed key when the entry is open and then confirms it on the button. With the entry
// closed a key is already stored, so nothing is written and the confirmation is shown straight
// away.
QCoro::Task<> AccessSettingsView::saveKey()
{
    // The view can be deleted while the keyring is at work. The guarded pointer turns null then,
    // and it is checked before any member is used after the wait.
    QPointer self(this);
    m_saveErrorText.reset();
    m_cleanupStatusText.reset();
    m_cleanupErrorText.reset();
    StoredAPIKey *stored = m_appState ? m_appState->apiKey() : nullptr;
    // Spaces around the key are cut off, so a field holding only blanks counts as empty and gets
    // the same error.
    const QString key = m_keyField->text().trimmed();
    if (isEditingAPIKey()) {
        if (key.isEmpty()) {
            m_saveErrorText = QStringLiteral("Bitte trage deinen OpenAI API Key ein.");
            refresh();
            co_return;
        }
        if (!stored)
            co_return;
        // Blocks a second save while this one waits. It is enabled again before the outcome is
        // looked at, so a refused save can be retried.
        m_save->setEnabled(false);
        const AccessSettings::KeySave outcome = co_await AccessSettings::saveAPIKey(stored, key);
        if (!self)
            co_return;
        m_save->setEnabled(true);
        // After a refusal the field keeps its text and the entry stays open, so the user need not
        // type the key again.
        if (outcome == AccessSettings::KeySave::refused) {
            m_saveErrorText = QStringLiteral("OpenAI API Key konnte nicht gespeichert werden.");
            refresh();
            co_return;
        }
        m_keyField->clear();
        m_editingAPIKey = false;
    }
    if (stored && stored->isStored()) {
        setSaved(true);
        // The clock may fire after the view is gone, so the callback carries the guarded pointer
        // and checks it instead of relying on `this`.
        m_clock->schedule(savedConfirmationSeconds, [self] {
            if (self)
                self->setSaved(false);
        });
    } else {
        // Reached when the save was not refused but the key still does not count as stored. The
        // entry then stays open with an empty field, because isEditingAPIKey() goes by the stored
        // key as well.
        m_saveErrorText = QStringLiteral(
            "OpenAI API Key wurde nicht persistent gespeichert. Bitte App neu starten und erneut versuchen.");
    }
    refresh();
}

// Runs the cleanup with the chosen extent and shows its result. On success the options close and
// the file manager opens at the places the outcome names; on an error the options stay open so the
// run can be repeated.
QCoro::Task<> AccessSettingsView::runCleanup()
{
    if (m_cleaningUp)
        co_return;
    QPointer self(this);
    // Read before the wait, so changing the box meanwhile cannot make the steps below differ from
    // what cleanUp() was told to do.
    const bool deleting = m_deleteLocalData->isChecked();
    // The removal of the key waits for the keyring: one run at a time.
    m_cleaningUp = true;
    m_runCleanup->setEnabled(false);
    const AccessSettings::Cleanup outcome =
        co_await m_installation.cleanUp(deleting, m_appState ? m_appState->apiKey() : nullptr);
    if (!self)
        co_return;
    m_cleaningUp = false;
    m_runCleanup->setEnabled(true);
    // The cleanup can change both the login entry and the installation, so both are read again
    // before refresh() shows them.
    if (LaunchAtLoginService *login = launchAtLogin())
        login->refresh();
    m_currentLocation = m_installation.location().kind;
    m_installActionErrorText.reset();
    if (deleting) {
        // Once the stored data is to go, a key still sitting in the field must go too, and the
        // page turns to entering a new one.
        m_keyField->clear();
        m_editingAPIKey = true;
    }
    m_cleanupErrorText = outcome.error;
    // Emptied before the error is tested, so a failed run does not show the success message of an
    // earlier one beside its error.
    m_cleanupStatusText.reset();
    if (!outcome.error) {
        m_cleanupStatusText = outcome.status;
        m_showCleanupOptions = false;
    }
    refresh();
    if (!outcome.error)
        FileManagerReveal::reveal(outcome.toReveal);
}

// Switches the button between "Speichern" and its confirmation. An unchanged state returns early,
// so no fade starts without a change to show.
void AccessSettingsView::setSaved(bool saved)
{
    if (m_saved == saved)
        return;
    m_saved = saved;
    // Begun while the button still has its old look; the refresh() after it sets the new one.
    CrossFade::begin(m_save, savedFadeMilliseconds);
    refresh();
}

// Redraws the whole page from members and services. It does not start any action, so handlers may
// call it as often as they like.
void AccessSettingsView::refresh()
{
    refreshAccess();
    refreshKey();
    refreshInstallation();
    refreshLaunchAtLogin();
    refreshCleanup();
    showText(m_saveError, m_saveErrorText);
    if (m_saved) {
        m_save->setText(QStringLiteral("Gespeichert"));
        m_save->setIcon(QIcon(SymbolIcons::pixmap(QStringLiteral("checkmark"), BridgeColors::green(), 12,
                                                  devicePixelRatioF())));
        QPalette palette = m_save->palette();
        palette.setColor(QPalette::ButtonText, BridgeColors::green());
        m_save->setPalette(palette);
    } else {
        // Text, icon and colour are all set back, since the confirmation changed each of the
        // three.
        m_save->setText(QStringLiteral("Speichern"));
        m_save->setIcon(QIcon());
        QPalette palette = m_save->palette();
        palette.setColor(QPalette::ButtonText, linkBlue());
        m_save->setPalette(palette);
    }
}

void AccessSettingsView::refreshAccess()
{
    const bool granted = m_appState && m_appState->dictation()->accessibilityPermissionGranted();
    m_accessIcon->setPixmap(SymbolIcons::pixmap(
        granted ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.triangle.fill"),
        granted ? BridgeColors::green() : BridgeColors::orange(), 18, devicePixelRatioF()));
    m_accessTitle->setText(granted ? QStringLiteral("Direktes Einfügen ist freigegeben.")
                                   : QStringLiteral("Direktes Einfügen ist noch nicht freigegeben."));
    // Before the first check only the icon and title are kept current. Nothing in this class
    // resets the flag, so afterwards each refresh renews the explanation too.
    if (!m_accessChecked)
        return;
    QString explanation =
        granted ? AccessibilityPermission::grantedText() : AccessibilityPermission::explanation();
    if (explanation.isEmpty())
        explanation = QStringLiteral("Geprüft: Diese Sitzung lässt keine Tastendrücke an andere Programme zu.");
    showText(m_accessExplanation, explanation);
}

// Display and entry get opposite visibility from one answer, so they can never both show or both
// be missing.
void AccessSettingsView::refreshKey()
{
    const bool editing = isEditingAPIKey();
    m_changeKey->setVisible(!editing);
    m_keyDisplay->setVisible(!editing);
    m_keyEntry->setVisible(editing);
    m_maskedKey->setText(m_appState ? m_appState->apiKey()->displayValue() : QString());
}

// Words the section from two readings: title, detail and updates hint follow m_currentLocation,
// while the path and the move button follow location() asked now. The stored kind changes only in
// the constructor, setInstallation(), showEvent() and runCleanup(), so the heading keeps its
// wording after a click on the move button until one of those reads it again.
void AccessSettingsView::refreshInstallation()
{
    const InstallLocation::Location live = m_installation.location();
    const QStringList copies = m_installation.otherCopies();
    const bool others = !copies.isEmpty();
    QString title;
    QString detail;
    // There is no default branch: a kind added later needs its own case here, or title and detail
    // stay empty.
    switch (m_currentLocation) {
    case InstallLocation::Kind::elsewhere:
        title = QStringLiteral("Quorvane liegt noch nicht in %1.").arg(kPrefix);
        detail = QStringLiteral("Verschiebe Quorvane einmal nach %1, damit Anmeldestart und Hotkeys sauber bleiben.")
                     .arg(kPrefix);
        break;
    case InstallLocation::Kind::system:
    case InstallLocation::Kind::userPrefix:
    case InstallLocation::Kind::prefix:
        title = QStringLiteral("Quorvane liegt am richtigen Ort.");
        detail = others ? QStringLiteral("Diese Kopie ist korrekt. Zusätzliche Kopien solltest du später entfernen.")
                        : QStringLiteral("Für stabile Autostart-Einträge und Updates nur diese Kopie weiterverwenden.");
        break;
    case InstallLocation::Kind::unknown:
        title = QStringLiteral("Der Installationsort konnte nicht sicher erkannt werden.");
        detail = QStringLiteral("Öffne Quorvane möglichst direkt aus %1.").arg(kPrefix);
        break;
    }
    m_installTitle->setText(title);
    m_installDetail->setText(detail);
    // Where the lookup finds no executable, the path given to m_installation is shown, so the line
    // still names a file.
    m_installPath->setText(live.executable.isEmpty() ? m_installation.executable() : live.executable);
    m_otherCopiesWarning->setVisible(others);
    m_move->setVisible(!InstallLocation::isInstalled(live.kind));
    m_revealCopies->setVisible(others);
    showText(m_installError, m_installActionErrorText);

    if (InstallLocation::isInstalled(m_currentLocation)) {
        m_updatesHint->setText(QString());
        // Also undoes an orange left from a time when the copy was not installed.
        setColour(m_updatesHint, {});
    } else {
        m_updatesHint->setText(
            QStringLiteral("Hotkeys und Login-Start laufen am stabilsten, wenn Quorvane aus %1 gestartet wird.").arg(kPrefix));
        setColour(m_updatesHint, BridgeColors::orangeText(palette()));
    }
    // An installed copy leaves the text empty, and the label is hidden so that it takes no room in
    // the section.
    m_updatesHint->setVisible(!m_updatesHint->text().isEmpty());
}

// setColour() writes a fixed colour into the label, which does not follow a new palette by itself,
// so it is worked out again here. Only the label's palette is changed, not the view's, so this
// does not call itself again.
void AccessSettingsView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The hint's orange follows the window's brightness.
    if (event->type() == QEvent::PaletteChange && m_updatesHint && !m_updatesHint->text().isEmpty())
        setColour(m_updatesHint, BridgeColors::orangeText(palette()));
}

void AccessSettingsView::refreshLaunchAtLogin()
{
    const LaunchAtLoginService *login = launchAtLogin();
    if (!login)
        return;
    // setChecked() emits toggled when the state changes; the blocker keeps that from reaching
    // listeners, since this is the service's state being copied and not a user's choice.
    const QSignalBlocker blocker(m_launchSwitch);
    m_launchSwitch->setChecked(login->isEnabled());
    // An error takes the place of the helper text on the same line, and the colour is set in both
    // branches so that red does not linger once the error is gone.
    if (const std::optional<QString> error = login->errorText()) {
        m_launchLine->setText(*error);
        setColour(m_launchLine, BridgeColors::red());
    } else {
        m_launchLine->setText(login->helperText());
        setColour(m_launchLine, {});
    }
}

// Exactly one of the prepare button and the options is visible. The two result lines are set
// independently of that.
void AccessSettingsView::refreshCleanup()
{
    m_prepareCleanup->setVisible(!m_showCleanupOptions);
    m_cleanupOptions->setVisible(m_showCleanupOptions);
    showText(m_cleanupStatus, m_cleanupStatusText);
    showText(m_cleanupError, m_cleanupErrorText);
}
