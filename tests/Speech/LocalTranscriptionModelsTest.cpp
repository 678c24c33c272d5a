/*
 * Checks how names of local models are normalized, shown, validated, listed and resolved, using
 * real folders on disk. The engine folder is the state shared between the tests: the fixture
 * removes it before and after each one, so a test begins with nothing installed and creates the
 * folders it needs through makeFolder. The library functions then read that folder, and ids()
 * reduces the lists they return to plain names, so that content and order are compared in one
 * step. The model files hold only a few bytes, since none of these tests loads a model.
 */
#include "Speech/LocalTranscriptionModels.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

namespace Models = LocalTranscriptionModels;

class LocalTranscriptionModelsTest : public ::testing::Test {
protected:
    // Clearing up front as well covers a run that died before its TearDown and left folders
    // behind.
    void SetUp() override { QDir(Models::engineDirectory()).removeRecursively(); }
    void TearDown() override { QDir(Models::engineDirectory()).removeRecursively(); }

    // A model folder whose model file starts with `head`.
    static void makeFolder(const QString &id, const QByteArray &head = QByteArray("lmgg\x01\x00\x00\x00", 8))
    {
        // The id is joined without any check, whereas modelDirectory throws on an invalid one.
        // That lets a test create folders such as "../outside" or a hidden one.
        const QString folder = Models::engineDirectory() + QLatin1Char('/') + id;
        // A failed ASSERT leaves only this helper; the calling test goes on and fails at its own
        // checks.
        ASSERT_TRUE(QDir().mkpath(folder));
        // A null array means a folder without a model file. An empty but non-null array would go
        // on and create an empty file.
        if (head.isNull())
            return;
        QFile file(folder + QLatin1Char('/') + Models::modelFileName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The default head is built with its length of 8 because it ends in NUL bytes; without the
        // length it would stop after the fifth byte. The file is closed, and so flushed, when this
        // function returns.
        file.write(head);
    }

    static QStringList ids(const QList<LocalTranscriptionModel> &models)
    {
        QStringList result;
        for (const LocalTranscriptionModel &model : models)
            result.append(model.id);
        return result;
    }
};

TEST_F(LocalTranscriptionModelsTest, NamesAreNormalizedAndShownByTheirFirstMatchingRule)
{
    // Surrounding blanks and line ends do not count, and a null or blank name stands for the small
    // model.
    EXPECT_EQ(Models::normalizedModelName(QStringLiteral("  openai_whisper-small_216MB\n")), Models::smallModelId);
    EXPECT_EQ(Models::normalizedModelName(QString()), Models::smallModelId);
    EXPECT_EQ(Models::normalizedModelName(QStringLiteral(" \t ")), Models::smallModelId);

    struct Case {
        QString id, displayName, shortName;
    };
    // An id that no rule matches is still made readable: "openai_" is dropped and hyphens become
    // blanks, so "openai_whisper-large-v2" turns into "whisper large v2" and not into the large v3
    // name.
    const Case cases[] = {
        {Models::smallModelId, "Whisper Small", "Whisper Small"},
        {Models::turboModelId, "Whisper Large v3 Turbo", "Whisper Turbo"},
        {Models::largeModelId, "Whisper Large v3", "Whisper Large"},
        {"openai_whisper-base.en", "Whisper Base", "Whisper Base"},
        {"openai_whisper-tiny", "Whisper Tiny", "Whisper Tiny"},
        {"openai_whisper-medium", "whisper medium", "whisper medium"},
        {"openai_whisper-large-v2", "whisper large v2", "whisper large v2"},
        {"Small", "Small", "Small"}, // the tests are case-sensitive
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LocalTranscriptionModel::displayName(c.id), c.displayName) << c.id.toStdString();
        // The short name depends on the id alone, so the path stays empty and the model counts as
        // not installed.
        EXPECT_EQ((LocalTranscriptionModel{c.id, {}, false}.shortDisplayName()), c.shortName) << c.id.toStdString();
    }

    // A null name gets the same default here as in normalizedModelName, so the page is the small
    // model's.
    EXPECT_EQ(Models::modelPageURL(QString()).toString(),
              "https://huggingface.co/ggerganov/whisper.cpp/blob/main/ggml-small.bin");
    EXPECT_EQ(Models::ggmlFileName(Models::turboModelId), "ggml-large-v3-turbo.bin");
    EXPECT_EQ(Models::ggmlFileName(Models::largeModelId), "ggml-large-v3.bin");
    EXPECT_EQ(Models::ggmlFileName("openai_whisper-base.en"), "ggml-base.en.bin");
}

TEST_F(LocalTranscriptionModelsTest, AModelIdIsANameNeverAPath)
{
    // The accepted names start with an ASCII letter or digit and go on with letters, digits, dots,
    // hyphens or underscores. A leading dot, hyphen or underscore is refused, as is a slash,
    // backslash, blank, line break or umlaut anywhere.
    const struct {
        const char *name;
        bool valid;
    } cases[] = {
        {"openai_whisper-small_216MB", true}, {"a", true},          {"9.x-y_z", true},   {".", false},
        {"..", false},                        {".hidden", false},   {"../escape", false}, {"a/b", false},
        {"/etc", false},                      {"-rf", false},       {"_x", false},        {"a b", false},
        {"a\nb", false},                      {"a\\b", false},      {"ü", false},         {"", false},
    };
    for (const auto &c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(Models::isValidModelId(name), c.valid) << c.name;
        // The empty name is invalid as an id but skips these two checks, since normalizedModelName
        // turns it into the small model's id.
        if (!c.valid && !name.isEmpty()) {
            EXPECT_THROW(Models::modelDirectory(name), LocalTranscriptionError) << c.name;
            EXPECT_FALSE(Models::isModelInstalled(name)) << c.name;
        }
    }
    // A folder outside the engine folder that holds a model is still never reported as installed.
    makeFolder(QStringLiteral("../outside"));
    EXPECT_FALSE(Models::isModelInstalled(QStringLiteral("../outside")));
    // This folder lies beside the engine folder, so TearDown would not remove it. The check above
    // is an EXPECT, so the removal runs even when it fails.
    QDir(Models::engineDirectory() + QStringLiteral("/../outside")).removeRecursively();
    // Caught by hand because the message is checked too: it must name the refused id.
    try {
        Models::modelDirectory(QStringLiteral("../x"));
        ADD_FAILURE() << "no error for ../x";
    } catch (const LocalTranscriptionError &error) {
        EXPECT_EQ(error.description(), "Ungültiger Modellname: ../x");
    }
}

TEST_F(LocalTranscriptionModelsTest, InstalledModelsComeInCatalogueOrderThenByDisplayName)
{
    // The folders are created in another order than the expected one, so the order of creation
    // cannot produce the right result.
    makeFolder(QStringLiteral("openai_whisper-tiny"));
    makeFolder(Models::largeModelId);
    makeFolder(QStringLiteral("openai_whisper-base"));
    makeFolder(Models::smallModelId);
    makeFolder(QStringLiteral(".openai_whisper-hidden"));                      // hidden
    makeFolder(QStringLiteral("openai_whisper-empty"), QByteArray());          // no model file
    makeFolder(QStringLiteral("openai_whisper-html"), QByteArray("<html>"));   // not a ggml file
    makeFolder(QStringLiteral("openai_whisper-short"), QByteArray("lm"));      // cut off
    // A plain file in place of a model folder must not be listed. Opening it works only because
    // the calls above have already created the engine folder.
    QFile plain(Models::engineDirectory() + QStringLiteral("/openai_whisper-file"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    // Small and large come first, in catalogue order, with the missing turbo left out. Base and
    // tiny are not in the catalogue and follow by display name, "Whisper Base" before "Whisper
    // Tiny".
    const QList<LocalTranscriptionModel> installed = Models::installedModels();
    EXPECT_EQ(ids(installed), (QStringList{Models::smallModelId, Models::largeModelId, "openai_whisper-base",
                                           "openai_whisper-tiny"}));
    for (const LocalTranscriptionModel &model : installed) {
        EXPECT_TRUE(model.isInstalled);
        EXPECT_EQ(model.path, Models::modelDirectory(model.id));
    }

    // The options hold the whole catalogue, installed or not, and then the other installed models.
    // Turbo at index 1 is the one entry that is not installed, and it still carries the path where
    // it would be.
    const QList<LocalTranscriptionModel> options = Models::modelOptions();
    EXPECT_EQ(ids(options), (QStringList{Models::smallModelId, Models::turboModelId, Models::largeModelId,
                                         "openai_whisper-base", "openai_whisper-tiny"}));
    EXPECT_FALSE(options[1].isInstalled);
    EXPECT_EQ(options[1].path, Models::modelDirectory(Models::turboModelId));
    EXPECT_FALSE(Models::isModelInstalled(QStringLiteral("openai_whisper-html")));
    EXPECT_TRUE(Models::isModelInstalled(QStringLiteral(" openai_whisper-tiny\n")));
}

TEST_F(LocalTranscriptionModelsTest, ResolvingFallsBackToTheFirstInstalledModel)
{
    // Nothing installed: the catalogue, none installed, and names resolve to themselves.
    const QList<LocalTranscriptionModel> options = Models::modelOptions();
    EXPECT_EQ(ids(options), Models::catalogueIds());
    for (const LocalTranscriptionModel &model : options)
        EXPECT_FALSE(model.isInstalled);
    // With nothing installed there is no model to fall back to, so the name comes back merely
    // trimmed.
    EXPECT_EQ(Models::resolvedModelName(QStringLiteral(" openai_whisper-tiny ")), "openai_whisper-tiny");
    EXPECT_TRUE(Models::installedModels().isEmpty());

    makeFolder(Models::turboModelId);
    // The null name stands for the small model, which is not installed, so the first installed one
    // is taken. Asking for large ends at turbo for the same reason.
    EXPECT_EQ(Models::resolvedModelName(QString()), Models::turboModelId);
    EXPECT_EQ(Models::resolvedModelName(Models::largeModelId), Models::turboModelId);
    makeFolder(Models::largeModelId);
    // Once the requested model is installed it wins, although turbo still comes first in the list.
    EXPECT_EQ(Models::resolvedModelName(Models::largeModelId), Models::largeModelId);
}

} // namespace
