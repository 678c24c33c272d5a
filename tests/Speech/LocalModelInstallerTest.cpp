/*
 * Downloads small made-up models from a local HTTP server through LocalModelInstaller and then
 * checks the error text, the requests the server saw and what is left on disk. A test first sets
 * the server's handler, then calls install, which waits for the task and turns a thrown error into
 * text. The model folders are shared state: a model that is already installed is not fetched
 * again, so the order of installs within a test matters.
 */
#include "Services/HttpClient.h"
#include "Speech/LocalModelInstaller.h"
#include "Speech/LocalTranscriptionModels.h"

#include "fixtures/HttpServer.h"
#include "fixtures/RandomBytes.h"
#include "fixtures/Spin.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkReply>

#include <gtest/gtest.h>

namespace {

namespace Models = LocalTranscriptionModels;

// A file that passes the model folder's test: the ggml magic, then bytes.
const QByteArray modelBytes = QByteArray("lmgg", 4) + randomBytes(300'000);

// Gives the size and the SHA-1 in lower-case hex that the installer has to find. Pinning other
// bytes than the server sends is how a test provokes a mismatch.
LocalModelInstaller::ExpectedFile pinOf(const QByteArray &bytes)
{
    return {bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()};
}

// After a failure folder stays empty, while progress keeps the fractions reported up to then.
struct Outcome {
    QString folder;
    QString error;
    QList<double> progress;
};

class LocalModelInstallerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Aims at the parent of the engine folder, since tests below also create folders beside
        // it. A model left by an earlier test would make an install skip its download.
        QDir(Models::engineDirectory() + QStringLiteral("/..")).removeRecursively();
        ASSERT_TRUE(m_server.start());
    }

    // Only a QuorvaneError becomes text here; another exception leaves the function and fails the
    // test. The progress callback writes into the local outcome by reference, so the task must not
    // outlive this call.
    Outcome install(const QString &name, const LocalModelInstaller::ExpectedFile &expected,
                    int stallTimeoutMs = LocalModelInstaller::transferStallTimeoutMs)
    {
        Outcome outcome;
        try {
            outcome.folder = Spin::await(LocalModelInstaller::downloadAndInstall(
                                             name, LocalModelInstaller::downloadURL(m_server.baseURL() + "/", name),
                                             expected, [&](double f) { outcome.progress.append(f); }, stallTimeoutMs),
                                         20000);
        } catch (const QuorvaneError &error) {
            outcome.error = error.description();
        }
        return outcome;
    }

    static QByteArray installedBytes(const QString &id)
    {
        // A file that cannot be opened gives an empty array, which can never equal modelBytes, so
        // a missing model fails the comparison.
        QFile file(Models::modelDirectory(id) + QLatin1Char('/') + Models::modelFileName);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    HttpServer m_server;
};

TEST_F(LocalModelInstallerTest, OnlyAVerifiedFileIsInstalledAndNoStagingFolderStays)
{
    const QString id = Models::smallModelId;
    struct Case {
        const char *what;
        HttpServer::Response response;
        LocalModelInstaller::ExpectedFile expected;
        QString error; // empty: installed
    };
    QByteArray altered = modelBytes;
    // One flipped bit behind the four magic bytes keeps size and magic right, so only the checksum
    // can tell the difference.
    altered[1000] = char(altered[1000] ^ 1);
    // The rows fail for different reasons: "truncated" has the wrong size, while "not a model"
    // matches its own size and checksum and can only be refused for its content. "good" has to
    // stay last: once it is installed, a later row would fetch nothing, and the check after the
    // loop needs the model in place.
    const Case cases[] = {
        {"altered", {200, altered}, pinOf(modelBytes), "Das geladene Modell ist unvollständig: " + id},
        {"truncated", {200, modelBytes.left(100'000)}, pinOf(modelBytes), "Das geladene Modell ist unvollständig: " + id},
        {"not a model", {200, "<html>nope</html>"}, pinOf("<html>nope</html>"), "Das geladene Modell ist unvollständig: " + id},
        {"404", {404, "Not Found"}, pinOf(modelBytes), "Das Modell konnte nicht geladen werden: HTTP 404"},
        {"dropped", {200, {}, 0, true}, pinOf(modelBytes), "Die Netzwerkverbindung wurde unterbrochen."},
        {"good", {200, modelBytes}, pinOf(modelBytes), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, first() below would still return the request of an earlier row.
        m_server.clearRequests();
        m_server.setHandler([&](const HttpServer::Request &) {
            HttpServer::Response response = c.response;
            response.contentType = "application/octet-stream";
            return response;
        });
        const Outcome outcome = install(id, c.expected);
        // The HTTP client asks once more after a dropped connection.
        ASSERT_GE(m_server.requests().size(), 1);
        EXPECT_EQ(m_server.requests().first().path, "/ggml-small.bin");
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_TRUE(QDir(Models::downloadsDirectory()).isEmpty()) << "a staging folder stayed";
        EXPECT_EQ(Models::isModelInstalled(id), c.error.isEmpty());
        EXPECT_EQ(Models::installedModels().isEmpty(), !c.error.isEmpty());
        if (c.error.isEmpty()) {
            EXPECT_EQ(outcome.folder, Models::modelDirectory(id));
            EXPECT_EQ(installedBytes(id), modelBytes);
            ASSERT_FALSE(outcome.progress.isEmpty());
            EXPECT_EQ(outcome.progress.last(), 1.0);
            for (double fraction : outcome.progress)
                EXPECT_TRUE(fraction >= 0.0 && fraction <= 1.0) << fraction;
        }
    }

    // Installed already: nothing is fetched, 1.0 is reported once.
    m_server.clearRequests();
    // The blanks and the line break around the id must be dropped before the folder is looked up,
    // or this would not find the installed model.
    const Outcome again = install(QStringLiteral("  ") + id + QStringLiteral("\n"), pinOf(modelBytes));
    EXPECT_EQ(again.folder, Models::modelDirectory(id));
    EXPECT_EQ(again.progress, QList<double>{1.0});
    EXPECT_TRUE(m_server.requests().isEmpty());
}

// A server that goes silent in the middle of the file ends the download once the silence lasts
// the stall time, as a transport failure that leaves nothing behind.
TEST_F(LocalModelInstallerTest, AStalledDownloadEndsAfterTheStallTime)
{
    const QString id = Models::smallModelId;
    m_server.setHandler([](const HttpServer::Request &) {
        HttpServer::Response response{200, modelBytes};
        response.contentType = "application/octet-stream";
        response.stallAfterBodyBytes = 100'000;
        return response;
    });
    // The 500 ms are far below the 20 seconds install waits, so the error comes from the stall
    // limit and not from the wait.
    const Outcome outcome = install(id, pinOf(modelBytes), 500);
    EXPECT_EQ(outcome.error, HttpClient::transportText(QNetworkReply::TimeoutError, false));
    ASSERT_FALSE(outcome.progress.isEmpty());
    // Some progress proves that part of the body had arrived, so the silence was in the middle of
    // the file and not before the answer.
    EXPECT_GT(outcome.progress.last(), 0.0) << "the stall came before the body";
    EXPECT_FALSE(Models::isModelInstalled(id));
    EXPECT_TRUE(QDir(Models::downloadsDirectory()).isEmpty()) << "a staging folder stayed";
}

// A kill or a crash in the middle of an install leaves its staging folder behind: the next start and
// the next download empty the downloads folder, but never take the folder of an install that runs.
TEST_F(LocalModelInstallerTest, LeftoversOfACutOffInstallGoButARunningOneStays)
{
    const QString id = Models::smallModelId;
    const QString downloads = Models::downloadsDirectory();
    const QString outside = Models::engineDirectory() + QStringLiteral("/../outside");
    // Leaves three kinds of remains: a folder with a partial model, a hidden file and a link to a
    // folder outside. An ASSERT in a lambda returns from the lambda only, so the test goes on
    // after a failed set-up, though it is marked as failed.
    const auto leaveLeftovers = [&] {
        ASSERT_TRUE(QDir().mkpath(downloads + QStringLiteral("/OLD/") + id));
        QFile part(downloads + QStringLiteral("/OLD/") + id + QLatin1Char('/') + Models::modelFileName);
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(modelBytes.left(50'000));
        part.close();
        QFile stray(downloads + QStringLiteral("/.stray"));
        ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
        stray.close();
        ASSERT_TRUE(QFile::link(outside, downloads + QStringLiteral("/link")));
    };
    ASSERT_TRUE(QDir().mkpath(outside));
    // This file is the witness: clearing the folder through the link would delete it.
    QFile kept(outside + QStringLiteral("/kept"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();

    leaveLeftovers();
    LocalModelInstaller::emptyDownloadsFolder();
    EXPECT_TRUE(QDir(downloads).isEmpty());
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/kept"))) << "a link is removed, not followed";

    leaveLeftovers();
    m_server.setHandler([](const HttpServer::Request &) {
        HttpServer::Response response{200, modelBytes};
        response.contentType = "application/octet-stream";
        response.stallAfterBodyBytes = 100'000;
        return response;
    });
    // A QCoro task starts at once and runs to its first suspension. The leftovers are therefore
    // gone and the new staging folder exists when the call returns, before the event loop has
    // turned.
    QCoro::Task<QString> running = LocalModelInstaller::downloadAndInstall(
        id, LocalModelInstaller::downloadURL(m_server.baseURL(), id), pinOf(modelBytes), [](double) {}, 1000);
    // The Hidden filter makes a remaining .stray count too, so a single entry means that all the
    // leftovers are gone.
    const QStringList whileRunning = QDir(downloads).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    ASSERT_EQ(whileRunning.size(), 1) << whileRunning.join(' ').toStdString();
    EXPECT_NE(whileRunning.first(), QStringLiteral("OLD"));
    LocalModelInstaller::emptyDownloadsFolder();
    EXPECT_EQ(QDir(downloads).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), whileRunning);

    // The task can only be moved. Waiting for it lets the stall limit of 1000 ms pass, and the
    // failed install then has to remove its own staging folder.
    EXPECT_THROW(Spin::await(std::move(running), 20000), HttpTransportError);
    EXPECT_TRUE(QDir(downloads).isEmpty());
}

TEST_F(LocalModelInstallerTest, ABrokenFolderIsReplacedAndAPathIsNeverAName)
{
    // A leftover without the model's magic is not installed; installing replaces it whole.
    const QString id = QStringLiteral("openai_whisper-tiny");
    const QString folder = Models::modelDirectory(id);
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile stale(folder + QStringLiteral("/stale"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    m_server.setHandler([](const HttpServer::Request &) { return HttpServer::Response{200, modelBytes}; });
    const Outcome outcome = install(id, pinOf(modelBytes));
    EXPECT_EQ(outcome.error, QString());
    // The id is not the file name on the server: openai_whisper-tiny is requested as
    // /ggml-tiny.bin.
    EXPECT_EQ(m_server.requests().first().path, "/ggml-tiny.bin");
    EXPECT_TRUE(Models::isModelInstalled(id));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/stale")));

    // A name that is a path is refused before anything is fetched, created or removed.
    m_server.clearRequests();
    // This is where "../victim" would lead if it were simply appended to the engine folder.
    const QString victim = Models::engineDirectory() + QStringLiteral("/../victim");
    ASSERT_TRUE(QDir().mkpath(victim));
    const Outcome refused = install(QStringLiteral("../victim"), pinOf(modelBytes));
    EXPECT_EQ(refused.error, "Ungültiger Modellname: ../victim");
    EXPECT_TRUE(m_server.requests().isEmpty());
    EXPECT_TRUE(QDir(victim).exists());
}

} // namespace
