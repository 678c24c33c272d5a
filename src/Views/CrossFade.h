#pragma once

#include <QEasingCurve>

class QWidget;

// Fades what a widget shows now into what it shows next. Called just before the change, it lays a
// picture of the widget's place, as the window draws it, over that place and lets it fade out while
// the new look shows beneath: the old and the new are blended, as in a cross-fade. The picture
// takes no mouse events and goes away by itself; a widget that is not on screen changes at once.
namespace CrossFade {

void begin(QWidget *widget, int milliseconds, QEasingCurve::Type curve = QEasingCurve::InOutQuad);

} // namespace CrossFade
