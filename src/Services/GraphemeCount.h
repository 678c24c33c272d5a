#pragma once

#include <QString>
#include <QTextBoundaryFinder>

// The number of user-perceived characters (extended grapheme clusters) of a text: an emoji with a
// skin tone, or a letter with a combining accent, is one.
inline qsizetype graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}
