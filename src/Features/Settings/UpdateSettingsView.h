#pragma once

#include <QPointer>
#include <QWidget>

class AppState;
class QLabel;
class QPushButton;
class UpdateService;

// The settings page "Update": the installed version and build, the check for a newer build, an
// available update with its notes and its installation. Everything it shows is the state of the run's
// one update service, which keeps it when the page goes away; the page only shows it and calls the
// service.
class UpdateSettingsView : public QWidget {
    Q_OBJECT

public:
    explicit UpdateSettingsView(AppState *appState, QWidget *parent = nullptr);

    QLabel *versionLabel() const { return m_version; }
    QWidget *updateCard() const { return m_card; }
    QLabel *updateTitle() const { return m_updateTitle; }
    QLabel *notesLabel() const { return m_notes; }
    QLabel *installingLabel() const { return m_installingText; }
    QPushButton *installButton() const { return m_install; }
    // Why a pressed install did not start (the program is not in the per-user prefix).
    QLabel *installRefusalLabel() const { return m_installRefusal; }
    QLabel *statusLabel() const { return m_statusText; }
    QLabel *checkingLabel() const { return m_checkingText; }
    QPushButton *checkButton() const { return m_check; }
    QLabel *errorLabel() const { return m_error; }
    // The mark beside the status line: a tick after a check that worked, a warning after one that failed.
    QLabel *doneMark() const { return m_doneMark; }
    QLabel *failedMark() const { return m_failedMark; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void tintError();

    QPointer<UpdateService> m_updater;
    QLabel *m_version;
    QWidget *m_card;
    QLabel *m_updateTitle;
    QLabel *m_notes;
    QWidget *m_installing;
    QLabel *m_installingText;
    QPushButton *m_install;
    QLabel *m_installRefusal;
    bool m_installPressed = false;
    QWidget *m_statusRow;
    QWidget *m_checking;
    QLabel *m_checkingText;
    QWidget *m_done;
    QLabel *m_doneMark;
    QLabel *m_failedMark;
    QLabel *m_statusText;
    QPushButton *m_check;
    QLabel *m_error = nullptr;
};
