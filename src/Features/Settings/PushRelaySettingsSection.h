#pragma once

#include <QWidget>

// moc parses headers as C++17 and cannot read the coroutine headers.
#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

class QCheckBox;
class QLabel;
class QLineEdit;

// Switches the push relay on and takes its address and shared secret. Every change is stored at
// once ("push.enabled", "push.url"; the secret in the keyring through PushRelayClient); nothing is
// written merely because the section is shown. The fields are read once, when it is created; the
// secret field takes its text when the keyring gives it.
class PushRelaySettingsSection : public QWidget {
    Q_OBJECT

public:
    explicit PushRelaySettingsSection(QWidget *parent = nullptr);

    QCheckBox *enabledSwitch() const { return m_enabled; }
    QLineEdit *urlField() const { return m_url; }
    QLineEdit *secretField() const { return m_secret; }

private:
#ifndef Q_MOC_RUN
    QCoro::Task<> fillSecret();
#endif
    void updateVisibility();

    QCheckBox *m_enabled;
    QLineEdit *m_url;
    QLineEdit *m_secret;
    QLabel *m_help;
};
