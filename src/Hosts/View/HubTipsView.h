#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;

// The welcome tips: a header with the brand mark, six tips on where things are, and one button
// that closes the window. The window and the decision to show it are HubTipsWindow's.
class HubTipsView : public QWidget {
    Q_OBJECT

public:
    struct Tip {
        QString icon; // symbol name
        QString title;
        QString text;
    };

    // The tips scroll between the header and the button where the view is too low to show them all.
    explicit HubTipsView(std::function<void()> onClose, QWidget *parent = nullptr);

    // The tips in order; the first depends on whether the desktop has a tray.
    static QList<Tip> tips(bool withTray);
    // The first tip anew, for a tray that came (or went) while the tips are open.
    void setWithTray(bool withTray);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::function<void()> m_onClose;
    QPushButton *m_startButton = nullptr;
    QLabel *m_homeTitle = nullptr;
    QLabel *m_homeText = nullptr;
    QScrollArea *m_tipsArea = nullptr;
};
