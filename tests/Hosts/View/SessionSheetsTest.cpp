/*
 * Tests the find bar, the AI panel and the port-forward sheet of a session view, from the text of
 * a port field up to bytes carried through an SSH server. The parameterized cases call the number
 * parser alone. The middle fixture feeds terminal output and tab fields directly and checks that
 * widgets and tab follow one another in both directions. The last fixture connects to a server and
 * reads the outcome from the shell's list of forwards, the sheet's rows and the tab's status line.
 * Connecting, forwarding and deleting sheets finish through the event loop, so those checks wait
 * with Spin. Both fixtures release their tabs before the shell.
 */
#include "Hosts/View/AIPanel.h"
#include "Hosts/View/ForwardsSheet.h"
#include "Hosts/View/SearchBar.h"
#include "Hosts/View/SessionDetailView.h"

#include "App/QuorvaneShell.h"
#include "Hosts/TerminalTab.h"
#include "SSH/KnownHostsStore.h"
#include "Terminal/TerminalSessionController.h"

#include "fixtures/OfflineTab.h"
#include "fixtures/Spin.h"
#include "fixtures/SshProfile.h"
#include "fixtures/SshServer.h"
#include "fixtures/StartPeer.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <limits>

namespace {

// ---- port texts ----

struct PortCase {
    QString text;
    // Empty when the text must be refused, which keeps a refused text apart from a valid 0.
    std::optional<qint64> value;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PortCase. The quotes make an empty text or a stray blank visible in a failure message.
void PrintTo(const PortCase &c, std::ostream *os)
{
    *os << '"' << c.text.toStdString() << '"';
}

class PortTextTest : public testing::TestWithParam<PortCase> {};

TEST_P(PortTextTest, ConvertsOnlyASignAndDigits)
{
    EXPECT_EQ(ForwardsSheet::wholeNumber(GetParam().text), GetParam().value) << GetParam().text.toStdString();
}

// The two longest accepted numbers are the ends of qint64, and one more than the maximum must give
// no value instead of wrapping round. The minimum has no positive counterpart in qint64, so
// reading the digits first and negating afterwards would lose it. The port range plays no part
// here: "-1" is a whole number and is accepted.
INSTANTIATE_TEST_SUITE_P(
    Edges, PortTextTest,
    testing::Values(PortCase{"8080", 8080}, PortCase{"+8080", 8080}, PortCase{"-1", -1}, PortCase{"0", 0},
                    PortCase{"007", 7}, PortCase{"9223372036854775807", std::numeric_limits<qint64>::max()},
                    PortCase{"-9223372036854775808", std::numeric_limits<qint64>::min()},
                    PortCase{"9223372036854775808", std::nullopt}, PortCase{" 8080", std::nullopt},
                    PortCase{"8080 ", std::nullopt}, PortCase{"80a", std::nullopt}, PortCase{"", std::nullopt},
                    PortCase{"-", std::nullopt}, PortCase{"+", std::nullopt}, PortCase{"+-1", std::nullopt},
                    PortCase{"--1", std::nullopt}, PortCase{"0x50", std::nullopt}, PortCase{"8.0", std::nullopt},
                    PortCase{QStringLiteral("\u0668\u0660"), std::nullopt})); // Arabic-Indic "80"

// ---- views on a tab whose terminal is fed directly ----

class SessionSheetsTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_shell = std::make_unique<QuorvaneShell>();
        // Controller and tab come from the same offline pair, so output given to the controller
        // appears in the terminal of the tab's view.
        const OfflineTab alpha = offlineTab(*m_shell);
        m_controller = alpha.controller;
        m_tab = alpha.tab;
    }
    // The view goes first because it was built on the raw shell pointer and the tab; the shell
    // goes last.
    void TearDown() override
    {
        m_view.reset();
        m_tab.reset();
        m_controller.reset();
        m_shell.reset();
        Spin::wait(20); // deletions the teardown queued
    }

    // Builds the view on first use, so a test can set flags on the tab before any view exists.
    // After `m_view.reset()` the next call builds a new view on the same tab.
    SessionDetailView *detail()
    {
        if (!m_view) {
            m_view = std::make_unique<SessionDetailView>(m_shell.get(), nullptr, m_tab);
            m_view->resize(800, 500);
            m_view->show();
        }
        return m_view.get();
    }

    // Declared before the view, so it outlives the view even where only the destructors run.
    std::unique_ptr<QuorvaneShell> m_shell;
    std::shared_ptr<TerminalSessionController> m_controller;
    std::shared_ptr<TerminalTab> m_tab;
    // Null until detail() is called.
    std::unique_ptr<SessionDetailView> m_view;
};

TEST_F(SessionSheetsTest, FindBarSearchesOnReturnAndArrowsOnlyAndKeepsTheTerm)
{
    // The two matches differ in case, so the selected text alone tells which one was found:
    // "Marke" is on the first line, "MARKE" on the third.
    m_controller->receiveOutput("eins Marke zwei\r\nnichts\r\ndrei MARKE vier\r\n");
    SessionDetailView *view = detail();
    EXPECT_FALSE(view->searchBar());
    m_tab->setSearchVisible(true);
    // Fetched without waiting: raising the flag has to create the bar at once.
    SearchBar *bar = view->searchBar();
    ASSERT_TRUE(bar);
    // Above the terminal, followed by a divider.
    const auto *column = qobject_cast<QVBoxLayout *>(view->layout());
    ASSERT_TRUE(column);
    QLayout *findRow = column->itemAt(0)->widget()->layout();
    ASSERT_EQ(findRow->count(), 2);
    EXPECT_EQ(findRow->itemAt(0)->widget(), bar);
    const auto *divider = qobject_cast<QFrame *>(findRow->itemAt(1)->widget());
    EXPECT_TRUE(divider && divider->frameShape() == QFrame::HLine);
    EXPECT_TRUE(column->itemAt(1)->widget()->isAncestorOf(view->mainTerminal()));
    EXPECT_EQ(bar->field()->placeholderText(), QStringLiteral("Im Terminal suchen…"));

    TerminalView *terminal = view->mainTerminal();
    QTest::keyClicks(bar->field(), QStringLiteral("marke"));
    // The typed text reaches the tab with each change, before any search is started.
    EXPECT_EQ(m_tab->searchTerm(), QStringLiteral("marke"));
    EXPECT_FALSE(terminal->hasSelection()) << "typing alone searches nothing";

    // Case does not matter; Return goes forward, the arrows either way.
    QTest::keyClick(bar->field(), Qt::Key_Return);
    // Nothing was selected before, so the first Return lands on the first match. Next then moves
    // to "MARKE", and previous comes back to "Marke".
    EXPECT_EQ(terminal->selectedText(), QStringLiteral("Marke"));
    bar->nextButton()->click();
    EXPECT_EQ(terminal->selectedText(), QStringLiteral("MARKE"));
    bar->previousButton()->click();
    EXPECT_EQ(terminal->selectedText(), QStringLiteral("Marke"));
    // No match: nothing changes.
    m_tab->setSearchTerm(QStringLiteral("fehlt"));
    // The opposite direction: a term set on the tab shows up in the field.
    EXPECT_EQ(bar->field()->text(), QStringLiteral("fehlt"));
    bar->nextButton()->click();
    EXPECT_EQ(terminal->selectedText(), QStringLiteral("Marke"));

    // Closing keeps the term for the next time.
    bar->field()->setFocus();
    bar->closeButton()->click();
    // From here on the view no longer hands out the old bar, so the reopened one is fetched from
    // the view again rather than through `bar`.
    EXPECT_FALSE(m_tab->searchVisible());
    EXPECT_FALSE(view->searchBar());
    EXPECT_EQ(m_tab->searchTerm(), QStringLiteral("fehlt"));
    m_tab->setSearchVisible(true);
    ASSERT_TRUE(view->searchBar());
    EXPECT_EQ(view->searchBar()->field()->text(), QStringLiteral("fehlt"));
}

TEST_F(SessionSheetsTest, AIPanelShowsTheTabsFieldsAsTheyChange)
{
    // One row sets title, result and busy on the tab; `shown` and `monospaced` are what the panel
    // must make of them.
    struct Case {
        QString title;
        QString result;
        bool busy;
        QString shown;
        bool monospaced;
    };
    const QString answer = QStringLiteral("ls -la");
    // The two choices differ by name on every platform theme, so the cases below tell them apart.
    ASSERT_NE(QFontDatabase::systemFont(QFontDatabase::FixedFont).family(), QGuiApplication::font().family());
    // One panel lives through all the rows, so each row also tests the change from the one before,
    // such as the font going back to normal after the command suggestions.
    AIPanel panel(m_tab);
    // An empty result shows a dash when idle and "Denke nach…" when busy, but a result that is
    // there wins over busy. The fixed font depends on the exact title: "befehlsvorschlag" in lower
    // case does not get it.
    for (const Case &c :
         {Case{"Erklärung", "", false, "\u2014", false}, Case{"Erklärung", "", true, "Denke nach…", false},
          Case{"Befehlsvorschlag", answer, true, answer, true}, Case{"Befehlsvorschlag", answer, false, answer, true},
          Case{"befehlsvorschlag", answer, false, answer, false},
          Case{"Fehler beheben", "Fehler: keine Verbindung", false, "Fehler: keine Verbindung", false}}) {
        m_tab->setAiTitle(c.title);
        m_tab->setAiResult(c.result);
        m_tab->setAiBusy(c.busy);
        const std::string where = (c.title + QLatin1Char('/') + c.result).toStdString();
        EXPECT_EQ(panel.titleLabel()->text(), c.title) << where;
        EXPECT_EQ(panel.answerView()->toPlainText(), c.shown) << where;
        // The panel is never shown, so isVisible() would be false in every row; isVisibleTo()
        // tells whether the indicator would appear along with the panel.
        EXPECT_EQ(panel.busyIndicator()->isVisibleTo(&panel), c.busy) << where;
        EXPECT_EQ(panel.copyButton()->isEnabled(), !c.result.isEmpty()) << where;
        // The font the application chose for the kind of text, whatever the machine resolves it to.
        const QFont shown = panel.answerView()->font();
        const QFont chosen = c.monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QGuiApplication::font();
        EXPECT_EQ(shown.family(), chosen.family()) << where;
        EXPECT_EQ(shown.families(), chosen.families()) << where;
        // The size is the application font's for both kinds of text; only the family changes.
        EXPECT_EQ(shown.pointSizeF(), QGuiApplication::font().pointSizeF()) << where;
    }
}

TEST_F(SessionSheetsTest, CopyReplacesTheClipboardWithExactlyTheAnswer)
{
    auto *before = new QMimeData;
    before->setText(QStringLiteral("alt"));
    before->setHtml(QStringLiteral("<b>alt</b>"));
    // The clipboard takes ownership of `before`, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(before);
    // Leading blanks and a final line break would give away any trimming on the way to the
    // clipboard.
    const QString answer = QStringLiteral("  grep -rn 'x' .\n");
    m_tab->setAiResult(answer);
    AIPanel panel(m_tab);
    panel.copyButton()->click();
    const QMimeData *now = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->text(), answer);
    // HTML left over from the old content would let a rich-text target paste "alt" instead of the
    // answer.
    EXPECT_FALSE(now->hasHtml());
}

TEST_F(SessionSheetsTest, SheetsFollowTheirFlagsWhicheverWayTheyClose)
{
    // A flag raised before the view exists presents the sheet once the view is up.
    m_tab->setShowAIPanel(true);
    SessionDetailView *view = detail();
    // This flag was raised before the view existed, so its sheet may take a moment. Flags raised
    // on a living view are checked below without waiting.
    ASSERT_TRUE(Spin::until([&] { return view->aiPanel() && view->aiPanel()->isVisible(); }, 3000));
    // A QPointer turns null when its object is deleted, which lets the test tell a panel that is
    // merely closed from one that is gone.
    QPointer<AIPanel> panel = view->aiPanel();
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->size(), QSize(520, 420));

    // Return in the panel (its text has the focus) is "Schließen".
    QTest::keyClick(panel->answerView(), Qt::Key_Return);
    EXPECT_FALSE(m_tab->showAIPanel());
    EXPECT_TRUE(Spin::until([&] { return panel.isNull(); }, 3000));
    EXPECT_FALSE(view->aiPanel());

    // Escape, the window's close, and the flag lowered elsewhere; each time the flag can raise it again.
    const std::function<void(AIPanel *)> closers[] = {
        [](AIPanel *p) { QTest::keyClick(p, Qt::Key_Escape); },
        [](AIPanel *p) { p->close(); },
        [this](AIPanel *) { m_tab->setShowAIPanel(false); },
    };
    // Each way of closing has to lower the flag and make the view drop the panel at once; only the
    // deletion may come later. The third closer ignores its argument and works through the flag
    // alone.
    for (const auto &close : closers) {
        m_tab->setShowAIPanel(true);
        panel = view->aiPanel();
        ASSERT_TRUE(panel && panel->isVisible());
        close(panel);
        EXPECT_FALSE(m_tab->showAIPanel());
        EXPECT_FALSE(view->aiPanel());
        EXPECT_TRUE(Spin::until([&] { return panel.isNull(); }, 3000));
    }
    // Lowered and raised again before the old one is deleted: a fresh sheet is up.
    m_tab->setShowAIPanel(true);
    m_tab->setShowAIPanel(false);
    // No events run between these calls, so a deletion still pending from the lowered flag must
    // not take the fresh panel with it or keep it from appearing.
    m_tab->setShowAIPanel(true);
    ASSERT_TRUE(view->aiPanel());
    EXPECT_TRUE(view->aiPanel()->isVisible());
    m_tab->setShowAIPanel(false);

    // The forwards sheet starts with the same three values every time.
    m_tab->setShowForwards(true);
    QPointer<ForwardsSheet> sheet = view->forwardsSheet();
    ASSERT_TRUE(sheet && sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->size(), QSize(520, 420));
    EXPECT_EQ(sheet->localPortField()->text(), QStringLiteral("8080"));
    EXPECT_EQ(sheet->targetHostField()->text(), QStringLiteral("localhost"));
    EXPECT_EQ(sheet->targetPortField()->text(), QStringLiteral("80"));
    // Changed so that the next sheet would show 9000 and "db" if it kept anything from this one.
    sheet->localPortField()->setText(QStringLiteral("9000"));
    sheet->targetHostField()->setText(QStringLiteral("db"));
    // Return in a field is "Schließen", never "Weiterleitung starten".
    m_tab->setConnected(true);
    // With a disabled start button the key press below would prove nothing, since such a button
    // could not react to Return anyway.
    ASSERT_TRUE(sheet->startButton()->isEnabled());
    QTest::keyClick(sheet->localPortField(), Qt::Key_Return);
    EXPECT_FALSE(m_tab->showForwards());
    EXPECT_TRUE(Spin::until([&] { return sheet.isNull(); }, 3000));
    m_tab->setShowForwards(true);
    sheet = view->forwardsSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->localPortField()->text(), QStringLiteral("8080"));
    EXPECT_EQ(sheet->targetHostField()->text(), QStringLiteral("localhost"));
    sheet->closeButton()->click();
    EXPECT_FALSE(m_tab->showForwards());

    // A view that goes takes its sheet along and leaves the flag, so the tab's next view shows it.
    m_tab->setShowForwards(true);
    sheet = view->forwardsSheet();
    m_view.reset();
    // Checked without waiting, unlike the closings above: the sheet is destroyed together with its
    // view.
    EXPECT_TRUE(sheet.isNull());
    EXPECT_TRUE(m_tab->showForwards());
    // The first pass through the condition builds the new view; later passes get the same one
    // back.
    ASSERT_TRUE(Spin::until([&] { return detail()->forwardsSheet(); }, 3000));
}

// Only the connection and the form of the two numbers decide. The host may be empty, and ports
// such as "0" or "-5" still enable the button, because the range is not judged until a forward is
// started.
TEST_F(SessionSheetsTest, StartNeedsAConnectedTabAndTwoWholeNumbers)
{
    struct Case {
        bool connected;
        QString local, host, target;
        bool enabled;
    };
    ForwardsSheet sheet(m_shell.get(), m_tab, QStringLiteral("8080"), QStringLiteral("localhost"),
                        QStringLiteral("80"));
    // Kept for comparison: a refused start must not even leave a message.
    const QString status = m_tab->status();
    for (const Case &c : {Case{true, "8080", "localhost", "80", true}, Case{true, "+8080", "", "80", true},
                          Case{true, "0", "x", "-5", true}, Case{false, "8080", "localhost", "80", false},
                          Case{true, " 8080", "localhost", "80", false}, Case{true, "8080", "localhost", "80a", false},
                          Case{true, "", "localhost", "80", false}, Case{true, "8080", "localhost", "-", false}}) {
        m_tab->setConnected(c.connected);
        sheet.localPortField()->setText(c.local);
        sheet.targetHostField()->setText(c.host);
        sheet.targetPortField()->setText(c.target);
        EXPECT_EQ(sheet.startButton()->isEnabled(), c.enabled)
            << c.connected << ' ' << (c.local + '|' + c.host + '|' + c.target).toStdString();
        if (!c.enabled && c.connected) {
            // Calls start() directly, past the disabled button, so the method has to refuse
            // unusable texts by itself.
            sheet.start();
            EXPECT_EQ(m_tab->status(), status);
        }
    }
    EXPECT_TRUE(m_shell->forwards().isEmpty());
    EXPECT_EQ(sheet.emptyText()->text(), QStringLiteral("Keine aktiven Weiterleitungen."));
    // The sheet is not shown here, so visibility is asked relative to it.
    EXPECT_TRUE(sheet.emptyText()->isVisibleTo(&sheet));
    EXPECT_TRUE(sheet.rowTexts().isEmpty());
}

// ---- forwards through a real sshd ----

class ForwardsSheetSshTest : public testing::Test {
protected:
    void SetUp() override
    {
        QV_START_PEER_OR_SKIP(m_server);
        m_shell = std::make_unique<QuorvaneShell>();
        // A fatal failure in SetUp skips the test body but still runs TearDown, which therefore
        // has to cope with null pointers.
        m_tab = connectTab();
        ASSERT_TRUE(m_tab);
        // With no port given the system picks a free one, so parallel runs do not collide; tests
        // read it from serverPort().
        ASSERT_TRUE(m_target.listen(QHostAddress::LocalHost));
    }
    void TearDown() override
    {
        m_other.reset();
        m_tab.reset();
        m_shell.reset();
        Spin::wait(100); // deletions the teardown queued
    }

    // Returns null both when no tab was made and when it is not connected within 20 seconds. The
    // callers assert on the result, because ASSERT macros cannot be used in a function that
    // returns a value.
    std::shared_ptr<TerminalTab> connectTab()
    {
        std::shared_ptr<TerminalTab> tab = m_shell->connect(sshProfile(m_server));
        if (!tab || !Spin::until([&] { return tab->connected(); }, 20000))
            return nullptr;
        return tab;
    }

    // Probes by really connecting, so a listener sees a short connection. A refused attempt falls
    // back to UnconnectedState and ends the wait early; one still undecided after 3 seconds counts
    // as not listening.
    static bool listening(quint16 port)
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        Spin::until(
            [&] {
                return probe.state() == QAbstractSocket::ConnectedState ||
                       probe.state() == QAbstractSocket::UnconnectedState;
            },
            3000);
        return probe.state() == QAbstractSocket::ConnectedState;
    }

    // Declared first and so destroyed last, after the shell and tabs that are connected to it.
    SshServer m_server;
    std::unique_ptr<QuorvaneShell> m_shell;
    std::shared_ptr<TerminalTab> m_tab;
    // A second tab on the same server; null unless a test opens it.
    std::shared_ptr<TerminalTab> m_other;
    // The far end of the forwards, a plain TCP server on this machine.
    QTcpServer m_target;
};

TEST_F(ForwardsSheetSshTest, StartsCarriesAndStopsAForward)
{
    const QString targetPort = QString::number(m_target.serverPort());
    // "+0" passes the number check as 0, which asks the system for a free local port.
    ForwardsSheet sheet(m_shell.get(), m_tab, QStringLiteral("+0"), QStringLiteral("127.0.0.1"), targetPort);
    sheet.show();
    ASSERT_TRUE(sheet.startButton()->isEnabled());
    sheet.startButton()->click();
    ASSERT_TRUE(Spin::until([&] { return sheet.rowTexts().size() == 1; }, 15000)) << m_tab->status().toStdString();
    const quint16 bound = quint16(m_shell->forwards().first().localPort);
    EXPECT_NE(bound, 0) << "the row shows the port the system chose";
    const QString text = QStringLiteral("localhost:%1 \u2192 127.0.0.1:%2").arg(bound).arg(targetPort);
    EXPECT_EQ(sheet.rowTexts(), QStringList({text}));
    EXPECT_EQ(m_tab->status(), QStringLiteral("Weiterleitung aktiv: ") + text);
    EXPECT_FALSE(sheet.emptyText()->isVisibleTo(&sheet));
    EXPECT_EQ(sheet.localPortField()->text(), QStringLiteral("+0")) << "the form keeps its texts";

    // Bytes go both ways through the server to the target.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, bound);
    ASSERT_TRUE(Spin::until([&] { return m_target.hasPendingConnections(); }, 10000));
    // The socket is a child of m_target and is deleted with it.
    QTcpSocket *far = m_target.nextPendingConnection();
    client.write("ping");
    // TCP may deliver the four bytes in pieces, so readAll() waits until all of them are there.
    ASSERT_TRUE(Spin::until([&] { return far->bytesAvailable() >= 4; }, 10000));
    EXPECT_EQ(far->readAll(), QByteArray("ping"));
    far->write("pong");
    ASSERT_TRUE(Spin::until([&] { return client.bytesAvailable() >= 4; }, 10000));
    EXPECT_EQ(client.readAll(), QByteArray("pong"));

    // The shell's list and the rows empty at once, while the listening socket may close a little
    // later; hence the wait only for the port.
    sheet.stopButtons().first()->click();
    EXPECT_TRUE(m_shell->forwards().isEmpty());
    EXPECT_TRUE(sheet.rowTexts().isEmpty());
    EXPECT_TRUE(sheet.emptyText()->isVisibleTo(&sheet));
    EXPECT_TRUE(Spin::until([&] { return !listening(bound); }, 5000));
}

TEST_F(ForwardsSheetSshTest, ListsForwardsOfEveryTabAndEmptyTargetHosts)
{
    m_other = connectTab();
    ASSERT_TRUE(m_other);
    ForwardsSheet sheet(m_shell.get(), m_tab, QStringLiteral("0"), QString(), QStringLiteral("80"));
    // Added through the shell for another tab, after the sheet was built: the sheet has to notice
    // it although it was opened for m_tab.
    Spin::await(m_shell->addForward(m_other, 0, QStringLiteral("127.0.0.1"), m_target.serverPort()));
    ASSERT_EQ(sheet.rowTexts().size(), 1) << m_other->status().toStdString();

    // An empty host is passed on as it is.
    ASSERT_TRUE(sheet.startButton()->isEnabled());
    sheet.start();
    ASSERT_TRUE(Spin::until([&] { return sheet.rowTexts().size() == 2; }, 15000)) << m_tab->status().toStdString();
    EXPECT_EQ(m_shell->forwards()[1].targetHost, QString());
    // The empty host stays visible as nothing before the colon, and is not replaced by
    // "localhost".
    EXPECT_TRUE(sheet.rowTexts()[1].endsWith(QStringLiteral(" \u2192 :80")));

    // The other tab's forward stops from here.
    const QuorvaneShell::ActiveForward others = m_shell->forwards().first();
    EXPECT_EQ(others.tabID, m_other->id());
    // Rows and buttons follow the order of the shell's list, so the first button belongs to the
    // other tab's forward, which was added first. What remains must be this tab's own.
    sheet.stopButtons().first()->click();
    ASSERT_EQ(m_shell->forwards().size(), 1);
    EXPECT_EQ(m_shell->forwards().first().tabID, m_tab->id());
    EXPECT_EQ(sheet.rowTexts().size(), 1);
}

TEST_F(ForwardsSheetSshTest, PortsOutsideTheRangeFailInTheStatusOnly)
{
    // A free port, and a number that is that port plus 2^32: cut to 32 bits it would be the port.
    quint16 free = 0;
    {
        // The probe only reserves a number: it closes at the end of the block, which leaves the
        // port free for the check at the end of the test.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        free = probe.serverPort();
    }
    // With port 50000 this gives 4294967296 + 50000 = 4295017296, which fits qint64 and so passes
    // the number check.
    const QString wrapping = QString::number((qint64(1) << 32) + free);
    const QString target = QString::number(m_target.serverPort());
    struct Case {
        QString local, target;
    };
    ForwardsSheet sheet(m_shell.get(), m_tab, QStringLiteral("0"), QStringLiteral("127.0.0.1"), target);
    // The first two rows have a bad local port, the others a bad target port: 0, 65536 as the
    // first number above the range, and the largest qint64.
    for (const Case &c : {Case{wrapping, target}, Case{QStringLiteral("-1"), target}, Case{QStringLiteral("0"), "0"},
                          Case{QStringLiteral("0"), QStringLiteral("65536")},
                          Case{QStringLiteral("0"), QStringLiteral("9223372036854775807")}}) {
        // Emptied first, so that the wait below ends on the message of this attempt and not on
        // that of the previous row.
        m_tab->setStatus({});
        sheet.localPortField()->setText(c.local);
        sheet.targetPortField()->setText(c.target);
        // All these texts are whole numbers, so the form lets them through and the refusal has to
        // come from starting the forward.
        ASSERT_TRUE(sheet.startButton()->isEnabled());
        sheet.start();
        ASSERT_TRUE(Spin::until([&] { return !m_tab->status().isEmpty(); }, 10000));
        EXPECT_TRUE(m_tab->status().startsWith(QStringLiteral("Weiterleitung fehlgeschlagen: ")))
            << (c.local + ' ' + c.target + ": " + m_tab->status()).toStdString();
        EXPECT_TRUE(m_shell->forwards().isEmpty());
    }
    // Fails if the first row's number was cut to its low bits and a listener opened on the port
    // that remained.
    EXPECT_FALSE(listening(free));
}

} // namespace
