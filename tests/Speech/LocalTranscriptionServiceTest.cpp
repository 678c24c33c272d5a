#include "Speech/LocalTranscriptionModels.h"
#include "Speech/LocalTranscriptionService.h"

#include "fixtures/HttpServer.h"
#include "fixtures/SpeechAudio.h"
#include "fixtures/Spin.h"
#include "fixtures/WhisperTestModel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

namespace Models = LocalTranscriptionModels;

const QString tinyId = QStringLiteral("openai_whisper-tiny");

QString errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const QuorvaneError &error) {
        return error.description();
    }
    return {};
}

class LocalTranscriptionServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        QDir(Models::engineDirectory() + QStringLiteral("/..")).removeRecursively();
        ASSERT_TRUE(m_dir.isValid());
        const QString path = m_dir.filePath(QStringLiteral("model.bin"));
        ASSERT_TRUE(WhisperTestModel::write(path));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        m_model = file.readAll();
        ASSERT_TRUE(m_server.start());
        m_server.setHandler([this](const HttpServer::Request &request) {
            if (request.path != "/ggml-tiny.bin")
                return HttpServer::Response{404, "Not Found"};
            return HttpServer::Response{200, m_model, 0, false, "application/octet-stream"};
        });
        QSettings().setValue(LocalTranscriptionService::baseURLSettingKey, m_server.baseURL());
        service().setExpectedFile(tinyId, {m_model.size(), QCryptographicHash::hash(m_model, QCryptographicHash::Sha1).toHex()});
    }
    void TearDown() override { QSettings().remove(LocalTranscriptionService::baseURLSettingKey); }

    static LocalTranscriptionService &service() { return LocalTranscriptionService::shared(); }

    QList<double> install(const QString &id)
    {
        QList<double> progress;
        Spin::await(service().downloadAndInstall(id, [&](double f) { progress.append(f); }), 30000);
        return progress;
    }

    // A small model with the right magic that the engine cannot load.
    void breakSmallModel()
    {
        const QString broken = Models::modelDirectory(Models::smallModelId);
        ASSERT_TRUE(QDir().mkpath(broken));
        QFile file(broken + QLatin1Char('/') + Models::modelFileName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(m_model.left(4096));
    }

    QTemporaryDir m_dir;
    QByteArray m_model;
    HttpServer m_server;
};

// The generated model goes the whole way: fetched from the base address, verified, installed,
// loaded once and kept, and it transcribes a recording. Installing the loaded model again
// unloads it, so the next use reads the new file.
TEST_F(LocalTranscriptionServiceTest, InstalledModelIsLoadedOnceTranscribesAndIsReloadedAfterReinstall)
{
    const QList<double> progress = install(tinyId);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_TRUE(QDir(Models::downloadsDirectory()).isEmpty());
    EXPECT_TRUE(Models::isModelInstalled(tinyId));

    // Installed already: nothing fetched, 1.0 once.
    m_server.clearRequests();
    EXPECT_EQ(install(tinyId), QList<double>{1.0});
    EXPECT_TRUE(m_server.requests().isEmpty());

    // The default name resolves to the only installed model.
    const std::shared_ptr<WhisperEngine> engine = Spin::await(service().pipeline(QString()), 60000);
    EXPECT_EQ(service().loadedModelName(), tinyId);
    EXPECT_EQ(Spin::await(service().pipeline(tinyId), 1000), engine);
    EXPECT_EQ(service().loadedModelName(), tinyId) << "handing out the loaded engine unloaded it";

    if (SpeechAudio::unavailableReason().isEmpty()) {
        const QString m4a = m_dir.filePath(QStringLiteral("speech.m4a"));
        ASSERT_TRUE(SpeechAudio::toM4a(QStringLiteral("Guten Morgen, das ist ein Test."), m4a));
        // Random weights give noise or nothing: either a text or "no text", never another failure.
        const QString error = errorOf([&] {
            const QString text = Spin::await(service().transcribe(m4a, QStringLiteral(" de "), tinyId), 120000);
            EXPECT_EQ(text, text.trimmed());
            EXPECT_FALSE(text.isEmpty());
        });
        EXPECT_TRUE(error.isEmpty() || error == QStringLiteral("Das lokale Modell hat keinen Text erkannt.")) << error.toStdString();
        EXPECT_TRUE(QFile::exists(m4a)) << "the recording is the caller's to delete";
    }

    ASSERT_TRUE(QDir(Models::modelDirectory(tinyId)).removeRecursively());
    install(tinyId);
    EXPECT_FALSE(service().loadedModelName().has_value());
    const std::shared_ptr<WhisperEngine> reloaded = Spin::await(service().pipeline(tinyId), 60000);
    EXPECT_NE(reloaded, engine);
    EXPECT_EQ(service().loadedModelName(), tinyId);
}

// Whoever asks for a model while it is loading waits for that load: a model is loaded once
// however many ask, and a failed load fails every one of them.
TEST_F(LocalTranscriptionServiceTest, CallersDuringALoadShareIt)
{
    install(tinyId); // installing afresh unloads what an earlier test loaded
    ASSERT_FALSE(service().loadedModelName() == tinyId);
    QCoro::Task<std::shared_ptr<WhisperEngine>> first = service().pipeline(tinyId);
    QCoro::Task<std::shared_ptr<WhisperEngine>> second = service().pipeline(tinyId);
    const std::shared_ptr<WhisperEngine> engine = Spin::await(std::move(first), 60000);
    EXPECT_EQ(Spin::await(std::move(second), 60000), engine) << "the model was loaded twice";
    EXPECT_EQ(Spin::await(service().pipeline(tinyId), 1000), engine);

    breakSmallModel();
    QCoro::Task<std::shared_ptr<WhisperEngine>> failing = service().pipeline(Models::smallModelId);
    QCoro::Task<std::shared_ptr<WhisperEngine>> joining = service().pipeline(Models::smallModelId);
    for (QCoro::Task<std::shared_ptr<WhisperEngine>> *task : {&failing, &joining})
        EXPECT_TRUE(errorOf([&] { Spin::await(std::move(*task), 60000); })
                        .startsWith(QStringLiteral("Das lokale Modell lässt sich nicht laden: ")));
    EXPECT_EQ(service().loadedModelName(), tinyId);
}

TEST_F(LocalTranscriptionServiceTest, WithoutAUsableModelEveryUseSaysWhichFolderIsMissing)
{
    const QString missing = QStringLiteral("Lokales Modell fehlt: ") + Models::modelDirectory(Models::smallModelId);
    EXPECT_EQ(errorOf([] { Spin::await(service().pipeline(QStringLiteral("  ")), 5000); }), missing);
    EXPECT_EQ(errorOf([] { Spin::await(service().transcribe(QStringLiteral("/nowhere.m4a"), {}, {}), 5000); }), missing);
    EXPECT_EQ(errorOf([] { Spin::await(service().makeLiveTranscriber({}, {}, {}), 5000); }), missing);

    // A file with the right magic that the engine cannot load fails with the engine's error and
    // leaves the loaded model in place.
    install(tinyId);
    Spin::await(service().pipeline(tinyId), 60000);
    breakSmallModel();
    EXPECT_TRUE(errorOf([] { Spin::await(service().pipeline(Models::smallModelId), 60000); })
                    .startsWith(QStringLiteral("Das lokale Modell lässt sich nicht laden: ")));
    EXPECT_EQ(service().loadedModelName(), tinyId);
}

} // namespace
