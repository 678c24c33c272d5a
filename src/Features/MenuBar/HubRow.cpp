/*
 * Lays out and paints one hub row by hand. metrics() and the font methods give the measures of
 * each kind, and both sizeHint() and paintEvent() build on them, so the height asked for fits what
 * is drawn. paintEvent() works from the outside in: card, focus ring, symbol from the left,
 * accessories and trailing text from the right, and the title and subtitle share what remains. The
 * setters store a value and ask for a repaint. Accessory buttons are child widgets placed by a
 * layout, and the painting merely leaves room for them.
 */
#include "Features/MenuBar/HubRow.h"

#include "Features/MenuBar/HubStyle.h"
#include "Views/BrandMark.h"
#include "Views/ViewStyle.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// A symbol drawn "in a font of size n" fills about the height of that font's capitals and a bit more.
int symbolPixels(int fontSize)
{
    return fontSize + 2;
}

} // namespace

HubRow::HubRow(Kind kind, const QString &symbol, const QString &title, QWidget *parent)
    : SubtleButton(title, parent)
    , m_kind(kind)
    , m_symbol(symbol)
{
    // Besides serving screen readers, this name is the key by which HubStyle::restoreFocus() tells
    // rows apart when they have no key property.
    setAccessibleName(title);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void HubRow::setSubtitle(const QString &subtitle)
{
    m_subtitle = subtitle;
    setAccessibleDescription(subtitle);
    // Having a subtitle changes the row's height, so the parent layout must ask for the size
    // again. The other setters leave the size hint alone and just repaint.
    updateGeometry();
    update();
}

void HubRow::setTrailing(const QString &trailing)
{
    m_trailing = trailing;
    update();
}

void HubRow::setProminent(bool prominent)
{
    m_prominent = prominent;
    update();
}

void HubRow::setSymbolColour(const QColor &colour)
{
    m_symbolColour = colour;
    update();
}

void HubRow::setDotColour(std::optional<QColor> colour)
{
    m_dot = colour;
    update();
}

// The row becomes the button's parent through the layout and deletes it with itself.
void HubRow::addAccessory(QAbstractButton *button)
{
    // The layout is made with the first button, so rows without accessories carry none. The
    // leading stretch pushes the buttons to the right end, and the margin is the same padding that
    // paintEvent() subtracts there.
    if (!m_accessories) {
        m_accessories = new QHBoxLayout(this);
        const Metrics m = metrics();
        m_accessories->setContentsMargins(0, 0, m.paddingH, 0);
        m_accessories->setSpacing(m.spacing);
        m_accessories->addStretch(1);
    }
    m_accessories->addWidget(button, 0, Qt::AlignVCenter);
}

// The values follow the order of the fields in Metrics: horizontal and vertical padding, spacing,
// symbol box, symbol size, radius, fill opacity. The opacity of 0 for the approval header makes
// paintEvent() draw no card.
HubRow::Metrics HubRow::metrics() const
{
    switch (m_kind) {
    case Kind::launch:
    case Kind::profile:
        return {12, 8, 10, 20, 13, 9, 0.05};
    case Kind::local:
        return {10, 6, 9, 16, 11, 8, 0.04};
    case Kind::approvalHeader:
        return {0, 0, 7, 16, 13, 4, 0};
    }
    return {};
}

QFont HubRow::titleFont() const
{
    switch (m_kind) {
    case Kind::launch:
    case Kind::profile:
        return ViewStyle::sizedFont(12.5, QFont::DemiBold);
    case Kind::local:
        return ViewStyle::sizedFont(12);
    case Kind::approvalHeader:
        return ViewStyle::sizedFont(12, QFont::DemiBold);
    }
    return ViewStyle::sizedFont(12);
}

QFont HubRow::subtitleFont() const
{
    return ViewStyle::sizedFont(10);
}

QFont HubRow::trailingFont() const
{
    return ViewStyle::sizedFont(10.5, QFont::Medium);
}

int HubRow::textHeight() const
{
    int height = QFontMetrics(titleFont()).height();
    // The 1 is the gap between title and subtitle; paintEvent() moves down by the same amount, so
    // the two must stay equal.
    if (!m_subtitle.isEmpty())
        height += 1 + QFontMetrics(subtitleFont()).height();
    return height;
}

int HubRow::accessoriesWidth() const
{
    if (!m_accessories)
        return 0;
    int width = 0;
    for (int i = 0; i < m_accessories->count(); ++i) {
        // The stretch item has no widget and is skipped. isHidden() is asked rather than
        // isVisible(), because a button counts as not visible until its window is shown, although
        // the layout already keeps room for it.
        QWidget *widget = m_accessories->itemAt(i)->widget();
        if (widget && !widget->isHidden())
            width += widget->sizeHint().width() + m_accessories->spacing();
    }
    // One spacing per button includes the gap before the first: two buttons 20 wide in a launch
    // row take 2 * (20 + 10) = 60.
    return width;
}

QSize HubRow::sizeHint() const
{
    const Metrics m = metrics();
    // The taller of symbol and texts decides the height: a launch row with texts 32 high asks for
    // 2 * 8 + 32 = 48. The width is only a suggestion, since the row expands and long texts are
    // elided.
    return QSize(240, 2 * m.paddingV + std::max(m.symbolBox, textHeight()));
}

QSize HubRow::minimumSizeHint() const
{
    // The minimum height equals the hint, so a tight layout can narrow the row but not squash its
    // texts.
    return QSize(120, sizeHint().height());
}

void HubRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &pal = palette();
    const Metrics m = metrics();
    const QRectF bounds = rect();
    const bool onGradient = m_kind == Kind::launch && m_prominent;
    // The opacity applies to everything painted from here on, card and texts alike. Accessory
    // buttons paint themselves and do not fade with the row.
    if (m_kind == Kind::launch)
        painter.setOpacity(labelOpacity());

    if (onGradient) {
        QLinearGradient gradient(bounds.topLeft(), bounds.bottomRight());
        gradient.setColorAt(0, BrandMark::indigo());
        gradient.setColorAt(1, BrandMark::cyan());
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawRoundedRect(bounds, m.radius, m.radius);
    } else if (m.fillAlpha > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ViewStyle::faint(pal, m.fillAlpha));
        painter.drawRoundedRect(bounds, m.radius, m.radius);
    }
    if (hasFocus())
        ViewStyle::paintFocusRing(painter, bounds, m.radius, pal);

    const QColor secondary = ViewStyle::secondary(pal);

    // The running left edge: each kind moves it past its symbol and one spacing, and the texts
    // start where it ends up.
    qreal x = m.paddingH;
    const qreal middle = bounds.center().y();
    switch (m_kind) {
    case Kind::launch:
    case Kind::profile: {
        const QRectF box(x, middle - m.symbolBox / 2.0, m.symbolBox, m.symbolBox);
        // On the gradient the symbol is white whatever colour was set; otherwise a set colour wins
        // over the brand's indigo.
        const QColor colour = onGradient ? QColor(Qt::white)
                                         : (m_symbolColour.isValid() ? m_symbolColour : BrandMark::indigo());
        HubStyle::paintSymbol(painter, m_symbol, colour, box, symbolPixels(m.symbolSize));
        if (m_dot) {
            // On the symbol's lower right corner, pushed a little past it, ringed in the window colour
            // so that it stands apart from the symbol.
            const QRectF dot(box.right() - 7 + 2, box.bottom() - 7 + 2, 7, 7);
            painter.setBrush(*m_dot);
            painter.setPen(QPen(pal.color(QPalette::Window), 1));
            // The half pixel inset is half the ring's pen width, so dot and ring together stay
            // within 7 pixels.
            painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
        }
        x += m.symbolBox + m.spacing;
        break;
    }
    case Kind::local: {
        if (m_dot) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(*m_dot);
            painter.drawEllipse(QRectF(x, middle - 3.5, 7, 7));
        }
        // The dot's room is kept even when there is no dot, so the rows line up: symbol at 10 + 7
        // + 9 = 26, title at 26 + 16 + 9 = 51.
        x += 7 + m.spacing;
        HubStyle::paintSymbol(painter, m_symbol, secondary, QRectF(x, middle - 8, m.symbolBox, 16),
                              symbolPixels(m.symbolSize));
        x += m.symbolBox + m.spacing;
        break;
    }
    case Kind::approvalHeader: {
        const QColor colour = m_symbolColour.isValid() ? m_symbolColour : secondary;
        HubStyle::paintSymbol(painter, m_symbol, colour, QRectF(x, middle - m.symbolBox / 2.0, m.symbolBox, m.symbolBox),
                              symbolPixels(m.symbolSize));
        x += m.symbolBox + m.spacing;
        break;
    }
    }

    // The running right edge, moved left by the accessories and then by the trailing text. In a
    // launch row 240 wide without accessories it starts at 228; with the texts at 42 and a gap of
    // 24, the title gets 162, or 122 beside a trailing text 40 wide.
    qreal right = bounds.width() - m.paddingH - accessoriesWidth();
    // Between the texts and what follows them: the stack's spacing on both sides of a spacer of
    // at least 4.
    const qreal gap = m_kind == Kind::approvalHeader ? 0 : 2 * m.spacing + 4;
    if (!m_trailing.isEmpty()) {
        const QFontMetrics metrics(trailingFont());
        const int width = metrics.horizontalAdvance(m_trailing);
        painter.setFont(trailingFont());
        QColor colour = onGradient ? QColor(255, 255, 255, int(255 * 0.9)) : secondary;
        painter.setPen(colour);
        painter.drawText(QRectF(right - width, 0, width, bounds.height()), Qt::AlignVCenter | Qt::AlignLeft,
                         m_trailing);
        right -= width;
    }
    // In a very narrow row the difference can turn negative; it is held at 0 so that the texts get
    // an empty width.
    const qreal textWidth = std::max<qreal>(0, right - gap - x);

    const QFontMetrics titleMetrics(titleFont());
    const QFontMetrics subtitleMetrics(subtitleFont());
    // textHeight() includes the subtitle when there is one, so title and subtitle are centred as a
    // block.
    qreal top = middle - textHeight() / 2.0;
    painter.setFont(titleFont());
    painter.setPen(onGradient ? QColor(Qt::white) : ViewStyle::primary(pal));
    painter.drawText(QRectF(x, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(text(), Qt::ElideRight, int(textWidth)));
    if (!m_subtitle.isEmpty()) {
        top += titleMetrics.height() + 1;
        painter.setFont(subtitleFont());
        painter.setPen(onGradient ? QColor(255, 255, 255, int(255 * 0.85)) : secondary);
        painter.drawText(QRectF(x, top, textWidth, subtitleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         subtitleMetrics.elidedText(m_subtitle, Qt::ElideRight, int(textWidth)));
    }
}
