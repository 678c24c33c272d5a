#pragma once

#include <QColor>
#include <QWidget>

// A filled circle of one colour: the state dots of the windows' bars, lists and sidebars. It takes
// no mouse events, so a click goes to what it sits on.
class StatusDot : public QWidget {
    Q_OBJECT

public:
    StatusDot(int diameter, const QColor &colour, QWidget *parent = nullptr);

    QColor colour() const { return m_colour; }
    void setColour(const QColor &colour);

    // The desktop counterparts of the system colours the states are drawn in.
    static QColor green();
    static QColor orange();
    static QColor yellow();
    static QColor gray();
    static QColor red();
    static QColor purple();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_colour;
};
