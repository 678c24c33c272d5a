#pragma once

#include <QWidget>

class SubtleButton;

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

// "Zurück" at the start of a page header: the left chevron and the word, both in the secondary
// colour. The caller connects what going back means on its page.
SubtleButton *pageBackButton();

// A call to action of the popover (set up, retry): medium 12 on a faint plate with round corners.
SubtleButton *plateButton(const QString &title, const QMargins &padding);
