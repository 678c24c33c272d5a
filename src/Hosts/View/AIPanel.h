#pragma once

#include <QDialog>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class TerminalTab;

// The sheet with the title and answer of the tab's latest AI request. It shows the tab's AI fields
// as they change (busy first, then the answer or the error text) and copies the answer; it starts
// and cancels nothing. Closing it, by its button, Return, Escape or the window, clears the tab's
// flag; the flag cleared elsewhere closes it.
class AIPanel : public QDialog {
    Q_OBJECT

public:
    // The title that asks for a command; its answer is shown in the fixed-width font.
    static constexpr auto commandTitle = "Befehlsvorschlag";

    explicit AIPanel(std::shared_ptr<TerminalTab> tab, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    QProgressBar *busyIndicator() const { return m_busy; }
    QPlainTextEdit *answerView() const { return m_answer; }
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *closeButton() const { return m_close; }

    void copy();

public slots:
    void reject() override;

private:
    void sync();

    std::shared_ptr<TerminalTab> m_tab;
    QLabel *m_title = nullptr;
    QProgressBar *m_busy = nullptr;
    QPlainTextEdit *m_answer = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_close = nullptr;
};
