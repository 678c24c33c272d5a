/*
 * Draws a workflow as a clickable row whose layout depends on the width it gets. badgeBeside()
 * decides whether the key caps stand next to the texts or under them; heightForWidth() reserves
 * the height for that decision and paintEvent() repeats it with the same constants and fonts, so
 * measuring and painting have to change together. Hovering runs a short animation that moves
 * m_hover between 0 and 1, and each step repaints the row with a matching tint.
 */
#include "Features/MenuBar/WorkflowRowView.h"

#include "Features/MenuBar/HotkeyBadge.h"
#include "Features/MenuBar/HubStyle.h"
#include "Views/ViewStyle.h"

#include <QEnterEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace {

// Shared by the measuring methods and paintEvent(); a gap changed in only one of them makes texts
// or key caps miss the space reserved for them.
constexpr int outerInset = 6;
constexpr int paddingH = 12;
constexpr int paddingV = 8;
constexpr int tileSize = 36;
constexpr int spacing = 12;

} // namespace

WorkflowRowView::WorkflowRowView(WorkflowType type, bool enabled, const QString &title, const QString &secondLine,
                                 const QString &keys, std::function<void()> action, QWidget *parent)
    : QAbstractButton(parent)
    , m_type(type)
    , m_title(title)
    , m_secondLine(secondLine)
    , m_badge(hotkeyLabel(keys))
{
    setObjectName(QStringLiteral("workflowRow"));
    setText(m_title);
    setAccessibleName(m_title);
    setAccessibleDescription(m_secondLine);
    setEnabled(enabled);
    setFocusPolicy(Qt::StrongFocus);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Layouts ask for heightForWidth() only when the size policy carries this flag; without it a
    // narrow row would not grow for key caps placed under the texts.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::PointingHandCursor);
    // An empty function is skipped because calling it would throw. Qt reports no clicks from the
    // user on a disabled button, so a row that cannot run does not start its action.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

QString WorkflowRowView::symbol(WorkflowType type)
{
    switch (type) {
    case WorkflowType::transcription:
        return QStringLiteral("mic.fill");
    case WorkflowType::localTranscription:
        return QStringLiteral("lock.shield.fill");
    case WorkflowType::textImprover:
        return QStringLiteral("text.badge.checkmark");
    case WorkflowType::dampfAblassen:
        return QStringLiteral("flame.fill");
    case WorkflowType::emojiText:
        return QStringLiteral("face.smiling");
    }
    return {};
}

// Gives a row without keys a text of its own, so the badge is measured and painted the same way in
// both cases.
QString WorkflowRowView::hotkeyLabel(const QString &keys)
{
    return keys.isEmpty() ? QStringLiteral("nur Menü") : keys;
}

namespace {

QFont titleFont()
{
    return ViewStyle::sizedFont(13, QFont::Medium);
}

QFont lineFont()
{
    return ViewStyle::sizedFont(11);
}

// The height of both text lines with a gap of 2 between them. paintEvent() places the second line
// with the same 2, so the two must stay equal.
int textHeight()
{
    return QFontMetrics(titleFont()).height() + 2 + QFontMetrics(lineFont()).height();
}

// Between the second line and the key caps when they stand under the texts.
constexpr int badgeGap = 5;

} // namespace

QSize WorkflowRowView::sizeHint() const
{
    return QSize(280, heightForWidth(280));
}

// Compares the widest text plus the fixed parts with the space inside the insets. At width 280
// that space is 280 - 12 - 24 = 244: a text of 120 and a badge of 60 need 36 + 12 + 120 + 12 + 60
// = 240 and fit, while a text of 130 needs 250 and sends the badge below.
bool WorkflowRowView::badgeBeside(int width) const
{
    const int inner = width - 2 * outerInset - 2 * paddingH;
    const int needed = std::max(QFontMetrics(titleFont()).horizontalAdvance(title()),
                                QFontMetrics(lineFont()).horizontalAdvance(secondLine()));
    const qreal badge = HotkeyBadge::size(m_badge).width();
    return tileSize + spacing + needed + spacing + badge <= inner;
}

int WorkflowRowView::heightForWidth(int width) const
{
    if (badgeBeside(width))
        return 2 * paddingV + std::max(tileSize, textHeight());
    // Rounded up so that a fractional badge height is not cut off. With texts 32 high and a badge
    // of 17.5 the stack is 32 + 5 + 18 = 55, and the row 71 with its padding; with the badge
    // beside them the tile decides, giving 16 + 36 = 52.
    const int stacked = textHeight() + badgeGap + int(std::ceil(HotkeyBadge::size(m_badge).height()));
    return 2 * paddingV + std::max(tileSize, stacked);
}

void WorkflowRowView::enterEvent(QEnterEvent *event)
{
    setHovered(true);
    QAbstractButton::enterEvent(event);
}

void WorkflowRowView::leaveEvent(QEvent *event)
{
    setHovered(false);
    QAbstractButton::leaveEvent(event);
}

void WorkflowRowView::setHovered(bool hovered)
{
    // A repeated state must not restart a fade that is already running.
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    if (!m_hoverAnimation) {
        m_hoverAnimation = new QVariantAnimation(this);
        m_hoverAnimation->setDuration(120);
        m_hoverAnimation->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_hover = value.toReal();
            update();
        });
    }
    m_hoverAnimation->stop();
    // Starts from the present value, not from an end, so a pointer that leaves at 0.4 fades from
    // 0.4 to 0 without a jump.
    m_hoverAnimation->setStartValue(m_hover);
    m_hoverAnimation->setEndValue(hovered ? 1.0 : 0.0);
    m_hoverAnimation->start();
}

void WorkflowRowView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The window's own colours also for a row that cannot run: the disabled group's greys are
    // barely readable on the light card.
    QPalette pal = palette();
    pal.setCurrentColorGroup(QPalette::Active);
    const bool enabled = isEnabled();
    const QRectF card = QRectF(rect()).adjusted(outerInset, 0, -outerInset, 0);
    if (enabled && m_hover > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ViewStyle::faint(pal, 0.05 * m_hover));
        painter.drawRoundedRect(card, 10, 10);
    }
    if (hasFocus())
        ViewStyle::paintFocusRing(painter, card, 10, pal);

    const QRectF inner = card.adjusted(paddingH, paddingV, -paddingH, -paddingV);
    const QRectF tile(inner.left(), inner.center().y() - tileSize / 2.0, tileSize, tileSize);
    painter.setPen(Qt::NoPen);
    // The tile keeps a faint tint at rest, which rises from 0.06 to 0.10 at full hover.
    painter.setBrush(ViewStyle::faint(pal, 0.06 + 0.04 * m_hover));
    painter.drawRoundedRect(tile, 10, 10);
    // A row that cannot run keeps its texts readable; only its symbol and key caps step back.
    painter.save();
    if (!enabled)
        painter.setOpacity(0.55);
    HubStyle::paintSymbol(painter, symbol(m_type), ViewStyle::secondary(pal), tile, 17);
    painter.restore();

    // The key caps stand beside the texts where both fit, else under them: names are never cut for
    // the caps' sake.
    const QString &badge = m_badge;
    const QSizeF badgeSize = HotkeyBadge::size(badge);
    const bool beside = badgeBeside(width());
    const qreal left = tile.right() + spacing;
    // Under the texts the caps count as part of the block, so texts and caps are centred together;
    // beside them only the texts are.
    const qreal textBlock = beside ? textHeight() : textHeight() + badgeGap + badgeSize.height();
    const qreal top = inner.center().y() - textBlock / 2.0;
    const QRectF badgeBox = beside ? QRectF(inner.right() - badgeSize.width(), inner.top(), badgeSize.width(), inner.height())
                                   : QRectF(left, top + textHeight() + badgeGap, badgeSize.width(), badgeSize.height());
    painter.save();
    if (!enabled)
        painter.setOpacity(0.55);
    HotkeyBadge::paint(painter, badgeBox, badge, enabled, ViewStyle::isDark(pal));
    painter.restore();

    const QFontMetrics titleMetrics(titleFont());
    const QFontMetrics lineMetrics(lineFont());
    // Clamped at 0 for rows narrower than their fixed parts. At width 280 with a badge of 60
    // beside, the texts run from 66 to 202 - 12 = 190, so 124 wide. That is the same room
    // badgeBeside() tested, so texts are shortened only when the caps stand below and the full
    // inner width is still too small.
    const int width = int(std::max<qreal>(0, (beside ? badgeBox.left() - spacing : inner.right()) - left));
    painter.setFont(titleFont());
    painter.setPen(enabled ? ViewStyle::primary(pal) : ViewStyle::secondary(pal));
    painter.drawText(QRectF(left, top, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(title(), Qt::ElideRight, width));
    painter.setFont(lineFont());
    painter.setPen(enabled ? ViewStyle::secondary(pal) : ViewStyle::tertiary(pal));
    painter.drawText(QRectF(left, top + titleMetrics.height() + 2, width, lineMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, lineMetrics.elidedText(secondLine(), Qt::ElideRight, width));
}
