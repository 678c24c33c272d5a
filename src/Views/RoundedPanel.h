#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

#include <functional>

// A plain rounded card drawn behind its children. The colours are asked for at every paint, so a
// card that takes them from the palette follows the light or dark look the window gets later.
class RoundedPanel : public QWidget {
    Q_OBJECT
public:
    using Colour = std::function<QColor(const QPalette &)>;

    RoundedPanel(qreal radius, Colour fill, Colour border = {}, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_radius;
    Colour m_fill;
    Colour m_border;
};
