/*
 * Keeps an in-memory answer about the stored key in step with the keyring. `save` and `remove`
 * never set the state themselves: both change the keyring and then await `read`, the one place
 * that turns its answer into state and signals.
 */
#include "App/StoredAPIKey.h"

#include "Services/KeychainService.h"

#include <QPointer>
#include <QTextBoundaryFinder>

StoredAPIKey::StoredAPIKey(QObject *parent)
    : QObject(parent)
{}

QString StoredAPIKey::masked(const QString &key)
{
    const QString bullets(8, QChar(0x2022));
    QList<qsizetype> starts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, key);
    for (qsizetype position = 0; position >= 0 && position < key.size(); position = finder.toNextBoundary())
        starts.append(position);
    if (starts.size() < 9)
        return bullets;
    // Entry 4 is where the fifth character begins, so `left` keeps four whole ones: "abcdefghi"
    // gives "abcd " and the bullets.
    return key.left(starts.at(4)) + QLatin1Char(' ') + bullets;
}

void StoredAPIKey::set(Known known, const QString &displayValue)
{
    if (m_known == known && m_displayValue == displayValue)
        return;
    m_known = known;
    m_displayValue = displayValue;
    emit changed();
}

void StoredAPIKey::load()
{
    if (m_reads == 0)
        read();
}

QCoro::Task<> StoredAPIKey::read()
{
    // The object may be destroyed while the coroutine is suspended, so no member is touched after
    // an await until this pointer is checked.
    QPointer self(this);
    ++m_reads;
    std::optional<Known> known;
    QString shown;
    try {
        const std::optional<QString> key = co_await KeychainService::load(KeychainKey::openAIAPIKey);
        known = key ? Known::stored : Known::absent;
        if (key)
            shown = masked(*key);
    } catch (const KeychainError &) {
        // Logged by the keyring's access; nothing is known until it is asked again.
    }
    if (!self)
        co_return;
    // Counted down before the signals, so that their receivers no longer see this read as running.
    --m_reads;
    set(known.value_or(Known::unknown), shown);
    emit answered();
}

QCoro::Task<> StoredAPIKey::save(QString key)
{
    QPointer self(this);
    co_await KeychainService::save(KeychainKey::openAIAPIKey, key);
    if (self)
        co_await read();
}

QCoro::Task<> StoredAPIKey::remove()
{
    QPointer self(this);
    co_await KeychainService::remove(KeychainKey::openAIAPIKey);
    if (self)
        co_await read();
}
