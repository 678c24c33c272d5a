#include "Views/WheelGuard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace WheelGuard {

namespace {

bool isValueControl(const QObject *object)
{
    // A scroll bar is how the page scrolls; it is left alone.
    return qobject_cast<const QComboBox *>(object) || qobject_cast<const QAbstractSpinBox *>(object)
           || (qobject_cast<const QAbstractSlider *>(object) && !qobject_cast<const QScrollBar *>(object));
}

// The value control the wheel is meant for: the widget itself, or the spin box or editable combo
// box whose text field it is.
QWidget *valueControl(QObject *watched)
{
    if (!watched->isWidgetType())
        return nullptr;
    if (isValueControl(watched))
        return static_cast<QWidget *>(watched);
    QWidget *parent = static_cast<QWidget *>(watched)->parentWidget();
    if (parent && (qobject_cast<QAbstractSpinBox *>(parent) || qobject_cast<QComboBox *>(parent)))
        return parent;
    return nullptr;
}

// The scroll area whose page holds the widget (not one the control is itself made of).
QAbstractScrollArea *scrollingPage(const QWidget *control)
{
    for (QWidget *w = control->parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
            return area;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

class Guard final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Polish && valueControl(watched)) {
            // The wheel alone does not hand it (or its text field) the focus, and with it the value.
            auto *widget = static_cast<QWidget *>(watched);
            if (widget->focusPolicy() == Qt::WheelFocus)
                widget->setFocusPolicy(Qt::StrongFocus);
        } else if (event->type() == QEvent::Wheel) {
            QWidget *control = valueControl(watched);
            if (control && !control->hasFocus()) {
                auto *wheel = static_cast<QWheelEvent *>(event);
                if (QAbstractScrollArea *area = scrollingPage(control)) {
                    const QPointF at = area->viewport()->mapFromGlobal(wheel->globalPosition());
                    QWheelEvent forwarded(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                                          wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                                          wheel->source(), wheel->pointingDevice());
                    QCoreApplication::sendEvent(area->viewport(), &forwarded);
                    // Taken: the page does not get it a second time on its way up.
                    wheel->accept();
                    return true;
                }
                // Nothing scrolls here: the turn is dropped rather than changing a value.
                wheel->accept();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void guardEveryControl()
{
    static Guard *guard = [] {
        auto *installed = new Guard(qApp);
        qApp->installEventFilter(installed);
        return installed;
    }();
    Q_UNUSED(guard)
}

} // namespace WheelGuard
