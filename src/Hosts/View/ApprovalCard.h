#pragma once

#include "Terminal/ClaudeApproval.h"

#include <QWidget>

#include <functional>

class CodeLinesView;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// A pending Claude Code permission request above the session's terminal: what Claude Code wants
// to do, whether it looks risky, whether the data came exactly from the server hook, the question,
// the command or change, and the answers. It answers only through the four actions it is given.
//
// Its keys act only while the focus is inside the card: Return allows and Escape denies, while a
// focused button takes Return, Enter and Space for itself. Elsewhere in the window (a terminal, a
// search field, a file list) every key stays with the widget that has the focus.
class ApprovalCard : public QWidget {
    Q_OBJECT

public:
    ApprovalCard(ClaudeApproval approval, std::function<void()> onApprove, std::function<void()> onApproveAlways,
                 std::function<void()> onDeny, std::function<void()> onShowDiff, QWidget *parent = nullptr);

    const ClaudeApproval &approval() const { return m_approval; }
    bool risky() const { return m_approval.looksDangerous(); }
    QColor accent() const;
    // The symbol name shown before the title.
    QString symbol() const;
    QString title() const;

    QLabel *riskBadge() const { return m_badge; }
    QLabel *exactLabel() const { return m_exact; }
    QLabel *questionLabel() const { return m_question; }
    CodeLinesView *preview() const { return m_preview; }
    QPushButton *diffButton() const { return m_diff; }
    QPushButton *denyButton() const { return m_deny; }
    QPushButton *alwaysButton() const { return m_always; }
    QPushButton *approveButton() const { return m_approve; }

    static constexpr int maxPreviewHeight = 220;

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The question beside the buttons where the row has room for both, else on a line above them.
    void placeQuestion();

    ClaudeApproval m_approval;
    QVBoxLayout *m_stack = nullptr;
    QHBoxLayout *m_actions = nullptr;
    QLabel *m_badge = nullptr;
    QLabel *m_exact = nullptr;
    QLabel *m_question = nullptr;
    CodeLinesView *m_preview = nullptr;
    QPushButton *m_diff = nullptr;
    QPushButton *m_deny = nullptr;
    QPushButton *m_always = nullptr;
    QPushButton *m_approve = nullptr;
};
