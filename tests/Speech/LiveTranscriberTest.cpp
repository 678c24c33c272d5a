#include "Speech/LiveTranscriber.h"
#include "Speech/MicrophoneCapture.h"

#include "fixtures/PulseAudio.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"
#include "fixtures/WhisperTestModel.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class LiveTranscriberTest : public testing::Test {
protected:
    void SetUp() override
    {
        QV_START_PEER_OR_SKIP(m_pulse);
        MicrophoneCapture::install();
        ASSERT_TRUE(WhisperTestModel::write(m_dir.filePath(QStringLiteral("model.bin"))));
        m_engine = WhisperEngine::loadBlocking(m_dir.filePath(QStringLiteral("model.bin")));
    }
    void TearDown() override { PcmCapture::setFactory({}); }

    PulseAudio m_pulse;
    QTemporaryDir m_dir;
    std::shared_ptr<WhisperEngine> m_engine;
};

// German speech played into the private microphone reaches the engine through the real capture:
// passes run while it speaks, every state change reports the state it replaced, and a stop ends
// the stream with everything confirmed and the microphone closed.
TEST_F(LiveTranscriberTest, SpeechFromTheMicrophoneRunsPassesUntilStopped)
{
    QString error;
    const QString speech = m_pulse.speak(QStringLiteral("Hallo Welt, wie geht es dir heute? Mir geht es gut."), &error);
    ASSERT_FALSE(speech.isEmpty()) << error.toStdString();

    QList<LiveTranscriber::State> states;
    LiveTranscriber live(m_engine, QStringLiteral("de"), {},
                         [&](const LiveTranscriber::State &old, const LiveTranscriber::State &now) {
                             EXPECT_EQ(old, states.isEmpty() ? LiveTranscriber::State{} : states.last());
                             states.append(now);
                         });
    int passes = 0;
    QObject::connect(&live, &LiveTranscriber::passEnded, [&] { ++passes; });
    bool ended = false;
    std::exception_ptr failure;
    QCoro::connect(
        [](LiveTranscriber &t, std::exception_ptr &f) -> QCoro::Task<> {
            try {
                co_await t.startStreaming();
            } catch (...) {
                f = std::current_exception();
            }
        }(live, failure),
        &live, [&] { ended = true; });
    ASSERT_TRUE(live.isStreaming());

    const auto player = m_pulse.play(speech);
    ASSERT_TRUE(Spin::until([&] { return passes >= 1; }, 60000));
    Spin::until([&] { return player->state() == QProcess::NotRunning; }, 20000);
    Spin::await(live.stopStreaming(), 120000);
    EXPECT_TRUE(Spin::until([&] { return ended; }, 5000));
    EXPECT_FALSE(failure);
    EXPECT_FALSE(live.isStreaming());
    // The last pass confirms what is left.
    EXPECT_TRUE(live.state().unconfirmedSegments.isEmpty());

    // Stopped is stopped: a second stop and a late start do nothing.
    Spin::await(live.stopStreaming(), 1000);
    const int before = passes;
    Spin::await(live.startStreaming(), 1000);
    Spin::wait(1500); // for a pass
    EXPECT_EQ(passes, before);
}

} // namespace
