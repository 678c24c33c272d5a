/*
 * Shows a section for dictation that folds open under a header: the mode panel, a permission hint,
 * the style chips in online mode and a row for each main menu workflow. setExpanded() builds the
 * body on every opening, and the end of an animated close throws it away. While the section is
 * open, changed settings, keys, permissions or hotkeys queue one rebuild per turn of the event
 * loop, whereas the progress of a download only moves the bar that is there. The controls do not
 * update the panel themselves: they pass a changed copy of the settings to the app state, whose
 * signals lead to the rebuild.
 */
#include "Features/MenuBar/VoiceSectionView.h"

#include "App/AppState.h"
#include "App/HotkeyService.h"
#include "Features/MenuBar/HubStyle.h"
#include "Features/MenuBar/PopoverBanner.h"
#include "Features/MenuBar/WorkflowRowView.h"
#include "Speech/LocalTranscriptionModels.h"
#include "Platform/SymbolIcons.h"
#include "Views/StatusDot.h"
#include "Views/BrandMark.h"
#include "Views/RoundedPanel.h"
#include "Views/SubtleButton.h"
#include "Views/ToggleSwitch.h"
#include "Views/ViewStyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <cmath>

namespace {

// The header line: microphone, title, and the chevron that says whether the section is open.
class SectionHeader final : public SubtleButton {
public:
    SectionHeader()
    {
        setObjectName(QStringLiteral("voiceHeader"));
        setText(QStringLiteral("Sprache · Diktat"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(text());
        // The checked state stands for "open" and selects the chevron; setExpanded() keeps it in
        // step with the section.
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
    }

    QString chevron() const { return isChecked() ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"); }

    QSize sizeHint() const override
    {
        // Only the height matters, at least 18 for the symbols; the width is nominal because the
        // header expands to the width it is given.
        return QSize(200, std::max(18, QFontMetrics(ViewStyle::sizedFont(12.5, QFont::DemiBold)).height() + 2));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(labelOpacity());
        const QPalette &pal = palette();
        const QRectF bounds = rect();
        if (hasFocus())
            ViewStyle::paintFocusRing(painter, bounds, 4, pal);
        const QColor secondary = ViewStyle::secondary(pal);
        HubStyle::paintSymbol(painter, QStringLiteral("mic"), secondary, QRectF(0, 0, 16, bounds.height()), 14);
        painter.setFont(ViewStyle::sizedFont(12.5, QFont::DemiBold));
        painter.setPen(ViewStyle::primary(pal));
        // The text starts 8 pixels after the 16 of the microphone and leaves 24 free at the right.
        // In a header 300 wide it runs from 24 to 276, and the chevron from 286 to 300.
        painter.drawText(QRectF(24, 0, bounds.width() - 48, bounds.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        HubStyle::paintSymbol(painter, chevron(), secondary, QRectF(bounds.width() - 14, 0, 14, bounds.height()), 12);
    }
};

// One rewrite style: a capsule, on the brand gradient while it is the selected one.
class StyleChip final : public SubtleButton {
public:
    // The selection is fixed for the chip's lifetime. Choosing another style changes the settings,
    // and the rebuild makes new chips.
    StyleChip(const QString &symbol, const QString &name, bool selected)
        : m_symbol(symbol)
        , m_selected(selected)
    {
        setObjectName(QStringLiteral("styleChip"));
        setText(name);
        setAccessibleName(name);
        setFocusPolicy(Qt::StrongFocus);
    }

    bool isSelected() const { return m_selected; }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(ViewStyle::sizedFont(11, QFont::Medium));
        // From left to right: margin 10, symbol 12, gap 4, the text and margin 10, so a text 40
        // wide gives 76. paintEvent() uses the same numbers: the text starts at 26, and 36 is that
        // plus the right margin. Change them together.
        return QSize(10 + 12 + 4 + metrics.horizontalAdvance(text()) + 10, 5 + std::max(12, metrics.height()) + 5);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(labelOpacity());
        const QPalette &pal = palette();
        const QRectF bounds = rect();
        // Half the height as the radius makes the ends round, whatever the font's height.
        const qreal radius = bounds.height() / 2;
        if (m_selected) {
            QLinearGradient gradient(bounds.topLeft(), bounds.bottomRight());
            gradient.setColorAt(0, BrandMark::indigo());
            gradient.setColorAt(1, BrandMark::cyan());
            painter.setBrush(gradient);
        } else {
            painter.setBrush(ViewStyle::faint(pal, 0.05));
        }
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(bounds.adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
        if (hasFocus())
            ViewStyle::paintFocusRing(painter, bounds, radius, pal);
        // White is for the gradient; the other chips take the palette's text colour and so follow
        // the theme.
        const QColor ink = m_selected ? QColor(Qt::white) : ViewStyle::primary(pal);
        HubStyle::paintSymbol(painter, m_symbol, ink, QRectF(10, 0, 12, bounds.height()), 12);
        painter.setFont(ViewStyle::sizedFont(11, QFont::Medium));
        painter.setPen(ink);
        painter.drawText(QRectF(26, 0, bounds.width() - 36, bounds.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    QString m_symbol;
    bool m_selected;
};

// A row that scrolls sideways, also under an ordinary mouse wheel, without showing a scroll bar.
// Where more lies beyond an edge, a small arrow at that edge says so and scrolls on a click.
class SidewaysScroll final : public QScrollArea {
public:
    SidewaysScroll()
        : m_back(ViewStyle::symbolButton(QStringLiteral("chevron.left"), QStringLiteral("Vorherige Stile")))
        , m_more(ViewStyle::symbolButton(QStringLiteral("chevron.right"), QStringLiteral("Weitere Stile")))
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The chips keep their own width instead of being squeezed into the viewport, and that
        // surplus is what there is to scroll.
        setWidgetResizable(false);
        viewport()->setAutoFillBackground(false);
        for (QToolButton *arrow : {m_back, m_more}) {
            // The arrows belong to the scroll area and not to the chips' widget, so they stay at
            // the edges while the chips move beneath them.
            arrow->setParent(this);
            arrow->setObjectName(arrow == m_more ? QStringLiteral("moreStyles") : QStringLiteral("earlierStyles"));
            // A click on an arrow leaves the keyboard focus where it is. With the keyboard the
            // arrows are not needed, since eventFilter() scrolls to the chip that gets the focus.
            arrow->setFocusPolicy(Qt::NoFocus);
            // The arrows lie on top of the chips, so without a filled background the chips would
            // show through.
            arrow->setAutoFillBackground(true);
            arrow->setBackgroundRole(QPalette::Base);
            arrow->hide();
        }
        // The policy above only hides the bar. It still holds the range and the position, and all
        // scrolling here goes through it.
        QScrollBar *bar = horizontalScrollBar();
        // A page is the width of the viewport, and the bar limits the value itself: with a range
        // up to 150 and a page of 300, one click goes from 0 to 150.
        connect(m_more, &QToolButton::clicked, this, [bar] { bar->setValue(bar->value() + bar->pageStep()); });
        connect(m_back, &QToolButton::clicked, this, [bar] { bar->setValue(bar->value() - bar->pageStep()); });
        connect(bar, &QScrollBar::valueChanged, this, &SidewaysScroll::placeArrows);
        // The range changes when the chips or the viewport get another width. Then an arrow may
        // have to appear or go although the position stayed the same.
        connect(bar, &QScrollBar::rangeChanged, this, &SidewaysScroll::placeArrows);
    }

    QToolButton *moreArrow() const { return m_more; }

    QSize sizeHint() const override { return QSize(200, widget() ? widget()->sizeHint().height() : 0); }

    // Watches the chips: one reached with the keyboard scrolls into view.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only looks at the event and passes it on, so the chip still gets its focus and draws its
        // ring. Eight pixels are kept free beside the chip.
        if (event->type() == QEvent::FocusIn) {
            if (auto *chip = qobject_cast<QWidget *>(watched))
                ensureWidgetVisible(chip, 8, 0);
        }
        return QScrollArea::eventFilter(watched, event);
    }

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        const QPoint delta = event->angleDelta();
        // The stronger axis wins and a tie goes to the vertical one, so an ordinary wheel scrolls
        // sideways and a touchpad keeps its own direction.
        const int steps = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
        // A usual notch of 120 moves the row by 30 pixels. Turning the wheel down gives a negative
        // delta and so moves to the right.
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - steps / 4);
        // Accepted even at either end of the row, so that the wheel does not go on to scroll
        // something around it.
        event->accept();
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QScrollArea::resizeEvent(event);
        // The right arrow's place depends on the width, so it is set anew after the base class has
        // laid out the viewport.
        placeArrows();
    }

private:
    void placeArrows()
    {
        const QScrollBar *bar = horizontalScrollBar();
        // The arrows are square, 22 at most and no higher than the row: a height of 26 gives 22
        // with 2 above, a height of 18 gives 18 with none.
        const int side = std::min(height(), 22);
        const int top = (height() - side) / 2;
        m_back->setGeometry(0, top, side, side);
        m_more->setGeometry(width() - side, top, side, side);
        // An arrow shows only while there is something on its side. When all chips fit, the range
        // is empty and both stay hidden.
        m_back->setVisible(bar->value() > bar->minimum());
        m_more->setVisible(bar->value() < bar->maximum());
        m_back->raise();
        m_more->raise();
    }

    QToolButton *m_back;
    QToolButton *m_more;
};

} // namespace

// Without an app state the header still works, but nothing is connected and the section opens
// empty.
VoiceSectionView::VoiceSectionView(AppState *appState, QWidget *parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_header(new SectionHeader)
    , m_bodyFrame(new QWidget)
    , m_bodyLayout(new QVBoxLayout(m_bodyFrame))
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("voiceSection"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_header);
    layout->addWidget(m_bodyFrame);
    m_bodyFrame->setObjectName(QStringLiteral("voiceBody"));
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(0);
    m_bodyFrame->hide();

    m_animation->setDuration(180);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    // The frame's maximum height is what moves; the layout around it gives way at each step.
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { m_bodyFrame->setMaximumHeight(value.toInt()); });
    // An animation stopped before its end does not send finished, so a close that is turned back
    // into an opening does not discard the body.
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        if (m_expanded) {
            // The limit is lifted after opening. Otherwise the frame would stay at the height
            // measured at the start, and a later rebuild with more in it would be cut off.
            m_bodyFrame->setMaximumHeight(QWIDGETSIZE_MAX);
        } else {
            // Folded away: the panel, banner, chips and rows go; they are built anew on opening.
            m_bodyFrame->hide();
            if (m_body) {
                m_body->deleteLater();
                // Cleared at once, because the object lives on until the event loop deletes it and
                // rebuildBody() would otherwise still treat it as the current body.
                m_body = nullptr;
            }
        }
    });
    // Goes by m_expanded and not by the button's checked state, so that the section's own flag
    // decides.
    connect(m_header, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });

    if (appState) {
        for (auto signal : {&AppState::appSettingsChanged, &AppState::textImprovementSettingsChanged,
                            &AppState::dampfAblassenSettingsChanged, &AppState::emojiTextSettingsChanged,
                            &AppState::transcriptionSettingsChanged})
            connect(appState, signal, this, &VoiceSectionView::scheduleRebuild);
        connect(appState->dictation(), &DictationController::accessibilityPermissionGrantedChanged, this,
                &VoiceSectionView::scheduleRebuild);
        // The keyring tells after the start whether a key is stored.
        connect(appState->apiKey(), &StoredAPIKey::changed, this, &VoiceSectionView::scheduleRebuild);
        // Under Wayland the desktop tells later which keys it bound, or that it binds none.
        if (HotkeyService *hotkeys = appState->hotkeyService())
            connect(hotkeys, &HotkeyService::availabilityChanged, this, &VoiceSectionView::scheduleRebuild);
        // Does not go straight to scheduleRebuild() like the others, as a rebuild for every report
        // would replace the controls again and again during a download.
        connect(appState, &AppState::localModelDownloadChanged, this, &VoiceSectionView::downloadChanged);
    }
}

void VoiceSectionView::setExpanded(bool expanded, bool animated)
{
    // Asking for the present state does nothing, so expandedChanged is sent only for a real
    // change.
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    // After a click the button has already switched itself; a call from code brings the chevron
    // along here. setChecked() does not send clicked, so this does not come back as another click.
    m_header->setChecked(expanded);
    m_animation->stop();
    if (!animated) {
        // Closing without animation only hides the frame. The old body stays in it until the next
        // opening replaces it.
        if (expanded)
            rebuildBody();
        m_bodyFrame->setMaximumHeight(expanded ? QWIDGETSIZE_MAX : 0);
        m_bodyFrame->setVisible(expanded);
        emit expandedChanged(expanded);
        return;
    }
    if (expanded) {
        // Comes before the size is asked for, because the target height of the animation is that
        // of the new content.
        rebuildBody();
        // Set before show(), so that the body does not flash up at full height before the first
        // step.
        m_bodyFrame->setMaximumHeight(0);
        m_bodyFrame->show();
        m_animation->setStartValue(0);
        m_animation->setEndValue(m_bodyFrame->sizeHint().height());
    } else {
        // Starts from the height the frame has now, so closing in the middle of an opening goes on
        // from there without a jump.
        m_animation->setStartValue(m_bodyFrame->height());
        m_animation->setEndValue(0);
    }
    m_animation->start();
    // Sent when the movement starts, not when it ends: a listener that reads the section's height
    // here does not get the final one.
    emit expandedChanged(expanded);
}

// The first case that fits wins: online mode, then a running download, then whether the model is
// installed. The caller passes in the last one, so the text does not look it up again.
QString VoiceSectionView::modePanelSubtitle(bool selectedModelInstalled) const
{
    if (!m_appState || !m_appState->appSettings().secureLocalModeEnabled)
        return QStringLiteral("Quorvane nutzt gerade die OpenAI-Transkription.");
    // A running download comes before the installed state, so the argument has no effect while one
    // is under way.
    if (m_appState->localModelDownloadProgress())
        return m_appState->localModelDownloadStatusText().value_or(QStringLiteral("Lokales Modell wird geladen."));
    const QString model = LocalTranscriptionModel::displayName(m_appState->selectedLocalModelName());
    if (selectedModelInstalled)
        return QStringLiteral("Lokal mit ") + model + QLatin1Char('.');
    return model + QStringLiteral(" ist noch nicht installiert.");
}

void VoiceSectionView::scheduleRebuild()
{
    // A closed section needs no note of the change, since opening it builds the body from the
    // current state anyway.
    if (!m_expanded || m_rebuildPending)
        return;
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuildPending = false;
        // Asked again, because the section may have been closed since the call was queued; a
        // rebuild would then make a body for a folded section.
        if (m_expanded)
            rebuildBody();
    });
}

void VoiceSectionView::rebuildBody()
{
    // Taken before the old body is hidden, since hiding it would take the focus away from the
    // control that has it.
    const HubStyle::FocusMark focus = HubStyle::focusWithin(m_body);
    if (m_body) {
        // Later, not now: the control that changed the state may still be inside its signal.
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = new QWidget;
    auto *stack = new QVBoxLayout(m_body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    // Checked before modePanel() and profileSwitcher(), which both use the app state without a
    // check of their own.
    if (!m_appState) {
        m_bodyLayout->addWidget(m_body);
        return;
    }
    QWidget *panel = modePanel();
    panel->setContentsMargins(0, 0, 0, 0);
    // The panel keeps a little more room under the header than the section's spacing.
    stack->setContentsMargins(0, 2, 0, 0);
    stack->addWidget(panel);
    // Shown while pasting into other programs is not possible; it follows the permission itself.
    stack->addWidget(PopoverBanner::accessibilityHint(m_appState));
    // The rewrite styles are offered in online mode only; in the local mode the rows follow right
    // after the hint.
    if (!m_appState->appSettings().secureLocalModeEnabled)
        stack->addWidget(profileSwitcher());

    auto *rows = new QVBoxLayout;
    rows->setSpacing(0);
    const HotkeyService *hotkeys = m_appState->hotkeyService();
    for (const WorkflowType type : WorkflowTypes::mainMenuCases()) {
        // The callback holds a guarded pointer and checks it when the row is used, so a row that
        // outlives the app state starts nothing.
        QPointer<AppState> state = m_appState;
        // Without a hotkey service the row falls back to the label that belongs to the workflow
        // type itself.
        const QString keys = hotkeys ? hotkeys->keysLabel(type) : HotkeyService::label(type);
        rows->addWidget(new WorkflowRowView(type, m_appState->dictation()->isWorkflowAvailable(type), m_appState->displayName(type),
                                            m_appState->workflowSubtitle(type), keys, [state, type] {
                                                if (state)
                                                    state->dictation()->startWorkflow(type, WorkflowLaunchSource::manual);
                                            }));
    }
    stack->addLayout(rows);
    // The new body goes behind the old one, which is hidden and waits to be deleted, so only the
    // new one takes room.
    m_bodyLayout->addWidget(m_body);

    // Comes after the body has joined the section, because a control can take the keyboard only
    // inside the shown window.
    HubStyle::restoreFocus(m_body, focus);
}

QWidget *VoiceSectionView::modePanel()
{
    // Read once, so that the symbol, title, switch and model row of one panel agree with each
    // other.
    const bool secure = m_appState->appSettings().secureLocalModeEnabled;
    const QString selected = m_appState->selectedLocalModelName();
    // Asked anew at every build: a model installed elsewhere shows at once.
    const bool installed = LocalTranscriptionModels::isModelInstalled(selected);
    const std::optional<double> progress = m_appState->localModelDownloadProgress();
    // Remembers which error this panel was built with, so that downloadChanged() can tell a new
    // one from it.
    m_shownDownloadError = m_appState->localModelDownloadErrorText();

    auto *panel = new RoundedPanel(
        10, [](const QPalette &palette) { return ViewStyle::faint(palette, 0.035); },
        [](const QPalette &palette) { return ViewStyle::faint(palette, 0.06); });
    panel->setObjectName(QStringLiteral("modePanel"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    auto *first = new QHBoxLayout;
    first->setSpacing(10);
    auto *symbol = new QLabel;
    symbol->setObjectName(QStringLiteral("modeSymbol"));
    // The symbol's name is set here and read back for the pixmap below, so the picture and the
    // name cannot differ.
    symbol->setAccessibleName(secure ? QStringLiteral("lock.shield.fill") : QStringLiteral("network"));
    symbol->setFixedSize(22, 22);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(SymbolIcons::pixmap(symbol->accessibleName(), secure ? StatusDot::green() : HubStyle::blue(), 15,
                                          devicePixelRatioF()));
    first->addWidget(symbol, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = ViewStyle::text(secure ? QStringLiteral("Sicherer lokaler Modus") : QStringLiteral("Online Whisper"),
                                  11.5, QFont::DemiBold, ViewStyle::primary);
    title->setObjectName(QStringLiteral("modeTitle"));
    texts->addWidget(title);
    m_subtitle = ViewStyle::text(modePanelSubtitle(installed), 10.5, QFont::Normal, ViewStyle::secondary);
    m_subtitle->setObjectName(QStringLiteral("modeSubtitle"));
    m_subtitle->setWordWrap(true);
    // At most two lines, always at their full height.
    m_subtitle->setMaximumHeight(m_subtitle->fontMetrics().lineSpacing() * 2 + 1);
    texts->addWidget(m_subtitle);
    first->addLayout(texts, 1);
    first->addSpacing(4);
    auto *toggle = new ToggleSwitch;
    toggle->setObjectName(QStringLiteral("secureMode"));
    toggle->setAccessibleName(QStringLiteral("Sicherer lokaler Modus"));
    toggle->setChecked(secure);
    // Locked while a model is being loaded, as is the model list below, so neither the mode nor
    // the model can be changed here during the download.
    toggle->setEnabled(!progress);
    QPointer<AppState> state = m_appState;
    // Connected after setChecked(), so that building the panel does not itself count as a switch
    // and write settings.
    connect(toggle, &QCheckBox::toggled, this, [state](bool on) {
        if (!state)
            return;
        // The two directions differ: switching on goes through the app state's own method,
        // switching off only changes the setting.
        if (on) {
            state->enableSecureLocalMode();
            return;
        }
        // The settings are copied at the click and not when the panel was built, so changes made
        // to other fields in between are kept.
        AppSettings changed = state->appSettings();
        changed.secureLocalModeEnabled = false;
        state->setAppSettings(changed);
    });
    first->addWidget(toggle, 0, Qt::AlignVCenter);
    column->addLayout(first);

    // Cleared before the early return, because a set m_progress tells downloadChanged() that the
    // present panel has a bar. In online mode there is none.
    m_progress = nullptr;
    m_progressText = nullptr;
    if (!secure)
        return panel;

    auto *modelRow = new QHBoxLayout;
    modelRow->setSpacing(8);
    modelRow->addWidget(ViewStyle::text(QStringLiteral("Modell"), 10.5, QFont::Medium, ViewStyle::secondary));
    auto *picker = new QComboBox;
    picker->setObjectName(QStringLiteral("modelPicker"));
    picker->setAccessibleName(QStringLiteral("Modell"));
    picker->setFont(ViewStyle::sizedFont(11));
    for (const LocalTranscriptionModel &model : LocalTranscriptionModels::modelOptions())
        picker->addItem(model.shortDisplayName(), model.id);
    // A stored name outside the list shows no entry rather than a wrong one.
    picker->setCurrentIndex(picker->findData(selected));
    picker->setEnabled(!progress);
    // `activated` comes only from a choice by the user, so setting the index above, or a rebuild,
    // does not write the settings.
    connect(picker, &QComboBox::activated, this, [state, picker](int index) {
        if (!state || index < 0)
            return;
        // Choosing does not install: the button below does.
        AppSettings changed = state->appSettings();
        changed.selectedLocalTranscriptionModelName = picker->itemData(index).toString();
        state->setAppSettings(changed);
    });
    modelRow->addWidget(picker, 1);
    column->addLayout(modelRow);

    // The panel is in one of three states: a bar while loading, the install button when the model
    // is missing, or neither when it is there.
    if (progress) {
        auto *download = new QVBoxLayout;
        download->setSpacing(4);
        m_progress = new QProgressBar;
        m_progress->setObjectName(QStringLiteral("modelProgress"));
        // The bar counts in whole numbers, so the fraction from the app state is spread over
        // progressSteps steps.
        m_progress->setRange(0, progressSteps);
        m_progress->setTextVisible(false);
        m_progress->setFixedHeight(6);
        download->addWidget(m_progress);
        m_progressText = ViewStyle::text(QString(), 10.5, QFont::Normal, ViewStyle::secondary);
        m_progressText->setObjectName(QStringLiteral("modelProgressText"));
        download->addWidget(m_progressText);
        column->addLayout(download);
        // The first value goes through the same method as the later ones, so the bar and its text
        // start out filled.
        showDownloadProgress();
    } else if (!installed) {
        auto *install = new QPushButton(m_appState->localModelDownloadButtonTitle());
        install->setObjectName(QStringLiteral("installModel"));
        install->setFont(ViewStyle::sizedFont(11));
        install->setFocusPolicy(Qt::StrongFocus);
        connect(install, &QPushButton::clicked, this, [state] {
            if (state)
                state->installSelectedLocalModel();
        });
        column->addWidget(install, 0, Qt::AlignLeft);
    }
    // Stands apart from the three states above, so after a failed download the message appears
    // under the install button and a new attempt can start there.
    if (const std::optional<QString> error = m_appState->localModelDownloadErrorText()) {
        auto *text = ViewStyle::text(*error, 10.5, QFont::Normal, [](const QPalette &) { return HubStyle::red(); });
        text->setObjectName(QStringLiteral("modelError"));
        text->setWordWrap(true);
        column->addWidget(text);
    }
    return panel;
}

void VoiceSectionView::downloadChanged()
{
    // Progress reports come many times a second: they move the bar in place. A download that starts
    // or ends, or a new error, changes what the panel holds.
    if (!m_appState || !m_expanded)
        return;
    // All three have to hold: a download that just started has no bar yet, one that ended has no
    // progress left, and a new error needs a line of its own. Each of these leads to the rebuild.
    if (m_progress && m_appState->localModelDownloadProgress() &&
        m_appState->localModelDownloadErrorText() == m_shownDownloadError) {
        showDownloadProgress();
        return;
    }
    scheduleRebuild();
}

void VoiceSectionView::showDownloadProgress()
{
    // Asked again here and not passed in, because both modePanel() and downloadChanged() call this
    // method.
    const std::optional<double> progress = m_appState->localModelDownloadProgress();
    if (!progress || !m_progress)
        return;
    // Rounded to the nearest step: 0.5 puts the bar at half of progressSteps.
    m_progress->setValue(int(std::lround(*progress * progressSteps)));
    m_progressText->setText(m_appState->localModelDownloadStatusText().value_or(QStringLiteral("Modell wird geladen...")));
    // False is enough as the argument: with a download running, the subtitle is chosen before the
    // installed state is looked at.
    if (m_subtitle)
        m_subtitle->setText(modePanelSubtitle(false));
}

QWidget *VoiceSectionView::profileSwitcher()
{
    auto *switcher = new QWidget;
    switcher->setObjectName(QStringLiteral("profileSwitcher"));
    auto *column = new QVBoxLayout(switcher);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *heading = new QHBoxLayout;
    heading->setSpacing(5);
    auto *wand = new QLabel;
    wand->setPixmap(SymbolIcons::pixmap(QStringLiteral("wand.and.stars"), BrandMark::indigo(), 11, devicePixelRatioF()));
    heading->addWidget(wand);
    heading->addWidget(ViewStyle::text(QStringLiteral("STIL"), 9.5, QFont::DemiBold, ViewStyle::secondary));
    heading->addStretch(1);
    column->addLayout(heading);

    auto *chips = new QWidget;
    chips->setAutoFillBackground(false);
    auto *row = new QHBoxLayout(chips);
    // One pixel above and below keeps the capsules off the edge of the scroll area, which is made
    // exactly as high as this widget.
    row->setContentsMargins(0, 1, 0, 1);
    row->setSpacing(6);
    // The reference serves only while the chips are built. The handlers read the settings anew
    // when they are clicked.
    const AppSettings &settings = m_appState->appSettings();
    QPointer<AppState> state = m_appState;
    for (const PromptProfile &profile : settings.promptProfiles) {
        // If the stored id matches no profile, no chip is drawn as selected.
        auto *chip = new StyleChip(profile.icon, profile.name, profile.id == settings.selectedProfileID);
        // Copied, as `profile` refers into the settings, which may be replaced before the click.
        const QString id = profile.id;
        connect(chip, &QAbstractButton::clicked, this, [state, id] {
            if (!state)
                return;
            // Changes only the selected id in a fresh copy; the new highlight comes with the
            // rebuild that appSettingsChanged brings.
            AppSettings changed = state->appSettings();
            changed.selectedProfileID = id;
            state->setAppSettings(changed);
        });
        row->addWidget(chip);
    }
    row->addStretch(1);
    // Gives the widget its natural size. The scroll area does not resize what it holds, so without
    // this the chips would keep a size that does not fit them.
    chips->adjustSize();
    auto *scroll = new SidewaysScroll;
    scroll->setObjectName(QStringLiteral("styleChips"));
    scroll->setWidget(chips);
    // The scroll area paints what it holds opaque; the chips sit on the card.
    chips->setAutoFillBackground(false);
    // The area is as high as the chips, which leaves nothing to scroll up or down.
    scroll->setFixedHeight(chips->sizeHint().height());
    // Makes the scroll area watch the chips, so that its eventFilter() can bring a chip into view
    // when Tab reaches it.
    for (StyleChip *chip : chips->findChildren<StyleChip *>())
        chip->installEventFilter(scroll);
    column->addWidget(scroll);
    return switcher;
}
