#pragma once

#include <QObject>

#include <atomic>
#include <memory>

// A mark that a running task is no longer wanted. Cancelling only marks it and tells whoever
// listens (an HTTP request aborts); the task looks at the mark when its awaited call returns.
// Main thread only.
class CancelToken : public QObject {
    Q_OBJECT
public:
    static std::shared_ptr<CancelToken> make() { return std::make_shared<CancelToken>(); }

    bool isCancelled() const { return m_cancelled.load(std::memory_order_relaxed); }
    void cancel()
    {
        if (m_cancelled.exchange(true))
            return;
        emit cancelled();
    }

signals:
    void cancelled();

private:
    std::atomic<bool> m_cancelled = false;
};
