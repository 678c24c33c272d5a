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

// The scroll area whose page holds the widget (not one the control is itself made of).
QAbstractScrollArea *scrollingPage(const QWidget *control)
{
    for (QWidget *w = control->parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
            return area;
    }
    return nullptr;
}

class Guard final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Polish && isValueControl(watched)) {
            // The wheel alone does not hand it the focus (and with it the value).
            auto *control = static_cast<QWidget *>(watched);
            if (control->focusPolicy() == Qt::WheelFocus)
                control->setFocusPolicy(Qt::StrongFocus);
        } else if (event->type() == QEvent::Wheel && isValueControl(watched)) {
            auto *control = static_cast<QWidget *>(watched);
            if (!control->hasFocus()) {
                if (QAbstractScrollArea *area = scrollingPage(control)) {
                    auto *wheel = static_cast<QWheelEvent *>(event);
                    const QPointF at = area->viewport()->mapFromGlobal(wheel->globalPosition());
                    QWheelEvent forwarded(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                                          wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                                          wheel->source(), wheel->pointingDevice());
                    QCoreApplication::sendEvent(area->viewport(), &forwarded);
                    return true;
                }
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
