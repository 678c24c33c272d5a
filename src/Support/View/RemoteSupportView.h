#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class RemoteScreenView;
class RemoteSupportSession;

// The remote-support window's content: the form for the other person's device ID and security
// code with the attempt's status line, or, while the session is live, the other screen under a bar
// that ends the session. It owns its session for its whole life; closing the window hangs up an
// attempt that still runs.
class RemoteSupportView : public QWidget {
    Q_OBJECT

public:
    explicit RemoteSupportView(RemoteSupportSession *session, QWidget *parent = nullptr);

    RemoteSupportSession *session() const { return m_session; }
    QLineEdit *deviceIdField() const { return m_deviceId; }
    QLineEdit *codeField() const { return m_code; }
    QPushButton *connectButton() const { return m_connect; }
    QLabel *loginNotice() const { return m_loginNotice; }
    QLabel *statusLabel() const { return m_status; }
    QPushButton *newConnectionButton() const { return m_newConnection; }
    // Present only while the session is live.
    RemoteScreenView *screen() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildForm();
    QWidget *buildLive();
    void refresh();
    void phaseChanged();

    RemoteSupportSession *m_session;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_form = nullptr;
    QWidget *m_live = nullptr;
    QLineEdit *m_deviceId = nullptr;
    QLineEdit *m_code = nullptr;
    QPushButton *m_connect = nullptr;
    QLabel *m_loginNotice = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_newConnection = nullptr;
    QLabel *m_liveStatus = nullptr;
    QPushButton *m_hangup = nullptr;
    QPointer<RemoteScreenView> m_screen;
};
