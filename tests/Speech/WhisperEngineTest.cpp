/*
 * Runs the speech engine on a small generated model with random weights, so loading, decoding,
 * cancelling and refusing can be tested without a real one. Audio comes either from synthesized
 * speech that passes through AudioFileDecoder or from generated noise, and goes to the engine as
 * float samples. Since random weights recognise nothing, those tests check that runs end properly
 * and what the text must not contain. Damaged model files are checked directly through
 * WhisperModelFile and once more through the engine's load. Only the last test looks for real
 * words, and it is skipped unless a model file is named in the environment.
 */
#include "Speech/AudioFileDecoder.h"
#include "Services/CancelToken.h"
#include "Speech/WhisperEngine.h"
#include "Speech/WhisperModelFile.h"

#include "fixtures/SpeechAudio.h"
#include "fixtures/Spin.h"
#include "fixtures/WhisperTestModel.h"

#include <QBuffer>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each test gets a newly written model in a directory of its own, so it may cut or overwrite
// m_model without affecting another test.
class WhisperEngineTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_model = m_dir.filePath(QStringLiteral("ggml-model.bin"));
        ASSERT_TRUE(WhisperTestModel::write(m_model));
    }

    // Returns an empty path when speech cannot be synthesized. The skip itself is left to the
    // test, because GTEST_SKIP returns without a value and so cannot be used in a function that
    // returns a string.
    QString speech(const QString &text)
    {
        if (const QString reason = SpeechAudio::unavailableReason(); !reason.isEmpty())
            return {};
        const QString path = m_dir.filePath(QStringLiteral("speech.m4a"));
        QString error;
        EXPECT_TRUE(SpeechAudio::toM4a(text, path, &error)) << error.toStdString();
        return path;
    }

    QTemporaryDir m_dir;
    QString m_model;
};

TEST_F(WhisperEngineTest, GeneratedModelLoadsAndTranscribesDecodedSpeechOffTheMainThread)
{
    const QString path = speech(QStringLiteral("Hallo Welt, wie geht es dir heute?"));
    if (path.isEmpty())
        GTEST_SKIP() << SpeechAudio::unavailableReason().toStdString();
    const std::vector<float> samples = AudioFileDecoder::decode(path);
    // espeak-ng says this in about two seconds; the decoder gives 16 kHz mono.
    EXPECT_GT(samples.size(), size_t(WhisperEngine::sampleRate));
    // Together with the check above this allows between one and ten seconds of audio, which a
    // wrong sample rate or channel count could easily miss.
    EXPECT_LT(samples.size(), size_t(10 * WhisperEngine::sampleRate));
    // Length alone would also fit silence, so at least one sample has to be clearly audible.
    EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](float s) { return std::abs(s) > 0.05f; }));

    const std::shared_ptr<WhisperEngine> engine = Spin::await(WhisperEngine::load(m_model), 60000);
    ASSERT_TRUE(engine);
    // Random weights recognise nothing real: what counts is that the whole run comes back, with
    // a language given (blanks around it) and with detection.
    for (const QString &language : {QStringLiteral(" de\n"), QString()})
        EXPECT_NO_THROW(Spin::await(engine->transcribe(samples, language), 120000)) << language.toStdString();
}

TEST_F(WhisperEngineTest, RefusesFilesThatAreNoModelAndUnknownLanguages)
{
    QFile truncated(m_model);
    // Cuts the fixture's own model in half, so its start is still genuine but its data ends too
    // early.
    ASSERT_TRUE(truncated.resize(truncated.size() / 2));
    const QString garbage = m_dir.filePath(QStringLiteral("garbage.bin"));
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    // Closed before loading, so the bytes are in the file and not in the write buffer.
    file.close();

    // A cut model, a file of other content and a missing file all have to end in the same kind of
    // error.
    for (const QString &path : {m_model, garbage, m_dir.filePath(QStringLiteral("missing.bin"))}) {
        try {
            Spin::await(WhisperEngine::load(path), 60000);
            ADD_FAILURE() << "loaded " << path.toStdString();
        } catch (const WhisperEngineError &error) {
            EXPECT_EQ(error.kind(), WhisperEngineError::Kind::loadFailed) << path.toStdString();
            EXPECT_TRUE(error.description().startsWith(QStringLiteral("Das lokale Modell lässt sich nicht laden")));
        }
    }

    // The model was cut in half above, so a complete one is written before the language is tested.
    ASSERT_TRUE(WhisperTestModel::write(m_model));
    const std::shared_ptr<WhisperEngine> engine = WhisperEngine::loadBlocking(m_model);
    // One second of silence is valid input, which leaves the unknown language as the reason to
    // throw.
    EXPECT_THROW(engine->transcribeBlocking(std::vector<float>(16000, 0.0f), QStringLiteral("klingonisch")),
                 WhisperEngineError);
}

// Noise the random-weight model decodes into many tokens, among them ids its short vocabulary
// leaves unnamed ("[_extra_token_…]").
std::vector<float> noise(double seconds, unsigned seed)
{
    // The seed is fixed, so a run can be repeated with the same noise.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> amplitude(-0.5f, 0.5f);
    // Three seconds at 16 kHz, for example, make 48000 samples.
    std::vector<float> samples(size_t(seconds * WhisperEngine::sampleRate));
    for (float &sample : samples)
        sample = amplitude(random);
    return samples;
}

// Whatever the engine decodes, its own markers (special tokens, unnamed ids, timestamps) never
// reach the text.
TEST_F(WhisperEngineTest, SpecialTokensNeverReachTheText)
{
    const std::shared_ptr<WhisperEngine> engine = WhisperEngine::loadBlocking(m_model);
    int segments = 0;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        // The null language makes the engine detect one, so both ways are run for each of the
        // three seeds.
        for (const QString &language : {QStringLiteral("de"), QString()}) {
            for (const WhisperEngine::Segment &segment : engine->transcribeBlocking(noise(3, seed), language)) {
                // "[_" begins the names the engine gives to unnamed ids and timestamps, and "<|"
                // begins Whisper's special tokens.
                EXPECT_FALSE(segment.text.contains(QLatin1String("[_"))) << segment.text.toStdString();
                EXPECT_FALSE(segment.text.contains(QLatin1String("<|"))) << segment.text.toStdString();
                ++segments;
            }
        }
    }
    // The runs did decode segments whose tokens the filter had to look at.
    EXPECT_GT(segments, 0);
}

// A cancelled run stops within a fraction of a second; a run that finds no end (a damaged model)
// is stopped at its limit and says so.
TEST_F(WhisperEngineTest, CancelledAndEndlessRunsStop)
{
    const std::shared_ptr<WhisperEngine> engine = WhisperEngine::loadBlocking(m_model);
    const std::vector<float> samples = noise(30, 7);
    // Gives no value when the run ends normally, so a run that was not stopped fails the
    // comparison with an expected kind.
    const auto errorKind = [&](const std::function<void()> &run) -> std::optional<WhisperEngineError::Kind> {
        try {
            run();
        } catch (const WhisperEngineError &error) {
            return error.kind();
        }
        return std::nullopt;
    };
    const auto cancel = CancelToken::make();
    // Cancelled before the run starts, so the result does not depend on timing.
    cancel->cancel();
    EXPECT_EQ(errorKind([&] { engine->transcribeBlocking(samples, QStringLiteral("de"), cancel); }),
              WhisperEngineError::Kind::cancelled);

    // The first number is multiplied by the length of the audio and the second is the least limit
    // in seconds. With 0 and 0.001 even 30 seconds of audio may take only a millisecond.
    WhisperEngine::setRunLimit(0, 0.001);
    std::optional<QString> message;
    try {
        engine->transcribeBlocking(samples, QStringLiteral("de"));
    } catch (const WhisperEngineError &error) {
        EXPECT_EQ(error.kind(), WhisperEngineError::Kind::tooLong);
        message = error.description();
    }
    // The limit is static and would stay in force for later tests, so it is put back before the
    // ASSERT below can leave the test. If nothing was thrown, message is still empty and that
    // ASSERT fails.
    WhisperEngine::setRunLimit(4, 60);
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->contains(QLatin1String("kein Ende"))) << message->toStdString();
    // With a factor of 4 and a minimum of 60, ten seconds of audio would give 40 and are raised to
    // 60, while thirty seconds give 120.
    EXPECT_DOUBLE_EQ(WhisperEngine::runLimitSeconds(10), 60);
    EXPECT_DOUBLE_EQ(WhisperEngine::runLimitSeconds(30), 120);
}

TEST_F(WhisperEngineTest, DecoderRefusesWhatIsNotAudio)
{
    // The name ends in .m4a although the content is text, so the decoder has to go by the content.
    const QString text = m_dir.filePath(QStringLiteral("note.m4a"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keine Aufnahme");
    file.close();
    for (const QString &path : {text, m_dir.filePath(QStringLiteral("missing.m4a"))}) {
        try {
            AudioFileDecoder::decode(path);
            ADD_FAILURE() << "decoded " << path.toStdString();
        } catch (const AudioDecodeError &error) {
            EXPECT_TRUE(error.description().startsWith(QStringLiteral("Die Aufnahme lässt sich nicht lesen: ")));
        }
    }
}

// Damage the engine's loader would trust (and then allocate without bound, overrun its fixed
// dimension array or stop the process on) is found before it gets the file.
TEST_F(WhisperEngineTest, DamagedModelFilesAreRefusedBeforeTheEngineSeesThem)
{
    QFile file(m_model);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray model = file.readAll();
    // A tensor's record starts with three 32-bit numbers, the count of dimensions, the name length
    // and the type, followed by one number per dimension. With two dimensions that is 5 times 4,
    // or 20 bytes before the name. The patches below rely on this: offset 0 is the dimension
    // count, 4 the name length and 8 the type.
    const qsizetype firstTensor = model.indexOf("encoder.positional_embedding") - 20; // 2 dims
    // Works on a copy, so each case has exactly one kind of damage. Offsets count from the start
    // of the file, where 4 bytes of magic precede the header's numbers: 4 is the vocabulary size,
    // and 4 + 6 * 4 = 28 the seventh number, the text width.
    const auto patched = [&](qsizetype offset, qint32 value) {
        QByteArray bytes = model;
        std::memcpy(bytes.data() + offset, &value, sizeof value);
        return bytes;
    };
    // The order matters: the case at index 4, five dimensions, is used again below, so a case
    // inserted before it would change which damage the engine is given.
    const struct {
        const char *what;
        QByteArray bytes;
        bool usable;
    } cases[] = {
        {"generated", model, true},
        {"header cut", model.left(30), false},
        {"vocabulary of two billion", patched(4, 2'000'000'000), false},
        {"text width differs from audio width", patched(4 + 6 * 4, 32), false},
        {"five dimensions", patched(firstTensor, 5), false},
        {"negative name length", patched(firstTensor + 4, -1), false},
        {"unknown tensor type", patched(firstTensor + 8, 99), false},
        {"last tensor cut", model.left(model.size() - 10), false},
        {"no tensors", model.left(firstTensor), false},
    };
    for (const auto &c : cases) {
        // QBuffer needs an array it may modify, and this copy has to outlive the buffer that
        // points to it.
        QByteArray bytes = c.bytes;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        // problem() returns a value only when it finds something wrong, so a usable file is one
        // without a value. The untouched model in the first case shows that the check does not
        // simply refuse everything.
        EXPECT_EQ(!WhisperModelFile::problem(buffer).has_value(), c.usable) << c.what;
    }

    QFile damaged(m_model);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write(cases[4].bytes);
    damaged.close();
    // Loading has to refuse the damaged file as well, with an exception the caller can handle
    // instead of a stopped process.
    EXPECT_THROW(WhisperEngine::loadBlocking(m_model), WhisperEngineError);
}

// Only with a real model (QUORVANE_WHISPER_MODEL names its ggml file): German speech from
// espeak-ng comes back as its words.
TEST(WhisperRealModelTest, GermanSpeechIsTranscribedToItsWords)
{
    const QString model = qEnvironmentVariable("QUORVANE_WHISPER_MODEL");
    if (model.isEmpty())
        GTEST_SKIP() << "QUORVANE_WHISPER_MODEL names no model file";
    if (const QString reason = SpeechAudio::unavailableReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    QTemporaryDir dir;
    const QString m4a = dir.filePath(QStringLiteral("speech.m4a"));
    QString error;
    ASSERT_TRUE(SpeechAudio::toM4a(QStringLiteral("Guten Morgen. Heute ist ein schöner Tag."), m4a, &error))
        << error.toStdString();
    const std::shared_ptr<WhisperEngine> engine = WhisperEngine::loadBlocking(model);
    QStringList texts;
    for (const WhisperEngine::Segment &segment : engine->transcribeBlocking(AudioFileDecoder::decode(m4a), QStringLiteral("de")))
        texts.append(segment.text);
    // Where the engine splits segments and which letters it capitalizes is not fixed, so the
    // segments are joined and lowered first. The words are then looked up one by one, which leaves
    // punctuation out of the comparison.
    const QString text = texts.join(QLatin1Char(' ')).toLower();
    for (const char *word : {"guten", "morgen", "heute", "schöner", "tag"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(word))) << word << " missing in: " << text.toStdString();
}

} // namespace
