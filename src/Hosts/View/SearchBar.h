#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class LocalSession;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class TerminalTab;
class TerminalView;

// The find strip above a session's terminal. It holds nothing of its own: the term lives in the
// session (so it is there again when the bar comes back), and the search is the terminal view's
// own, run only on Return and the two arrows, never while typing. Escape closes it.
class SearchBar : public QWidget {
    Q_OBJECT

public:
    // A remote tab's bar: the term and the flag live in the tab, the search is its terminal's.
    explicit SearchBar(std::shared_ptr<TerminalTab> tab, QWidget *parent = nullptr);
    // A local shell's bar: the term and the flag live in the session, the search is `view`'s.
    SearchBar(LocalSession *session, TerminalView *view, QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QPushButton *previousButton() const { return m_previous; }
    QPushButton *nextButton() const { return m_next; }
    QPushButton *closeButton() const { return m_close; }

    void findNext();
    void findPrevious();
    // Takes the bar away; the term stays with the session.
    void dismiss();

    // Puts `bar` in a row of its own at the top of `column`, a divider under it, and gives it the
    // keyboard, so that typing goes into its field and not to the shell. Returns the row.
    static QWidget *insertRow(SearchBar *bar, QVBoxLayout *column);
    // Takes such a row away; the keyboard goes back to `terminal` where it was in the row.
    static void removeRow(QWidget *row, QWidget *terminal);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Where the bar's term lives, how it closes and which view it searches.
    struct Target {
        std::function<QString()> term;
        std::function<void(const QString &)> setTerm;
        std::function<void()> close;
        std::function<TerminalView *()> view;
    };

    void build();
    void showTerm();
    void find(bool backwards);
    void restyle();

    std::shared_ptr<TerminalTab> m_tab; // kept alive with the bar
    Target m_target;
    QLabel *m_symbol = nullptr;
    QLineEdit *m_field = nullptr;
    QPushButton *m_previous = nullptr;
    QPushButton *m_next = nullptr;
    QPushButton *m_close = nullptr;
};
