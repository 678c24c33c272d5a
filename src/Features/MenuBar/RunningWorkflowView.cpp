/*
 * Shows a workflow as one of four screens: recording, processing, done or error. Signals of the
 * workflow and its recorder lead to refresh(), which derives the wanted state with currentState()
 * and calls build() only when it differs from the one shown. Changes within a screen, such as the
 * audio level, the live words and the palette, are written into the existing widgets instead.
 * Control goes back the other way through the stop button and retry(), whose effects return as
 * signals.
 */
#include "Features/MenuBar/RunningWorkflowView.h"

#include "Features/MenuBar/HubStyle.h"
#include "Features/MenuBar/PopoverChrome.h"
#include "Features/Workflows/Workflow.h"
#include "Speech/AudioRecording.h"
#include "Views/BrandMark.h"
#include "Views/BusySpinner.h"
#include "Views/StatusDot.h"
#include "Views/RoundedPanel.h"
#include "Views/SubtleButton.h"
#include "Views/WaveformView.h"
#include "Views/ViewStyle.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QMetaProperty>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Looked up by name at run time, so this view needs to know no particular class of live workflow.
// variantFor(), the constructor and liveText() all rely on this one spelling.
const char *liveTextProperty = "liveText";

// The round stop button: a ring and a small rounded square in it.
class StopButton final : public QAbstractButton {
public:
    explicit StopButton(bool brand)
        : m_brand(brand)
    {
        setObjectName(QStringLiteral("stopButton"));
        setAccessibleName(QStringLiteral("Stoppen"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(44, 44);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette &pal = palette();
        QColor ring = m_brand ? BrandMark::indigo() : ViewStyle::primary(pal);
        // The ring is fainter than the square in either style; the alpha set here replaces the one
        // the colour came with.
        ring.setAlphaF(m_brand ? 0.3f : 0.2f);
        QColor square = m_brand ? BrandMark::indigo() : ViewStyle::faint(pal, 0.7);
        // Pressing dims both parts to 0.6 of their strength: the brand ring goes from 0.3 to 0.18.
        if (isDown()) {
            ring.setAlphaF(ring.alphaF() * 0.6f);
            square.setAlphaF(square.alphaF() * 0.6f);
        }
        // Keyboard focus replaces the ring's colour altogether, so while focused only the square
        // shows the press.
        painter.setPen(QPen(hasFocus() ? pal.color(QPalette::Highlight) : ring, 1.5));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the pen width of 1.5, since a stroke is centred on its path and would
        // otherwise be cut off at the widget's edge.
        painter.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
        painter.setPen(Qt::NoPen);
        painter.setBrush(square);
        // Centred in the fixed 44 by 44 button: 15 + 14 + 15 = 44. A change of the button's size
        // has to change these numbers too.
        painter.drawRoundedRect(QRectF(15, 15, 14, 14), 3, 3);
    }

private:
    bool m_brand;
};

// A symbol on a faint disc of its own colour.
QLabel *badge(const QString &symbol, const QColor &colour, int diameter, int symbolSize, const QString &name)
{
    auto *label = new QLabel;
    label->setObjectName(name);
    label->setAccessibleName(symbol);
    label->setFixedSize(diameter, diameter);
    // Twice as many pixels as the logical size, so the badge stays sharp on dense screens. A
    // diameter of 44 gives 88 by 88 pixels, and the pixel ratio of 2 lets the painting below go on
    // in units of 44.
    QPixmap picture(diameter * 2, diameter * 2);
    picture.setDevicePixelRatio(2);
    picture.fill(Qt::transparent);
    {
        // Lives in a block of its own so that painting has ended before the pixmap is handed to
        // the label.
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor disc = colour;
        disc.setAlphaF(0.1f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(disc);
        painter.drawEllipse(QRectF(0, 0, diameter, diameter));
        HubStyle::paintSymbol(painter, symbol, colour, QRectF(0, 0, diameter, diameter), symbolSize);
    }
    label->setPixmap(picture);
    return label;
}

// The spacing of the column is added to this height: spacer(20) at the top of a column spaced by
// 16 puts the next item 36 down.
QWidget *spacer(int height)
{
    auto *space = new QWidget;
    space->setFixedHeight(height);
    return space;
}

QVBoxLayout *column(QWidget *owner, int spacing)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

// Connects whatever the workflow can announce and builds the first screen. A null workflow is
// accepted and gives the processing screen without a message.
RunningWorkflowView::RunningWorkflowView(Workflow *workflow, Variant variant, RecordingHintView::Clock clock,
                                         QWidget *parent)
    : QWidget(parent)
    , m_workflow(workflow)
    , m_variant(variant)
    , m_clock(std::move(clock))
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("runningWorkflow"));
    m_layout->setContentsMargins(16, 0, 16, 16);
    m_layout->setSpacing(0);
    if (workflow) {
        connect(workflow, &Workflow::phaseChanged, this, &RunningWorkflowView::refresh);
        if (AudioRecording *recorder = workflow->recorder()) {
            connect(recorder, &AudioRecording::isRecordingChanged, this, &RunningWorkflowView::refresh);
            // The level moves the bars only; the view stays as it is.
            connect(recorder, &AudioRecording::audioLevelChanged, this, [this] {
                // Tested at each level change, because the bars exist only once a recording screen
                // has been built and the workflow may be gone by then.
                if (m_waveform && m_workflow && m_workflow->recorder())
                    m_waveform->setAudioLevel(m_workflow->recorder()->audioLevel());
            });
        }
        // Properties a live workflow announces: its text, and whether it listens.
        const QMetaObject *meta = workflow->metaObject();
        // A workflow may have some of these properties or none; those that are missing or have no
        // notify signal are skipped.
        for (const char *name : {liveTextProperty, "recording", "isRecording"}) {
            const int index = meta->indexOfProperty(name);
            if (index < 0 || !meta->property(index).hasNotifySignal())
                continue;
            // The signal is known only at run time, so it is connected through QMetaMethod, and
            // refresh() has to stay declared as a slot to be found by name. The signal's arguments
            // are dropped, as refresh() reads everything afresh.
            const QMetaMethod refreshSlot = metaObject()->method(metaObject()->indexOfSlot("refresh()"));
            if (refreshSlot.isValid())
                connect(workflow, meta->property(index).notifySignal(), this, refreshSlot);
        }
    }
    // The signals tell of changes only, so the phase the workflow is already in is read here.
    refresh();
}

// Picks the variant from the type and from what the workflow has. A rewriting type needs a
// recorder; a transcription is live when it has the live text property and no recorder, and plain
// when it has a recorder. With neither there is nothing to show and the result is empty.
std::optional<RunningWorkflowView::Variant> RunningWorkflowView::variantFor(const Workflow &workflow)
{
    // A recorder outweighs the property: a transcription with both counts as the plain variant.
    const bool live = workflow.metaObject()->indexOfProperty(liveTextProperty) >= 0 && !workflow.recorder();
    switch (workflow.type()) {
    case WorkflowType::textImprover:
    case WorkflowType::dampfAblassen:
    case WorkflowType::emojiText:
        if (workflow.recorder())
            return Variant::rewrite;
        return std::nullopt;
    case WorkflowType::transcription:
    case WorkflowType::localTranscription:
        if (live)
            return Variant::live;
        if (workflow.recorder())
            return Variant::transcription;
        return std::nullopt;
    }
    return std::nullopt;
}

void RunningWorkflowView::changeEvent(QEvent *event)
{
    // The bars are drawn in the text colour of the look the popover has now.
    if (event->type() == QEvent::PaletteChange && m_waveform)
        m_waveform->setAccentColor(palette().color(QPalette::WindowText));
    QWidget::changeEvent(event);
}

// Empty when the workflow is gone or has no such property, since an invalid QVariant converts to
// an empty string.
QString RunningWorkflowView::liveText() const
{
    return m_workflow ? m_workflow->property(liveTextProperty).toString() : QString();
}

// Maps phase, recording flag and variant to a screen and its text. Done and error come first,
// whatever the recorder says; idle and running are told apart from recording only by
// isRecording(). So a running phase shows the recording screen while the recorder is on and the
// processing screen afterwards.
RunningWorkflowView::State RunningWorkflowView::currentState() const
{
    if (!m_workflow)
        return {Screen::processing, {}};
    const WorkflowPhase &phase = m_workflow->phase();
    switch (phase.kind) {
    case WorkflowPhase::Kind::done:
        return {Screen::done, phase.text};
    case WorkflowPhase::Kind::error:
        return {Screen::error, phase.text};
    case WorkflowPhase::Kind::idle:
    case WorkflowPhase::Kind::running:
        break;
    }
    if (m_workflow->isRecording())
        return {Screen::recording, {}};
    switch (m_variant) {
    case Variant::transcription:
        return {Screen::processing, QStringLiteral("Wird transkribiert …")};
    case Variant::live:
        return {Screen::processing, QStringLiteral("Verarbeite …")};
    case Variant::rewrite:
        break;
    }
    // Only the rewriting variant shows the phase's own text. In the idle phase the text stays
    // empty, and processingView() then leaves the label out.
    return {Screen::processing, phase.kind == WorkflowPhase::Kind::running ? phase.text : QString()};
}

void RunningWorkflowView::refresh()
{
    const State state = currentState();
    // The text is part of the comparison, so a new message rebuilds the screen. An equal state
    // keeps its widgets, which lets the elapsed time run on and a selection in the live text
    // survive a repeated signal.
    if (m_shown != state)
        build(state);
    // The live words change far more often than the screen, so they are set in place. This also
    // runs right after build(), which leaves the choice between words and placeholder to it.
    if (m_liveText && m_livePlaceholder) {
        const QString text = liveText();
        m_liveText->setText(text);
        m_liveText->setVisible(!text.isEmpty());
        m_livePlaceholder->setVisible(text.isEmpty());
    }
}

// Records the new state first, then swaps the content widget for one made for that screen.
void RunningWorkflowView::build(const State &state)
{
    m_shown = state;
    m_screen = state.screen;
    if (m_content) {
        // Later, not now: the stop or retry button that changed the phase is still in its click.
        m_content->hide();
        // The old screen is already hidden and hidden widgets take no room in a layout, so the new
        // one gets its place before the deletion happens.
        m_content->deleteLater();
    }
    switch (state.screen) {
    case Screen::recording:
        m_content = m_variant == Variant::live ? liveRecordingView() : recordingView();
        break;
    case Screen::processing:
        m_content = processingView(state.text);
        break;
    case Screen::done:
        m_content = pastedView(state.text);
        break;
    case Screen::error:
        m_content = errorView(state.text);
        break;
    }
    m_layout->addWidget(m_content);
}

QWidget *RunningWorkflowView::recordingView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("recordingView"));
    QVBoxLayout *stack = column(view, 16);
    stack->addWidget(spacer(20));
    auto *waveform = new WaveformView;
    waveform->setObjectName(QStringLiteral("waveform"));
    waveform->setFixedHeight(44);
    waveform->setAccentColor(palette().color(QPalette::WindowText));
    waveform->setRecording(true);
    // The bars start at the present level; the signal reports only the next change.
    if (AudioRecording *recorder = m_workflow->recorder())
        waveform->setAudioLevel(recorder->audioLevel());
    auto *inset = new QHBoxLayout;
    inset->setContentsMargins(24, 0, 24, 0);
    inset->addWidget(waveform);
    stack->addLayout(inset);
    // Kept so that later level and palette changes reach these bars.
    m_waveform = waveform;
    addStopAndHint(stack, false);
    return view;
}

QWidget *RunningWorkflowView::liveRecordingView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("liveRecordingView"));
    QVBoxLayout *stack = column(view, 12);
    stack->addWidget(spacer(8));
    auto *card = new RoundedPanel(10, [](const QPalette &palette) { return ViewStyle::faint(palette, 0.04); });
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    // The words so far, or while there are none, a quieter invitation to speak.
    auto *words = new QWidget;
    auto *wordsLayout = new QVBoxLayout(words);
    wordsLayout->setContentsMargins(10, 10, 10, 10);
    auto *text = ViewStyle::text(QString(), 13, QFont::Normal, ViewStyle::primary);
    text->setObjectName(QStringLiteral("liveText"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto *placeholder = ViewStyle::text(QStringLiteral("Sprich los …"), 13, QFont::Normal, ViewStyle::tertiary);
    placeholder->setObjectName(QStringLiteral("livePlaceholder"));
    wordsLayout->addWidget(text);
    wordsLayout->addWidget(placeholder);
    // Takes up the spare height, so short text stays at the top of the card.
    wordsLayout->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("liveScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the words follow the width of the viewport and wrap there, which is why no horizontal
    // scroll bar is needed.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // setWidget() switches on the background filling of the widget it receives, so switching it
    // off has to come after this call.
    scroll->setWidget(words);
    // The scroll area paints what it holds opaque; the words sit on the card.
    words->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    // The card grows with the text up to this height; longer text scrolls.
    scroll->setMaximumHeight(130);
    cardLayout->addWidget(scroll);
    stack->addWidget(card);
    m_liveText = text;
    m_livePlaceholder = placeholder;
    addStopAndHint(stack, true);
    return view;
}

// The shared lower part of both recording screens; `brand` selects the indigo button used for the
// live one.
void RunningWorkflowView::addStopAndHint(QVBoxLayout *stack, bool brand)
{
    auto *stop = new StopButton(brand);
    // The click handler holds a guarded pointer, so a click after the workflow has been destroyed
    // does nothing.
    QPointer<Workflow> workflow = m_workflow;
    connect(stop, &QAbstractButton::clicked, this, [workflow] {
        if (workflow)
            workflow->stop();
    });
    stack->addWidget(stop, 0, Qt::AlignHCenter);
    // The hint counts from its own creation, so each newly built recording screen starts again at
    // 0:00.
    stack->addWidget(new RecordingHintView(m_clock));
    stack->addWidget(spacer(8));
}

QWidget *RunningWorkflowView::processingView(const QString &message)
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("processingView"));
    QVBoxLayout *stack = column(view, 12);
    stack->addWidget(spacer(24));
    // A small control at 0.7 of its size.
    auto *spinner = new BusySpinner(16, 2);
    spinner->setObjectName(QStringLiteral("spinner"));
    stack->addWidget(spinner, 0, Qt::AlignHCenter);
    // Without a message no label is added, as an empty one would still cost the column's spacing.
    if (!message.isEmpty()) {
        auto *text = ViewStyle::text(message, 11.5, QFont::Normal, ViewStyle::secondary);
        text->setObjectName(QStringLiteral("processingText"));
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        stack->addWidget(text);
    }
    stack->addWidget(spacer(24));
    return view;
}

QWidget *RunningWorkflowView::pastedView(const QString &delivered)
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("pastedView"));
    QVBoxLayout *stack = column(view, 12);
    stack->addWidget(spacer(20));
    stack->addWidget(badge(QStringLiteral("checkmark.circle.fill"), StatusDot::green(), 44, 26, QStringLiteral("doneBadge")),
                     0, Qt::AlignHCenter);
    auto *title = ViewStyle::text(QStringLiteral("Eingefügt"), 14, QFont::DemiBold,
                                ViewStyle::primary);
    title->setAlignment(Qt::AlignCenter);
    stack->addWidget(title);
    auto *text = ViewStyle::text(delivered, 11, QFont::Normal, ViewStyle::secondary);
    text->setObjectName(QStringLiteral("deliveredText"));
    text->setWordWrap(true);
    // Aligned to the top so that text beyond the height limit loses its end and not its beginning.
    text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    text->setContentsMargins(8, 0, 8, 0);
    // At most three lines.
    text->setMaximumHeight(text->fontMetrics().lineSpacing() * 3);
    stack->addWidget(text);
    stack->addWidget(spacer(12));
    return view;
}

QWidget *RunningWorkflowView::errorView(const QString &message)
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("errorView"));
    QVBoxLayout *stack = column(view, 10);
    stack->addWidget(spacer(16));
    stack->addWidget(
        badge(QStringLiteral("exclamationmark.triangle.fill"), StatusDot::orange(), 40, 20, QStringLiteral("errorBadge")),
        0, Qt::AlignHCenter);
    auto *text = ViewStyle::text(message, 11.5, QFont::Normal, ViewStyle::secondary);
    text->setObjectName(QStringLiteral("errorText"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setContentsMargins(8, 0, 8, 0);
    stack->addWidget(text);
    SubtleButton *retry = plateButton(QStringLiteral("Nochmal versuchen"), QMargins(0, 8, 0, 8));
    retry->setObjectName(QStringLiteral("retry"));
    retry->setForeground(ViewStyle::primary);
    retry->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    retry->setFocusPolicy(Qt::StrongFocus);
    // The click leads back into build() by way of the phase, which replaces the very screen this
    // button is on.
    connect(retry, &SubtleButton::clicked, this, &RunningWorkflowView::retry);
    stack->addWidget(retry);
    stack->addWidget(spacer(4));
    return view;
}

// Starts the workflow over after an error. A live workflow starts itself; for the others the
// recorder is started here and the phase set to match.
void RunningWorkflowView::retry()
{
    if (!m_workflow)
        return;
    // A guarded local copy, tested again after reset(), covers a workflow that is destroyed during
    // that call.
    QPointer<Workflow> workflow = m_workflow;
    // The same workflow again, with the target and handlers it has: not a new start.
    workflow->reset();
    if (!workflow)
        return;
    if (m_variant == Variant::live) {
        workflow->start();
        return;
    }
    // Without a recorder there is nothing to start, and the workflow stays as reset() left it.
    AudioRecording *recorder = workflow->recorder();
    if (!recorder)
        return;
    recorder->startRecording();
    workflow->setPhase(WorkflowPhase::running(QStringLiteral("Aufnahme läuft ...")));
    // Has to come after the running phase is set: a recorder that failed to start then ends in the
    // error phase with its message, while the reverse order would overwrite the error with
    // "running".
    if (const std::optional<QString> &message = recorder->errorMessage())
        workflow->setPhase(WorkflowPhase::error(*message));
}
