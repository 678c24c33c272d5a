#include "Views/SegmentedControl.h"

#include "Platform/SymbolIcons.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainterPath>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace {

// A segment as screen readers see it: a page tab, selected while chosen. Qt's own interface of a
// checkable button answers an accessibility client's action by flipping the checked state, which
// no owner hears of (they act on clicks): the tab showed as chosen and the page stayed. Here the
// action is the click that the mouse and the keyboard give.
class SegmentAccessible final : public QAccessibleWidget {
public:
    explicit SegmentAccessible(SegmentButton *segment)
        : QAccessibleWidget(segment, QAccessible::PageTab)
    {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name && segment()->accessibleName().isEmpty())
            return segment()->text().remove(QLatin1Char('&'));
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = segment()->isChecked();
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (segment()->isEnabled())
            names << pressAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &name) override
    {
        if (name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        if (segment()->isEnabled())
            segment()->click();
    }

private:
    SegmentButton *segment() const { return static_cast<SegmentButton *>(widget()); }
};

QAccessibleInterface *segmentAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String(SegmentButton::staticMetaObject.className()) && object && object->isWidgetType())
        return new SegmentAccessible(static_cast<SegmentButton *>(object));
    return nullptr;
}

} // namespace

SegmentButton::SegmentButton(bool first, bool last, QWidget *parent)
    : QToolButton(parent)
    , m_first(first)
    , m_last(last)
{
    [[maybe_unused]] static const bool installed = [] {
        QAccessible::installFactory(segmentAccessible);
        return true;
    }();
    setCheckable(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The button reports "checked" on its own; a page tab's change is "selected".
    connect(this, &QAbstractButton::toggled, this, [this] {
        QAccessible::State changed;
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    });
}

QSize SegmentButton::sizeHint() const
{
    return QToolButton::sizeHint() + QSize(12, 4);
}

QSize SegmentButton::minimumSizeHint() const
{
    // Narrower than the hint where the row is short of room, but never cutting into the text.
    const QSize hint = sizeHint();
    if (toolButtonStyle() != Qt::ToolButtonTextOnly)
        return hint;
    return {fontMetrics().horizontalAdvance(text()) + 10, hint.height()};
}

void SegmentButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The neighbour draws the shared edge: a left edge outside the widget is clipped away.
    const QRectF box = QRectF(rect()).adjusted(m_first ? 0.5 : -0.5, 0.5, -0.5, -0.5);
    constexpr qreal radius = 6;
    QPainterPath outline;
    outline.setFillRule(Qt::WindingFill);
    outline.addRoundedRect(box, radius, radius);
    if (!m_first)
        outline.addRect(box.adjusted(0, 0, -box.width() / 2, 0));
    if (!m_last)
        outline.addRect(box.adjusted(box.width() / 2, 0, 0, 0));
    outline = outline.simplified();
    const QColor accent = SymbolIcons::accent();
    if (isChecked())
        painter.fillPath(outline, accent);
    else if (underMouse() && isEnabled())
        painter.fillPath(outline, QColor(128, 128, 128, 46));
    painter.setPen(QPen(isChecked() ? accent : QColor(128, 128, 128, 140), 1));
    painter.drawPath(outline);

    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.state &= ~(QStyle::State_Sunken | QStyle::State_Raised);
    if (isChecked())
        option.palette.setColor(QPalette::ButtonText, Qt::white);
    painter.drawControl(QStyle::CE_ToolButtonLabel, option);
}

SegmentedControl::SegmentedControl(const QStringList &labels, QWidget *parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (qsizetype i = 0; i < labels.size(); ++i) {
        auto *segment = new SegmentButton(i == 0, i == labels.size() - 1);
        segment->setText(labels[i]);
        segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_group->addButton(segment, int(i));
        row->addWidget(segment);
        m_segments.append(segment);
    }
    connect(m_group, &QButtonGroup::idClicked, this, &SegmentedControl::activated);
}

int SegmentedControl::count() const
{
    return int(m_segments.size());
}

SegmentButton *SegmentedControl::segment(int index) const
{
    return index >= 0 && index < m_segments.size() ? m_segments.at(index) : nullptr;
}

int SegmentedControl::currentIndex() const
{
    return m_group->checkedId();
}

void SegmentedControl::setCurrentIndex(int index)
{
    if (SegmentButton *chosen = segment(index)) {
        chosen->setChecked(true);
        return;
    }
    // An exclusive group keeps one button checked; it lets go only while it is not exclusive.
    m_group->setExclusive(false);
    for (SegmentButton *each : std::as_const(m_segments))
        each->setChecked(false);
    m_group->setExclusive(true);
}
