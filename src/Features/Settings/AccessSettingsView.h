#pragma once

#include "App/AccessSettings.h"
#include "Services/StepClock.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

// moc parses headers as C++17 and cannot read the coroutine headers.
#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

class AppState;
class LaunchAtLoginService;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The settings page "Zugang": whether pasting into other programs works in this session, the
// OpenAI key (kept in the keyring only; the field is never filled from it), where the program is
// installed and the copy into the per-user prefix, the autostart entry, and the clean removal of the
// autostart entry and the local data before the user deletes the program. The page keeps only form
// state; every lasting value belongs to a service.
class AccessSettingsView : public QWidget {
    Q_OBJECT

public:
    // What a pasted key has to look like as a whole.
    static constexpr auto openAIAPIKeyPattern = "^sk-[A-Za-z0-9_-]{20,}$";
    // How long the save button shows its confirmation.
    static constexpr double savedConfirmationSeconds = 2.0;
    // "Speichern" and "Gespeichert" blend into each other over this time.
    static constexpr int savedFadeMilliseconds = 200;

    explicit AccessSettingsView(AppState *appState, QWidget *parent = nullptr);
    ~AccessSettingsView() override;

    // The first line of the clipboard's text, when it is a plausible key, goes into the field and
    // the clipboard is cleared; nothing is stored yet.
    void pasteAPIKeyFromClipboard();
    // Stores the field's key (entry mode only) and confirms by reading it back, off the main
    // thread: the button waits for the keyring's answer.
    void save();
    // Removes the autostart entry and, when asked, the key and the local data; then reports.
    QCoro::Task<> runCleanup();

    // The program the installation section describes, and the home it looks in; the running one
    // unless a test puts its own.
    void setInstallation(const QString &executable, const QString &home);
    // The clock of the confirmation's reset; the system's unless a test puts its own. Not owned.
    void setClock(StepClock *clock) { m_clock = clock; }

    bool isEditingAPIKey() const;
    bool isSaved() const { return m_saved; }

    QLabel *accessTitle() const { return m_accessTitle; }
    QLabel *accessExplanation() const { return m_accessExplanation; }
    QPushButton *openAccessButton() const { return m_openAccess; }
    QPushButton *recheckAccessButton() const { return m_recheckAccess; }
    QPushButton *changeKeyButton() const { return m_changeKey; }
    QLabel *maskedKeyLabel() const { return m_maskedKey; }
    QLineEdit *keyField() const { return m_keyField; }
    QPushButton *pasteButton() const { return m_paste; }
    QLabel *saveErrorLabel() const { return m_saveError; }
    QPushButton *saveButton() const { return m_save; }
    QLabel *installTitle() const { return m_installTitle; }
    QLabel *installDetail() const { return m_installDetail; }
    QLabel *installPathLabel() const { return m_installPath; }
    QLabel *otherCopiesWarning() const { return m_otherCopiesWarning; }
    QPushButton *moveButton() const { return m_move; }
    QPushButton *revealButton() const { return m_reveal; }
    QPushButton *revealCopiesButton() const { return m_revealCopies; }
    QLabel *installErrorLabel() const { return m_installError; }
    QLabel *updatesHint() const { return m_updatesHint; }
    QCheckBox *launchAtLoginSwitch() const { return m_launchSwitch; }
    QLabel *launchAtLoginLine() const { return m_launchLine; }
    QPushButton *prepareCleanupButton() const { return m_prepareCleanup; }
    QCheckBox *deleteLocalDataSwitch() const { return m_deleteLocalData; }
    QPushButton *cancelCleanupButton() const { return m_cancelCleanup; }
    QPushButton *runCleanupButton() const { return m_runCleanup; }
    QLabel *cleanupStatusLabel() const { return m_cleanupStatus; }
    QLabel *cleanupErrorLabel() const { return m_cleanupError; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setSaved(bool saved);
#ifndef Q_MOC_RUN
    QCoro::Task<> saveKey();
#endif
    void refresh();
    void refreshAccess();
    void refreshKey();
    void refreshInstallation();
    void refreshLaunchAtLogin();
    void refreshCleanup();
    // The program's one autostart service, which the quick toggles on "Anpassen" share; none
    // without an AppState.
    LaunchAtLoginService *launchAtLogin() const;

    QPointer<AppState> m_appState;
    StepClock *m_clock = &StepClock::system();
    AccessSettings m_installation;
    InstallLocation::Kind m_currentLocation = InstallLocation::Kind::unknown;

    bool m_editingAPIKey = false;
    bool m_saved = false;
    std::optional<QString> m_saveErrorText;
    std::optional<QString> m_installActionErrorText;
    bool m_showCleanupOptions = false;
    bool m_cleaningUp = false;
    std::optional<QString> m_cleanupStatusText;
    std::optional<QString> m_cleanupErrorText;
    bool m_accessChecked = false;

    QLabel *m_accessIcon;
    QLabel *m_accessTitle;
    QLabel *m_accessExplanation;
    QPushButton *m_openAccess;
    QPushButton *m_recheckAccess;
    QPushButton *m_changeKey;
    QWidget *m_keyDisplay;
    QLabel *m_maskedKey;
    QWidget *m_keyEntry;
    QLineEdit *m_keyField;
    QPushButton *m_paste;
    QLabel *m_saveError;
    QPushButton *m_save;
    QLabel *m_installTitle;
    QLabel *m_installDetail;
    QLabel *m_installPath;
    QLabel *m_otherCopiesWarning;
    QPushButton *m_move;
    QPushButton *m_reveal;
    QPushButton *m_revealCopies;
    QLabel *m_installError;
    QLabel *m_updatesHint = nullptr;
    QCheckBox *m_launchSwitch;
    QLabel *m_launchLine;
    QPushButton *m_prepareCleanup;
    QWidget *m_cleanupOptions;
    QCheckBox *m_deleteLocalData;
    QPushButton *m_cancelCleanup;
    QPushButton *m_runCleanup;
    QLabel *m_cleanupStatus;
    QLabel *m_cleanupError;
};
