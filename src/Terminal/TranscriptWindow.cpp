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
    // A chunk far longer than the window replaces it with its own end.
    if (text.size() > 4 * m_limit + 1024) {
        const qsizetype start = TranscriptText::lastCharactersStart(text, m_limit);
        m_buffer = text.sliced(start).toString();
        m_start = 0;
        m_characters = TranscriptText::characterCount(m_buffer);
        return;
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
