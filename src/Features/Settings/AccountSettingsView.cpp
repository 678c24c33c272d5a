/*
 * Builds one page over three services, none of which it owns: the account, the cloud folder and
 * the phone link. The constructor makes the widgets and wires them up; from then on a service's
 * signal only says that something changed, and refresh or refreshVesk reads the current state
 * again. What the user does goes the other way, through authenticate, unpair and the phone-link
 * switch, while the server address, the cloud folder and the switch's position go straight into
 * QSettings. Keyring work and signing in finish later than the call that began them, so what
 * follows the wait first checks that the page still exists.
 */
#include "Features/Settings/AccountSettingsView.h"

#include "Features/Settings/SettingsSectionHeader.h"
#include "Views/ToggleSwitch.h"

#include "App/CloudSyncService.h"
#include "Features/Settings/PairPhoneView.h"
#include "Platform/DesktopSession.h"
#include "Platform/SymbolIcons.h"
#include "Services/AccountSync/AccountSyncService.h"
#include "Services/AccountSync/AccountWebClient.h"
#include "Services/QuorvaneError.h"
#include "Vesk/MacVeskServer.h"
#include "Vesk/PhonePairing.h"
#include "Views/FlowLayout.h"
#include "Views/ViewStyle.h"

#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The section headings of every settings page.
QLabel *heading(const QString &text) { return new SettingsSectionHeader(text); }

// "vor 5 Minuten", as a German desktop says how long ago something was.
QString relativeTime(const QDateTime &date)
{
    // A date ahead of this computer's clock counts as zero, so the text never shows a negative
    // number; it reads "vor 0 Sekunden" instead.
    const qint64 seconds = std::max<qint64>(0, date.secsTo(QDateTime::currentDateTimeUtc()));
    auto unit = [](qint64 n, const char *one, const char *many) {
        // Only exactly 1 takes the singular; 0 takes the plural like 2 and above.
        return QStringLiteral("vor %1 %2").arg(n).arg(QString::fromUtf8(n == 1 ? one : many));
    };
    // Each limit is the first value of the next unit, and the integer divisions round down: 59
    // gives "vor 59 Sekunden", 60 gives "vor 1 Minute", 3599 gives "vor 59 Minuten" and 3600 gives
    // "vor 1 Stunde".
    if (seconds < 60)
        return unit(seconds, "Sekunde", "Sekunden");
    if (seconds < 3600)
        return unit(seconds / 60, "Minute", "Minuten");
    if (seconds < 86400)
        return unit(seconds / 3600, "Stunde", "Stunden");
    // Days are the largest unit: 700000 seconds read "vor 8 Tagen", not a week.
    return unit(seconds / 86400, "Tag", "Tagen");
}

// The same red as the #d7302a in the style sheet of "Abmelden"; change both together.
const QColor errorRed(0xd7, 0x30, 0x2a);

} // namespace

// Any of the three services may be null: the page then shows without that part's live state. The
// members are created in the initializer list so that the layouts, the connections and the first
// refresh calls below find them; only the phone-link widgets come later, and only with a server.
AccountSettingsView::AccountSettingsView(AccountSyncService *account, CloudSyncService *cloud, MacVeskServer *vesk,
                                         QWidget *parent)
    : QWidget(parent)
    , m_account(account)
    , m_cloud(cloud)
    , m_vesk(vesk)
    , m_section(new QStackedWidget(this))
    , m_busy(new QLabel(this))
    , m_email(new QLineEdit(this))
    , m_password(new QLineEdit(this))
    , m_login(new QPushButton(QStringLiteral("Anmelden"), this))
    , m_register(new QPushButton(QStringLiteral("Konto erstellen"), this))
    , m_signedInEmail(new QLabel(this))
    , m_syncLine(ViewStyle::caption(QString(), 11))
    , m_error(ViewStyle::caption(QString(), 12, errorRed))
    , m_server(new QLineEdit(this))
    , m_cloudFolder(new QLineEdit(this))
    , m_cloudState(ViewStyle::caption(QString(), 11))
    , m_cloudNotice(ViewStyle::caption(QString(), 11, errorRed))
    , m_pair(new QPushButton(QStringLiteral("iPhone koppeln…"), this))
    , m_unpair(new QPushButton(QStringLiteral("Kopplung aufheben"), this))
    , m_unpairResult(ViewStyle::caption(QString(), 11))
{
    setWindowTitle(QStringLiteral("Konto"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);

    // Signed out.
    auto *login = new QWidget;
    auto *loginLayout = new QVBoxLayout(login);
    loginLayout->setContentsMargins(0, 0, 0, 0);
    loginLayout->addWidget(heading(QStringLiteral("Quorvane-Konto")));
    loginLayout->addWidget(ViewStyle::caption(
        QStringLiteral("Ein Konto synchronisiert Server-Profile, Snippets, Lesezeichen und Darstellung über alle "
                       "deine Rechner, iPhones und iPads."),
        12));
    m_email->setPlaceholderText(QStringLiteral("E-Mail"));
    m_email->setAccessibleName(QStringLiteral("E-Mail"));
    m_password->setPlaceholderText(QStringLiteral("Passwort (min. 8 Zeichen)"));
    m_password->setAccessibleName(QStringLiteral("Passwort"));
    m_password->setEchoMode(QLineEdit::Password);
    loginLayout->addWidget(m_email);
    loginLayout->addWidget(m_password);
    auto *buttons = new QHBoxLayout;
    m_login->setDefault(true);
    buttons->addWidget(m_login);
    buttons->addWidget(m_register);
    buttons->addStretch();
    loginLayout->addLayout(buttons);

    // Signed in.
    auto *signedIn = new QWidget;
    auto *signedInLayout = new QVBoxLayout(signedIn);
    signedInLayout->setContentsMargins(0, 0, 0, 0);
    auto *who = new QHBoxLayout;
    auto *badge = new QLabel;
    badge->setPixmap(SymbolIcons::pixmap(QStringLiteral("person.crop.circle.badge.checkmark"), QColor(0x2e, 0xa0, 0x43),
                                         32, devicePixelRatioF()));
    who->addWidget(badge);
    auto *whoText = new QVBoxLayout;
    QFont bold = m_signedInEmail->font();
    bold.setWeight(QFont::DemiBold);
    m_signedInEmail->setFont(bold);
    whoText->addWidget(m_signedInEmail);
    whoText->addWidget(m_syncLine);
    who->addLayout(whoText);
    who->addStretch();
    signedInLayout->addLayout(who);
    // Buttons side by side go on in a second line where a larger font makes them wider than the page.
    auto *actionRow = new QWidget;
    auto *actions = new FlowLayout(6, actionRow);
    actions->setContentsMargins(0, 0, 0, 0);
    // This button and "Abmelden" are not kept as members; the connections further down are the
    // only other place that uses them.
    auto *syncNow = new QPushButton(QStringLiteral("Jetzt synchronisieren"));
    auto *logout = new QPushButton(QStringLiteral("Abmelden"));
    logout->setStyleSheet(QStringLiteral("color: #d7302a;"));
    actions->addWidget(syncNow);
    actions->addWidget(logout);
    signedInLayout->addWidget(actionRow);
    signedInLayout->addWidget(
        ViewStyle::caption(QStringLiteral("Synchronisiert: Server-Profile · Snippets · Lesezeichen · Theme & Schrift"), 11));

    m_busy->setAlignment(Qt::AlignCenter);
    // The order fixes the indexes the rest of the class uses: 0 signed out, 1 signed in, 2 busy.
    // refresh switches by these numbers and keyPressEvent tests for 0, so a new page belongs at
    // the end.
    m_section->addWidget(login);
    m_section->addWidget(signedIn);
    m_section->addWidget(m_busy);
    layout->addWidget(m_section);
    // The account service's own error texts among them: plain text only.
    m_error->setTextFormat(Qt::PlainText);
    layout->addWidget(m_error);
    layout->addWidget(ViewStyle::divider());

    // The phone link. Pairing needs no account.
    layout->addWidget(heading(QStringLiteral("Mein Rechner als Server")));
    layout->addWidget(ViewStyle::caption(QStringLiteral("Steuere diesen Rechner vom iPhone aus — QR scannen, fertig."), 11));
    auto *pairingRow = new QWidget;
    auto *pairing = new FlowLayout(6, pairingRow);
    pairing->setContentsMargins(0, 0, 0, 0);
    pairing->addWidget(m_pair);
    pairing->addWidget(m_unpair);
    layout->addWidget(pairingRow);
    layout->addWidget(m_unpairResult);
    // Stays hidden until unpair has a result to show, and is hidden again when the pairing sheet
    // opens, so an old result does not stand beside a new pairing.
    m_unpairResult->hide();
    // Offered once the keyring tells of a secret (refreshPairing).
    m_unpair->hide();
    connect(m_unpair, &QPushButton::clicked, this, [this] { unpair(); });
    if (m_vesk) {
        m_veskSwitch = switchWithText(QStringLiteral("Bildschirm dieses Rechners vom iPhone steuern"), this);
        // Has to come before the toggled connection below. The other way round, a stored "true"
        // would run the handler and start the server merely because the page was built.
        m_veskSwitch->setChecked(QSettings().value(QStringLiteral("vesk.enabled"), false).toBool());
        m_veskStatus = ViewStyle::caption(QString(), 11);
        m_veskError = ViewStyle::caption(QString(), 11, errorRed);
        m_veskNote = ViewStyle::caption(
            QStringLiteral("Unter Wayland fragt der Desktop beim ersten Verbinden, ob er den Bildschirm freigeben "
                           "und Eingaben annehmen darf. GNOME und KDE fragen unter Debian 12 bei jedem Start von "
                           "Quorvane, weil ihr Portal die Zustimmung zur Fernsteuerung nicht behalten kann."), 10);
        layout->addWidget(m_veskSwitch);
        layout->addWidget(m_veskStatus);
        layout->addWidget(m_veskError);
        layout->addWidget(m_veskNote);
        // Only a change of the switch starts or stops the server, never showing the page.
        connect(m_veskSwitch, &QCheckBox::toggled, this, [this](bool on) {
            QSettings().setValue(QStringLiteral("vesk.enabled"), on);
            // Tested again although the switch exists only with a server: the pointer is a
            // QPointer and turns null if the server is destroyed before the page.
            if (m_vesk) {
                if (on)
                    m_vesk->start();
                else
                    m_vesk->stop();
            }
            // The switch itself decides which of the lines below it show, so a toggle needs its
            // own refresh and does not wait for one of the server's signals.
            refreshVesk();
        });
        connect(m_vesk, &MacVeskServer::clientConnectedChanged, this, &AccountSettingsView::refreshVesk);
        connect(m_vesk, &MacVeskServer::lastErrorChanged, this, &AccountSettingsView::refreshVesk);
    }
    connect(m_pair, &QPushButton::clicked, this, [this] {
        // Only an ordinary window carries the sheet. In the popover (a frameless tool panel, not a
        // window of that kind) the sheet is a window of its own: the popover closes as soon as
        // another window takes the focus, and its pages with whatever belongs to them.
        const Qt::WindowType host = window()->windowType();
        const bool ownWindow = host != Qt::Window && host != Qt::Dialog;
        auto *sheet = new PairPhoneView(ownWindow ? nullptr : this, 22, m_vesk);
        // In a window of its own the sheet has no parent that would delete it, so closing it is
        // what frees it.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        m_unpairResult->hide();
        // However the sheet ends, the keyring is asked again, so "Kopplung aufheben" appears after
        // a pairing. With the page as the connection's context, the call is dropped if the page is
        // gone by then.
        connect(sheet, &QDialog::finished, this, [this] { refreshPairing(); });
        if (ownWindow) {
            sheet->setWindowModality(Qt::NonModal);
            sheet->show();
            sheet->raise();
            sheet->activateWindow();
        } else {
            // open() makes the sheet modal to its window and returns at once, so no nested event
            // loop runs inside this handler.
            sheet->open();
        }
    });
    layout->addWidget(ViewStyle::divider());

    // The account service's address.
    layout->addWidget(heading(QStringLiteral("Server")));
    m_server->setPlaceholderText(QStringLiteral("https://…"));
    m_server->setAccessibleName(QStringLiteral("Server"));
    m_server->setText(AccountWebClient::serverURL());
    layout->addWidget(m_server);
    layout->addWidget(ViewStyle::caption(
        QStringLiteral("Ende-zu-Ende-verschlüsselt: Der Server sieht weder dein Passwort noch deine Daten. Passwörter "
                       "und SSH-Schlüssel bleiben immer im Schlüsselbund des Geräts."),
        11));
    layout->addWidget(ViewStyle::divider());

    // The cloud-folder sync.
    layout->addWidget(heading(QStringLiteral("Cloud-Ordner")));
    m_cloudFolder->setPlaceholderText(QStringLiteral("Ordner, den ein Cloud-Dienst abgleicht"));
    m_cloudFolder->setAccessibleName(QStringLiteral("Cloud-Ordner"));
    m_cloudFolder->setText(QSettings().value(QString::fromLatin1(CloudSyncService::folderKey)).toString());
    layout->addWidget(m_cloudFolder);
    layout->addWidget(m_cloudState);
    m_cloudNotice->setTextFormat(Qt::PlainText);
    layout->addWidget(m_cloudNotice);
    layout->addStretch();

    // textChanged rather than textEdited: showEvent fills in the e-mail and authenticate clears
    // the password from code, and the buttons have to follow those changes too.
    connect(m_email, &QLineEdit::textChanged, this, &AccountSettingsView::updateButtons);
    connect(m_password, &QLineEdit::textChanged, this, &AccountSettingsView::updateButtons);
    // Return in either field signs in; an account is created only by a click on "Konto erstellen".
    connect(m_email, &QLineEdit::returnPressed, this, [this] { authenticate(false); });
    connect(m_password, &QLineEdit::returnPressed, this, [this] { authenticate(false); });
    connect(m_login, &QPushButton::clicked, this, [this] { authenticate(false); });
    connect(m_register, &QPushButton::clicked, this, [this] { authenticate(true); });
    connect(syncNow, &QPushButton::clicked, this, [this] {
        if (m_account)
            m_account->syncNow();
    });
    connect(logout, &QPushButton::clicked, this, [this] {
        if (m_account)
            m_account->logout();
    });
    // textEdited reports only the user's own changes, so filling the field above does not write a
    // default address into the settings. Every edit is stored as it stands, half-typed addresses
    // included.
    connect(m_server, &QLineEdit::textEdited, this, [](const QString &text) {
        QSettings().setValue(QString::fromLatin1(AccountWebClient::urlKey), text);
    });
    connect(m_cloudFolder, &QLineEdit::textEdited, this, [this](const QString &text) {
        // Stored before refresh runs, because refresh reads the folder from QSettings and not from
        // the field.
        QSettings().setValue(QString::fromLatin1(CloudSyncService::folderKey), text);
        refresh();
    });
    if (m_account) {
        connect(m_account, &AccountSyncService::stateChanged, this, &AccountSettingsView::refresh);
        connect(m_account, &AccountSyncService::lastSyncChanged, this, &AccountSettingsView::refresh);
        connect(m_account, &AccountSyncService::lastErrorChanged, this, &AccountSettingsView::refresh);
    }
    if (m_cloud) {
        connect(m_cloud, &CloudSyncService::lastSyncChanged, this, &AccountSettingsView::refresh);
        connect(m_cloud, &CloudSyncService::noticeChanged, this, &AccountSettingsView::refresh);
    }
    refresh();
    refreshVesk();
    // The returned task is dropped on purpose: a QCoro::Task starts running at once and goes on
    // without its handle. The button stays hidden until the answer comes.
    refreshPairing();
    // The e-mail field is still empty here, so both buttons start out disabled; showEvent may fill
    // it later.
    updateButtons();
}

// Asks the keyring whether a pairing secret exists and shows or hides "Kopplung aufheben" to
// match. Runs at construction, after the pairing sheet closes and at the end of unpair.
QCoro::Task<> AccountSettingsView::refreshPairing()
{
    // Lives in the coroutine's frame, so it can still be read after the wait even when the page
    // has been deleted; members must not be touched before it is checked.
    QPointer self(this);
    bool paired = false;
    try {
        paired = co_await PhonePairing::paired();
    } catch (const QuorvaneError &) {
        // Not known: nothing to offer until the keyring tells.
    }
    if (self)
        m_unpair->setVisible(paired);
}

// Switches the phone link off, removes the pairing and reports the outcome. With a switch,
// unchecking it runs the toggled handler, which stores the setting and stops the server; without
// one, the setting is written here directly. Both happen before the wait, so the link is off even
// if removing the pairing then fails.
QCoro::Task<> AccountSettingsView::unpair()
{
    QPointer self(this);
    // The link goes off with the secret; it could not start again without one.
    if (m_veskSwitch)
        m_veskSwitch->setChecked(false);
    else
        QSettings().setValue(QStringLiteral("vesk.enabled"), false);
    QString failure;
    // Disabled during the wait, so a second click cannot start a second removal beside the first.
    m_unpair->setEnabled(false);
    try {
        co_await PhonePairing::unpair(QDir::homePath());
    } catch (const QuorvaneError &error) {
        // The text doubles as the outcome: empty means success in the three decisions below.
        failure = error.description();
    }
    if (!self)
        co_return;
    m_unpair->setEnabled(true);
    // Runs after a failure as well, so that the server goes by what the keyring holds now rather
    // than by what it read earlier.
    if (m_vesk)
        m_vesk->reloadSecret();
    m_unpairResult->setText(failure.isEmpty()
                                ? QStringLiteral("Kopplung aufgehoben: Das iPhone kommt weder per SSH noch über die "
                                                 "Bildschirmsteuerung mehr auf diesen Rechner.")
                                : failure);
    QPalette palette = m_unpairResult->palette();
    palette.setColor(QPalette::WindowText, failure.isEmpty() ? QColor(0x2e, 0xa0, 0x43) : errorRed);
    m_unpairResult->setPalette(palette);
    // The colour above was put into the WindowText role; the label has to draw with that role for
    // it to show.
    m_unpairResult->setForegroundRole(QPalette::WindowText);
    m_unpairResult->show();
    // The keyring decides again whether the button stays: after a failed removal the secret may
    // still be there, and the user can try once more.
    refreshPairing();
}

// Sets the three lines under the switch. Off hides them all; on with an error shows the error in
// place of the status; on without one shows the status. The Wayland note depends only on the
// switch and the session, so it can stand beside either.
void AccountSettingsView::refreshVesk()
{
    // Without a server at construction the switch and its three labels were never created.
    if (!m_veskSwitch)
        return;
    const bool on = m_veskSwitch->isChecked();
    const QString error = m_vesk ? m_vesk->lastError() : QString();
    m_veskError->setText(error);
    m_veskError->setVisible(on && !error.isEmpty());
    m_veskStatus->setText(m_vesk && m_vesk->clientConnected()
                              ? QStringLiteral("iPhone verbunden — Streaming läuft.")
                              : QStringLiteral("Wartet auf das iPhone (gleiches WLAN, Profil gekoppelt)."));
    m_veskStatus->setVisible(on && error.isEmpty());
    // Only a Wayland desktop asks; under X11 the note would promise a question that never comes.
    m_veskNote->setVisible(on && DesktopSession::isWayland());
}

// Fills the e-mail field each time the page is shown, replacing what stood in it. The text change
// runs updateButtons through the connection made in the constructor.
void AccountSettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The e-mail of the signed-in account, else the one last used.
    if (m_account && m_account->state().kind == AccountSyncService::State::Kind::loggedIn)
        m_email->setText(m_account->state().text);
    else
        m_email->setText(QSettings().value(QString::fromLatin1(AccountSyncService::emailKey)).toString());
}

// Return and Enter sign in only on the signed-out page; authenticate itself refuses when the
// fields are incomplete. On the other pages the keys go on to the base class, so the window around
// the page can still use them.
void AccountSettingsView::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_section->currentIndex() == 0) {
        authenticate(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

// The e-mail only has to be non-empty. The password's length comes from the service's own count,
// not from QString::size(), which counts UTF-16 units and gives 2 for a single emoji such as
// U+1F600.
void AccountSettingsView::updateButtons()
{
    const bool ready = !m_email->text().isEmpty()
                       && AccountSyncService::characterCount(m_password->text()) >= AccountSyncService::minimumPasswordLength;
    m_login->setEnabled(ready);
    m_register->setEnabled(ready);
}

void AccountSettingsView::authenticate(bool registering)
{
    // Return reaches this method without a button, so the check for complete fields is made here.
    // The login button's state answers for registering too, because updateButtons sets both
    // buttons to the same value.
    if (!m_account || !m_login->isEnabled())
        return;
    QPointer self(this);
    auto task = m_account->authenticate(m_email->text(), m_password->text(), registering);
    // The callback is told nothing of the outcome; that arrives through the service's signals and
    // refresh. It only empties the password field, which in turn updates the buttons.
    QCoro::connect(std::move(task), this, [self] {
        if (self)
            self->m_password->clear();
    });
}

// Shows the account's state and the cloud folder's state. Without an account service the first
// part is skipped and the stack stays on its first page, the signed-out one.
void AccountSettingsView::refresh()
{
    if (m_account) {
        const AccountSyncService::State &state = m_account->state();
        switch (state.kind) {
        case AccountSyncService::State::Kind::loggedOut:
            m_section->setCurrentIndex(0);
            break;
        case AccountSyncService::State::Kind::loggedIn:
            m_section->setCurrentIndex(1);
            // What state.text means depends on the kind: here it is the e-mail, in the busy case
            // the message to show. The age of the last sync is worked out now and stays as it is
            // until the next refresh.
            m_signedInEmail->setText(state.text);
            m_syncLine->setText(m_account->lastSync()
                                    ? QStringLiteral("Zuletzt synchronisiert ") + relativeTime(*m_account->lastSync())
                                    : QStringLiteral("Noch nicht synchronisiert"));
            break;
        case AccountSyncService::State::Kind::busy:
            m_section->setCurrentIndex(2);
            m_busy->setText(state.text);
            break;
        }
        // The error is independent of the state, so it can show below any of the three pages;
        // without one the line takes no room.
        m_error->setText(m_account->lastError().value_or(QString()));
        m_error->setVisible(m_account->lastError().has_value());
    }
    // The setting may be newer than what the running service uses, so the two are compared: with
    // the service's file under "/data/sync", that folder reads as "Aktiv", while "/data/other"
    // reads as valid from the next start. The empty test is needed because every path starts with
    // an empty string.
    const QString folder = QSettings().value(QString::fromLatin1(CloudSyncService::folderKey)).toString();
    QString cloudText;
    if (m_cloud && m_cloud->available() && m_cloud->fileName().startsWith(folder) && !folder.isEmpty())
        cloudText = m_cloud->lastSync() ? QStringLiteral("Aktiv – zuletzt abgeglichen ") + relativeTime(*m_cloud->lastSync())
                                        : QStringLiteral("Aktiv – noch nichts abgeglichen");
    else if (folder.isEmpty())
        cloudText = QStringLiteral("Aus – kein Ordner gewählt.");
    else
        cloudText = QStringLiteral("Gilt ab dem nächsten Start von Quorvane.");
    m_cloudState->setText(cloudText);
    // The file's name and its device's name come from outside: plain text only.
    m_cloudNotice->setText(m_cloud ? m_cloud->notice() : QString());
    // Hidden when empty, also when there is no cloud service, so that no blank line is left at the
    // foot of the page.
    m_cloudNotice->setVisible(!m_cloudNotice->text().isEmpty());
}
