#pragma once

#include <QPointer>
#include <QWidget>

// moc parses headers as C++17 and cannot read the coroutine headers.
#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

class AccountSyncService;
class CloudSyncService;
class MacVeskServer;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// The account page: sign in or create an account, see who is signed in and when the last sync
// ran, sync now or sign out, and edit the account service's address. Below it the folder of the
// cloud-folder sync with its state. The phone link: the pairing sheet and the switch of the
// phone-link server with its state. It holds no account logic; it shows the services' state and
// calls their operations.
class AccountSettingsView : public QWidget {
    Q_OBJECT

public:
    AccountSettingsView(AccountSyncService *account, CloudSyncService *cloud, MacVeskServer *vesk = nullptr,
                        QWidget *parent = nullptr);

    QLineEdit *emailField() const { return m_email; }
    QLineEdit *passwordField() const { return m_password; }
    QPushButton *loginButton() const { return m_login; }
    QPushButton *registerButton() const { return m_register; }
    QLabel *errorLabel() const { return m_error; }
    QLineEdit *serverField() const { return m_server; }
    QPushButton *pairButton() const { return m_pair; }
    QPushButton *unpairButton() const { return m_unpair; }
    QLabel *unpairResultLabel() const { return m_unpairResult; }
    QCheckBox *veskSwitch() const { return m_veskSwitch; }
    QLabel *veskStatusLabel() const { return m_veskStatus; }
    QLabel *veskErrorLabel() const { return m_veskError; }
    QLabel *veskNoteLabel() const { return m_veskNote; }
    QLabel *cloudNoticeLabel() const { return m_cloudNotice; }

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refresh();
    void updateButtons();
    void authenticate(bool registering);
    void refreshVesk();
#ifndef Q_MOC_RUN
    // The keyring is asked off the main thread: "Kopplung aufheben" shows once it tells of a secret.
    QCoro::Task<> refreshPairing();
    QCoro::Task<> unpair();
#endif

    QPointer<AccountSyncService> m_account;
    QPointer<CloudSyncService> m_cloud;
    QPointer<MacVeskServer> m_vesk;
    QStackedWidget *m_section;
    QLabel *m_busy;
    QLineEdit *m_email;
    QLineEdit *m_password;
    QPushButton *m_login;
    QPushButton *m_register;
    QLabel *m_signedInEmail;
    QLabel *m_syncLine;
    QLabel *m_error;
    QLineEdit *m_server;
    QLineEdit *m_cloudFolder;
    QLabel *m_cloudState;
    QLabel *m_cloudNotice;
    QPushButton *m_pair;
    QPushButton *m_unpair;
    QLabel *m_unpairResult;
    QCheckBox *m_veskSwitch = nullptr;
    QLabel *m_veskStatus = nullptr;
    QLabel *m_veskError = nullptr;
    QLabel *m_veskNote = nullptr;
};
