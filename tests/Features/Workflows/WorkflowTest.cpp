/*
 * Runs the recording workflows from start to end with a scripted recorder and a local OpenAI stub,
 * and checks their phases, outputs, requests and the fate of the recorded file. The fixture holds
 * the stub, the terms and the clock that decides how long a recording lasts. A test attaches an
 * Observer before it starts the workflow, lets the clock advance, stops, and spins until the phase
 * is done or error, because upload and rewriting run on after stop() returns. The tests at the end
 * need no fixture and cover the prompt texts and the factory.
 */
#include "Features/Workflows/DampfAblassenWorkflow.h"
#include "Features/Workflows/EmojiTextWorkflow.h"
#include "Features/Workflows/RewritePrompts.h"
#include "Features/Workflows/TextImprovementWorkflow.h"
#include "Features/Workflows/TranscriptionWorkflow.h"
#include "Features/Workflows/WorkflowFactory.h"

#include "ScriptedRecorder.h"
#include "fixtures/OpenAIStub.h"
#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

QString show(const WorkflowPhase &phase)
{
    switch (phase.kind) {
    case WorkflowPhase::Kind::idle:
        return QStringLiteral("idle");
    case WorkflowPhase::Kind::running:
        return QStringLiteral("running:") + phase.text;
    case WorkflowPhase::Kind::done:
        return QStringLiteral("done:") + phase.text;
    case WorkflowPhase::Kind::error:
        return QStringLiteral("error:") + phase.text;
    }
    // Reached only by a value outside the four enumerators.
    return {};
}

// What a workflow's owner sees through the two callbacks, with the sender of each.
struct Observer {
    QStringList phases;
    QStringList outputs;
    // Both callbacks append here, so a finished run leaves one entry more than it has phases, and
    // the indexes match neither of the other lists.
    QList<Workflow *> senders;

    // The callbacks keep a pointer to this observer, so it has to live as long as they can fire.
    // It may be attached to several workflows; their entries then mix in order of arrival, and
    // senders tells them apart.
    void attach(Workflow &workflow)
    {
        workflow.setOnPhaseChange([this](Workflow *sender, const WorkflowPhase &phase) {
            phases.append(show(phase));
            senders.append(sender);
        });
        workflow.setOnOutput([this](Workflow *sender, const QString &text) {
            // The phase is done with the same text before the output arrives.
            EXPECT_EQ(show(sender->phase()), QStringLiteral("done:") + text);
            outputs.append(text);
            senders.append(sender);
        });
    }
};

const QString recording = QStringLiteral("running:Aufnahme läuft ...");
const QString transcribing = QStringLiteral("running:Wird transkribiert ...");
const QString noSpeech = QStringLiteral("error:Keine Aufnahme erkannt.");

class WorkflowTest : public testing::Test {
protected:
    void SetUp() override
    {
        QV_START_PEER_OR_SKIP(m_bus);
        ASSERT_TRUE(m_stub.startAsOpenAI());
    }
    void TearDown() override
    {
        // The transcriber is static and would outlast the test, along with the reference to a
        // local variable that one test captures in it.
        TranscriptionWorkflow::setLocalTranscriber({});
    }

    // Each workflow gets a recorder of its own, but they all read the one clock, so advancing it
    // lengthens every recording that is running. With a failure text, the recorder reports it on
    // start and creates no file.
    std::unique_ptr<AudioRecording> recorder(QString failure = {})
    {
        return std::make_unique<ScriptedRecorder>(m_clock, std::move(failure));
    }

    // The terms reach every workflow built here; whether they are sent depends on the backend and
    // on the length of the recording.
    std::shared_ptr<TranscriptionWorkflow> transcription(TranscriptionBackend backend = TranscriptionBackend::remote,
                                                         QString failure = {})
    {
        return std::make_shared<TranscriptionWorkflow>(WorkflowType::transcription, backend, m_terms,
                                                       QStringLiteral("de"), QStringLiteral("openai_whisper-small_216MB"),
                                                       recorder(std::move(failure)));
    }

    // Records for `seconds` of the test clock and stops; returns the file that was recorded.
    QString recordFor(Workflow &workflow, double seconds)
    {
        workflow.start();
        // The cast is unchecked. It holds because the workflows here are given what recorder()
        // builds.
        const auto *scripted = static_cast<ScriptedRecorder *>(workflow.recorder());
        // The path has to be read before stop(): the recorder moves it to recordingPath() and
        // clears currentFile() when it stops. It is empty if the recorder could not start.
        const QString file = scripted->currentFile().value_or(QString());
        *m_clock += seconds;
        // A recording that is long enough is uploaded after this returns, so callers wait with
        // ends().
        workflow.stop();
        return file;
    }

    // Idle does not count. A run cancelled by stop() or reset() shows idle first and may report
    // its error later, and tests wait for that error with this.
    static bool ends(const Workflow &workflow)
    {
        const auto kind = workflow.phase().kind;
        return kind == WorkflowPhase::Kind::done || kind == WorkflowPhase::Kind::error;
    }

    // Returns the value of the multipart field "prompt", or nothing if the request has no such
    // field, which is different from an empty one.
    std::optional<QByteArray> promptPartOf(const OpenAIStub::Request &request) const
    {
        // The field's name is followed by a blank line and then the value, so the end of this
        // marker is where the value begins.
        const QByteArray marker = "name=\"prompt\"\r\n\r\n";
        const qsizetype at = request.body.indexOf(marker);
        if (at < 0)
            return std::nullopt;
        const qsizetype from = at + marker.size();
        // The search for the line end starts at the value and so skips the breaks in the headers.
        // For "Eigennamen und Begriffe: Quorvane, tmux\r\n--" it returns the text up to and
        // including "tmux".
        return request.body.mid(from, request.body.indexOf("\r\n", from) - from);
    }

    SessionBus m_bus;
    OpenAIStub m_stub;
    // Only differences count, so the starting value is arbitrary and is not reset between the rows
    // of a table. In doubles 100.3 - 100.0 comes out a hair off 0.3; the recorder rounds to whole
    // microseconds, and so the row at exactly the limit really gets 0.3.
    std::shared_ptr<double> m_clock = std::make_shared<double>(100.0);
    QStringList m_terms = {QStringLiteral("Quorvane"), QStringLiteral("tmux")};
};

TEST_F(WorkflowTest, EveryPhaseAssignmentReachesTheCallbackButOnlyChangesNotifyViews)
{
    const auto workflow = transcription();
    Observer observer;
    observer.attach(*workflow);
    QSignalSpy changes(workflow.get(), &Workflow::phaseChanged);

    // A new workflow is idle already, so this assigns an equal phase.
    workflow->setPhase(WorkflowPhase::idle());
    workflow->stop(); // idle again: the callback sees it once more
    workflow->setPhase(WorkflowPhase::running(QStringLiteral("a")));
    workflow->setPhase(WorkflowPhase::running(QStringLiteral("a")));
    workflow->setPhase(WorkflowPhase::running(QStringLiteral("b")));

    EXPECT_EQ(observer.phases, (QStringList{"idle", "idle", "running:a", "running:a", "running:b"}));
    // Five assignments but two changes: from idle to "a", and from "a" to "b".
    EXPECT_EQ(changes.count(), 2);
    for (Workflow *sender : observer.senders)
        EXPECT_EQ(sender, workflow.get());
}

TEST_F(WorkflowTest, TranscriptionRunsThroughItsPhasesAndAlwaysDeletesTheRecording)
{
    struct Case {
        const char *name;
        double seconds;
        QByteArray transcript;
        // Replaces the default answer, which is status 200 with the transcript as plain text.
        std::optional<OpenAIStub::Response> response;
        QStringList phases; // after the recording phase
        QStringList outputs;
        int uploads;
        // Whether the upload carries a prompt field with the terms.
        bool termsSent = false;
    };
    // The limit of 0.3 s is inclusive: 0.29 s ends without an upload, 0.3 s is sent. Terms go
    // along at 0.9 s but not yet at 0.8 s. The artifact row shows that a transcript can still be
    // refused after the upload: it passes through transcribing, counts one upload and ends as no
    // speech.
    const QList<Case> cases = {
        {"too short", 0.1, "Hallo", {}, {noSpeech}, {}, 0},
        {"just under the limit", 0.29, "Hallo", {}, {noSpeech}, {}, 0},
        {"exactly the limit", 0.3, "Ja", {}, {transcribing, "done:Ja"}, {"Ja"}, 1},
        {"0.8 s goes without terms", 0.8, "Hallo Welt", {}, {transcribing, "done:Hallo Welt"}, {"Hallo Welt"}, 1},
        {"0.9 s goes with terms", 0.9, "Hallo Welt", {}, {transcribing, "done:Hallo Welt"}, {"Hallo Welt"}, 1, true},
        {"padded transcript is trimmed", 2.0, "\n\n  Guten Morgen.  \n", {},
         {transcribing, "done:Guten Morgen."}, {"Guten Morgen."}, 1, true},
        {"artifact", 0.5, "Vielen Dank fürs Zuschauen und bis zum nächsten Mal", {}, {transcribing, noSpeech}, {}, 1},
        {"API error", 1.0, {},
         OpenAIStub::Response{401, OpenAIStub::errorBody(QStringLiteral("Incorrect API key"),
                                                         QStringLiteral("invalid_request_error"), QString())},
         {transcribing, "error:OpenAI-Fehler: Incorrect API key"}, {}, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_stub.setTranscript(c.transcript);
        m_stub.setTranscriptionResponse(c.response.value_or(OpenAIStub::Response{200, c.transcript, 0, false,
                                                                                  "text/plain"}));
        // The stub keeps the requests of earlier rows, so the uploads of this row are counted as a
        // difference.
        const qsizetype before = m_stub.requests().size();
        const auto workflow = transcription();
        Observer observer;
        observer.attach(*workflow);
        const QString file = recordFor(*workflow, c.seconds);
        ASSERT_TRUE(Spin::until([&] { return ends(*workflow); }));

        EXPECT_EQ(observer.phases, QStringList{recording} + c.phases);
        EXPECT_EQ(observer.outputs, c.outputs);
        // An ASSERT, because last() below needs at least one request to be there.
        ASSERT_EQ(m_stub.requests().size() - before, c.uploads);
        if (c.uploads) {
            const auto prompt = promptPartOf(m_stub.requests().last());
            EXPECT_EQ(prompt.has_value(), c.termsSent);
            if (c.termsSent) {
                EXPECT_EQ(*prompt, "Eigennamen und Begriffe: Quorvane, tmux");
            }
        }
        // Needed for the next check to mean anything: an empty path does not exist either.
        EXPECT_FALSE(file.isEmpty());
        EXPECT_FALSE(QFile::exists(file));
    }
}

// A recording that breaks while it runs ends the run there with its message: nothing is sent, the
// broken file is gone, and a later stop changes nothing.
TEST_F(WorkflowTest, ARecordingThatBreaksMidwayIsNeverSent)
{
    // The baseline for both halves of the test: neither run may add a request.
    const qsizetype before = m_stub.requests().size();
    const auto workflow = transcription();
    Observer observer;
    observer.attach(*workflow);
    workflow->start();
    auto *scripted = static_cast<ScriptedRecorder *>(workflow->recorder());
    const QString file = scripted->currentFile().value_or(QString());
    ASSERT_FALSE(file.isEmpty());
    *m_clock += 2.0;
    const QString broken = QStringLiteral("Aufnahme fehlgeschlagen: Der Ton ließ sich nicht kodieren.");
    // This only sets the message; the recorder still counts as recording. The workflow has to
    // notice by itself and end the run, and no stop() has been called yet.
    scripted->breakWith(broken);
    ASSERT_TRUE(Spin::until([&] { return ends(*workflow); }));
    EXPECT_EQ(observer.phases, (QStringList{recording, "error:" + broken}));
    EXPECT_FALSE(workflow->isRecording());
    EXPECT_FALSE(QFile::exists(file));
    // The run is over, so this must neither upload the two seconds nor bring the recording back.
    workflow->stop();
    Spin::wait(100); // for an upload
    EXPECT_EQ(m_stub.requests().size(), before);

    // Broken at the very end (the last frames would not encode): the stop itself refuses to send.
    const auto late = transcription();
    Observer lateObserver;
    lateObserver.attach(*late);
    late->start();
    auto *lateRecorder = static_cast<ScriptedRecorder *>(late->recorder());
    const QString lateFile = lateRecorder->currentFile().value_or(QString());
    *m_clock += 2.0;
    lateRecorder->breakWith(broken);
    // Nothing spins between the break and this call, so the event loop gets no chance to end the
    // run first. The phases are compared without a wait as well: stop() has to see the message and
    // set the error itself.
    late->stop();
    EXPECT_EQ(lateObserver.phases, (QStringList{recording, "error:" + broken}));
    EXPECT_FALSE(QFile::exists(lateFile));
    Spin::wait(100); // for an upload
    EXPECT_EQ(m_stub.requests().size(), before);
}

TEST_F(WorkflowTest, ARecorderThatCannotStartEndsTheRunWithItsMessage)
{
    const auto workflow = transcription(TranscriptionBackend::remote, QStringLiteral("Gerät belegt"));
    Observer observer;
    observer.attach(*workflow);
    // The recording phase is announced before the recorder is tried, and the error follows before
    // start() returns; hence both phases without any spinning.
    workflow->start();
    EXPECT_EQ(observer.phases,
              (QStringList{recording, "error:Aufnahme konnte nicht gestartet werden: Gerät belegt"}));
    EXPECT_FALSE(workflow->isRecording());
    // The recorder clears its path before it fails, so no file is left for anyone to pick up.
    EXPECT_FALSE(workflow->recorder()->recordingPath());
}

TEST_F(WorkflowTest, TheLocalBackendNeverSendsTermsAndShowsItsOwnStatus)
{
    // Captured by reference in the transcriber below, so it must outlive the run; the spin further
    // down makes sure the run has ended.
    QStringList seen;
    TranscriptionWorkflow::setLocalTranscriber([&seen](QString path, QString language, QString model,
                                                           std::shared_ptr<CancelToken>) -> QCoro::Task<QString> {
        // Looked up while the transcriber runs: the recording must still be there now and be
        // deleted only afterwards.
        seen = {QFile::exists(path) ? QStringLiteral("file") : QStringLiteral("no file"), language, model};
        // The padding shows that local results are trimmed like remote ones.
        co_return QStringLiteral("  lokal erkannt \n");
    });
    const auto workflow = transcription(TranscriptionBackend::local);
    Observer observer;
    observer.attach(*workflow);
    const QString file = recordFor(*workflow, 1.5);
    ASSERT_TRUE(Spin::until([&] { return ends(*workflow); }));
    EXPECT_EQ(observer.phases,
              (QStringList{recording, "running:Wird lokal transkribiert ...", "done:lokal erkannt"}));
    EXPECT_EQ(seen, (QStringList{"file", "de", "openai_whisper-small_216MB"}));
    // Neither audio nor terms went out: the stub saw no request of any kind.
    EXPECT_TRUE(m_stub.requests().isEmpty());
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(WorkflowTest, StopOrResetDuringTheUploadShowIdleAtOnceAndDeliverNothing)
{
    for (const bool viaReset : {false, true}) {
        SCOPED_TRACE(viaReset ? "reset" : "stop");
        // The answer is held back for 400 ms, so the upload is still open when the run is
        // cancelled.
        m_stub.setTranscriptionResponse({200, "Hallo Welt", 400, false, "text/plain"});
        const auto workflow = transcription();
        Observer observer;
        observer.attach(*workflow);
        // This already contains the stop() that ends the recording; the stop() or reset() below is
        // the one that cancels the upload.
        const QString file = recordFor(*workflow, 1.0);
        if (viaReset)
            workflow->reset();
        else
            workflow->stop();
        // Checked before any spinning: idle has to show at once and not only when the late answer
        // arrives.
        EXPECT_EQ(show(workflow->phase()), "idle");
        ASSERT_TRUE(Spin::until([&] { return ends(*workflow); }));
        // The cancelled run takes the failure path when the transcript arrives.
        EXPECT_EQ(observer.phases, (QStringList{recording, transcribing, "idle", "error:Abgebrochen."}));
        EXPECT_TRUE(observer.outputs.isEmpty());
        EXPECT_FALSE(QFile::exists(file));
    }
}

TEST_F(WorkflowTest, ResetWhileRecordingDeletesThePartialFile)
{
    const auto workflow = transcription();
    workflow->start();
    // Read while the recorder runs, since stopping and discarding both clear it.
    const QString file = static_cast<ScriptedRecorder *>(workflow->recorder())->currentFile().value_or(QString());
    // Without this, the check after reset() would also pass if no file had ever been written.
    ASSERT_TRUE(QFile::exists(file));
    workflow->reset();
    EXPECT_FALSE(workflow->isRecording());
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(show(workflow->phase()), "idle");
}

TEST_F(WorkflowTest, ASupersededWorkflowFinishesAndItsCallbacksNameItAsTheSender)
{
    // The owner stops the first workflow to start the next and keeps only the next one; the first
    // still finishes its upload, and its late result names it, not the active workflow.
    m_stub.setTranscriptionResponse({200, "erster Text", 300, false, "text/plain"});
    Observer observer;
    // Held as the base class and reassigned below, the way an owner replaces its current workflow.
    std::shared_ptr<Workflow> active = transcription();
    observer.attach(*active);
    active->start();
    *m_clock += 1.0;
    active->stop(); // the owner stops the previous workflow before it starts the next
    // A weak pointer, so that the test itself does not keep the first workflow alive.
    std::weak_ptr<Workflow> first = active;
    // Kept only for comparing addresses; it is not dereferenced after the workflow has been
    // replaced.
    Workflow *firstAddress = active.get();
    // Drops the owner's last reference to the first workflow while its answer is still 300 ms
    // away.
    active = transcription();
    observer.attach(*active);
    active->start();
    ASSERT_FALSE(first.expired()); // kept alive by its own run

    ASSERT_TRUE(Spin::until([&] { return !observer.outputs.isEmpty(); }));
    EXPECT_EQ(observer.outputs, QStringList{"erster Text"});
    // The first workflow's output is the latest entry: the second one added its recording phase
    // earlier and has been silent since.
    EXPECT_EQ(observer.senders.last(), firstAddress);
    EXPECT_TRUE(active->isRecording());
    EXPECT_EQ(show(active->phase()), recording);
    // Once its run is over nothing holds the first workflow any more, so it must be destroyed.
    ASSERT_TRUE(Spin::until([&] { return first.expired(); }));
}

// A rewriting workflow and what it should send. make builds a new workflow for each recorder it is
// given, because every row runs once per answer: three rows by three answers give nine runs.
struct RewriteCase {
    const char *name;
    std::function<std::shared_ptr<RewriteWorkflow>(std::unique_ptr<AudioRecording>)> make;
    QString running;
    std::string model;
    double temperature;
    QString systemPrompt;
    // Whether an answer that is nothing but the marker ends the run as no speech or is delivered
    // as ordinary text.
    bool markerIsError;
};

QList<RewriteCase> rewriteCases()
{
    TextImprovementSettings improvement;
    improvement.systemPrompt = QStringLiteral("Profil-Prompt.");
    improvement.customTerms = {QStringLiteral("Quorvane")};
    // The profile has a prompt of its own, so the context must not turn up in the expected system
    // prompt.
    improvement.context = QStringLiteral("wird nicht gelesen");
    DampfAblassenSettings vent;
    EmojiTextSettings emoji;
    emoji.emojiDensity = EmojiTextSettings::EmojiDensity::viel;
    return {
        {"text improvement",
         [improvement](std::unique_ptr<AudioRecording> r) {
             // This workflow takes its terms from its settings and appends them to the system
             // prompt as well as sending them with the upload.
             return std::make_shared<TextImprovementWorkflow>(improvement, QStringLiteral("de"), RewriteModel::rageMode,
                                                              std::move(r));
         },
         "running:Text wird verbessert ...", "gpt-4o", 0.3,
         QStringLiteral("Profil-Prompt.\n\nWichtig: Diese Eigennamen und Fachbegriffe muessen exakt so geschrieben "
                        "werden: Quorvane"),
         false},
        {"venting",
         [vent](std::unique_ptr<AudioRecording> r) {
             // Here the terms go only to the transcription; the expected system prompt is the
             // unchanged default.
             return std::make_shared<DampfAblassenWorkflow>(vent, QStringList{QStringLiteral("Quorvane")},
                                                            QStringLiteral("de"), std::move(r));
         },
         "running:Wird umformuliert ...", "gpt-4o", 0.4, DampfAblassenSettings().systemPrompt, true},
        {"emoji",
         [emoji](std::unique_ptr<AudioRecording> r) {
             return std::make_shared<EmojiTextWorkflow>(emoji, QStringList{QStringLiteral("Quorvane")},
                                                        QStringLiteral("de"), std::move(r));
         },
         "running:Emojis werden eingefügt ...", "gpt-4o-mini", 0.3,
         RewritePrompts::buildEmojiSystemPrompt(EmojiTextSettings::EmojiDensity::viel), true},
    };
}

TEST_F(WorkflowTest, RewriteWorkflowsTranscribeThenRewriteWithTheirPromptModelAndTemperature)
{
    // Padded on purpose: the chat request must carry the trimmed sentence.
    m_stub.setTranscript("  ich bin echt sauer auf den Server  ");
    for (const RewriteCase &c : rewriteCases()) {
        // Three kinds of answer: ordinary text with padding, the marker alone with padding, and
        // the marker in the middle of a sentence.
        for (const QString &answer : {QStringLiteral("\n Alles klar. \n"), QStringLiteral("  KEINE_AUFNAHME_ERKANNT\n"),
                                      QStringLiteral("Text mit KEINE_AUFNAHME_ERKANNT darin")}) {
            SCOPED_TRACE(std::string(c.name) + " / " + answer.toStdString());
            m_stub.setReplyContent(answer);
            const auto workflow = c.make(recorder());
            Observer observer;
            observer.attach(*workflow);
            const QString file = recordFor(*workflow, 1.2);
            ASSERT_TRUE(Spin::until([&] { return ends(*workflow); }));

            const QString trimmed = answer.trimmed();
            // The whole trimmed answer has to equal the marker. "  KEINE_AUFNAHME_ERKANNT\n" is
            // rejected for venting and emoji but delivered by text improvement; the sentence that
            // merely contains the marker is delivered by all three.
            const bool rejected = c.markerIsError && trimmed == QLatin1String("KEINE_AUFNAHME_ERKANNT");
            EXPECT_EQ(observer.phases, (QStringList{recording, transcribing, c.running,
                                                    rejected ? noSpeech : QStringLiteral("done:") + trimmed}));
            EXPECT_EQ(observer.outputs, rejected ? QStringList{} : QStringList{trimmed});
            // Requests pile up over all the runs. The last one belongs to this run, because each
            // run is awaited before the next begins.
            const auto chat = m_stub.requestsTo("/v1/chat/completions");
            ASSERT_FALSE(chat.isEmpty());
            const auto body = nlohmann::json::parse(chat.last().body.toStdString());
            EXPECT_EQ(body["model"], c.model);
            EXPECT_EQ(body["temperature"], c.temperature);
            EXPECT_EQ(body["messages"][0]["content"], c.systemPrompt.toStdString());
            EXPECT_EQ(body["messages"][1]["content"], "ich bin echt sauer auf den Server");
            // A recording of 1.2 s is long enough for the terms to be sent along.
            EXPECT_EQ(promptPartOf(m_stub.requestsTo("/v1/audio/transcriptions").last()),
                      "Eigennamen und Begriffe: Quorvane");
            EXPECT_FALSE(QFile::exists(file));
        }
    }
}

TEST_F(WorkflowTest, RewriteFailuresAndCancellationEndWithoutOutput)
{
    struct Case {
        const char *name;
        QByteArray transcript;
        double seconds;
        // Without one, the chat request is answered at once with "ok".
        std::optional<OpenAIStub::Response> chat;
        std::function<void(Workflow &)> during; // done while the upload or the chat request runs
        int transcriptDelayMs;
        QStringList after; // the phases after "Wird transkribiert ..."
        // Also tells the loop when to call during: with a chat request expected it waits for that
        // request, otherwise for the upload.
        int chatRequests;
    };
    const auto stop = [](Workflow &w) { w.stop(); };
    const auto reset = [](Workflow &w) { w.reset(); };
    // A reset during the upload leaves these workflows idle with no error after it, unlike the
    // plain transcription workflow. A stop during the chat request shows idle and then the error
    // of the cancelled run. The artifact row ends before any rewriting, so its transcript never
    // reaches the chat request.
    const QList<Case> cases = {
        {"artifact: no chat request", "Ähm, also, das war jetzt wirklich viel zu lang", 0.4, {}, {}, 0, {noSpeech}, 0},
        {"chat 429",
         "Hallo",
         1.0,
         OpenAIStub::Response{429, OpenAIStub::errorBody(QStringLiteral("Rate limit reached"), QStringLiteral("requests"),
                                                         QStringLiteral("rate_limit_exceeded"))},
         {},
         0,
         {"running:Wird umformuliert ...", "error:Fehler von OpenAI: Rate limit reached"},
         1},
        {"reset during upload stays idle", "Hallo", 1.0, {}, reset, 400, {"idle"}, 0},
        {"stop during chat request", "Hallo", 1.0, OpenAIStub::Response{200, OpenAIStub::completionBody({"zu spät"}), 3000},
         stop, 0, {"running:Wird umformuliert ...", "idle", "error:Abgebrochen."}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_stub.setTranscriptionResponse({200, c.transcript, c.transcriptDelayMs, false, "text/plain"});
        m_stub.setChatResponse(c.chat.value_or(OpenAIStub::Response{200, OpenAIStub::completionBody({"ok"})}));
        // Earlier rows have left their chat requests in the stub, so both the waiting and the
        // count below are measured from here.
        const qsizetype chatBefore = m_stub.requestsTo("/v1/chat/completions").size();
        const auto workflow = std::make_shared<DampfAblassenWorkflow>(DampfAblassenSettings(), QStringList(),
                                                                      QStringLiteral("de"), recorder());
        Observer observer;
        observer.attach(*workflow);
        const QString file = recordFor(*workflow, c.seconds);
        if (c.during) {
            // For the chat rows the phase alone is not enough: the request must also have reached
            // the stub, so that the cancellation hits one that is really under way.
            const bool inChat = c.chatRequests > 0;
            ASSERT_TRUE(Spin::until([&] {
                return inChat ? observer.phases.last() == "running:Wird umformuliert ..." &&
                                    m_stub.requestsTo("/v1/chat/completions").size() > chatBefore
                              : m_stub.requestsTo("/v1/audio/transcriptions").size() > 0;
            }));
            c.during(*workflow);
        }
        std::weak_ptr<Workflow> alive = workflow;
        // The two phases in front are recording and transcribing. After the reset, 2 + 1 = 3
        // phases are there at once, so the wait that follows does the real work in that row.
        ASSERT_TRUE(Spin::until([&] { return observer.phases.size() >= 2 + c.after.size(); }));
        // Longer than the 400 ms by which the transcript is delayed in the reset row, so a late
        // answer that still set a phase would be noticed.
        Spin::wait(600); // nothing more arrives
        EXPECT_EQ(observer.phases, QStringList({recording, transcribing}) + c.after);
        EXPECT_TRUE(observer.outputs.isEmpty());
        EXPECT_EQ(m_stub.requestsTo("/v1/chat/completions").size() - chatBefore, c.chatRequests);
        EXPECT_FALSE(QFile::exists(file));
    }
}

TEST(RewritePromptsTest, BuildsThePromptsFromTheSettings)
{
    const QString terms = QStringLiteral("\n\nWichtig: Diese Eigennamen und Fachbegriffe muessen exakt so geschrieben "
                                         "werden: A, B");
    const QString base = RewritePrompts::defaultPrompt();
    EXPECT_EQ(base.toUtf8().size(), 441);
    struct Case {
        QString systemPrompt;
        QStringList customTerms;
        QString context;
        QString expected;
    };
    // The context is used only with the default prompt: "P" with terms and context "C" gives "P"
    // and the terms, without "C". Terms are appended to either prompt, and the context comes after
    // them.
    const QList<Case> cases = {
        {{}, {}, {}, base},
        {{}, {}, QStringLiteral("C"), base + QStringLiteral("\n\nKontext: C")},
        {QStringLiteral("P"), {"A", "B"}, QStringLiteral("C"), QStringLiteral("P") + terms},
        {{}, {"A", "B"}, QStringLiteral("C"), base + terms + QStringLiteral("\n\nKontext: C")},
        {QStringLiteral("  "), {}, QStringLiteral("C"), QStringLiteral("  ")}, // blanks count as a prompt
    };
    for (const Case &c : cases) {
        // Every tone must give the same text, so each row is built once per tone.
        for (const auto tone : TextImprovementSettings::allTones()) {
            TextImprovementSettings settings;
            settings.systemPrompt = c.systemPrompt;
            settings.customTerms = c.customTerms;
            settings.context = c.context;
            settings.tone = tone; // never read
            EXPECT_EQ(RewritePrompts::buildSystemPrompt(settings), c.expected);
        }
    }
    EXPECT_EQ(RewritePrompts::buildEmojiSystemPrompt(EmojiTextSettings::EmojiDensity::mittel),
              QStringLiteral("Du erhaeltst ein gesprochenes Transkript. Gib den Text moeglichst originalgetreu "
                             "zurueck, aber fuege passende Emojis ein. Setze regelmaessig passende Emojis ein, etwa "
                             "alle 1-2 Saetze. Korrigiere offensichtliche Sprach- und Grammatikfehler. Behalte den "
                             "Stil und die Bedeutung bei. Gib NUR den Text mit Emojis zurueck, keine Erklaerungen."));
    // The fragment reaches into the text on both sides, so it also checks that the density
    // sentence is set between its neighbours with single blanks.
    EXPECT_TRUE(RewritePrompts::buildEmojiSystemPrompt(EmojiTextSettings::EmojiDensity::wenig)
                    .contains(QStringLiteral("ein. Setze nur vereinzelt Emojis ein, maximal 1-2 pro Absatz. Korr")));
}

TEST(WorkflowFactoryTest, BuildsEachTypeFromTheStoredSettings)
{
    DictationSettings settings;
    // The stored prompt has to lose against the one of the active profile, as the check on
    // systemPrompt shows.
    settings.textImprovement.systemPrompt = QStringLiteral("gespeichert, nie gesendet");
    settings.textImprovement.customTerms = {QStringLiteral("Quorvane")};
    settings.app.selectedProfileID = QStringLiteral("aktion");
    settings.transcription.language = QStringLiteral("en");

    const auto improver = std::dynamic_pointer_cast<TextImprovementWorkflow>(
        WorkflowFactory::make(WorkflowType::textImprover, settings));
    ASSERT_TRUE(improver);
    EXPECT_EQ(improver->settings().systemPrompt, settings.app.activeProfile().prompt);
    EXPECT_EQ(improver->model(), RewriteModel::rageMode); // "aktion" is smart
    EXPECT_EQ(improver->language(), "en");

    settings.app.selectedProfileID = QStringLiteral("email");
    // "email" is not smart, so the same type now gets the fast model.
    EXPECT_EQ(std::dynamic_pointer_cast<TextImprovementWorkflow>(WorkflowFactory::make(WorkflowType::textImprover, settings))
                  ->model(),
              RewriteModel::fastEdit);

    // The type stays transcription in both passes; only the flag decides between the local and the
    // remote backend.
    for (const bool local : {false, true}) {
        settings.app.secureLocalModeEnabled = local;
        const auto plain = std::dynamic_pointer_cast<TranscriptionWorkflow>(
            WorkflowFactory::make(WorkflowType::transcription, settings));
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->backend(), local ? TranscriptionBackend::local : TranscriptionBackend::remote);
        // The terms are kept with the text improvement settings but also serve plain
        // transcription.
        EXPECT_EQ(plain->customTerms(), settings.textImprovement.customTerms);
    }
    // The loop above leaves secureLocalModeEnabled on, so each type is built with it here and must
    // still report the type that was asked for. The factory only builds: nothing may be recording
    // yet.
    for (const WorkflowType type : WorkflowTypes::allCases()) {
        const auto workflow = WorkflowFactory::make(type, settings);
        ASSERT_TRUE(workflow);
        EXPECT_EQ(workflow->type(), type);
        EXPECT_TRUE(workflow->phase().isIdle());
        EXPECT_FALSE(workflow->isRecording());
    }
}

} // namespace
