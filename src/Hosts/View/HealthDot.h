#pragma once

#include "Hosts/TerminalTab.h"
#include "Terminal/TerminalTheme.h"

#include <QColor>
#include <QWidget>

// A filled circle of one colour: the state dots of the main window's bars and sidebar.
class HealthDot : public QWidget {
    Q_OBJECT

public:
    HealthDot(int diameter, const QColor &colour, QWidget *parent = nullptr);

    QColor colour() const { return m_colour; }
    void setColour(const QColor &colour);

    // The desktop counterparts of the system colours the health states are drawn in.
    static QColor colour(SessionHealth health);
    static QColor green();
    static QColor orange();
    static QColor yellow();
    static QColor gray();
    static QColor red();
    static QColor purple();
    static QColor toQColor(RgbColor colour) { return QColor::fromRgb(colour.argb()); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_colour;
};
