#pragma once

#include <QWidget>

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

    // When the tips were never shown: records that they were (first, so a crash or an immediate
    // close does not bring them back), then builds, centres and fronts the window and returns it.
    // Otherwise nothing happens and the result is null.
    static HubTipsWindow *openIfNeeded();
};
