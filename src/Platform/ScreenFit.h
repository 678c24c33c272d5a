#pragma once

#include <QRect>
#include <QSize>

class QWidget;

// Keeps windows inside the part of their screen that windows may use (the available area: without
// panels and docks). Screens can be small, or magnified by a scale factor, so that a window's
// wished-for size would reach past the edge and hide its buttons.
namespace ScreenFit {

// The available area of the screen the widget is on, else of the primary screen; in the
// device-independent pixels of the widget's geometry. Empty without any screen.
QRect availableArea(const QWidget *widget);

// `wanted`, but at most `fraction` of the available area in either direction.
QSize bounded(const QSize &wanted, const QWidget *widget, qreal fraction = 1.0);

// Shrinks the window (its minimum and maximum with it) where its frame is larger than the
// available area, and moves it so that the whole frame lies inside the area.
void fit(QWidget *window);

// From now on every window of the application that is not a popup or a tooltip is fitted as it
// is shown. Installed once; further calls do nothing.
void fitEveryWindow();

} // namespace ScreenFit
