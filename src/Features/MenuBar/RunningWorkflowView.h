#pragma once

#include "Features/MenuBar/RecordingHintView.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;
class WaveformView;
class Workflow;

// The running dictation on the popover's workflow page, following the workflow's phase and its
// microphone: while it records, the level (or, for a workflow that shows its text while the user
// speaks, that text), a stop button and the time; while the text is made, a spinner with what is
// happening; then the delivered text, or the failure with a retry that restarts the same workflow
// in place.
class RunningWorkflowView : public QWidget {
    Q_OBJECT
public:
    enum class Variant {
        transcription, // recorder; processing reads "Wird transkribiert …"
        rewrite,       // recorder; processing shows the workflow's own status
        live,          // the text while speaking; processing reads "Verarbeite …"
    };
    // What the view shows now.
    enum class Screen { recording, processing, done, error };

    RunningWorkflowView(Workflow *workflow, Variant variant, RecordingHintView::Clock clock = {},
                        QWidget *parent = nullptr);

    // The variant that shows a workflow on its page; none when the workflow is not of a kind the
    // page can show for its type. A workflow that shows its text while the user speaks offers it as
    // the Qt property `liveText` (with a change signal) and has no recorder.
    static std::optional<Variant> variantFor(const Workflow &workflow);

    Variant variant() const { return m_variant; }
    Screen screen() const { return m_screen; }

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void refresh();

private:
    struct State {
        Screen screen = Screen::processing;
        QString text;
        bool operator==(const State &) const = default;
    };
    State currentState() const;
    void build(const State &state);
    QWidget *recordingView();
    QWidget *liveRecordingView();
    // The stop button in the brand colour or the text colour, the elapsed time and the closing space.
    void addStopAndHint(QVBoxLayout *stack, bool brand);
    QWidget *processingView(const QString &message);
    QWidget *pastedView(const QString &text);
    QWidget *errorView(const QString &message);
    QString liveText() const;
    void retry();

    QPointer<Workflow> m_workflow;
    const Variant m_variant;
    RecordingHintView::Clock m_clock;
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
    Screen m_screen = Screen::processing;
    std::optional<State> m_shown;
    QPointer<WaveformView> m_waveform;
    QPointer<QLabel> m_liveText;
    QPointer<QLabel> m_livePlaceholder;
};
