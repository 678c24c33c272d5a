#pragma once

#include <QCheckBox>

// An on/off switch: a rounded track with a round knob, green and to the right when on; with a
// text, a row of that text and the switch. Drawn from
// the palette, so it reads on light and dark cards alike; a check box underneath, with its keys,
// signals and accessible role.
class ToggleSwitch : public QCheckBox {
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    // A switch with a text shows it on its left and takes the width it needs; where there is
    // less, the text wraps onto more lines. Hides QAbstractButton::setText.
    void setText(const QString &text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    QRect textRect(int width) const;
};

// A switch with its text, as the settings pages show their on/off settings.
ToggleSwitch *switchWithText(const QString &text, QWidget *parent = nullptr);
