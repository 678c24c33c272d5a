/*
 * Catches Shift+Return before the editor handles it and inserts a new text block in its place.
 */
#include "Files/View/LineBreakKey.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextCursor>

LineBreakKey::LineBreakKey(QPlainTextEdit *editor)
    : QObject(editor)
    , m_editor(editor)
{
    editor->installEventFilter(this);
}

void LineBreakKey::install(QPlainTextEdit *editor)
{
    new LineBreakKey(editor);
}

bool LineBreakKey::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_editor || event->type() != QEvent::KeyPress || m_editor->isReadOnly())
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || !(key->modifiers() & Qt::ShiftModifier))
        return false;
    // What Return does: the selection goes, and a new paragraph begins.
    QTextCursor cursor = m_editor->textCursor();
    cursor.insertBlock();
    // textCursor() handed out a copy, so the editor's own cursor moves only once this one is set
    // back.
    m_editor->setTextCursor(cursor);
    m_editor->ensureCursorVisible();
    // Swallowed here, or the editor would add its U+2028 as well.
    return true;
}
