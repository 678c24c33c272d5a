#pragma once

#include <QWidget>

// The band behind a page header: the control background at half strength, optionally the brand's
// indigo-to-cyan wash over it and the divider line, at half strength, along the bottom edge.
class HeaderBackdrop : public QWidget {
    Q_OBJECT

public:
    enum Option { plain = 0, brandWash = 1, bottomLine = 2 };

    explicit HeaderBackdrop(int options, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_options;
};
