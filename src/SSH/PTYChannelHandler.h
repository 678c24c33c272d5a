#pragma once

#include "SSH/Completion.h"
#include "SSH/PTYSession.h"
#include "SSH/SSHChannelHandler.h"

#include <QByteArray>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

// The shell channel of a PTYSession: requests the pseudo-terminal (terminal type, size, pixel size
// 0 × 0, no modes) and then the shell, passes output (standard error too, as a terminal shows it)
// to the session on the main thread, and carries the session's writes, resizes and close.
class PTYChannelHandler final : public SSHChannelHandler {
public:
    PTYChannelHandler(quint64 id, QByteArray term, int columns, int rows, std::weak_ptr<PTYSession> session,
                      std::shared_ptr<PTYSession::OutputGate> gate, Completion<> opened);

    int requestOpen(ssh_channel_struct *channel) override;
    void opened() override;
    void openFailed(const SSHError &error) override;
    void service() override;
    void ended() override;
    int data(const char *bytes, uint32_t size, bool isStderr) override;

    // From the session, on the loop thread.
    void write(const QByteArray &bytes);
    void resize(int columns, int rows);
    void requestClose();
    void resume();

private:
    enum class Step { pty, shell, ready };

    // Shorter than a frame of the screen: a flood's pieces still show as they come.
    static constexpr std::chrono::milliseconds kHandOverInterval{2};
    // A delivery of at least this much is part of a flood (a pty's packets are a few KiB each).
    static constexpr qsizetype kFloodPiece = 1024;

    void advanceRequests();
    void flushWrites();
    void pushOutput(const char *bytes, qsizetype size);
    void pullBuffered(bool respectGate);

    QByteArray m_term;
    int m_columns;
    int m_rows;
    std::weak_ptr<PTYSession> m_session;
    std::shared_ptr<PTYSession::OutputGate> m_gate;
    Completion<> m_opened;
    Step m_step = Step::pty;
    bool m_shellSent = false;
    QByteArray m_writes;
    qsizetype m_writeOffset = 0;
    std::optional<std::pair<int, int>> m_pendingSize;
    bool m_throttled = false;
    // The earliest time the next delivery of a flood may reach the main thread.
    std::chrono::steady_clock::time_point m_nextHandOver;
    // Output pushed since the last delivery was queued.
    qsizetype m_sinceScheduled = 0;
};
