#pragma once

#include "Hosts/SSHHost.h"
#include "Terminal/ConnectionFailure.h"

#include <QWidget>

#include <functional>

class QBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpacerItem;

// Above a session's terminal while its connection attempt has ended in a failure that waits for
// the user: in red, what failed and the error's own words (a changed host key with both
// fingerprints), what to do about it for the profile's way of logging in, and the buttons that do
// it. The whole text is its tooltip. It acts only through the actions it is given.
//
// Its texts wrap, a long fingerprint or path anywhere inside it, so nothing is cut at any width: the
// buttons stand beside the texts where the row leaves them room and below them, wrapping in turn,
// where it does not. Its height follows from its width (heightForWidth).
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
    QPlainTextEdit *messageText() const { return m_message; }
    QPlainTextEdit *hintText() const { return m_hint; }
    QPushButton *retryButton() const { return m_retry; }
    QPushButton *editButton() const { return m_edit; }
    QPushButton *profilesButton() const { return m_profiles; }
    // Whether the buttons stand beside the texts (else below them).
    bool buttonsBeside() const { return m_beside; }

    // Sets the buttons beside or below the texts as `width` leaves room for, and says how tall the
    // bar is at that width.
    int heightAt(int width);

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyColours();
    void arrange(int width);

    ConnectionFailure m_failure;
    QLabel *m_symbol = nullptr;
    QLabel *m_title = nullptr;
    QPlainTextEdit *m_message = nullptr;
    QPlainTextEdit *m_hint = nullptr;
    QBoxLayout *m_row = nullptr;
    QBoxLayout *m_texts = nullptr;
    QSpacerItem *m_gap = nullptr;
    QWidget *m_buttons = nullptr;
    bool m_beside = false;
    QPushButton *m_retry = nullptr;
    QPushButton *m_edit = nullptr;
    QPushButton *m_profiles = nullptr;
    bool m_colouring = false;
};
