/*
 * Shows read-only text in a box sized to its wrapped lines. The height is measured with separate
 * text layouts rather than the editor's own document; text changes and resizes make the parent
 * layout ask for it again.
 */
#include "Views/WrappedLine.h"

#include <QTextLayout>

#include <algorithm>
#include <cmath>

WrappedLine::WrappedLine(const QString &text, QWidget *parent)
    : QPlainTextEdit(text, parent)
{
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With both bars off, lines beyond the box's height have no bar to reach them, so the height
    // must cover all lines.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    setFocusPolicy(Qt::ClickFocus);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    document()->setDocumentMargin(0);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { updateGeometry(); });
}

int WrappedLine::heightForWidth(int width) const
{
    // Laid out as the editor will lay it out at that width (words kept whole where they fit, a long
    // one broken anywhere), so the box is as tall as its lines on the first showing too.
    const int textWidth = std::max(1, width - 2 * frameWidth() - cursorWidth() - 1);
    QTextOption option = document()->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    qreal height = 0;
    // Blank lines stay as empty paragraphs and count one line each, as does empty text.
    for (const QString &paragraph : toPlainText().split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font());
        layout.setTextOption(option);
        layout.setCacheEnabled(false);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width breaks the line; only then is its height known.
            line.setLineWidth(textWidth);
            height += line.height();
        }
        layout.endLayout();
    }
    // Three lines of 16.5 without a frame: 49.5 rounds up to 50, plus 4 gives 54.
    return int(std::ceil(height)) + 2 * frameWidth() + 4;
}

QSize WrappedLine::sizeHint() const
{
    return QSize(200, heightForWidth(std::max(width(), 200)));
}

QSize WrappedLine::minimumSizeHint() const
{
    return QSize(120, heightForWidth(std::max(width(), 120)));
}

void WrappedLine::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    // Equal heights request nothing, which ends the cycle of resizes.
    if (height() != heightForWidth(width()))
        updateGeometry();
}
