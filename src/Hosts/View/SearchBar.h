#pragma once

#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class TerminalTab;

// The find strip above a session's terminal. It holds nothing of its own: the term lives in the
// tab (so it is there again when the bar comes back), and the search is the terminal view's own,
// run only on Return and the two arrows, never while typing. Escape closes it.
class SearchBar : public QWidget {
    Q_OBJECT

public:
    explicit SearchBar(std::shared_ptr<TerminalTab> tab, QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QPushButton *previousButton() const { return m_previous; }
    QPushButton *nextButton() const { return m_next; }
    QPushButton *closeButton() const { return m_close; }

    void findNext();
    void findPrevious();
    // Takes the bar away; the term stays with the tab.
    void dismiss();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void find(bool backwards);
    void restyle();

    std::shared_ptr<TerminalTab> m_tab;
    QLabel *m_symbol = nullptr;
    QLineEdit *m_field = nullptr;
    QPushButton *m_previous = nullptr;
    QPushButton *m_next = nullptr;
    QPushButton *m_close = nullptr;
};
