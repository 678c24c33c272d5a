#include "Views/CrossFade.h"

#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace {

// The picture of the old look, drawn at the opacity the animation gives it.
class FadingPicture : public QWidget {
public:
    FadingPicture(const QPixmap &picture, QWidget *parent)
        : QWidget(parent)
        , m_picture(picture)
    {
        setObjectName(QStringLiteral("crossFade"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

    void setOpacity(double opacity)
    {
        m_opacity = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setOpacity(m_opacity);
        painter.drawPixmap(rect(), m_picture);
    }

private:
    QPixmap m_picture;
    double m_opacity = 1;
};

} // namespace

namespace CrossFade {

void begin(QWidget *widget, int milliseconds, QEasingCurve::Type curve)
{
    QWidget *parent = widget ? widget->parentWidget() : nullptr;
    if (!parent || !widget->isVisible() || widget->size().isEmpty() || milliseconds <= 0)
        return;
    // The window draws the place with everything behind the widget, so the picture is opaque where
    // the window is, and blending it over the new look is a true cross-fade.
    QWidget *window = widget->window();
    const QPixmap picture = window->grab(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()));
    auto *fading = new FadingPicture(picture, parent);
    fading->setGeometry(widget->geometry());
    fading->raise();
    fading->show();

    auto *animation = new QVariantAnimation(fading);
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    animation->setDuration(milliseconds);
    animation->setEasingCurve(curve);
    QObject::connect(animation, &QVariantAnimation::valueChanged, fading,
                     [fading](const QVariant &value) { fading->setOpacity(value.toDouble()); });
    QObject::connect(animation, &QVariantAnimation::finished, fading, &QObject::deleteLater);
    animation->start();
}

} // namespace CrossFade
