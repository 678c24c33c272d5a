#include "Terminal/TranscriptWindow.h"

#include "Terminal/TranscriptText.h"

TranscriptWindow::TranscriptWindow(qsizetype limit)
    : m_limit(limit)
{
}

void TranscriptWindow::append(QStringView text)
{
    if (text.isEmpty())
        return;
    m_appended += text.size();
    // A chunk that holds a whole window's worth of characters replaces the window with its own
    // end; only that end is counted, so a large read costs the window, not its own length.
    if (text.size() > m_limit) {
        const qsizetype start = TranscriptText::lastCharactersStart(text, m_limit);
        if (start > 0) {
            m_buffer = text.sliced(start).toString();
            m_start = 0;
            m_characters = m_limit;
            return;
        }
    }
    const qsizetype added = TranscriptText::appendedCharacters(view(), text);
    m_buffer.append(text);
    m_characters += added;
    if (m_characters > m_limit) {
        m_start += TranscriptText::firstCharactersEnd(view(), m_characters - m_limit);
        m_characters = m_limit;
    }
    // The dropped front is given back once it outweighs the window, so each character is moved
    // a bounded number of times.
    if (m_start > 4 * m_limit + 1024 && m_start > m_buffer.size() / 2) {
        m_buffer.remove(0, m_start);
        m_start = 0;
    }
}

QStringView TranscriptWindow::last(qsizetype count) const
{
    if (count >= m_characters)
        return view();
    return TranscriptText::lastCharacters(view(), count);
}
