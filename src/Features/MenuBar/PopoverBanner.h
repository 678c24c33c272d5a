#pragma once

#include "App/UpdateInfo.h"
#include "Views/RoundedPanel.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class AppState;
class QLabel;
class SubtleButton;
class UpdateService;

// A hint of the popover: an orange card with a symbol, a title, a wrapping detail line and one
// low-emphasis button at its end (none when the content names no button title).
class PopoverBanner : public RoundedPanel {
    Q_OBJECT

public:
    struct Content {
        QString symbol;
        QString title;
        QString detail;
        QString buttonTitle;
    };

    PopoverBanner(const Content &content, std::function<void()> action, QWidget *parent = nullptr);

    // Pasting into other programs is not possible in this session; the button checks again. It
    // hides itself while the permission is there and comes back when it goes.
    static PopoverBanner *accessibilityHint(AppState *appState, QWidget *parent = nullptr);
    // The program runs from a loose copy (a build folder, say): login start and updates want the
    // installed one. The button leads to the settings.
    static PopoverBanner *installHint(std::function<void()> openSettings, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    QLabel *detailLabel() const { return m_detail; }
    SubtleButton *button() const { return m_button; }

private:
    QLabel *m_title;
    QLabel *m_detail;
    SubtleButton *m_button;
};

// A newer build is there: its version, up to two lines of its notes, and "Aktualisieren", which
// gives way to a small busy indicator while the update installs. Shows nothing of its own when no
// update is available; the popover hides it then.
class UpdateBanner : public RoundedPanel {
    Q_OBJECT

public:
    explicit UpdateBanner(UpdateService *updater, QWidget *parent = nullptr);

    // What the banner shows for an update (none shows only the frame) and the install state.
    void display(const std::optional<UpdateInfo> &info, bool installing);

    QLabel *titleLabel() const { return m_title; }
    QLabel *notesLabel() const { return m_notes; }
    SubtleButton *installButton() const { return m_install; }
    QWidget *busyIndicator() const { return m_busy; }

private:
    QPointer<UpdateService> m_updater;
    QLabel *m_title;
    QLabel *m_notes;
    SubtleButton *m_install;
    QWidget *m_busy;
};

// The line under every popover page: "Beenden", centred, which ends the program at once. `quit`
// stands in for ending the program (tests); by default the application quits.
QWidget *appFooter(std::function<void()> quit = {});
