#pragma once

#include <QChar>
#include <QStringView>

// Blanks are the tab and the Unicode space separators (the no-break space among them). Line breaks
// are not blanks: trimming a line never eats into the one after it.
namespace TextBlanks {

inline bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

// The text without leading and trailing blanks.
inline QStringView trim(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace TextBlanks
