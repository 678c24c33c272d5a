#pragma once

#include "Services/SaveFailures.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>

class QWidget;

// The window's one message for data that could not be written (SaveFailures): which stores and
// archives, and why ("Speichern nicht möglich: kein Platz"). Each file is named once while it stays
// unwritten: a file that fails while the message is open joins it, a file that fails anew after it
// was closed opens it again, and once everything is written the open message says so. It comes up
// beside the window without taking the keyboard, so typing in a terminal goes on where it was.
class SaveFailureMessage final : public QObject {
    Q_OBJECT

public:
    // `window` gives the window the message belongs to (none: a window of its own).
    explicit SaveFailureMessage(std::function<QWidget *()> window, QObject *parent = nullptr);
    ~SaveFailureMessage() override;

    // Reports arrive in bursts (every store at once on a full disk): they are gathered this long.
    static constexpr int gatherMs = 200;

    // The message for these failures: the reason, what was not saved and what follows, and where
    // each file is (behind the details button).
    struct Texts {
        QString text;
        QString informative;
        QString detailed;
        // What was not saved, by the names the user knows: "Profile, Transkript-Archiv „web“".
        QString unsaved;
    };
    static Texts texts(const QList<SaveFailures::Failure> &failures);
    static constexpr auto savedAgainText = "Inzwischen ist alles wieder gespeichert.";

    QMessageBox *box() const { return m_box; }

    // Shows what is new now, without waiting for the gathering.
    void report();

private:
    void listChanged();
    void show(const Texts &texts);

    std::function<QWidget *()> m_window;
    QTimer m_gather;
    QPointer<QMessageBox> m_box;
    // Failures named (SaveFailures::Failure::id) whose files have not been written since.
    QSet<quint64> m_told;
};
