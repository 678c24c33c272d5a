/*
 * Runs the popover's voice section against a real AppState: folding, the mode panel, the style
 * chips, installing and choosing an on-device model, and starting a workflow from a row. The
 * fixture clears saved settings and models, builds the state, waits for the key lookup and shows
 * the section in a popover-wide frame. Tests press widgets found by object name and then wait,
 * because the section follows the state with a delay and may replace its widgets meanwhile. The
 * section holds a pointer to the state, so the frame that owns the section has to go first.
 */
#include "App/AppState.h"
#include "Features/MenuBar/HotkeyBadge.h"
#include "Features/MenuBar/VoiceSectionView.h"
#include "Features/MenuBar/WorkflowRowView.h"
#include "Services/KeychainService.h"
#include "Speech/LocalTranscriptionModels.h"
#include "Speech/LocalTranscriptionService.h"
#include "Views/RoundedPanel.h"
#include "Views/ViewStyle.h"

#include "Features/MenuBar/PopoverTestSupport.h"
#include "fixtures/HttpServer.h"
#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

// The section on the main page's voice card.
QWidget *onCard(QWidget *section)
{
    // The fill is computed from the palette handed in, so the card can follow the light and the
    // dark look that the screenshots switch between.
    auto *card = new RoundedPanel(10, [](const QPalette &palette) { return ViewStyle::faint(palette, 0.035); });
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(10, 10, 10, 10);
    // The layout makes the card the section's parent, so from here on the section is deleted with
    // the card. The card itself has no parent until the caller's frame takes it.
    layout->addWidget(section);
    return card;
}

// An on-device model folder that counts as installed.
void installModel(const QString &id)
{
    // The folder is the one the app itself derives from the id, so the model is found under that
    // id and no other.
    const QString folder = LocalTranscriptionModels::modelDirectory(id);
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + QLatin1Char('/') + LocalTranscriptionModels::modelFileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 68 bytes in all, a four-byte tag and 64 zeros: enough to count as installed, with no speech
    // model in it.
    file.write(QByteArray("lmgg", 4) + QByteArray(64, '\0'));
}

class VoiceSectionViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Settings and models from an earlier test must be gone before the state is built, or a
        // test could start in secure mode or with a model already installed.
        QFile::remove(AppState::settingsPath());
        QDir(LocalTranscriptionModels::engineDirectory()).removeRecursively();
        m_state = std::make_unique<AppState>();
        // The rows follow the keyring's answer about the key; the tests start once it came.
        ASSERT_TRUE(Spin::until([&] { return !m_state->apiKey()->isReading(); }));
        // A plain pointer, because the frame owns the section through the card; it dangles once
        // the frame is reset.
        m_section = new VoiceSectionView(m_state.get());
        m_frame = std::make_unique<PopoverFrame>(onCard(m_section), 16);
        m_frame->showAndWait();
    }
    void TearDown() override
    {
        // The section goes with the frame, before the state it points to. If SetUp stopped early
        // the frame is still null and the reset does nothing.
        m_frame.reset();
        m_state.reset();
        // The install test stores its loopback server's address here; left behind, it would send a
        // later download to a server that no longer runs.
        QSettings().remove(LocalTranscriptionService::baseURLSettingKey);
    }

    // Null when no visible widget has the name, so the tests also use the bare result as a check
    // for "is on screen".
    template <typename T = QWidget>
    T *shown(const QString &name) const { return shownIn<T>(m_section, name); }
    // Gives "(none)" for a missing label, so a comparison fails with a readable text instead of
    // crashing.
    QString shownText(const QString &name) const { return shownTextIn(m_section, name); }
    QList<WorkflowRowView *> rows() const { return visibleNamed<WorkflowRowView>(m_section, QStringLiteral("workflowRow")); }
    void open()
    {
        // The header toggles, so this works only on a folded section; on an open one it would fold
        // it and the wait below would fail.
        pressWithKeyboard(shown<QAbstractButton>(QStringLiteral("voiceHeader")));
        // Open once the unfolding has run its course.
        ASSERT_TRUE(Spin::until([&] {
            // The rows can be visible while the body's height is still capped by the unfolding;
            // QWIDGETSIZE_MAX is Qt's value for no cap. The row count comes first, so the body is
            // looked up only once there are four rows.
            return rows().size() == 4 &&
                   m_section->findChild<QWidget *>(QStringLiteral("voiceBody"))->maximumHeight() == QWIDGETSIZE_MAX;
        }));
    }
    bool settles(const std::function<bool()> &condition) { return Spin::until(condition, 5000); }

    std::unique_ptr<AppState> m_state;
    VoiceSectionView *m_section = nullptr;
    std::unique_ptr<PopoverFrame> m_frame;
};

TEST(WorkflowRowViewTest, KeyCapsAreTheDesktopsCombinations)
{
    QStringList labels;
    // A workflow without a key combination still gives a label, "nur Menü", so the list keeps one
    // entry for each menu case.
    for (const WorkflowType type : WorkflowTypes::mainMenuCases())
        labels.append(WorkflowRowView::hotkeyLabel(HotkeyService::label(type)));
    EXPECT_EQ(labels, (QStringList{"Strg + Alt + Super", "Strg + Alt", "nur Menü", "Strg + Alt + Umschalt + Super"}));
    EXPECT_EQ(HotkeyBadge::keys(QStringLiteral("nur Menü")), QStringList{"nur Menü"});
    // "Strg + Alt + Umschalt + Super" gives four caps, while the space in "nur Menü" above does
    // not split it.
    EXPECT_EQ(HotkeyBadge::keys(labels.last()).size(), 4);
    // A row that cannot be used loses the caps' shadow in both looks.
    for (const bool dark : {false, true}) {
        EXPECT_GT(HotkeyBadge::colours(true, dark).shadow.alpha(), 0);
        EXPECT_EQ(HotkeyBadge::colours(false, dark).shadow.alpha(), 0);
    }
}

TEST_F(VoiceSectionViewTest, StartsFoldedAndOpensToTheModePanelHintStylesAndRows)
{
    EXPECT_FALSE(m_section->isExpanded());
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_FALSE(shown(QStringLiteral("modePanel")));

    open();
    EXPECT_TRUE(m_section->isExpanded());
    EXPECT_EQ(shownText(QStringLiteral("modeTitle")), "Online Whisper");
    EXPECT_EQ(shownText(QStringLiteral("modeSubtitle")), "Quorvane nutzt gerade die OpenAI-Transkription.");
    // The symbol's name is read from the accessible name, so the test can tell the icons apart
    // without comparing pixels.
    EXPECT_EQ(shown<QLabel>(QStringLiteral("modeSymbol"))->accessibleName(), "network");
    EXPECT_FALSE(shown(QStringLiteral("modelPicker")));
    // Under the panel, the hint that pasting into other programs is not possible here; then the styles.
    QWidget *panel = shown(QStringLiteral("modePanel"));
    QWidget *hint = shown(QStringLiteral("accessibilityHintBanner"));
    QWidget *styles = shown(QStringLiteral("profileSwitcher"));
    ASSERT_TRUE(panel && hint && styles);
    // Each y is mapped into the section first, since a widget's own position counts from its
    // parent and the three may have different ones.
    EXPECT_LT(panel->mapTo(m_section, QPoint()).y(), hint->mapTo(m_section, QPoint()).y());
    EXPECT_LT(hint->mapTo(m_section, QPoint()).y(), styles->mapTo(m_section, QPoint()).y());

    // The four rows in order, with the state's names and lines; without a key none can be used.
    QStringList titles;
    for (WorkflowRowView *row : rows()) {
        titles.append(row->title() + QStringLiteral(" | ") + row->secondLine());
        EXPECT_FALSE(row->isEnabled());
    }
    EXPECT_EQ(titles, (QStringList{"Quorvane | Online: Whisper über OpenAI.", "Quorvane+ | Geschrieben sprechen.",
                                   "Quorvane $%&! | Frust rein. Entspannt raus.",
                                   "Quorvane :) | Text rein. Emojis dazu."}));
    // A click on a row that cannot be used must leave the state without a workflow.
    QTest::mouseClick(rows().first(), Qt::LeftButton);
    EXPECT_FALSE(m_state->dictation()->activeWorkflow());
    for (const bool dark : {false, true})
        m_frame->screenshot(QStringLiteral("voice-section"), dark);

    // A chip selects its style, also where the stored choice names none of them.
    AppSettings settings = m_state->appSettings();
    // An id that no profile has, so no chip matches the stored choice when the switcher is built
    // again.
    settings.selectedProfileID = QStringLiteral("gibt-es-nicht");
    m_state->setAppSettings(settings);
    // The new switcher, not merely the old one gone.
    ASSERT_TRUE(settles([&] {
        const QWidget *now = shown(QStringLiteral("profileSwitcher"));
        // The old pointer is only compared, never followed, as its switcher may be deleted by now.
        return now && now != styles;
    }));
    // Fetched only after the new switcher is there; chips taken earlier could belong to the one
    // just replaced.
    const QList<QAbstractButton *> chips = visibleNamed<QAbstractButton>(m_section, QStringLiteral("styleChip"));
    ASSERT_EQ(chips.size(), m_state->appSettings().promptProfiles.size());
    // Chips stand in the order of the stored profiles, so the chip at index 1 must store the id of
    // the profile at index 1.
    pressWithKeyboard(chips.at(1));
    EXPECT_EQ(m_state->appSettings().selectedProfileID, m_state->appSettings().promptProfiles.at(1).id);

    // Folded again: panel, hint, styles and rows go.
    pressWithKeyboard(shown<QAbstractButton>(QStringLiteral("voiceHeader")));
    EXPECT_TRUE(settles([&] { return !shown(QStringLiteral("modePanel")); }));
    EXPECT_TRUE(rows().isEmpty());
}

// The secure local mode with the catalogue's model missing: switching it on installs the model from
// the download address (here a loopback server that refuses it after a moment), with the progress
// in the panel, and the failure in red.
TEST_F(VoiceSectionViewTest, SecureModeInstallsTheModelWithProgressAndShowsTheFailure)
{
    HttpServer server;
    ASSERT_TRUE(server.start());
    server.setHandler([](const HttpServer::Request &) {
        HttpServer::Response response;
        response.status = 404;
        response.body = "not here";
        // The delay keeps the download running long enough for the checks on the progress to see
        // it. It has to stay well below the 5 seconds that settles waits for the failure.
        response.delayMs = 1500;
        return response;
    });
    // Set before secure mode is switched on, because that switch starts the download at once.
    QSettings().setValue(LocalTranscriptionService::baseURLSettingKey, server.baseURL());
    open();

    pressWithKeyboard(shown<QCheckBox>(QStringLiteral("secureMode")));
    ASSERT_TRUE(settles([&] { return shown(QStringLiteral("modelProgress")); }));
    EXPECT_TRUE(m_state->appSettings().secureLocalModeEnabled);
    EXPECT_EQ(shownText(QStringLiteral("modeTitle")), "Sicherer lokaler Modus");
    EXPECT_EQ(shown<QLabel>(QStringLiteral("modeSymbol"))->accessibleName(), "lock.shield.fill");
    EXPECT_FALSE(shown(QStringLiteral("profileSwitcher")));
    // The status text is an optional that is read without a check, which relies on the download
    // still running, so these lines have to stay ahead of the wait for the error.
    EXPECT_EQ(shownText(QStringLiteral("modelProgressText")), *m_state->localModelDownloadStatusText());
    EXPECT_EQ(shownText(QStringLiteral("modeSubtitle")), *m_state->localModelDownloadStatusText());
    // While the download runs, the mode switch and the picker are both locked and no second
    // install can be started.
    EXPECT_FALSE(shown<QCheckBox>(QStringLiteral("secureMode"))->isEnabled());
    EXPECT_FALSE(shown<QComboBox>(QStringLiteral("modelPicker"))->isEnabled());
    EXPECT_FALSE(shown(QStringLiteral("installModel")));

    ASSERT_TRUE(settles([&] { return shown(QStringLiteral("modelError")); }));
    EXPECT_FALSE(shown(QStringLiteral("modelProgress")));
    EXPECT_EQ(shownText(QStringLiteral("modelError")), *m_state->localModelDownloadErrorText());
    const QString model = LocalTranscriptionModel::displayName(m_state->selectedLocalModelName());
    // After the failure the subtitle goes back to the model's state, while the reason stands in
    // its own label.
    EXPECT_EQ(shownText(QStringLiteral("modeSubtitle")), model + " ist noch nicht installiert.");
    ASSERT_TRUE(shown<QPushButton>(QStringLiteral("installModel")));
    EXPECT_EQ(shown<QPushButton>(QStringLiteral("installModel"))->text(), model + " installieren");
    EXPECT_TRUE(shown<QComboBox>(QStringLiteral("modelPicker"))->isEnabled());
    for (const bool dark : {false, true})
        m_frame->screenshot(QStringLiteral("voice-section-secure"), dark);

    // The install button tries again.
    const qsizetype asked = server.requests().size();
    pressWithKeyboard(shown<QPushButton>(QStringLiteral("installModel")));
    EXPECT_TRUE(settles([&] { return shown(QStringLiteral("modelProgress")); }));
    EXPECT_TRUE(settles([&] { return shown(QStringLiteral("modelError")) && server.requests().size() > asked; }));

    // Off again: the panel's first row alone, no error, the styles back.
    pressWithKeyboard(shown<QCheckBox>(QStringLiteral("secureMode")));
    ASSERT_TRUE(settles([&] { return shown(QStringLiteral("profileSwitcher")); }));
    EXPECT_FALSE(m_state->appSettings().secureLocalModeEnabled);
    EXPECT_FALSE(shown(QStringLiteral("modelError")));
    EXPECT_FALSE(shown(QStringLiteral("modelPicker")));
}

TEST_F(VoiceSectionViewTest, InstalledModelIsUsedAndThePickerChoosesWithoutInstalling)
{
    // The file is in place before the settings name the model, so the section finds it installed
    // when it opens.
    installModel(LocalTranscriptionModels::smallModelId);
    AppSettings settings = m_state->appSettings();
    settings.secureLocalModeEnabled = true;
    settings.selectedLocalTranscriptionModelName = LocalTranscriptionModels::smallModelId;
    m_state->setAppSettings(settings);
    open();
    EXPECT_EQ(shownText(QStringLiteral("modeSubtitle")),
              "Lokal mit " + LocalTranscriptionModel::displayName(LocalTranscriptionModels::smallModelId) + ".");
    EXPECT_FALSE(shown(QStringLiteral("installModel")));
    QComboBox *picker = shown<QComboBox>(QStringLiteral("modelPicker"));
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->currentData().toString(), LocalTranscriptionModels::smallModelId);

    // The next model from the keyboard: chosen, not installed.
    giveFocus(picker);
    // Down moves a closed combo box to its next entry, while Space, as pressWithKeyboard sends it,
    // would open the list.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(m_state->appSettings().selectedLocalTranscriptionModelName, LocalTranscriptionModels::turboModelId);
    EXPECT_FALSE(m_state->localModelDownloadProgress());
    // Only the small model was put on disk, so the newly chosen one is offered for installing.
    EXPECT_TRUE(settles([&] { return shown(QStringLiteral("installModel")); }));
}

// With an OpenAI key the rows can be used: a click starts that workflow from the popover.
TEST(VoiceSectionRowsTest, AvailableRowStartsItsWorkflow)
{
    // Declared before the state and the frame, so the bus is still there when both are destroyed.
    SessionBus bus;
    QV_START_PEER_OR_SKIP(bus);
    // The key is saved, and the save awaited, before the state exists, so the state's own lookup
    // finds it.
    Spin::await(KeychainService::save(KeychainKey::openAIAPIKey, QStringLiteral("sk-test-key")));
    AppState state;
    ASSERT_TRUE(Spin::until([&] { return state.apiKey()->isStored(); }));
    auto *section = new VoiceSectionView(&state);
    PopoverFrame frame(onCard(section), 16);
    frame.showAndWait();
    // Opened through the setter, as this test is about the rows and not the header.
    section->setExpanded(true);
    ASSERT_TRUE(Spin::until([&] { return visibleNamed<WorkflowRowView>(section, QStringLiteral("workflowRow")).size() == 4; }));
    WorkflowRowView *improve = visibleNamed<WorkflowRowView>(section, QStringLiteral("workflowRow")).at(1);
    EXPECT_TRUE(improve->isEnabled());
    ASSERT_TRUE(Spin::until([&] {
        // Waits for the unfolding to end, so the screenshots show the body at full height and the
        // row is pressed in its final place.
        return section->findChild<QWidget *>(QStringLiteral("voiceBody"))->maximumHeight() == QWIDGETSIZE_MAX;
    }));
    for (const bool dark : {false, true})
        frame.screenshot(QStringLiteral("voice-section-ready"), dark);
    pressWithKeyboard(improve);
    ASSERT_TRUE(state.dictation()->activeWorkflow());
    EXPECT_EQ(state.dictation()->activeWorkflow()->type(), WorkflowType::textImprover);
    EXPECT_EQ(state.page(), PopoverPage::workflow);
    // Ends the started workflow, so none is active when the frame and the state are destroyed.
    state.dictation()->resetCurrentWorkflow();
}

} // namespace
