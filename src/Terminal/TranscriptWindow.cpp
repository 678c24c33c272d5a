#include "Terminal/TranscriptWindow.h"

#include "Terminal/TranscriptText.h"

#include <algorithm>

TranscriptWindow::TranscriptWindow(qsizetype limit, std::vector<qsizetype> tails)
    : m_limit(limit)
    , m_tails(std::move(tails))
    , m_tailStarts(m_tails.size() + 1)
{
    std::sort(m_tails.begin(), m_tails.end());
    for (qsizetype &tail : m_tails)
        tail = std::clamp<qsizetype>(tail, 0, m_limit);
}

bool TranscriptWindow::replaceByEndOf(QStringView text, QString *owned)
{
    // A chunk that holds a whole window's worth of characters replaces the window with its own
    // end; only that end is counted, so a large read costs the window, not its own length. The
    // same walk back finds the tails.
    if (text.size() <= m_limit)
        return false;
    std::vector<qsizetype> counts = m_tails;
    counts.push_back(m_limit);
    TranscriptText::lastCharactersStarts(text, counts, m_tailStarts);
    const qsizetype start = m_tailStarts.back();
    if (start == 0)
        return false;
    m_appended += text.size();
    // What was left of the last chunk is gone with it.
    m_settled = true;
    m_front.clear();
    m_frontBytes = 0;
    if (owned) {
        m_buffer = std::move(*owned);
        m_start = start;
    } else {
        m_buffer = text.sliced(start).toString();
        m_start = 0;
    }
    for (qsizetype &tail : m_tailStarts)
        tail -= start;
    m_characters = m_limit;
    m_tailsKnown = true;
    return true;
}

bool TranscriptWindow::replaceByEndOf(const QByteArray &utf8)
{
    // Only an end that certainly holds the longest tail, and some characters before it for the
    // boundary rules to look at, is decoded now, when the rest certainly fills the window.
    if (utf8.size() <= m_limit)
        return false;
    constexpr qsizetype context = 16;
    const qsizetype reach = (m_tails.empty() ? 0 : m_tails.back()) + context;
    const qsizetype front = TranscriptText::startOfLastCharactersAtLeast(utf8, reach);
    const qsizetype rest = m_limit - reach;
    if (front <= 0 || TranscriptText::charactersAtLeast(QByteArrayView(utf8).first(front), rest) < rest)
        return false;
    m_buffer = TranscriptText::decodeUtf8(QByteArrayView(utf8).sliced(front));
    m_start = 0;
    TranscriptText::lastCharactersStarts(m_buffer, m_tails, {m_tailStarts.data(), m_tails.size()});
    m_front = utf8;
    m_frontBytes = front;
    m_settled = false;
    m_appended += TranscriptText::utf16Length(utf8);
    m_characters = m_limit;
    m_tailsKnown = true;
    return true;
}

void TranscriptWindow::settle() const
{
    if (m_settled)
        return;
    m_settled = true;
    // Only the end of the rest that holds a window's worth of characters is decoded: it starts at a
    // code point that begins a character of its own, so the characters counted from there are the
    // same as in the whole, and reading a large read's window costs the window, not the read.
    const QByteArrayView rest = QByteArrayView(m_front).first(m_frontBytes);
    const qsizetype from = TranscriptText::startOfLastCharactersAtLeast(rest, m_limit);
    const QString front = TranscriptText::decodeUtf8(rest.sliced(std::max<qsizetype>(from, 0)));
    m_front.clear();
    m_frontBytes = 0;
    m_buffer.prepend(front);
    const qsizetype start = TranscriptText::lastCharactersStart(m_buffer, m_limit);
    m_start = start;
    for (std::size_t i = 0; i < m_tails.size(); ++i)
        m_tailStarts[i] += front.size() - start;
}

void TranscriptWindow::append(const QByteArray &utf8)
{
    if (utf8.isEmpty() || replaceByEndOf(utf8))
        return;
    append(TranscriptText::decodeUtf8(utf8));
}

void TranscriptWindow::append(QString &&text)
{
    if (text.isEmpty())
        return;
    if (!replaceByEndOf(text, &text))
        append(QStringView(text));
}

void TranscriptWindow::append(QStringView text)
{
    if (text.isEmpty())
        return;
    if (replaceByEndOf(text, nullptr))
        return;
    settle();
    m_appended += text.size();
    m_tailsKnown = false;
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

void TranscriptWindow::findTails() const
{
    TranscriptText::lastCharactersStarts(view(), m_tails, {m_tailStarts.data(), m_tails.size()});
    m_tailsKnown = true;
}

QStringView TranscriptWindow::last(qsizetype count) const
{
    if (count >= m_characters)
        return view();
    const auto tail = std::lower_bound(m_tails.begin(), m_tails.end(), count);
    if (tail == m_tails.end() || *tail != count)
        return TranscriptText::lastCharacters(view(), count);
    if (!m_tailsKnown)
        findTails();
    // Found from the end, so the window's start need not be known.
    return QStringView(m_buffer).sliced(m_start + m_tailStarts[std::size_t(tail - m_tails.begin())]);
}
