#pragma once

#include <QCheckBox>

// An on/off switch: a rounded track with a round knob, green and to the right when on. Drawn from
// the palette, so it reads on light and dark cards alike; a check box underneath, with its keys,
// signals and accessible role.
class ToggleSwitch : public QCheckBox {
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
};
