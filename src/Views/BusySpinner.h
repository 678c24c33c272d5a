#pragma once

#include <QWidget>

class QVariantAnimation;

// The small turning ring of work in progress: three quarters of a circle in the secondary colour,
// once round every 0.9 s. It turns only while it is on screen.
class BusySpinner : public QWidget {
    Q_OBJECT

public:
    BusySpinner(int side, qreal lineWidth, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_lineWidth;
    QVariantAnimation *m_turn;
};
