#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;

// Switches the push relay on and takes its address and shared secret. Every change is stored at
// once ("push.enabled", "push.url"; the secret in the keyring through PushRelayClient); nothing is
// written merely because the section is shown. The fields are read once, when it is created.
class PushRelaySettingsSection : public QWidget {
    Q_OBJECT

public:
    explicit PushRelaySettingsSection(QWidget *parent = nullptr);

    QCheckBox *enabledSwitch() const { return m_enabled; }
    QLineEdit *urlField() const { return m_url; }
    QLineEdit *secretField() const { return m_secret; }

private:
    void updateVisibility();

    QCheckBox *m_enabled;
    QLineEdit *m_url;
    QLineEdit *m_secret;
    QLabel *m_help;
};
