#include "App/AppState.h"
#include "Services/LocalTranscriptionModels.h"
#include "Services/LocalTranscriptionService.h"

#include "fixtures/HttpServer.h"
#include "fixtures/RandomBytes.h"
#include "fixtures/Spin.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

namespace Models = LocalTranscriptionModels;

const QByteArray modelBytes = QByteArray("lmgg", 4) + randomBytes(400'000);

void placeModel(const QString &id)
{
    ASSERT_TRUE(QDir().mkpath(Models::modelDirectory(id)));
    QFile file(Models::modelDirectory(id) + QLatin1Char('/') + Models::modelFileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(modelBytes);
}

class AppStateModelsTest : public testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(AppState::settingsPath());
        QDir(Models::engineDirectory() + QStringLiteral("/..")).removeRecursively();
        ASSERT_TRUE(m_server.start());
        QSettings().setValue(LocalTranscriptionService::baseURLSettingKey, m_server.baseURL());
        LocalTranscriptionService::shared().setExpectedFile(
            Models::smallModelId, {modelBytes.size(), QCryptographicHash::hash(modelBytes, QCryptographicHash::Sha1).toHex()});
        m_server.setHandler([](const HttpServer::Request &) {
            return HttpServer::Response{200, modelBytes};
        });
    }
    void TearDown() override { QSettings().remove(LocalTranscriptionService::baseURLSettingKey); }

    static void waitForDownloadEnd(AppState &state)
    {
        ASSERT_TRUE(Spin::until([&] { return !state.localModelDownloadProgress(); }, 20000));
        Spin::until([] { return false; }, 50); // let late reports arrive
    }

    HttpServer m_server;
};

TEST_F(AppStateModelsTest, SecureModeInstallsTheMissingModelOnceAndLateReportsNeverStick)
{
    AppState state;
    EXPECT_EQ(state.localModelDownloadButtonTitle(), LocalTranscriptionModel::displayName(Models::smallModelId) + " installieren");
    EXPECT_FALSE(state.isWorkflowAvailable(WorkflowType::localTranscription));

    QList<std::optional<QString>> statusLines;
    QObject::connect(&state, &AppState::localModelDownloadChanged,
                     [&] { statusLines.append(state.localModelDownloadStatusText()); });
    state.enableSecureLocalMode();
    EXPECT_TRUE(state.appSettings().secureLocalModeEnabled) << "the mode is on before the download ends";
    EXPECT_EQ(state.localModelDownloadProgress(), 0.0);
    EXPECT_EQ(state.localModelDownloadStatusText(), QStringLiteral("Download startet..."));
    state.installSelectedLocalModel(); // ignored while the first one runs
    waitForDownloadEnd(state);

    EXPECT_EQ(m_server.requests().size(), 1);
    EXPECT_FALSE(state.localModelDownloadProgress()) << "a report after the end left a progress behind";
    EXPECT_EQ(state.localModelDownloadStatusText(), LocalTranscriptionModel::displayName(Models::smallModelId) + " ist installiert.");
    EXPECT_FALSE(state.localModelDownloadErrorText());
    EXPECT_EQ(state.appSettings().selectedLocalTranscriptionModelName, Models::smallModelId);
    EXPECT_TRUE(state.isWorkflowAvailable(WorkflowType::localTranscription));
    EXPECT_TRUE(state.isWorkflowAvailable(WorkflowType::transcription));
    EXPECT_FALSE(state.isWorkflowAvailable(WorkflowType::textImprover));
    EXPECT_EQ(state.localModelDownloadButtonTitle(), LocalTranscriptionModel::displayName(Models::smallModelId) + " ist installiert");
    EXPECT_TRUE(state.workflowSubtitle(WorkflowType::transcription).startsWith("Lokal: "));
    for (const std::optional<QString> &line : statusLines) {
        if (line && line->startsWith("Download ") && *line != "Download startet...") {
            EXPECT_TRUE(QRegularExpression("^Download (\\d|[1-9]\\d|100) %$").match(*line).hasMatch())
                << line->toStdString();
        }
    }

    // Installed now: switching on again fetches nothing.
    m_server.clearRequests();
    state.enableSecureLocalMode();
    EXPECT_FALSE(state.localModelDownloadProgress());
    EXPECT_TRUE(m_server.requests().isEmpty());
}

TEST_F(AppStateModelsTest, AFailedDownloadLeavesTheModeOnAndSaysWhy)
{
    m_server.setHandler([](const HttpServer::Request &) { return HttpServer::Response{404, "Not Found"}; });
    AppState state;
    state.enableSecureLocalMode();
    waitForDownloadEnd(state);
    EXPECT_TRUE(state.appSettings().secureLocalModeEnabled);
    EXPECT_FALSE(state.localModelDownloadStatusText());
    EXPECT_EQ(state.localModelDownloadErrorText(), QStringLiteral("Das Modell konnte nicht geladen werden: HTTP 404"));
    EXPECT_FALSE(state.isWorkflowAvailable(WorkflowType::transcription));

    // A model whose digest nobody published is never fetched.
    AppSettings settings = state.appSettings();
    settings.selectedLocalTranscriptionModelName = QStringLiteral("openai_whisper-unknown");
    state.setAppSettings(settings);
    m_server.clearRequests();
    state.installSelectedLocalModel();
    waitForDownloadEnd(state);
    EXPECT_TRUE(m_server.requests().isEmpty());
    EXPECT_TRUE(state.localModelDownloadErrorText());
}

TEST_F(AppStateModelsTest, TheLargeModelGivesWayToTheInstalledSmallOneOnlyOnce)
{
    struct Case {
        const char *what;
        QString selected;
        bool smallInstalled;
        bool alreadySwapped;
        QString expected;
        bool flag;
    };
    const Case cases[] = {
        {"turbo, small installed", Models::turboModelId, true, false, Models::smallModelId, true},
        {"large, small installed", Models::largeModelId, true, false, Models::smallModelId, true},
        {"large, small missing", Models::largeModelId, false, false, Models::largeModelId, false},
        {"turbo chosen again after the swap", Models::turboModelId, true, true, Models::turboModelId, true},
        {"other choice", QStringLiteral(" ") + Models::turboModelId, true, false, QStringLiteral(" ") + Models::turboModelId, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(Models::engineDirectory()).removeRecursively();
        if (c.smallInstalled)
            placeModel(Models::smallModelId);
        {
            AppState writer;
            AppSettings settings = writer.appSettings();
            settings.selectedLocalTranscriptionModelName = c.selected;
            settings.hasAutoSelectedFastLocalModel = c.alreadySwapped;
            writer.setAppSettings(settings);
        }
        AppState state;
        EXPECT_EQ(state.appSettings().selectedLocalTranscriptionModelName, c.expected);
        EXPECT_EQ(state.appSettings().hasAutoSelectedFastLocalModel, c.flag);
    }
}

TEST_F(AppStateModelsTest, AnInstalledModelCountsAsConfiguredForTheOnboarding)
{
    placeModel(QStringLiteral("openai_whisper-tiny"));
    AppState state;
    state.setPage(PopoverPage::onboarding);
    state.prepareForPopoverPresentation();
    EXPECT_EQ(state.page(), PopoverPage::main);
    EXPECT_FALSE(state.appSettings().hasSeenOnboarding);
    // The selected small model is missing, but the first installed one is what dictation falls back to.
    EXPECT_TRUE(AppState::hasInstalledLocalModel());
}

} // namespace
