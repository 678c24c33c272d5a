#pragma once

#include "Features/Workflows/WorkflowType.h"

#include <QAbstractButton>
#include <QString>

#include <functional>

class QVariantAnimation;

// One dictation workflow in the popover: its symbol on a tile, its name and a line about it, and
// the keys that start it from anywhere. A row that cannot run is drawn at half strength and takes
// no clicks; its tile still follows the pointer.
class WorkflowRowView : public QAbstractButton {
    Q_OBJECT
public:
    // `title` is the name the user sees for the workflow, `secondLine` what it does or needs, `keys`
    // the combination that starts it (what the desktop bound, where it chooses; empty for none).
    WorkflowRowView(WorkflowType type, bool enabled, const QString &title, const QString &secondLine,
                    const QString &keys, std::function<void()> action, QWidget *parent = nullptr);

    // The fixed look of each workflow.
    static QString symbol(WorkflowType type);
    // The key caps' text: the combination ("Strg + Alt + Super"), or "nur Menü" for none.
    static QString hotkeyLabel(const QString &keys);

    WorkflowType type() const { return m_type; }
    const QString &title() const { return m_title; }
    const QString &secondLine() const { return m_secondLine; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // Whether the key caps fit beside the texts at that width; where they do not, they go under them.
    bool badgeBeside(int width) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setHovered(bool hovered);

    const WorkflowType m_type;
    const QString m_title;
    const QString m_secondLine;
    const QString m_badge;
    bool m_hovered = false;
    // 0 → 1 as the pointer comes in, eased over 0.12 s.
    qreal m_hover = 0;
    QVariantAnimation *m_hoverAnimation = nullptr;
};
