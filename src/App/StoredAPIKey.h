#pragma once

#include <QObject>
#include <QString>

// moc parses headers as C++17 and cannot read the coroutine headers.
#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <optional>

// What the program knows of the OpenAI key in the keyring, for the checks and views that must answer
// at once: whether dictation is set up, the first-start greeting, the popover's header and the masked
// key on the settings page. The keyring is read off the main thread when the program starts, and
// every save and removal of the key goes through here, so the answer follows them. Until the keyring
// has answered (a keyring that waits for its password, or one that failed), nothing is known: the
// key may be stored or not, and nothing is said about it either way. Main thread only.
class StoredAPIKey : public QObject {
    Q_OBJECT

public:
    enum class Known { unknown, stored, absent };

    explicit StoredAPIKey(QObject *parent = nullptr);

    Known known() const { return m_known; }
    bool isStored() const { return m_known == Known::stored; }
    bool isAbsent() const { return m_known == Known::absent; }
    // The stored key masked for display ("sk-p ••••••••"); empty unless a key is known to be stored.
    const QString &displayValue() const { return m_displayValue; }
    // Whether a read of the keyring is on its way; `answered` follows each.
    bool isReading() const { return m_reads > 0; }

    // Asks the keyring (again). While a read is on its way, no second one is sent: a keyring that
    // does not answer would only collect them.
    void load();
#ifndef Q_MOC_RUN
    // Stores the key, then reads it back. Fails with KeychainError when the keyring does not take it.
    QCoro::Task<> save(QString key);
    // Removes the key (a failure is not reported), then reads again what is left.
    QCoro::Task<> remove();
#endif

    // The masked form of a key: fewer than 9 characters as the user sees them (an emoji or a
    // letter with its combining marks counts once) give eight bullets, longer keys show their
    // first 4 characters before them.
    static QString masked(const QString &key);

signals:
    // The known state or the masked key changed.
    void changed();
    // A read of the keyring ended, whatever it found (also when nothing changed).
    void answered();

private:
#ifndef Q_MOC_RUN
    QCoro::Task<> read();
#endif
    void set(Known known, const QString &displayValue);

    Known m_known = Known::unknown;
    QString m_displayValue;
    int m_reads = 0; // reads on their way: the start's, and each save's and removal's
};
