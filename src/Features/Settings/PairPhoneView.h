#pragma once

#include "Vesk/MacPairingPayload.h"

#include <QDialog>
#include <QImage>
#include <QPointer>

#include <optional>

// moc parses headers as C++17 and cannot read the coroutine headers.
#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

class MacVeskServer;
class QLabel;
class QPushButton;
class QTcpSocket;

// The sheet that pairs the user's phone: checks that this computer's OpenSSH server answers,
// authorizes a fresh key in ~/.ssh/authorized_keys and shows the QR code that hands the phone the
// SSH login and the phone-link secret. Each pairing draws a new key and a new secret in place of
// the ones before; the phone-link server (when given) goes over to the new secret at once. While a
// phone is paired, the sheet first says that a new code locks that phone out and draws nothing
// until the user asks for it ("Neu koppeln"): a sheet closed before that leaves the pairing as it was.
class PairPhoneView : public QDialog {
    Q_OBJECT

public:
    explicit PairPhoneView(QWidget *parent = nullptr, quint16 sshPort = 22, MacVeskServer *vesk = nullptr);

    std::optional<bool> sshReachable() const { return m_sshReachable; }
    bool keyInstalled() const { return m_keyInstalled; }
    const std::optional<MacPairingPayload> &payload() const { return m_payload; }
    QLabel *qrLabel() const { return m_qr; }
    QLabel *errorLabel() const { return m_error; }
    QLabel *sshStepLabel() const { return m_sshText; }
    QLabel *keyStepLabel() const { return m_keyText; }
    QLabel *captionLabel() const { return m_caption; }
    QPushButton *retryButton() const { return m_retry; }
    QPushButton *replaceButton() const { return m_replace; }
    QLabel *replaceWarningLabel() const { return m_replaceText; }

    // The QR code of the text, 8 pixels a module with a white margin; null when none can be made.
    static QImage qrImage(const QString &text);

    void checkSSH();

protected:
    void showEvent(QShowEvent *event) override;

private:
#ifndef Q_MOC_RUN
    QCoro::Task<> installKey();
    // Asks the keyring whether a phone is paired, then offers the next step.
    QCoro::Task<> learnWhetherPaired();
#endif
    void installWhenExposed(int attempt);
    void refresh();
    void settle(bool reachable);

    quint16 m_sshPort;
    QPointer<MacVeskServer> m_vesk;
    bool m_started = false;
    // A phone is paired and the user has not asked for a new code yet.
    bool m_confirmReplace = false;
    // The keyring has said whether a phone is paired.
    bool m_pairingKnown = false;
    std::optional<bool> m_sshReachable;
    bool m_keyInstalled = false;
    std::optional<MacPairingPayload> m_payload;
    QPointer<QTcpSocket> m_probe;
    int m_probeRound = 0;

    QLabel *m_sshIcon;
    QLabel *m_sshText;
    QPushButton *m_retry;
    QLabel *m_keyIcon;
    QLabel *m_keyText;
    QWidget *m_replaceStep;
    QLabel *m_replaceText;
    QPushButton *m_replace;
    QWidget *m_scanStep;
    QLabel *m_qr;
    QLabel *m_caption;
    QLabel *m_error;
};
