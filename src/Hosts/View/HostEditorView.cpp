/*
 * Edits one SSH profile in a form. Most widgets write each change straight into the private copy
 * m_host, which reaches the caller only when save() passes it to the callback. Password,
 * passphrase and environment take another path: loadSecrets() reads them from the keyring
 * asynchronously, their fields stay locked until it answers, and save() writes them back only if
 * that read succeeded. The dialog may be destroyed while one of its coroutines waits, so each
 * checks a QPointer to it after resuming, before it touches a member.
 */
#include "Hosts/View/HostEditorView.h"

#include "Hosts/EditableText.h"
#include "Platform/ScreenFit.h"
#include "SSH/SSHKeyManager.h"
#include "Services/ErrorText.h"
#include "Views/FileChooser.h"
#include "Views/FlowLayout.h"
#include "Views/SegmentedControl.h"
#include "Views/ViewStyle.h"
#include "Views/WrappedLine.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kMargin = 16;

QLabel *helpText(const QString &text, int pixelSize = 11) { return ViewStyle::caption(text, pixelSize); }

QFont monospaced(int pixelSize)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(pixelSize);
    return f;
}

// A file path that may break after each folder, so a long one wraps instead of widening the form.
QString breakablePath(const QString &path)
{
    // A line may break after each folder and inside a long file name, so the path wraps in a narrow window.
    QString shown;
    // U+200B has no width but allows a line break: "~/.ssh/id_ed25519" gets four of them, after
    // both slashes, the dot and the underscore. The result is for display only; as a file name it
    // would no longer match.
    for (const QChar c : path) {
        shown += c;
        if (c == QLatin1Char('/') || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.'))
            shown += QChar(0x200B);
    }
    return shown;
}

// `name` is what a screen reader calls the field: the placeholder goes once something is typed.
QLineEdit *lineEdit(const QString &objectName, const QString &placeholder, const QString &text, const QString &name)
{
    auto *edit = new QLineEdit(text);
    edit->setObjectName(objectName);
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(name);
    return edit;
}

} // namespace

// Takes the last character typed, so a new key replaces the old one without clearing the field
// first: "1h" gives "h", "H" gives "h", "1!" and "" give none.
std::optional<QString> HostEditorView::reduceShortcut(const QString &typed)
{
    const QString lower = typed.toLower();
    if (lower.isEmpty())
        return std::nullopt;
    // The last character as a reader sees it: a surrogate pair counts as one.
    QString last = lower.right(1);
    // Characters beyond U+FFFF take two QChars; taking one alone would leave half a character.
    if (lower.size() >= 2 && lower.back().isLowSurrogate() && lower[lower.size() - 2].isHighSurrogate())
        last = lower.right(2);
    // Both forms become one code point, since the letter and number tests need the whole
    // character. A lone surrogate is neither and is refused.
    const char32_t code = last.size() == 2 ? QChar::surrogateToUcs4(last[0], last[1]) : char32_t(last[0].unicode());
    if (QChar::isLetter(code) || QChar::isNumber(code))
        return last;
    return std::nullopt;
}

// Works on copies of the profile and the list, so cancelling changes nothing for the caller. The
// calls at the end need every widget in place: setAuthKind() uses the segments, pages and key
// widgets, loadSecrets() the secret fields, the error line and the retry button.
HostEditorView::HostEditorView(const SSHHost &host, const QList<SSHHost> &allHosts,
                               std::function<void(const SSHHost &)> onSave, QWidget *parent)
    : QDialog(parent)
    , m_host(host)
    , m_allHosts(allHosts)
    , m_onSave(std::move(onSave))
{
    setObjectName(QStringLiteral("HostEditorView"));
    setMinimumWidth(minimumFormWidth);
    setSizeGripEnabled(true);
    setWindowModality(Qt::WindowModal);
    // Kept as a replaceable function: chooseKeyFile() asks for a path only through it and needs no
    // dialog of its own.
    chooseFile = [this]() -> std::optional<QString> {
        // The dialog has this editor as parent and would otherwise stay in memory until the editor
        // goes; the unique_ptr ends it with each choice.
        std::unique_ptr<QFileDialog> dialog(keyFileDialog(this));
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
            return std::nullopt;
        return QFileInfo(dialog->selectedFiles().constFirst()).absoluteFilePath();
    };

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("title"));
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    root->addWidget(m_title);

    // The form scrolls between the title and the buttons where the screen is too low for all of it,
    // so that "Speichern" stays in reach.
    auto *formPage = new QWidget;
    auto *form = new QVBoxLayout(formPage);
    form->setContentsMargins(kMargin, 0, kMargin, kMargin);
    form->setSpacing(10);
    QScrollArea *formArea = ViewStyle::scrollArea(formPage, true);
    // The form takes the width of the window; it never needs to be scrolled sideways.
    formArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area itself is no stop of the keyboard: it follows the field that has the focus.
    formArea->setFocusPolicy(Qt::NoFocus);
    root->addWidget(formArea, 1);

    // Address and login.
    {
        auto *box = new QGroupBox;
        auto *layout = new QVBoxLayout(box);
        auto *name =
            lineEdit(QStringLiteral("name"), QStringLiteral("Name (optional)"), m_host.name, QStringLiteral("Name"));
        // textEdited reports only what the user types, not setText(), so filling a field from code
        // never writes back into m_host.
        connect(name, &QLineEdit::textEdited, this, [this](const QString &text) {
            m_host.name = text;
            refreshTitleAndSave();
        });
        layout->addWidget(name);
        // What the user types first goes into the first field.
        name->setFocus();
        auto *address =
            lineEdit(QStringLiteral("host"), QStringLiteral("Host / IP"), m_host.host, QStringLiteral("Host"));
        connect(address, &QLineEdit::textEdited, this, [this](const QString &text) {
            m_host.host = text;
            refreshTitleAndSave();
        });
        layout->addWidget(address);
        auto *row = new QHBoxLayout;
        auto *user = lineEdit(QStringLiteral("username"), QStringLiteral("Benutzer"), m_host.username,
                              QStringLiteral("Benutzer"));
        connect(user, &QLineEdit::textEdited, this, [this](const QString &text) {
            m_host.username = text;
            refreshTitleAndSave();
        });
        row->addWidget(user, 1);
        // Shown in the user's number format, so 2222 may read "2.222" in a German locale; the
        // handler below reads it with the same locale.
        m_port = lineEdit(QStringLiteral("port"), QStringLiteral("Port"), QLocale().toString(m_host.port),
                          QStringLiteral("Port"));
        m_port->setFixedWidth(70);
        // Text that is no integer in the user's format leaves the port as it was.
        connect(m_port, &QLineEdit::textEdited, this, [this](const QString &text) {
            bool ok = false;
            const qlonglong value = QLocale().toLongLong(text, &ok);
            if (ok)
                m_host.port = value;
        });
        // On leaving the field the stored port replaces the text. After typing "22x" the last
        // readable text was "22", so the field returns to 22.
        connect(m_port, &QLineEdit::editingFinished, this,
                [this] { m_port->setText(QLocale().toString(m_host.port)); });
        row->addWidget(m_port);
        layout->addLayout(row);
        form->addWidget(box);
    }

    // Authentication.
    {
        auto *box = new QGroupBox(QStringLiteral("Authentifizierung"));
        auto *layout = new QVBoxLayout(box);
        auto *methodRow = new QHBoxLayout;
        auto *method = new QLabel(QStringLiteral("Methode"));
        methodRow->addWidget(method, 0, Qt::AlignTop);
        methodRow->addSpacing(8);
        // The four methods wrap onto a second line where the window is narrow.
        auto *segmentBox = new QWidget;
        auto *segments = new FlowLayout(6, segmentBox);
        segments->setContentsMargins(0, 0, 0, 0);
        methodRow->addWidget(segmentBox, 1);
        // Each button's id is the number of its AuthKind, which lets the click handler turn the id
        // straight back into the kind.
        m_authGroup = new QButtonGroup(this);
        m_authGroup->setExclusive(true);
        for (const AuthKind kind : AuthKinds::allCases()) {
            // Each its own rounded segment, since the row may wrap; the chosen one filled.
            auto *segment = new SegmentButton(true, true);
            segment->setObjectName(QStringLiteral("auth-") + AuthKinds::rawValue(kind));
            segment->setText(AuthKinds::label(kind));
            segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
            m_authGroup->addButton(segment, int(kind));
            segments->addWidget(segment);
            // Remembered because this segment alone can be removed later, by
            // refreshAuthSegments().
            if (kind == AuthKind::pairedKey)
                m_pairedSegment = segment;
        }
        // idClicked comes only from a click; the setChecked() inside setAuthKind() does not lead
        // back here.
        connect(m_authGroup, &QButtonGroup::idClicked, this, [this](int id) { setAuthKind(AuthKind(id)); });
        layout->addLayout(methodRow);

        // Only the chosen method's page takes room: each page is as tall as its own content.
        m_authPages = new QWidget;
        // One widget for each kind, added in the order of AuthKinds::allCases(): setAuthKind()
        // finds the page by its position. A new kind, or an extra widget in this layout, shifts
        // every page after it.
        auto *pages = new QVBoxLayout(m_authPages);
        pages->setContentsMargins(0, 0, 0, 0);
        // managedKey
        {
            auto *page = new QWidget;
            auto *pageLayout = new QVBoxLayout(page);
            pageLayout->setContentsMargins(0, 0, 0, 0);
            pageLayout->setSpacing(6);
            pageLayout->addWidget(helpText(
                QStringLiteral("Füge diesen Public Key einmalig auf dem Server in ~/.ssh/authorized_keys ein:"), 12));
            auto *row = new QHBoxLayout;
            m_keyLine = new WrappedLine;
            m_keyLine->setObjectName(QStringLiteral("keyLine"));
            m_keyLine->setAccessibleName(QStringLiteral("Public Key"));
            m_keyLine->setFont(monospaced(12));
            // All of it shows, however many lines it takes: cut, the key could not be read off.
            row->addWidget(m_keyLine, 1);
            m_copyKey = new QPushButton(QStringLiteral("Kopieren"));
            m_copyKey->setObjectName(QStringLiteral("copyKey"));
            // Push buttons in a dialog are auto-default unless told otherwise, and Return in a
            // text field would then press one of them.
            m_copyKey->setAutoDefault(false);
            connect(m_copyKey, &QPushButton::clicked, this, &HostEditorView::copyKeyLine);
            row->addWidget(m_copyKey);
            pageLayout->addLayout(row);
            pages->addWidget(page);
        }
        // password
        {
            // Starts empty; loadSecrets() fills it once the keyring has answered.
            m_password =
                lineEdit(QStringLiteral("password"), QStringLiteral("Passwort"), {}, QStringLiteral("Passwort"));
            m_password->setEchoMode(QLineEdit::Password);
            pages->addWidget(m_password);
        }
        // importedKey
        {
            auto *page = new QWidget;
            auto *pageLayout = new QVBoxLayout(page);
            pageLayout->setContentsMargins(0, 0, 0, 0);
            auto *row = new QHBoxLayout;
            m_keyPath = helpText({}, 12);
            m_keyPath->setObjectName(QStringLiteral("keyPath"));
            m_keyPath->setWordWrap(true);
            row->addWidget(m_keyPath, 1);
            auto *choose = new QPushButton(QStringLiteral("Schlüssel wählen…"));
            choose->setObjectName(QStringLiteral("chooseKeyFile"));
            choose->setAutoDefault(false);
            connect(choose, &QPushButton::clicked, this, &HostEditorView::chooseKeyFile);
            row->addWidget(choose);
            pageLayout->addLayout(row);
            m_passphrase = lineEdit(QStringLiteral("keyPassphrase"), QStringLiteral("Passphrase (falls verschlüsselt)"),
                                    {}, QStringLiteral("Passphrase"));
            m_passphrase->setEchoMode(QLineEdit::Password);
            pageLayout->addWidget(m_passphrase);
            pageLayout->addWidget(helpText(
                QStringLiteral("Unterstützt: OpenSSH ed25519 und ECDSA (p256/p384/p521), mit oder ohne Passphrase.")));
            pages->addWidget(page);
        }
        // pairedKey
        pages->addWidget(
            helpText(QStringLiteral(
                         "Der Schlüssel wurde beim Koppeln per QR übernommen und liegt im Schlüsselbund des Systems."),
                     12));
        layout->addWidget(m_authPages);
        form->addWidget(box);
    }

    // Session.
    {
        auto *box = new QGroupBox(QStringLiteral("Sitzung"));
        auto *layout = new QVBoxLayout(box);
        auto *tmux = new QCheckBox(QStringLiteral("Abbruchsicher (tmux)"));
        tmux->setObjectName(QStringLiteral("useTmux"));
        // An unset value shows as off. The handler is connected after this, so a box the user
        // never touches leaves the value unset instead of turning it into false.
        tmux->setChecked(m_host.useTmux.value_or(false));
        connect(tmux, &QCheckBox::toggled, this, [this](bool on) { m_host.useTmux = on; });
        layout->addWidget(tmux);
        layout->addWidget(helpText(QStringLiteral(
            "Die Sitzung läuft am Server in tmux weiter und wird beim Neuverbinden nahtlos fortgesetzt — auch nach "
            "WLAN-Wechsel oder App-Neustart. tmux muss am Server installiert sein.")));
        auto *startup =
            lineEdit(QStringLiteral("startupCommand"), QStringLiteral("Befehl nach dem Verbinden (optional)"),
                     m_host.startupCommand.value_or(QString()), QStringLiteral("Befehl nach dem Verbinden"));
        startup->setFont(monospaced(13));
        // Clearing the field stores an empty text, which is not the same as the unset value.
        connect(startup, &QLineEdit::textEdited, this, [this](const QString &text) { m_host.startupCommand = text; });
        layout->addWidget(startup);
        layout->addWidget(helpText(QStringLiteral("Wird direkt nach dem Verbinden ausgeführt (z. B. tmux attach -t "
                                                  "claudes) und ersetzt die tmux-Automatik.")));
        form->addWidget(box);
    }

    // Advanced.
    {
        auto *box = new QGroupBox(QStringLiteral("Erweitert"));
        auto *layout = new QFormLayout(box);
        layout->setRowWrapPolicy(QFormLayout::WrapLongRows);
        auto *term = lineEdit(QStringLiteral("terminalType"), QStringLiteral("xterm-256color"),
                              m_host.terminalType.value_or(QString()), QStringLiteral("Terminal-Typ"));
        term->setFont(monospaced(13));
        connect(term, &QLineEdit::textEdited, this, [this](const QString &text) { m_host.terminalType = text; });
        layout->addRow(QStringLiteral("Terminal-Typ ($TERM)"), term);
        auto *backspace = new QCheckBox(QStringLiteral("Backspace sendet ^H"));
        backspace->setObjectName(QStringLiteral("backspaceCtrlH"));
        backspace->setChecked(m_host.backspaceCtrlH.value_or(false));
        connect(backspace, &QCheckBox::toggled, this, [this](bool on) { m_host.backspaceCtrlH = on; });
        layout->addRow(backspace);
        form->addWidget(box);
    }

    // Environment.
    {
        auto *box = new QGroupBox(QStringLiteral("Umgebungsvariablen (optional)"));
        auto *layout = new QVBoxLayout(box);
        m_environment = new QPlainTextEdit;
        m_environment->setObjectName(QStringLiteral("envText"));
        m_environment->setAccessibleName(QStringLiteral("Umgebungsvariablen"));
        m_environment->setFont(monospaced(13));
        m_environment->setMinimumHeight(64);
        // Tab moves on to the next field; otherwise the keyboard could not leave this one by Tab.
        m_environment->setTabChangesFocus(true);
        layout->addWidget(m_environment);
        layout->addWidget(helpText(QStringLiteral(
            "Eine pro Zeile als NAME=WERT. Wird beim Verbinden gesetzt (export) — auch nach Reconnect. Sicher im "
            "Schlüsselbund des Systems, wird nicht synchronisiert.")));
        form->addWidget(box);
    }

    // Quick start.
    {
        auto *box = new QGroupBox(QStringLiteral("Schnellstart (optional)"));
        auto *layout = new QVBoxLayout(box);
        auto *row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Tastenkürzel")));
        row->addStretch(1);
        row->addWidget(helpText(QStringLiteral("Strg+Umschalt +"), 13));
        m_shortcut = lineEdit(QStringLiteral("shortcut"), QStringLiteral("Taste"), m_host.shortcut.value_or(QString()),
                              QStringLiteral("Tastenkürzel"));
        m_shortcut->setFixedWidth(46);
        m_shortcut->setAlignment(Qt::AlignCenter);
        // Each edit is cut down to one key and written back. setText() does not emit textEdited,
        // so the handler does not call itself. With "1" in the field, typing "h" leaves "h", and
        // typing "!" empties both field and shortcut.
        connect(m_shortcut, &QLineEdit::textEdited, this, [this](const QString &text) {
            m_host.shortcut = reduceShortcut(text);
            m_shortcut->setText(m_host.shortcut.value_or(QString()));
        });
        row->addWidget(m_shortcut);
        layout->addLayout(row);
        layout->addWidget(helpText(QStringLiteral("Eine Taste (z. B. 1 oder H). Mit Strg+Umschalt startet sie diese "
                                                  "Verbindung, solange quorvane aktiv ist.")));
        form->addWidget(box);
    }

    // Jump host: every other profile, in the presenter's order.
    {
        QList<SSHHost> offered = m_allHosts;
        // A profile cannot be its own jump host. The comparison goes by id, so an equal name does
        // no harm.
        offered.removeIf([this](const SSHHost &other) { return other.id == m_host.id; });
        if (!offered.isEmpty()) {
            auto *box = new QGroupBox(QStringLiteral("Über Bastion (ProxyJump, optional)"));
            box->setObjectName(QStringLiteral("proxyJumpSection"));
            auto *layout = new QFormLayout(box);
            layout->setRowWrapPolicy(QFormLayout::WrapLongRows);
            m_proxyJump = new QComboBox;
            m_proxyJump->setObjectName(QStringLiteral("proxyJump"));
            // A long profile name is elided in the closed box instead of widening the form past its window.
            m_proxyJump->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            m_proxyJump->setMinimumContentsLength(16);
            // Index 0 means a direct connection and carries no id; the profiles follow from index
            // 1.
            m_proxyJump->addItem(QStringLiteral("Direkt verbinden"));
            for (const SSHHost &other : offered)
                m_proxyJump->addItem(other.displayName(), other.id);
            // A jump host that is no longer saved shows as a direct connection until one is chosen.
            const int current = m_host.proxyJumpHostID ? m_proxyJump->findData(*m_host.proxyJumpHostID) : 0;
            // findData() returns -1 for an id that is not in the list, and max() turns that into
            // entry 0.
            m_proxyJump->setCurrentIndex(std::max(current, 0));
            // activated comes only from a choice by the user. Setting the index above therefore
            // leaves m_host alone, and an id that is not in the list stays in the profile until
            // another entry is picked.
            connect(m_proxyJump, &QComboBox::activated, this, [this](int index) {
                m_host.proxyJumpHostID =
                    index <= 0 ? std::nullopt : std::optional<QUuid>(m_proxyJump->itemData(index).toUuid());
            });
            layout->addRow(QStringLiteral("Bastion"), m_proxyJump);
            layout->addRow(helpText(QStringLiteral("Die Verbindung wird durch dieses Profil getunnelt (wie ssh -J).")));
            form->addWidget(box);
        }
    }

    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("error"));
    // Messages may quote text from elsewhere, which has to appear as it is and not as markup.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #d70015;"));
    m_error->setContentsMargins(kMargin, 0, kMargin, 8);
    m_error->hide();
    root->addWidget(m_error);

    root->addWidget(ViewStyle::divider());

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    // Asks the keyring again after it failed to give the profile's secrets.
    m_retrySecrets = new QPushButton(QStringLiteral("Erneut versuchen"));
    m_retrySecrets->setObjectName(QStringLiteral("retrySecrets"));
    m_retrySecrets->setAutoDefault(false);
    m_retrySecrets->hide();
    // The returned task is dropped on purpose: a QCoro task starts at once and runs to its end
    // without anyone holding it.
    connect(m_retrySecrets, &QPushButton::clicked, this, [this] { loadSecrets(); });
    buttons->addWidget(m_retrySecrets);
    buttons->addStretch(1);
    // No default button: Return stays with the field that has the focus.
    auto *cancel = new QPushButton(QStringLiteral("Abbrechen"));
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setAutoDefault(false);
    // Closes without calling the callback, so the edited copy is simply discarded.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_save = new QPushButton(QStringLiteral("Speichern"));
    m_save->setObjectName(QStringLiteral("save"));
    m_save->setAutoDefault(false);
    ViewStyle::makeProminent(m_save);
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    buttons->addWidget(m_save);
    root->addLayout(buttons);
    // Saving from the keyboard, from whichever field; Return alone stays the field's.
    for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::Key_S), QKeySequence(Qt::CTRL | Qt::Key_Return),
                                     QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        // Works even while the button is disabled, which is why save() checks for itself whether
        // saving is possible.
        connect(shortcut, &QShortcut::activated, this, [this] { save(); });
    }

    // Chooses the page before the first height is taken, since the pages differ in height. For a
    // managed key this also starts reading the public key, alongside the secrets below.
    setAuthKind(m_host.authKind);
    refreshTitleAndSave();
    fitHeight();
    loadSecrets();
}

// Runs once from the constructor and again from the retry button. The fields are locked for the
// duration, so the answer cannot overwrite something typed meanwhile.
QCoro::Task<> HostEditorView::loadSecrets()
{
    QPointer self(this);
    // Cleared before the wait: a save during the read must leave the keyring alone, because the
    // fields do not hold its contents yet.
    m_secretsLoaded = false;
    m_retrySecrets->hide();
    for (QWidget *field : std::initializer_list<QWidget *>{m_password, m_passphrase, m_environment})
        field->setEnabled(false);
    m_environment->setPlaceholderText(QStringLiteral("Wird aus dem Schlüsselbund gelesen …"));
    // Stays empty if the read throws, and that is how failure is recognised below.
    std::optional<HostSecrets> loaded;
    QString failure;
    try {
        loaded = co_await HostSecrets::loadAsync(m_host);
    } catch (...) {
        failure = ::errorText(std::current_exception());
    }
    // Nothing of the dialog may be used before this test; only locals were touched since the wait.
    if (!self)
        co_return;
    m_environment->setPlaceholderText(QString());
    if (!loaded) {
        // Nothing of the keyring is shown or written until it answered: saving keeps its items.
        showError(failure);
        // The three fields stay disabled on this path, and m_secretsLoaded stays false until a
        // retry succeeds.
        m_retrySecrets->show();
        co_return;
    }
    // Kept as the state to compare with: save() passes it along with the edited values and takes
    // the environment's line ending from it.
    m_storedSecrets = *loaded;
    m_secretsLoaded = true;
    m_password->setText(m_storedSecrets.password);
    m_passphrase->setText(m_storedSecrets.passphrase);
    m_environment->setPlainText(m_storedSecrets.environment);
    for (QWidget *field : std::initializer_list<QWidget *>{m_password, m_passphrase, m_environment})
        field->setEnabled(true);
    // An empty text hides the message of an earlier failed attempt and fits the height again.
    showError(QString());
}

// Called after changes that can alter the needed height: another error text, another key line, the
// finished form.
void HostEditorView::fitHeight()
{
    // As high as the form needs where the screen has the room, else as high as the screen; at the
    // width the user gave it once it is shown.
    const int wide = isVisible() ? QWidget::width() : width;
    // Wrapped texts need more rows in a narrow window, so the height is asked for at exactly the
    // width used.
    resize(ScreenFit::bounded(QSize(wide, heightForWidth(wide)), this));
}

// Goes by the name alone, so the heading changes as soon as the name field gets its first
// character and changes back when it is emptied.
QString HostEditorView::title() const
{
    return m_host.name.isEmpty() ? QStringLiteral("Neue Verbindung") : QStringLiteral("Verbindung bearbeiten");
}

// Only address and user are required; name, port and secrets never hold back saving.
bool HostEditorView::canSave() const
{
    return !m_host.host.isEmpty() && !m_host.username.isEmpty();
}

QString HostEditorView::errorText() const
{
    // isVisibleTo() asks whether the label itself is hidden, so the answer is right even before
    // the dialog is on screen.
    return m_error->isVisibleTo(this) ? m_error->text() : QString();
}

// The one place that changes the method, for the constructor and for clicks. The kind needs a
// button in the group: pairedKey therefore works only until refreshAuthSegments() has removed its
// segment.
void HostEditorView::setAuthKind(AuthKind kind)
{
    m_host.authKind = kind;
    m_authGroup->button(int(kind))->setChecked(true);
    // Position in allCases(), not the enum's number, picks the page: the password field is the
    // second widget, so its kind has to be at index 1.
    const int shown = int(AuthKinds::allCases().indexOf(kind));
    for (int i = 0; i < m_authPages->layout()->count(); ++i) {
        if (QWidget *page = m_authPages->layout()->itemAt(i)->widget())
            page->setVisible(i == shown);
    }
    // Runs after the new segment is checked, so the paired one is no longer the chosen button when
    // it leaves the group.
    refreshAuthSegments();
    // The key is read from the keyring only when its page is the one on show.
    if (kind == AuthKind::managedKey)
        refreshKeyLine();
    m_keyPath->setText(breakablePath(m_host.importedKeyPath.value_or(QStringLiteral("Keine Datei gewählt"))));
}

void HostEditorView::refreshAuthSegments()
{
    // A paired key comes only from pairing: once left in this sheet it cannot be picked again.
    if (m_pairedSegment && m_host.authKind != AuthKind::pairedKey) {
        // Leaves the group at once and is hidden at once, while the deletion waits for the event
        // loop.
        m_authGroup->removeButton(m_pairedSegment);
        m_pairedSegment->deleteLater();
        m_pairedSegment->hide();
        // Marks the removal as done, so later calls skip it and nobody uses the button after its
        // deletion.
        m_pairedSegment = nullptr;
    }
}

// Shows the public key or the reason it cannot be read, and sets the copy button to match:
// disabled while reading, then either copy or retry.
QCoro::Task<> HostEditorView::refreshKeyLine()
{
    QPointer self(this);
    // Leaving the method and coming back starts a second read while the first may still wait. Each
    // takes a number, and only the newest may show its answer: read 1 resumes, finds the counter
    // at 2 and stops.
    const quint64 request = ++m_keyLineRequest;
    // Empty means there is no key to copy; copyKeyLine() relies on this to tell a retry from a
    // copy.
    m_keyLineText.clear();
    m_keyLine->setPlainText(QStringLiteral("Schlüssel wird aus dem Schlüsselbund gelesen …"));
    m_copyKey->setText(QStringLiteral("Kopieren"));
    m_copyKey->setEnabled(false);
    QString line;
    QString failure;
    try {
        const QString comment = QStringLiteral("quorvane");
        line = co_await SSHKeyManager::managedAuthorizedKeysLineAsync(comment);
    } catch (...) {
        failure = ::errorText(std::current_exception());
    }
    // The pointer is tested first, because the counter is a member and gone with the dialog.
    if (!self || request != m_keyLineRequest)
        co_return;
    if (failure.isEmpty()) {
        m_keyLineText = line;
        m_keyLine->setPlainText(line);
        // Once the key has been copied in this sheet, the mark comes back after every new read.
        m_copyKey->setText(m_showCopiedKey ? QStringLiteral("Kopiert ✓") : QStringLiteral("Kopieren"));
    } else {
        m_keyLine->setPlainText(failure);
        m_copyKey->setText(QStringLiteral("Erneut versuchen"));
    }
    m_copyKey->setEnabled(true);
    // The line (or why it is missing) may take more rows than the text shown while it was read.
    fitHeight();
}

// Follows every edit of the name, address or user, the three values that heading and button depend
// on.
void HostEditorView::refreshTitleAndSave()
{
    m_title->setText(title());
    setAccessibleName(title());
    m_save->setEnabled(canSave());
}

// Serves two purposes, told apart by whether a key line is held.
void HostEditorView::copyKeyLine()
{
    // After a failed read the button asks the keyring again.
    if (m_keyLineText.isEmpty()) {
        // The answer comes later, so this click copies nothing; the next one can.
        refreshKeyLine();
        return;
    }
    QClipboard *clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_keyLineText);
    m_showCopiedKey = true;
    m_copyKey->setText(QStringLiteral("Kopiert ✓"));
}

// The caller has to delete the dialog or leave that to the parent.
QFileDialog *HostEditorView::keyFileDialog(QWidget *parent)
{
    // Without ~/.ssh the search starts at home.
    const QString ssh = QDir::home().filePath(QStringLiteral(".ssh"));
    QFileDialog *dialog = FileChooser::openDialog(parent, QStringLiteral("Schlüsseldatei wählen"),
                                                  QFileDialog::ExistingFile, QFileInfo(ssh).isDir() ? ssh : QString());
    // Names with a leading dot count as hidden on Unix, and keys usually lie in such a folder.
    // Without the Hidden flag they could not be picked.
    dialog->setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    return dialog;
}

// Stores only the path; the file is not opened or checked here. A cancelled choice keeps the
// earlier one.
void HostEditorView::chooseKeyFile()
{
    const std::optional<QString> path = chooseFile ? chooseFile() : std::nullopt;
    if (!path)
        return;
    // Made absolute whatever chooseFile returns, since a relative path would depend on the working
    // directory at the time of use.
    m_host.importedKeyPath = QFileInfo(*path).absoluteFilePath();
    m_keyPath->setText(breakablePath(*m_host.importedKeyPath));
}

void HostEditorView::showError(const QString &text)
{
    // The message is set before the height is fitted, because the label takes no room while hidden
    // and may wrap onto several rows when shown.
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
    fitHeight();
}

// Keyring first, then the callback, then closing. If the keyring refuses, the sheet stays open
// with the reason and the caller does not get the profile, so the two are not saved apart.
QCoro::Task<> HostEditorView::save()
{
    // m_saving is needed besides the disabled button: the shortcuts do not ask the button, and
    // typing in the name, address or user field during the wait enables it again.
    if (!canSave() || m_saving)
        co_return;
    QPointer self(this);
    // Without a successful read the fields are empty only because nothing was loaded; writing them
    // would erase what the keyring holds. The profile alone is then saved.
    if (m_secretsLoaded) {
        HostSecrets edited;
        edited.password = m_password->text();
        edited.passphrase = m_passphrase->text();
        // The document's raw text: its plain text would turn no-break spaces into spaces.
        edited.environment = EditableText::fromEditor(m_environment->document()->toRawText(),
                                                      EditableText::lineEnding(m_storedSecrets.environment));
        // The sheet stays usable while the keyring takes its time; a second click waits.
        m_saving = true;
        m_save->setEnabled(false);
        // The edited values live in the coroutine's frame and so remain valid during the wait.
        const HostSecrets::SaveOutcome outcome = co_await edited.saveAsync(m_host, m_storedSecrets);
        if (!self)
            co_return;
        // Reset before the outcome is looked at, so that a failed attempt can be repeated.
        m_saving = false;
        refreshTitleAndSave();
        if (!outcome.failed.isEmpty()) {
            showError(HostSecrets::failureText(outcome.failed, outcome.advice));
            co_return;
        }
    }
    // The callback may be empty; the sheet then just closes.
    if (m_onSave)
        m_onSave(m_host);
    accept();
}
