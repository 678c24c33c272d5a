#pragma once

#include <QPointer>
#include <QWidget>

class AppState;
class QCheckBox;
class QLabel;

// The three general switches of the customize page: start at login (the autostart entry through
// AppState's LaunchAtLoginService), sound feedback and live transcription (flags of the dictation
// settings, stored in settings.json on every flip). No state of its own: each switch shows what its
// source says, so a login entry the system refuses shows off again.
class GeneralQuickTogglesSection : public QWidget {
    Q_OBJECT

public:
    explicit GeneralQuickTogglesSection(AppState *appState, QWidget *parent = nullptr);

    QCheckBox *launchAtLoginSwitch() const { return m_launchAtLogin; }
    QCheckBox *soundFeedbackSwitch() const { return m_soundFeedback; }
    QCheckBox *liveTranscriptionSwitch() const { return m_liveTranscription; }
    QLabel *launchAtLoginSubtitle() const { return m_launchAtLoginSubtitle; }

private:
    void refresh();

    QPointer<AppState> m_appState;
    QCheckBox *m_launchAtLogin;
    QCheckBox *m_soundFeedback;
    QCheckBox *m_liveTranscription;
    QLabel *m_launchAtLoginSubtitle = nullptr;
};
