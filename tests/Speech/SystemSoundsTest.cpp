/*
 * Checks the app's short sounds in two ways: as raw samples, and as audio that really leaves
 * through the default output. The first test only reads the generated data. The second starts a
 * PulseAudio peer, records while a sound is played, and compares the loudest level before and
 * after.
 */
#include "Speech/AudioRecorder.h"
#include "Speech/SystemSounds.h"

#include "fixtures/PulseAudio.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(SystemSoundsTest, EachSoundIsShortDistinctAndFreeOfClicks)
{
    struct Case {
        const char *name;
        double minSeconds, maxSeconds;
    };
    const Case cases[] = {{"Pop", 0.03, 0.15}, {"Glass", 0.3, 1.0}, {"Basso", 0.2, 0.6}};
    QList<QByteArray> seen;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray pcm = SystemSounds::samples(QString::fromLatin1(c.name));
        const auto *s = reinterpret_cast<const qint16 *>(pcm.constData());
        // Samples are 16 bits on a single channel, so two bytes make one sample and the count
        // divided by the rate gives seconds.
        const qsizetype n = pcm.size() / 2;
        const double seconds = double(n) / SystemSounds::sampleRate;
        EXPECT_GE(seconds, c.minSeconds);
        EXPECT_LE(seconds, c.maxSeconds);
        int peak = 0;
        for (qsizetype i = 0; i < n; ++i)
            peak = std::max(peak, std::abs(int(s[i])));
        EXPECT_GT(peak, 8000) << "audible";
        // It starts and ends at silence, so it never clicks.
        EXPECT_LT(std::abs(int(s[0])), 200);
        EXPECT_LT(std::abs(int(s[n - 1])), 200);
        EXPECT_FALSE(seen.contains(pcm));
        seen.append(pcm);
    }
    // An unknown name gives no samples at all, not a substitute sound.
    EXPECT_TRUE(SystemSounds::samples(QStringLiteral("Tink")).isEmpty());
}

TEST(SystemSoundsTest, PlaysThroughTheDefaultOutput)
{
    PulseAudio pulse;
    QV_START_PEER_OR_SKIP(pulse);
    // The test microphone hears what goes to the sink.
    AudioRecorder recorder;
    // Keeps the maximum, so a short peak between two polls of the wait below is not lost.
    float loudest = 0;
    QObject::connect(&recorder, &AudioRecording::audioLevelChanged,
                     [&] { loudest = std::max(loudest, recorder.audioLevel()); });
    recorder.startRecording();
    ASSERT_TRUE(recorder.isRecording());
    Spin::wait(300); // the quiet before the sound
    // The baseline must be taken before play. With a quiet level of 0.02, for example, the sound
    // has to push the maximum above 0.12.
    const float quiet = loudest;
    SystemSounds::play(QStringLiteral("Glass"));
    SystemSounds::play(QStringLiteral("Unbekannt")); // ignored
    // The null sink buffers about a second before its monitor hears anything.
    Spin::until([&] { return loudest > quiet + 0.1f; }, 5000);
    // Recording ends before the final check, which repeats the awaited condition, so a wait that
    // ran into its 5 seconds shows up as a failure with both levels.
    recorder.discardRecording();
    EXPECT_GT(loudest, quiet + 0.1f) << "quiet " << quiet << ", loudest " << loudest;
}

} // namespace
