#include "Hosts/View/HostEditorView.h"
#include "App/QuorvaneShell.h"
#include "Hosts/HostStore.h"
#include "Hosts/TerminalTab.h"
#include "Hosts/View/ProfilesView.h"
#include "Platform/SecretStore.h"
#include "Platform/SymbolIcons.h"
#include "Platform/WindowAppearance.h"
#include "SSH/KnownHostsStore.h"
#include "SSH/SSHKeyManager.h"
#include "Services/AppSupportPaths.h"
#include "Services/KeyringAccess.h"

#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/SshProfile.h"
#include "fixtures/SshServer.h"
#include "fixtures/StartPeer.h"
#include "fixtures/TestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// The keyring as a map, with a switch that makes every write fail.
class MemorySecretStore final : public SecretStore {
public:
    std::optional<QByteArray> read(const QString &, const QString &account) override
    {
        return items.contains(account) ? std::optional<QByteArray>(items.value(account)) : std::nullopt;
    }
    WriteResult write(const QString &, const QString &account, const QByteArray &data) override
    {
        if (failWrites)
            return {false, 1, true, QStringLiteral("kein Dienst")};
        items.insert(account, data);
        return {};
    }
    void remove(const QString &, const QString &account) override { items.remove(account); }

    QHash<QString, QByteArray> items;
    bool failWrites = false;
};

template <typename T> T *child(QWidget *parent, const char *name)
{
    T *found = parent->findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The editor reads the profile's secrets off the main thread; their fields wait until then.
bool secretsLoaded(QWidget *editor)
{
    return Spin::until([&] { return child<QPlainTextEdit>(editor, "envText")->isEnabled(); });
}

// As typing does: the text changes and the edit is reported.
void type(QWidget *parent, const char *name, const QString &text)
{
    QLineEdit *edit = child<QLineEdit>(parent, name);
    edit->setText(text);
    emit edit->textEdited(text);
}

class HostEditorViewTest : public testing::Test {
protected:
    void SetUp() override { SecretStore::setShared(&m_secrets); }
    void TearDown() override { SecretStore::setShared(nullptr); }

    MemorySecretStore m_secrets;
};

TEST_F(HostEditorViewTest, TitleSaveRuleShortcutAndSegments)
{
    SSHHost host;
    host.authKind = AuthKind::pairedKey;
    HostEditorView editor(host, {host}, {});
    EXPECT_EQ(editor.title(), QStringLiteral("Neue Verbindung"));
    EXPECT_FALSE(child<QPushButton>(&editor, "save")->isEnabled());
    // The edited profile is never its own jump host: no section at all.
    EXPECT_EQ(editor.findChild<QComboBox *>(QStringLiteral("proxyJump")), nullptr);
    // Secrets live in the system's keyring, and the help texts say so.
    QStringList keyringTexts;
    for (const QLabel *label : editor.findChildren<QLabel *>()) {
        EXPECT_FALSE(label->text().contains(QLatin1String("Keychain"))) << label->text().toStdString();
        if (label->text().contains(QStringLiteral("Schlüsselbund des Systems")))
            keyringTexts.append(label->text());
    }
    EXPECT_EQ(keyringTexts.size(), 2) << keyringTexts.join(u'|').toStdString();

    type(&editor, "name", QStringLiteral(" "));
    EXPECT_EQ(child<QLabel>(&editor, "title")->text(), QStringLiteral("Verbindung bearbeiten"));
    type(&editor, "host", QStringLiteral(" "));
    EXPECT_FALSE(editor.canSave());
    type(&editor, "username", QStringLiteral("u"));
    EXPECT_TRUE(child<QPushButton>(&editor, "save")->isEnabled());

    // Paired key: a fourth segment until another kind is chosen.
    QAbstractButton *paired = child<QAbstractButton>(&editor, "auth-pairedKey");
    EXPECT_TRUE(paired->isVisibleTo(&editor));
    child<QAbstractButton>(&editor, "auth-password")->click();
    EXPECT_EQ(editor.host().authKind, AuthKind::password);
    Spin::until([&] { return !editor.findChild<QAbstractButton *>(QStringLiteral("auth-pairedKey")); }, 500);
    EXPECT_EQ(editor.findChild<QAbstractButton *>(QStringLiteral("auth-pairedKey")), nullptr);

    struct Case {
        QString typed;
        std::optional<QString> stored;
    };
    for (const Case &c : {Case{"H", "h"}, Case{"ab", "b"}, Case{"a#", std::nullopt}, Case{"", std::nullopt},
                          Case{"Ä", QStringLiteral("ä")}, Case{"7", "7"}})
        EXPECT_EQ(HostEditorView::reduceShortcut(c.typed), c.stored) << c.typed.toStdString();
    type(&editor, "shortcut", QStringLiteral("H"));
    EXPECT_EQ(editor.host().shortcut, QStringLiteral("h"));
    EXPECT_EQ(child<QLineEdit>(&editor, "shortcut")->text(), QStringLiteral("h"));
}

TEST_F(HostEditorViewTest, JumpHostsAreTheOtherProfilesInOrder)
{
    SSHHost edited, a, b;
    a.name = QStringLiteral("a");
    b.name = QStringLiteral("b");
    HostEditorView editor(edited, {a, edited, b}, {});
    QComboBox *jump = child<QComboBox>(&editor, "proxyJump");
    ASSERT_EQ(jump->count(), 3);
    EXPECT_EQ(jump->itemText(0), QStringLiteral("Direkt verbinden"));
    EXPECT_EQ(jump->itemText(2), QStringLiteral("b"));
    jump->setCurrentIndex(2);
    emit jump->activated(2);
    EXPECT_EQ(editor.host().proxyJumpHostID, b.id);
    jump->setCurrentIndex(0);
    emit jump->activated(0);
    EXPECT_FALSE(editor.host().proxyJumpHostID.has_value());
}

// Secrets load for the kind in use, go back to their own items and never into the profile.
TEST_F(HostEditorViewTest, SecretsLoadAndSaveByKind)
{
    SSHHost host;
    host.host = QStringLiteral("h");
    host.username = QStringLiteral("u");
    host.authKind = AuthKind::password;
    m_secrets.items.insert(host.passwordAccount(), "alt");
    m_secrets.items.insert(host.environmentAccount(), "A=1");
    std::optional<SSHHost> saved;
    {
        HostEditorView editor(host, {}, [&](const SSHHost &h) { saved = h; });
        ASSERT_TRUE(secretsLoaded(&editor));
        EXPECT_EQ(child<QLineEdit>(&editor, "password")->text(), QStringLiteral("alt"));
        EXPECT_EQ(child<QLineEdit>(&editor, "password")->echoMode(), QLineEdit::Password);
        EXPECT_EQ(child<QPlainTextEdit>(&editor, "envText")->toPlainText(), QStringLiteral("A=1"));
        // Switching to the managed key shows (and creates) its line; saving keeps the old password.
        child<QAbstractButton>(&editor, "auth-managedKey")->click();
        QString line;
        ASSERT_TRUE(Spin::until([&] {
            line = child<QPlainTextEdit>(&editor, "keyLine")->toPlainText();
            return child<QPushButton>(&editor, "copyKey")->isEnabled();
        }));
        EXPECT_TRUE(line.startsWith(QStringLiteral("ssh-ed25519 "))) << line.toStdString();
        EXPECT_TRUE(line.endsWith(QStringLiteral(" quorvane")));
        child<QPushButton>(&editor, "copyKey")->click();
        EXPECT_EQ(QApplication::clipboard()->text(), line);
        EXPECT_EQ(child<QPushButton>(&editor, "copyKey")->text(), QStringLiteral("Kopiert ✓"));
        child<QPlainTextEdit>(&editor, "envText")->setPlainText(QStringLiteral("B=2"));
        child<QPushButton>(&editor, "save")->click();
        ASSERT_TRUE(Spin::until([&] { return saved.has_value(); }));
    }
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->authKind, AuthKind::managedKey);
    EXPECT_EQ(m_secrets.items.value(host.passwordAccount()), "alt");
    EXPECT_EQ(m_secrets.items.value(host.environmentAccount()), "B=2");

    // A failing keyring is shown and nothing is handed on.
    m_secrets.failWrites = true;
    saved.reset();
    host.id = QUuid::createUuid();
    HostEditorView editor(host, {}, [&](const SSHHost &h) { saved = h; });
    ASSERT_TRUE(secretsLoaded(&editor));
    type(&editor, "password", QStringLiteral("neu"));
    child<QPushButton>(&editor, "save")->click();
    ASSERT_TRUE(Spin::until([&] { return !editor.errorText().isEmpty(); }));
    EXPECT_FALSE(saved);
    EXPECT_EQ(editor.errorText(), QStringLiteral("Passwort konnte nicht im Schlüsselbund gespeichert werden. Das "
                                                 "Profil wurde nicht gespeichert. Es läuft kein Schlüsselbund-Dienst: "
                                                 "Starte den Schlüsselbund deiner Arbeitsumgebung (etwa "
                                                 "GNOME-Schlüsselbund oder KWallet) und versuche es erneut."));
}

TEST_F(HostEditorViewTest, FieldsAreStoredAsTypedWithoutFurtherChecks)
{
    // Only an empty host or user name blocks saving; the connection reports anything else.
    SSHHost host;
    host.host = QStringLiteral("srv");
    host.username = QStringLiteral("u");
    host.authKind = AuthKind::importedKey;
    std::optional<SSHHost> saved;
    HostEditorView editor(host, {}, [&](const SSHHost &edited) { saved = edited; });
    ASSERT_TRUE(secretsLoaded(&editor));
    type(&editor, "port", QStringLiteral("70000"));
    type(&editor, "host", QStringLiteral("a b"));
    child<QPushButton>(&editor, "save")->click();
    ASSERT_TRUE(Spin::until([&] { return saved.has_value(); }));
    EXPECT_EQ(saved->port, 70000);
    EXPECT_EQ(saved->host, QStringLiteral("a b"));
    EXPECT_FALSE(saved->importedKeyPath);
    EXPECT_TRUE(editor.errorText().isEmpty());
}

// Shown as a window, every text of the form shows whole: each wrapping help text (the tmux and
// start-command hints among them) is as tall as its lines need at its width, and no two texts or
// fields overlap.
TEST_F(HostEditorViewTest, HelpTextsShowWholeAndApart)
{
    SSHHost host;
    host.authKind = AuthKind::importedKey;
    HostEditorView editor(host, {}, {});
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    QList<QWidget *> parts;
    for (QLabel *label : editor.findChildren<QLabel *>()) {
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        parts.append(label);
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        }
    }
    for (QLineEdit *field : editor.findChildren<QLineEdit *>()) {
        if (field->isVisible())
            parts.append(field);
    }
    ASSERT_GE(parts.size(), 10);
    const auto frame = [&](const QWidget *part) { return QRect(part->mapTo(&editor, QPoint()), part->size()); };
    for (qsizetype i = 0; i < parts.size(); ++i) {
        for (qsizetype j = i + 1; j < parts.size(); ++j) {
            EXPECT_FALSE(frame(parts[i]).intersects(frame(parts[j])))
                << parts[i]->objectName().toStdString() << " / " << parts[j]->objectName().toStdString();
        }
    }
}

// The form fits its window, whatever width the user gives it: nothing reaches past the visible
// part of the form (there is no sideways scrolling), the long key line and a long key path wrap,
// and Tab, typed into the window, reaches every field and button.
TEST_F(HostEditorViewTest, FormFitsItsResizableWindowAndTabReachesEveryField)
{
    SSHHost other;
    other.name = QStringLiteral("Bastion mit einem ziemlich langen Namen für die Auswahl");
    other.host = QStringLiteral("bastion.example");
    for (const AuthKind kind : {AuthKind::managedKey, AuthKind::importedKey, AuthKind::password}) {
        SSHHost host;
        host.authKind = kind;
        host.importedKeyPath = QStringLiteral("/home/jemand/.ssh/schluessel-fuer-den-produktionsserver-in-frankfurt/"
                                              "id_ed25519_mit_einem_sehr_langen_dateinamen");
        HostEditorView editor(host, {other}, {});
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        ASSERT_TRUE(secretsLoaded(&editor));
        EXPECT_LT(editor.minimumWidth(), editor.maximumWidth()) << "the window can be resized";
        auto *area = editor.findChild<QScrollArea *>();
        ASSERT_TRUE(area);
        for (const int wide : {int(HostEditorView::width), int(HostEditorView::minimumFormWidth), 760}) {
            editor.resize(wide, 560);
            ASSERT_TRUE(Spin::until([&] { return editor.QWidget::width() == wide; })) << editor.QWidget::width();
            QApplication::processEvents();
            const QWidget *viewport = area->viewport();
            EXPECT_LE(area->widget()->width(), viewport->width()) << int(kind) << " at " << wide;
            for (QWidget *part : area->widget()->findChildren<QWidget *>()) {
                if (!part->isVisible())
                    continue;
                const QRect inViewport(part->mapTo(viewport, QPoint()), part->size());
                EXPECT_LE(inViewport.right(), viewport->width())
                    << part->metaObject()->className() << " " << part->objectName().toStdString() << " at " << wide;
            }
        }

        editor.resize(HostEditorView::width, 560);
        editor.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
        QLineEdit *first = child<QLineEdit>(&editor, "name");
        first->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(Spin::until([&] { return QApplication::focusWidget() == first; }));
        QSet<QWidget *> reached;
        for (int i = 0; i < 80 && !(i > 0 && QApplication::focusWidget() == first); ++i) {
            reached.insert(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        for (QWidget *field : editor.findChildren<QWidget *>()) {
            const bool wanted = qobject_cast<QLineEdit *>(field) || qobject_cast<QComboBox *>(field)
                                || qobject_cast<QPushButton *>(field) || field->objectName() == QLatin1String("envText");
            if (wanted && field->isVisibleTo(&editor) && field->isEnabled() && field->focusPolicy() & Qt::TabFocus) {
                EXPECT_TRUE(reached.contains(field)) << int(kind) << " " << field->objectName().toStdString();
            }
        }
    }
}

// The profiles window with the editor over it, as a keyboard user meets them: the new-profile sheet
// opens with the focus in "Name", saves with Strg+S and Strg+Return from any field (Escape closes
// the sheet alone), and the window closes with Escape and Strg+W.
class ProfilesKeysTest : public HostEditorViewTest {
protected:
    void SetUp() override
    {
        HostEditorViewTest::SetUp();
        m_shell = std::make_unique<QuorvaneShell>();
        m_view = std::make_unique<ProfilesView>(m_shell.get(), [this](const SSHHost &host) {
            m_opened.append(host.id);
            return std::shared_ptr<TerminalTab>();
        });
        m_view->show();
        m_view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_view.get()));
    }
    void TearDown() override
    {
        m_view.reset();
        m_shell.reset();
        HostEditorViewTest::TearDown();
    }

    static void press(QKeyCombination keys)
    {
        QTest::keyClick(QApplication::focusWidget(), keys.key(), keys.keyboardModifiers());
    }
    // The editor that opened, shown, active and with its secrets loaded.
    HostEditorView *shownEditor()
    {
        HostEditorView *editor = nullptr;
        Spin::until([&] {
            editor = m_view->editor();
            return editor && editor->isActiveWindow();
        });
        return editor && secretsLoaded(editor) ? editor : nullptr;
    }

    std::unique_ptr<QuorvaneShell> m_shell;
    std::unique_ptr<ProfilesView> m_view;
    QList<QUuid> m_opened;
};

TEST_F(ProfilesKeysTest, EditorOpensOnNameSavesByKeysAndTheWindowClosesByKeys)
{
    child<QPushButton>(m_view.get(), "firstProfile")->click();
    HostEditorView *editor = shownEditor();
    ASSERT_TRUE(editor);
    ASSERT_EQ(QApplication::focusWidget(), child<QLineEdit>(editor, "name"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("neu"));
    EXPECT_EQ(editor->host().name, QStringLiteral("neu"));
    type(editor, "host", QStringLiteral("neu.example"));
    type(editor, "username", QStringLiteral("ich"));
    press(Qt::CTRL | Qt::Key_S);
    ASSERT_TRUE(Spin::until([&] { return !m_view->editor(); }));
    ASSERT_EQ(m_shell->hostStore()->hosts().size(), 1);
    EXPECT_EQ(m_shell->hostStore()->hosts().constFirst().name, QStringLiteral("neu"));

    // Strg+Return from the multi-line field, where Return alone is a line break.
    m_view->edit(m_shell->hostStore()->hosts().constFirst());
    editor = shownEditor();
    ASSERT_TRUE(editor);
    auto *environment = child<QPlainTextEdit>(editor, "envText");
    environment->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(Spin::until([&] { return QApplication::focusWidget() == environment; }));
    QTest::keyClicks(environment, QStringLiteral("A=1"));
    press(Qt::Key_Return);
    EXPECT_TRUE(m_view->editor());
    type(editor, "name", QStringLiteral("geändert"));
    press(Qt::CTRL | Qt::Key_Return);
    ASSERT_TRUE(Spin::until([&] { return !m_view->editor(); }));
    EXPECT_EQ(m_shell->hostStore()->hosts().constFirst().name, QStringLiteral("geändert"));

    // Escape in the sheet closes the sheet, not the window under it.
    m_view->newProfile();
    ASSERT_TRUE(shownEditor());
    press(Qt::Key_Escape);
    ASSERT_TRUE(Spin::until([&] { return !m_view->editor(); }));
    EXPECT_TRUE(m_view->isVisible());
    EXPECT_EQ(m_shell->hostStore()->hosts().size(), 1);

    for (const QKeyCombination keys : {QKeyCombination(Qt::Key_Escape), Qt::CTRL | Qt::Key_W}) {
        m_view->show();
        m_view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_view.get()));
        m_view->list()->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(Spin::until([&] { return QApplication::focusWidget() == m_view->list(); }));
        press(keys);
        EXPECT_FALSE(m_view->isVisible()) << QKeySequence(keys).toString().toStdString();
    }
}

// Each row's buttons act on their own row, clicked in the shown window; a double click and Return
// on the focused row connect.
TEST_F(ProfilesKeysTest, RowButtonsDoubleClickAndKeysActOnTheirOwnRow)
{
    QList<SSHHost> hosts;
    for (const char *name : {"eins", "zwei", "drei"}) {
        SSHHost host;
        host.name = QString::fromLatin1(name);
        host.host = QStringLiteral("192.0.2.1");
        hosts.append(host);
    }
    m_shell->hostStore()->setHosts(hosts);
    QListView *list = m_view->list();
    ASSERT_TRUE(Spin::until([&] { return !m_view->actionRect(2, ProfilesView::RowAction::remove).isEmpty(); }));
    const auto click = [&](int row, ProfilesView::RowAction action) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, m_view->actionRect(row, action).center());
    };

    click(1, ProfilesView::RowAction::remove);
    ASSERT_EQ(m_shell->hostStore()->hosts(), QList<SSHHost>({hosts[0], hosts[2]}));
    click(1, ProfilesView::RowAction::connect);
    EXPECT_EQ(m_opened, QList<QUuid>({hosts[2].id}));
    click(0, ProfilesView::RowAction::edit);
    HostEditorView *editor = shownEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->host().id, hosts[0].id);
    editor->reject();
    ASSERT_TRUE(Spin::until([&] { return !m_view->editor(); }));

    // Away from the buttons, on the name.
    const QPoint name = list->visualRect(list->model()->index(0, 0)).topLeft() + QPoint(60, 12);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, name);
    EXPECT_EQ(m_opened, QList<QUuid>({hosts[2].id, hosts[0].id}));

    m_view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_view.get()));
    list->setFocus(Qt::TabFocusReason);
    list->setCurrentIndex(list->model()->index(0, 0));
    ASSERT_TRUE(Spin::until([&] { return QApplication::focusWidget() == list; }));
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    EXPECT_EQ(m_opened.last(), hosts[2].id);
}

// The empty window's explanation shows all its lines at the desktop's usual 11-pt font (at scale 1
// and, in its own run, 2), in the window's first size and its smallest.
TEST_F(ProfilesKeysTest, EmptyStateShowsItsWholeExplanation)
{
    const QFont before = QApplication::font();
    QFont desktop = before;
    desktop.setPointSizeF(11);
    QApplication::setFont(desktop);
    ProfilesView view(m_shell.get(), {});
    for (const QSize size : {QSize(580, 540), QSize(460, 380)}) {
        view.resize(size);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QApplication::processEvents();
        ASSERT_TRUE(view.showsEmptyState());
        auto *text = child<QLabel>(&view, "emptyText");
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << size.width();
        EXPECT_GE(text->height(), 2 * text->fontMetrics().lineSpacing()) << "one line cannot hold it";
        EXPECT_TRUE(view.rect().contains(QRect(text->mapTo(&view, QPoint()), text->size())));
        view.grab().save(QDir(QStringLiteral(QV_SCREENSHOT_DIR))
                             .filePath(QStringLiteral("profiles-empty-%1-x%2.png")
                                           .arg(size.width())
                                           .arg(qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")))));
    }
    QApplication::setFont(before);
}

// On the editor's first showing, without any resize, the authorized-keys line the user must copy
// shows whole (at scale 1 and 2, light and dark); the chosen login method is drawn filled; and each
// method's page is as tall as its own content (the password page is one field high).
TEST_F(HostEditorViewTest, KeyLineWholeOnFirstShowAndEachPageItsOwnHeight)
{
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        SSHHost host;
        host.authKind = AuthKind::managedKey;
        HostEditorView editor(host, {}, {});
        editor.setPalette(WindowAppearance::palette(dark));
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        QApplication::processEvents();

        auto *keyLine = child<QPlainTextEdit>(&editor, "keyLine");
        // The key comes from the keyring off the main thread; the box then takes its lines, once
        // the layout has come round.
        ASSERT_TRUE(Spin::until([&] { return keyLine->toPlainText().startsWith(QStringLiteral("ssh-ed25519 ")); }));
        const auto whole = [&] {
            QTextCursor end(keyLine->document());
            end.movePosition(QTextCursor::End);
            return keyLine->cursorRect(end).bottom() <= keyLine->viewport()->height() &&
                   keyLine->verticalScrollBar()->maximum() == 0;
        };
        EXPECT_TRUE(Spin::until(whole, 3000)) << "the last line is cut";
        EXPECT_GE(keyLine->height(), 2 * keyLine->fontMetrics().lineSpacing()) << "the key wraps at this width";
        const QString folder = QStringLiteral(QV_SCREENSHOT_DIR);
        editor.grab().save(QDir(folder).filePath(
            QStringLiteral("host-editor-key-%1-x%2.png").arg(dark ? "dark" : "light", scale)));

        // The chosen segment filled with the accent, the others not.
        const auto fill = [](QWidget *segment) {
            return segment->grab().toImage().pixelColor(QPoint(4, segment->height() / 2) * segment->devicePixelRatioF()).name();
        };
        QWidget *managed = child<QWidget>(&editor, "auth-managedKey");
        QWidget *password = child<QWidget>(&editor, "auth-password");
        EXPECT_EQ(fill(managed), SymbolIcons::accent().name());
        EXPECT_NE(fill(password), SymbolIcons::accent().name());

        QTest::mouseClick(password, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_EQ(host.authKind, AuthKind::managedKey);
        EXPECT_EQ(fill(password), SymbolIcons::accent().name());
        EXPECT_NE(fill(managed), SymbolIcons::accent().name());
        auto *field = child<QLineEdit>(&editor, "password");
        ASSERT_TRUE(Spin::until([&] { return field->isVisible(); }));
        EXPECT_EQ(field->height(), field->sizeHint().height());
        EXPECT_FALSE(keyLine->isVisible());
        editor.grab().save(QDir(folder).filePath(
            QStringLiteral("host-editor-password-%1-x%2.png").arg(dark ? "dark" : "light", scale)));
    }
}

// The key file panel starts in ~/.ssh, or at home where there is none (never in the program's
// working folder), and its columns show whole at the size it opens with.
TEST_F(HostEditorViewTest, KeyFileDialogStartsAtHomeWithoutSshFolderAndShowsItsColumnsWhole)
{
    const QString ssh = QDir::home().filePath(QStringLiteral(".ssh"));
    const QString aside = QDir::home().filePath(QStringLiteral(".ssh-beiseite"));
    const bool hadSsh = QFileInfo(ssh).isDir();
    if (hadSsh) {
        ASSERT_TRUE(QDir().rename(ssh, aside));
    }
    QTemporaryDir elsewhere;
    const QString working = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    {
        std::unique_ptr<QFileDialog> dialog(HostEditorView::keyFileDialog(nullptr));
        EXPECT_EQ(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(),
                  QFileInfo(QDir::homePath()).canonicalFilePath());
    }
    ASSERT_TRUE(QDir().mkpath(ssh));
    QFile key(ssh + QStringLiteral("/id_ed25519_fuer_den_produktionsserver"));
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write("-----BEGIN OPENSSH PRIVATE KEY-----\n");
    key.close();
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
    for (const bool dark : {false, true}) {
        std::unique_ptr<QFileDialog> dialog(HostEditorView::keyFileDialog(nullptr));
        EXPECT_EQ(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(),
                  QFileInfo(ssh).canonicalFilePath());
        dialog->setPalette(WindowAppearance::palette(dark));
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        auto *tree = dialog->findChild<QTreeView *>();
        ASSERT_TRUE(tree);
        ASSERT_TRUE(Spin::until([&] { return tree->model() && tree->model()->rowCount(tree->rootIndex()) > 0; }));
        QApplication::processEvents();
        QHeaderView *header = tree->header();
        for (int section = 0; section < header->count(); ++section) {
            if (header->isSectionHidden(section))
                continue;
            const QString title = header->model()->headerData(section, Qt::Horizontal).toString();
            EXPECT_GE(header->sectionSize(section), header->fontMetrics().horizontalAdvance(title) + 8)
                << title.toStdString();
            if (section == 0)
                continue;
            for (int row = 0; row < tree->model()->rowCount(tree->rootIndex()); ++row) {
                const QModelIndex cell = tree->model()->index(row, section, tree->rootIndex());
                EXPECT_GE(header->sectionSize(section), tree->sizeHintForIndex(cell).width()) << title.toStdString();
            }
        }
        dialog->grab().save(QDir(QStringLiteral(QV_SCREENSHOT_DIR))
                                .filePath(QStringLiteral("key-file-dialog-%1-x%2.png").arg(dark ? "dark" : "light", scale)));
    }
    QDir::setCurrent(working);
    QDir(ssh).removeRecursively();
    if (hadSsh) {
        ASSERT_TRUE(QDir().rename(aside, ssh));
    }
}

// A keyring that takes every call and answers none (as one that waits for its password): the
// sheet opens and takes keys at once, says in German what to do, and asks again when told to.
TEST(HostEditorSilentKeyring, TheSheetStaysUsableAndOffersARetry)
{
    SessionBus bus(SessionBus::Keyring::silent);
    QV_START_PEER_OR_SKIP(bus);
    KeyringAccess::setTimeLimitMs(800);
    SSHHost host;
    host.host = QStringLiteral("srv");
    host.username = QStringLiteral("u");
    host.authKind = AuthKind::managedKey;
    std::optional<SSHHost> saved;
    HostEditorView editor(host, {}, [&](const SSHHost &edited) { saved = edited; });
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    QLineEdit *name = child<QLineEdit>(&editor, "name");
    name->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(Spin::until([&] { return QApplication::focusWidget() == name; }));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Prod"));
    EXPECT_EQ(name->text(), QStringLiteral("Prod"));
    EXPECT_FALSE(child<QPlainTextEdit>(&editor, "envText")->isEnabled());

    const QString advice = QStringLiteral("Der Schlüsselbund antwortet nicht: Entsperre ihn, falls er nach seinem "
                                          "Passwort fragt, und versuche es erneut.");
    QPushButton *copy = child<QPushButton>(&editor, "copyKey");
    QPushButton *retry = child<QPushButton>(&editor, "retrySecrets");
    ASSERT_TRUE(Spin::until([&] { return retry->isVisible() && copy->text() == QStringLiteral("Erneut versuchen"); }));
    EXPECT_EQ(editor.errorText(),
              QStringLiteral("Zugangsdaten konnten nicht aus dem Schlüsselbund gelesen werden. ") + advice);
    EXPECT_TRUE(child<QPlainTextEdit>(&editor, "keyLine")->toPlainText().endsWith(advice));
    EXPECT_FALSE(child<QPlainTextEdit>(&editor, "envText")->isEnabled());
    for (const bool dark : {false, true}) {
        editor.setPalette(WindowAppearance::palette(dark));
        const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
        editor.grab().save(
            QDir(QStringLiteral(QV_SCREENSHOT_DIR))
                .filePath(QStringLiteral("host-editor-keyring-silent-%1-x%2.png").arg(dark ? "dark" : "light", scale)));
    }

    // Saving now keeps the keyring's items as they are: only the profile goes on.
    child<QPushButton>(&editor, "save")->click();
    ASSERT_TRUE(Spin::until([&] { return saved.has_value(); }));
    EXPECT_EQ(saved->name, QStringLiteral("Prod"));

    // The keyring answers again: the retries fill the fields and the key line.
    bus.wakeKeyring();
    MemorySecretStore answering;
    answering.items.insert(host.environmentAccount(), "A=1");
    SecretStore::setShared(&answering);
    retry->click();
    ASSERT_TRUE(secretsLoaded(&editor));
    EXPECT_EQ(child<QPlainTextEdit>(&editor, "envText")->toPlainText(), QStringLiteral("A=1"));
    EXPECT_TRUE(editor.errorText().isEmpty());
    copy->click();
    ASSERT_TRUE(Spin::until([&] {
        return child<QPlainTextEdit>(&editor, "keyLine")->toPlainText().startsWith(QStringLiteral("ssh-ed25519 "));
    }));
    EXPECT_EQ(copy->text(), QStringLiteral("Kopieren"));
    SecretStore::setShared(nullptr);
}

// Real peers: the keyring on a private bus and an OpenSSH server.
class ProfilesWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const QString &reason : {SshServer::unavailableReason(), SessionBus::unavailableReason()}) {
            if (!reason.isEmpty())
                GTEST_SKIP() << reason.toStdString();
        }
        QString error;
        ASSERT_TRUE(m_bus.start(&error)) << error.toStdString();
        ASSERT_TRUE(m_server.start(&error)) << error.toStdString();
        m_shell = std::make_unique<QuorvaneShell>();
        m_view = std::make_unique<ProfilesView>(m_shell.get(), [this](const SSHHost &host) {
            m_opened.append(host);
            return m_shell->connect(host);
        });
    }
    void TearDown() override
    {
        m_view.reset();
        m_shell.reset();
        Spin::wait(100); // deletions the teardown queued
    }

    std::shared_ptr<TerminalTab> connectAndWait(const SSHHost &host)
    {
        const std::shared_ptr<TerminalTab> tab = m_shell->connect(host);
        if (tab)
            Spin::until([&] { return tab->connected() || tab->health() == SessionHealth::error; }, 20000);
        return tab;
    }

    QStringList menuTexts(const SSHHost &host)
    {
        std::unique_ptr<QMenu> menu(m_view->contextMenu(host, nullptr));
        QStringList texts;
        for (QAction *action : menu->actions())
            texts << action->text();
        return texts;
    }

    SessionBus m_bus;
    SshServer m_server;
    std::unique_ptr<QuorvaneShell> m_shell;
    std::unique_ptr<ProfilesView> m_view;
    QList<SSHHost> m_opened;
};

TEST_F(ProfilesWindowTest, NewPasswordProfileIsStoredAndLogsIn)
{
    EXPECT_TRUE(m_view->showsEmptyState());
    child<QPushButton>(m_view.get(), "firstProfile")->click();
    HostEditorView *editor = m_view->editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(secretsLoaded(editor));
    type(editor, "name", QStringLiteral("fixture"));
    type(editor, "host", m_server.host());
    type(editor, "username", SshServer::user());
    type(editor, "port", QString::number(m_server.port()));
    child<QAbstractButton>(editor, "auth-password")->click();
    type(editor, "password", SshServer::password());
    child<QPlainTextEdit>(editor, "envText")->setPlainText(QStringLiteral("QV_SECRET_ENV=geheim"));
    child<QPushButton>(editor, "save")->click();
    EXPECT_TRUE(Spin::until([&] { return !m_view->editor(); }, 2000));

    ASSERT_EQ(m_shell->hostStore()->hosts().size(), 1);
    EXPECT_FALSE(m_view->showsEmptyState());
    const SSHHost saved = m_shell->hostStore()->hosts().constFirst();
    EXPECT_EQ(saved.port, m_server.port());
    EXPECT_EQ(Spin::await(SSHKeyManager::loadSecret(saved.passwordAccount())), SshServer::password().toUtf8());
    QFile file(AppSupportPaths::file(QStringLiteral("hosts.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray json = file.readAll();
    EXPECT_TRUE(json.contains("\"fixture\""));
    EXPECT_FALSE(json.contains(SshServer::password().toUtf8()));
    EXPECT_FALSE(json.contains("geheim"));

    const auto tab = connectAndWait(saved);
    ASSERT_TRUE(tab);
    EXPECT_TRUE(tab->connected()) << tab->status().toStdString();

    // Editing keeps the place and the id; the stored password shows masked and is written again.
    m_view->edit(saved);
    ASSERT_TRUE(m_view->editor());
    ASSERT_TRUE(secretsLoaded(m_view->editor()));
    EXPECT_EQ(child<QLineEdit>(m_view->editor(), "password")->text(), SshServer::password());
    type(m_view->editor(), "name", QStringLiteral("umbenannt"));
    child<QPushButton>(m_view->editor(), "save")->click();
    ASSERT_TRUE(Spin::until([&] { return !m_view->editor(); }, 5000));
    ASSERT_EQ(m_shell->hostStore()->hosts().size(), 1);
    EXPECT_EQ(m_shell->hostStore()->hosts().constFirst().name, QStringLiteral("umbenannt"));
    EXPECT_EQ(m_shell->hostStore()->hosts().constFirst().id, saved.id);
}

TEST_F(ProfilesWindowTest, ImportsFromSshConfig)
{
    QDir(TestEnvironment::home()).mkpath(QStringLiteral(".ssh"));
    QFile config(QDir(TestEnvironment::home()).filePath(QStringLiteral(".ssh/config")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("Host web\n  HostName web.example\n  User deploy\n  Port 2222\n\nHost *\n  User nobody\n\n"
                 "Host db\n  HostName db.example\n");
    config.close();
    child<QPushButton>(m_view.get(), "import")->click();
    // The config is read off the main thread; its profiles come after.
    ASSERT_TRUE(Spin::until([&] { return m_shell->hostStore()->hosts().size() == 2; }));
    QStringList titles;
    const QAbstractItemModel *rows = m_view->list()->model();
    for (int row = 0; row < rows->rowCount(); ++row)
        titles << rows->index(row, 0).data(Qt::AccessibleDescriptionRole).toString();
    ASSERT_EQ(m_shell->hostStore()->hosts().size(), 2);
    EXPECT_TRUE(titles.contains(QStringLiteral("deploy@web.example:2222"))) << titles.join(' ').toStdString();
    // Importing again adds nothing.
    Spin::await(m_view->importSSHConfig());
    EXPECT_EQ(m_shell->hostStore()->hosts().size(), 2);
}

TEST_F(ProfilesWindowTest, HostKeyResetLetsTheNextConnectionPinTheNewKey)
{
    const SSHHost host = sshProfile(m_server);
    m_shell->hostStore()->add(host);
    EXPECT_TRUE(menuTexts(host).contains(QStringLiteral("Host-Key noch nicht gepinnt")));

    auto tab = connectAndWait(host);
    ASSERT_TRUE(tab && tab->connected());
    const QString oldPin = m_server.hostKeyFingerprint();
    EXPECT_TRUE(menuTexts(host).contains(QStringLiteral("Host-Key: ") + oldPin));
    m_shell->closeTab(tab);

    QString error;
    ASSERT_TRUE(m_server.restartWithNewHostKey(&error)) << error.toStdString();
    std::unique_ptr<QMenu> menu(m_view->contextMenu(host, nullptr));
    QAction *reset = nullptr;
    for (QAction *action : menu->actions())
        if (action->text() == QStringLiteral("Host-Key zurücksetzen"))
            reset = action;
    ASSERT_NE(reset, nullptr);
    reset->trigger();
    EXPECT_TRUE(menuTexts(host).contains(QStringLiteral("Host-Key noch nicht gepinnt")));

    auto again = connectAndWait(host);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->connected()) << again->status().toStdString();
    EXPECT_EQ(m_shell->knownHosts()->pinnedFingerprint(host.host, int(host.port)), m_server.hostKeyFingerprint());
    EXPECT_NE(m_server.hostKeyFingerprint(), oldPin);
}

} // namespace
