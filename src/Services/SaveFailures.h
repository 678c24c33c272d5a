#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

// The files of the application-support folder that could not be written and wait for a later
// write: a store whose save failed (StoreFile keeps its bytes and writes them again), or a
// transcript archive that stopped. The window tells the user from this list, and the stores' waiting
// saves are tried again every `retryIntervalMs` while any waits.
//
// Writers report from any thread (host keys are pinned on the SSH I/O threads); the list is read
// and `changed` is emitted on the main thread.
class SaveFailures final : public QObject {
    Q_OBJECT

public:
    static constexpr int retryIntervalMs = 10000;

    struct Failure {
        QString path;
        int error = 0; // errno of the call that failed
        // Told apart from the failure of the same file before it was written in between.
        quint64 id = 0;

        // What the user is told: "kein Platz", "nur lesbar", …
        QString reason() const;
        bool operator==(const Failure &) const = default;
    };

    // The one list of the process, living on the main thread; none before the application object
    // exists or after it is gone.
    static SaveFailures *instance();

    // `owner` is the writer (a StoreFile, an archive): one entry each, replaced by its next report,
    // dropped when it wrote again or went away. Thread-safe.
    static void failed(const void *owner, const QString &path, int error);
    static void cleared(const void *owner);

    // The waiting writes in the order they first failed.
    QList<Failure> current() const;

    // Writes the stores' waiting saves again now (also done by the timer).
    void retryNow();

signals:
    // On the main thread, after the list changed.
    void changed();

private:
    explicit SaveFailures(QObject *parent);
    static void notify();
    void update();

    QTimer m_retry{this}; // a child, so that it moves to the main thread with its owner
};
