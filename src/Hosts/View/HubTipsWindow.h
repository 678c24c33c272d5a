#pragma once

#include <QWidget>

class HubTipsView;
class QSettings;

// The small welcome window that shows HubTipsView once per installation. It deletes itself when
// closed; its owner watches it through a QPointer.
class HubTipsWindow : public QWidget {
    Q_OBJECT

public:
    // The user default that remembers that the tips were shown.
    static constexpr auto seenKey = "quorvane.didSeeHubTips.v2";
    static constexpr int tipsWidth = 460;

    HubTipsWindow();

    // Says where the program lives now that a tray came (or went): the first tip anew, the window
    // as high as the tips then need.
    void setTrayAvailable(bool available);

    // When the tips were never shown: records that they were (first, so a crash or an immediate
    // close does not bring them back), then builds, centres and fronts the window and returns it.
    // Otherwise nothing happens and the result is null.
    static HubTipsWindow *openIfNeeded();

private:
    void fitHeight();

    HubTipsView *m_view;
};
