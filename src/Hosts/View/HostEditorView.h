#pragma once

#include "Hosts/HostSecrets.h"
#include "Hosts/SSHHost.h"

#include <QDialog>
#include <QList>
#include <QString>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <functional>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The sheet in which a connection profile is created or changed. It edits its own copy of the
// profile and its secrets (HostSecrets); only "Speichern" writes the secrets to the keyring and
// hands the profile to `onSave`, which the presenter turns into an add or an update. Secrets never
// become part of the profile.
class HostEditorView : public QDialog {
    Q_OBJECT

public:
    // The width it opens at; the user can make it wider, or narrower down to `minimumFormWidth`,
    // and the form follows: its texts wrap, nothing needs a sideways scroll.
    static constexpr int width = 520;
    static constexpr int minimumFormWidth = 380;

    // Loads the profile's stored secrets at once, as the sheet is being shown.
    HostEditorView(const SSHHost &host, const QList<SSHHost> &allHosts, std::function<void(const SSHHost &)> onSave,
                   QWidget *parent = nullptr);

    const SSHHost &host() const { return m_host; }
    QString title() const;
    bool canSave() const;
    // Shown under the form when saving was refused.
    QString errorText() const;

    // The last character of the typed text, lower-cased, when it is a letter or a number.
    static std::optional<QString> reduceShortcut(const QString &typed);

    // The file-open panel; tests answer it themselves. Returns the absolute path, or none.
    std::function<std::optional<QString>()> chooseFile;
    // The panel chooseFile shows: in ~/.ssh, or the home folder where there is none, wide enough
    // for its columns to show whole.
    static QFileDialog *keyFileDialog(QWidget *parent);

    // Writes the secrets (off the main thread), then hands the profile on and closes.
    QCoro::Task<> save();
    void chooseKeyFile();
    void copyKeyLine();

private:
    // Reads the profile's secrets off the main thread; their fields wait disabled until then, and
    // a keyring that fails is shown with a retry.
    QCoro::Task<> loadSecrets();
    void setAuthKind(AuthKind kind);
    void refreshAuthSegments();
    // Reads (or creates) the managed key off the main thread; the line, or why it failed with a
    // retry on the copy button.
    QCoro::Task<> refreshKeyLine();
    void refreshTitleAndSave();
    void showError(const QString &text);
    void fitHeight();

    SSHHost m_host;
    QList<SSHHost> m_allHosts;
    std::function<void(const SSHHost &)> m_onSave;
    // What the keyring held when the sheet opened, so a failed write that loses nothing is no error.
    HostSecrets m_storedSecrets;
    bool m_secretsLoaded = false;
    bool m_saving = false;
    bool m_showCopiedKey = false;
    QString m_keyLineText;        // the managed key's line once read; empty while loading or failed
    quint64 m_keyLineRequest = 0; // the newest read; an older one's answer is dropped

    QLabel *m_title = nullptr;
    QLineEdit *m_port = nullptr;
    QButtonGroup *m_authGroup = nullptr;
    QAbstractButton *m_pairedSegment = nullptr;
    QWidget *m_authPages = nullptr;
    QLineEdit *m_password = nullptr;
    QLineEdit *m_passphrase = nullptr;
    QPlainTextEdit *m_keyLine = nullptr;
    QPushButton *m_copyKey = nullptr;
    QLabel *m_keyPath = nullptr;
    QPlainTextEdit *m_environment = nullptr;
    QLineEdit *m_shortcut = nullptr;
    QComboBox *m_proxyJump = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_retrySecrets = nullptr;
};
