#pragma once

#include "Hosts/SSHHost.h"
#include "Terminal/ConnectionFailure.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

// Above a session's terminal while its connection attempt has ended in a failure that waits for
// the user: in red, what failed and the error's own words (a changed host key with both
// fingerprints), what to do about it for the profile's way of logging in, and the buttons that do
// it. The whole text is its tooltip. It acts only through the actions it is given.
class ConnectionFailureBar : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> retry;        // a new attempt
        std::function<void()> editProfile;  // the profile editor for the session's profile
        std::function<void()> openProfiles; // the profiles window, where a host key is reset
    };

    ConnectionFailureBar(ConnectionFailure failure, AuthKind authKind, Actions actions, QWidget *parent = nullptr);

    static QString title(const ConnectionFailure &failure);
    // What the user can do about it; empty when the error says it all.
    static QString hint(const ConnectionFailure &failure, AuthKind authKind);
    // The red of the title and the mark: darker on a light background, so that it stays readable.
    static QColor red(const QPalette &palette);

    const ConnectionFailure &failure() const { return m_failure; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *messageLabel() const { return m_message; }
    QLabel *hintLabel() const { return m_hint; }
    QPushButton *retryButton() const { return m_retry; }
    QPushButton *editButton() const { return m_edit; }
    QPushButton *profilesButton() const { return m_profiles; }

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void applyColours();

    ConnectionFailure m_failure;
    QLabel *m_symbol = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_hint = nullptr;
    QPushButton *m_retry = nullptr;
    QPushButton *m_edit = nullptr;
    QPushButton *m_profiles = nullptr;
    bool m_colouring = false;
};
