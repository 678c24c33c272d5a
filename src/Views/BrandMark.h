#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QWidget>

#include <array>

// The product mark: a rounded square on the indigo-to-cyan brand gradient with the white glyph (two
// bars with a colon-like pair of squares between them), and a soft indigo shadow. Drawn, not a
// picture, so that it is sharp at every size and pixel ratio.
class BrandMark : public QWidget {
    Q_OBJECT

public:
    explicit BrandMark(int size, QWidget *parent = nullptr);

    static QColor indigo();
    static QColor cyan();
    // The glyph's rectangles on a 34 × 34 grid, origin at the top left.
    static const std::array<QRectF, 4> &glyph();
    // Draws the mark (without its shadow) into the square given; `background` replaces the brand
    // gradient when valid.
    static void paint(QPainter &painter, const QRectF &square, const QColor &background = QColor());
    // The mark for the tray: the glyph in white on the neutral dark square of panel icons, legible
    // on light and dark panels, at the sizes panels ask for.
    static QIcon trayIcon();
    // The full-colour mark as a window icon, as the desktop entry shows it.
    static QIcon windowIcon();

protected:
    void paintEvent(QPaintEvent *event) override;
};
