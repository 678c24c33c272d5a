/*
 * Runs AppState against a local HTTP server that stands in for the model download, and checks what
 * it reports, stores and loads. The settings, the engine folder and the shared
 * LocalTranscriptionService outlive a single AppState, so SetUp resets them first and tests build
 * their AppState afterwards. A download passes only with the size and SHA-1 registered in the
 * service, so served bytes and registered digest are always set as a pair. Downloads and loads run
 * in the background, so tests spin until a state is reached, or for a fixed time when nothing more
 * should happen.
 */
#include "App/AppState.h"
#include "Speech/LocalTranscriptionModels.h"
#include "Speech/LocalTranscriptionService.h"

#include "fixtures/HttpServer.h"
#include "fixtures/RandomBytes.h"
#include "fixtures/Spin.h"
#include "fixtures/WhisperTestModel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

namespace {

namespace Models = LocalTranscriptionModels;

// The explicit length keeps the terminating zero out. These bytes serve for download and install
// checks; the test that counts loads serves a model written by WhisperTestModel instead.
const QByteArray modelBytes = QByteArray("lmgg", 4) + randomBytes(400'000);

// Puts a model file in place without the service, so no request is made and no digest is checked.
// The file is flushed when it goes out of scope at the end. A failed ASSERT leaves only this
// helper, not the calling test.
void placeModel(const QString &id)
{
    ASSERT_TRUE(QDir().mkpath(Models::modelDirectory(id)));
    QFile file(Models::modelDirectory(id) + QLatin1Char('/') + Models::modelFileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(modelBytes);
}

// Counts the model files the speech engine starts to load, by its own log line (a debug line of
// quorvane.whisper, written from the loading thread). Other messages go on as before.
class ModelLoadCounter {
public:
    ModelLoadCounter()
    {
        // Without this rule the debug line could be filtered out before it reaches the handler,
        // and the count would stay at 0.
        QLoggingCategory::setFilterRules(QStringLiteral("quorvane.whisper.debug=true"));
        s_previous = qInstallMessageHandler(&handle);
    }
    // Only one counter may exist at a time. A second one would save handle itself as s_previous,
    // and passing on a message would then recurse without end.
    ~ModelLoadCounter()
    {
        qInstallMessageHandler(s_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    int loads() const { return s_loads; }
    void reset() { s_loads = 0; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // Messages of this category stop here whether they are counted or not; only those of other
        // categories are passed on.
        if (qstrcmp(context.category, "quorvane.whisper") != 0) {
            if (s_previous)
                s_previous(type, context, message);
        } else if (message.contains(QLatin1String("loading model from"))) {
            ++s_loads;
        }
    }
    // Atomic because the loading thread increments it while the test thread reads it. Being
    // static, it keeps its value from one counter to the next, so call reset() before measuring a
    // new step.
    static inline std::atomic<int> s_loads{0};
    static inline QtMessageHandler s_previous = nullptr;
};

class AppStateModelsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // AppState would otherwise start with the model choice and the secure mode that an earlier
        // test stored.
        QFile::remove(AppState::settingsPath());
        // Clears one level above the engine folder, so models installed by earlier tests are gone
        // too.
        QDir(Models::engineDirectory() + QStringLiteral("/..")).removeRecursively();
        ASSERT_TRUE(m_server.start());
        QSettings().setValue(LocalTranscriptionService::baseURLSettingKey, m_server.baseURL());
        // The shared service keeps this entry across tests, so setting it here also undoes the
        // digest that the load test registers for the same model.
        LocalTranscriptionService::shared().setExpectedFile(
            Models::smallModelId, {modelBytes.size(), QCryptographicHash::hash(modelBytes, QCryptographicHash::Sha1).toHex()});
        m_server.setHandler([](const HttpServer::Request &) {
            return HttpServer::Response{200, modelBytes};
        });
    }
    // The key would otherwise keep pointing at a server that goes away with the fixture.
    void TearDown() override { QSettings().remove(LocalTranscriptionService::baseURLSettingKey); }

    static void waitForDownloadEnd(AppState &state)
    {
        // The progress is an optional, so this tests whether a value is present: 0.0 still means a
        // running download, and only an empty value means the end.
        ASSERT_TRUE(Spin::until([&] { return !state.localModelDownloadProgress(); }, 20000));
        // The condition never holds, so this always runs the full 50 ms.
        Spin::until([] { return false; }, 50); // let late reports arrive
    }

    HttpServer m_server;
};

TEST_F(AppStateModelsTest, SecureModeInstallsTheMissingModelOnceAndLateReportsNeverStick)
{
    AppState state;
    EXPECT_EQ(state.localModelDownloadButtonTitle(), LocalTranscriptionModel::displayName(Models::smallModelId) + " installieren");
    EXPECT_FALSE(state.dictation()->isWorkflowAvailable(WorkflowType::localTranscription));

    QList<std::optional<QString>> statusLines;
    // Records the status at every change, since the short-lived percent lines cannot be caught by
    // looking only before and after the download.
    QObject::connect(&state, &AppState::localModelDownloadChanged,
                     [&] { statusLines.append(state.localModelDownloadStatusText()); });
    state.enableSecureLocalMode();
    EXPECT_TRUE(state.appSettings().secureLocalModeEnabled) << "the mode is on before the download ends";
    // These values are checked before the event loop runs again, so the start must be visible as
    // soon as enableSecureLocalMode() returns.
    EXPECT_EQ(state.localModelDownloadProgress(), 0.0);
    EXPECT_EQ(state.localModelDownloadStatusText(), QStringLiteral("Download startet..."));
    state.installSelectedLocalModel(); // ignored while the first one runs
    waitForDownloadEnd(state);

    // A single request shows that the second install call did not start a download of its own.
    EXPECT_EQ(m_server.requests().size(), 1);
    EXPECT_FALSE(state.localModelDownloadProgress()) << "a report after the end left a progress behind";
    EXPECT_EQ(state.localModelDownloadStatusText(), LocalTranscriptionModel::displayName(Models::smallModelId) + " ist installiert.");
    EXPECT_FALSE(state.localModelDownloadErrorText());
    EXPECT_EQ(state.appSettings().selectedLocalTranscriptionModelName, Models::smallModelId);
    EXPECT_TRUE(state.dictation()->isWorkflowAvailable(WorkflowType::localTranscription));
    // In secure mode the installed model also serves the ordinary transcription, while the text
    // improver stays unavailable.
    EXPECT_TRUE(state.dictation()->isWorkflowAvailable(WorkflowType::transcription));
    EXPECT_FALSE(state.dictation()->isWorkflowAvailable(WorkflowType::textImprover));
    EXPECT_EQ(state.localModelDownloadButtonTitle(), LocalTranscriptionModel::displayName(Models::smallModelId) + " ist installiert");
    EXPECT_TRUE(state.workflowSubtitle(WorkflowType::transcription).startsWith("Lokal: "));
    for (const std::optional<QString> &line : statusLines) {
        // Only percent lines are checked; the start line and the closing message have their own
        // form. The pattern takes whole numbers from 0 to 100 without leading zeros: "Download 7
        // %" passes, "Download 07 %" and "Download 101 %" do not.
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

// However many settings writes and pre-loads ask for it, the selected model is loaded once: after
// the install that secure mode starts, and at start when the small model takes the large one's
// place. Settings writes about other things load nothing.
TEST_F(AppStateModelsTest, TheSelectedModelIsLoadedOnceAfterItsInstallAndAtStart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(WhisperTestModel::write(dir.filePath(QStringLiteral("model.bin"))));
    QFile file(dir.filePath(QStringLiteral("model.bin")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray model = file.readAll();
    LocalTranscriptionService &service = LocalTranscriptionService::shared();
    // Replaces the digest from SetUp, because the server now sends other bytes for the same model.
    service.setExpectedFile(Models::smallModelId,
                            {model.size(), QCryptographicHash::hash(model, QCryptographicHash::Sha1).toHex()});
    // The model is captured by value because the server belongs to the fixture and outlives this
    // function's locals.
    m_server.setHandler([model](const HttpServer::Request &) { return HttpServer::Response{200, model}; });
    const auto smallLoaded = [&] { return service.loadedModelName() == Models::smallModelId; };
    ModelLoadCounter counter;

    {
        AppState state;
        state.enableSecureLocalMode();
        waitForDownloadEnd(state);
        // The load begins only after the install, so the end of the download does not yet mean
        // that the model is loaded.
        ASSERT_TRUE(Spin::until(smallLoaded, 60000));
        Spin::wait(300); // a second load would have begun by now
        EXPECT_EQ(counter.loads(), 1) << "after the install";

        // A write that leaves the model choice alone loads nothing, even while another model is
        // the loaded one.
        const QString tinyId = QStringLiteral("openai_whisper-tiny");
        ASSERT_TRUE(QDir().mkpath(Models::modelDirectory(tinyId)));
        ASSERT_TRUE(
            QFile::copy(file.fileName(), Models::modelDirectory(tinyId) + QLatin1Char('/') + Models::modelFileName));
        // Loading the tiny model pushes the selected small one out. If the write below asked for
        // the selected model again, that would now show up as a load.
        Spin::await(service.pipeline(tinyId), 60000);
        // The tiny model's own load has been counted as well, so the count starts over here.
        counter.reset();
        AppSettings settings = state.appSettings();
        // Flipping the value makes sure the write really changes something.
        settings.hasSeenOnboarding = !settings.hasSeenOnboarding;
        state.setAppSettings(settings);
        Spin::wait(300); // for a load
        EXPECT_EQ(counter.loads(), 0) << "after a write about something else";
        EXPECT_EQ(service.loadedModelName(), tinyId);
    }

    // The small model must be missing while the large choice is written, and be installed only
    // afterwards. The swap then falls to the last AppState, whose loads are counted.
    QDir(Models::engineDirectory()).removeRecursively();
    {
        AppState writer; // secure mode stays on from above
        AppSettings settings = writer.appSettings();
        settings.selectedLocalTranscriptionModelName = Models::turboModelId;
        writer.setAppSettings(settings);
    }
    // Installed afresh, so no longer the loaded model.
    Spin::await(service.downloadAndInstall(Models::smallModelId, [](double) {}), 20000);
    ASSERT_FALSE(smallLoaded());
    counter.reset();
    // Its start swaps turbo for the small model, which writes settings, and also pre-loads the
    // selection. Both can ask for the same model, yet one load is allowed.
    AppState state;
    EXPECT_EQ(state.appSettings().selectedLocalTranscriptionModelName, Models::smallModelId);
    ASSERT_TRUE(Spin::until(smallLoaded, 60000));
    Spin::wait(300); // for a second load
    EXPECT_EQ(counter.loads(), 1) << "at start";
}

TEST_F(AppStateModelsTest, AFailedDownloadLeavesTheModeOnAndSaysWhy)
{
    m_server.setHandler([](const HttpServer::Request &) { return HttpServer::Response{404, "Not Found"}; });
    AppState state;
    state.enableSecureLocalMode();
    waitForDownloadEnd(state);
    EXPECT_TRUE(state.appSettings().secureLocalModeEnabled);
    // After a failure the status line is empty and the error text alone speaks, here with the HTTP
    // code.
    EXPECT_FALSE(state.localModelDownloadStatusText());
    EXPECT_EQ(state.localModelDownloadErrorText(), QStringLiteral("Das Modell konnte nicht geladen werden: HTTP 404"));
    EXPECT_FALSE(state.dictation()->isWorkflowAvailable(WorkflowType::transcription));

    // A model whose digest nobody published is never fetched.
    AppSettings settings = state.appSettings();
    settings.selectedLocalTranscriptionModelName = QStringLiteral("openai_whisper-unknown");
    state.setAppSettings(settings);
    // Drops the failed request from above, so the list shows only what the unknown model causes.
    m_server.clearRequests();
    state.installSelectedLocalModel();
    waitForDownloadEnd(state);
    EXPECT_TRUE(m_server.requests().isEmpty());
    EXPECT_TRUE(state.localModelDownloadErrorText());
}

TEST_F(AppStateModelsTest, TheLargeModelGivesWayToTheInstalledSmallOneOnlyOnce)
{
    // Each case gives the stored choice and swap flag, and what a fresh AppState must make of
    // them. With turbo selected, the small model installed and no earlier swap, the choice becomes
    // small and flag becomes true. With alreadySwapped set, the same turbo choice stays, so a user
    // can go back to it.
    struct Case {
        const char *what;
        QString selected;
        bool smallInstalled;
        bool alreadySwapped;
        QString expected;
        // The value hasAutoSelectedFastLocalModel must have after the start. It stays false when
        // nothing was swapped, so a swap can still follow once the small model is installed.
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
        // Without this, the small model of the second case would still be installed in the third,
        // which needs it missing.
        QDir(Models::engineDirectory()).removeRecursively();
        if (c.smallInstalled)
            placeModel(Models::smallModelId);
        {
            // Settings carry over from case to case, so both fields are written each time. The
            // writer is gone before the AppState under test starts and reads them.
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
    // The tiny model is not the selected one, so any installed model has to be enough.
    placeModel(QStringLiteral("openai_whisper-tiny"));
    AppState state;
    state.setPage(PopoverPage::onboarding);
    state.prepareForPopoverPresentation();
    EXPECT_EQ(state.page(), PopoverPage::main);
    // The flag is still false, so the page changed because of the installed model and not because
    // the onboarding was marked as seen.
    EXPECT_FALSE(state.appSettings().hasSeenOnboarding);
    // The selected small model is missing, but the first installed one is what dictation falls back to.
    EXPECT_TRUE(AppState::hasInstalledLocalModel());
}

} // namespace
