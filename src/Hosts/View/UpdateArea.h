#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QToolButton;
class UpdateService;

// The right end of the main window's bottom bar: with an update found, the button that installs it
// (disabled, with the service's status, while it installs); otherwise the version line or the last
// status, and "Nach Updates suchen" (a busy bar while a check runs).
class UpdateArea : public QWidget {
    Q_OBJECT

public:
    explicit UpdateArea(UpdateService *updater, QWidget *parent = nullptr);

    QToolButton *installButton() const { return m_install; }
    QToolButton *checkButton() const { return m_check; }
    QLabel *statusLabel() const { return m_status; }

private:
    void refresh();

    UpdateService *m_updater;
    QToolButton *m_install;
    QLabel *m_status;
    QProgressBar *m_busy;
    QToolButton *m_check;
};
