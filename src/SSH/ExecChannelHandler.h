#pragma once

#include "SSH/Completion.h"
#include "SSH/OutputFileWriter.h"
#include "SSH/RemoteScript.h"
#include "SSH/SSHChannelHandler.h"
#include "SSH/SSHCommandResult.h"
#include "SSH/SendPacing.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// What one command channel carries.
struct ExecRequest {
    QByteArray command;
    QByteArray input;          // standard input (empty: EOF right after the request)
    int inputFd = -1;          // or a local file streamed as standard input (taken over)
    qint64 inputLimit = -1;    // >= 0: at most this many bytes of inputFd
    qsizetype sliceSize = 0;   // > 0: input in slices of this size, progress after each
    int outputFd = -1;         // standard output into this local file instead of memory (taken over)
    qsizetype outputLimit = 0; // > 0: standard output beyond this many bytes fails with outputTooLarge
    // Standard output begins after this line (RemoteScript::startLine): what comes before it never
    // reaches the file or the result. Empty: all of it is output.
    QByteArray outputStart;
    // Running byte count: sent for input in slices, else received standard output. Called on the
    // main thread while set; the caller empties it when it stops waiting.
    std::shared_ptr<std::function<void(qint64)>> onProgress;
    // Called on the I/O thread with each running byte count before it is sent to the main thread;
    // a count it declines is dropped there, so that a long transfer wakes the main thread only as
    // often as its reader wants.
    std::function<bool(qint64)> progressFilter;
    // Counts every byte that moves on the channel either way, for a watchdog on the main thread
    // that ends a transfer which has stopped moving.
    std::shared_ptr<std::atomic<qint64>> moved;
};

// One remote command on a session channel: the "exec" request, then its standard input (in one
// piece, or in slices with progress), then EOF; standard output and error are collected (or the
// output is streamed into a local file), the exit status recorded. Standard error keeps at most
// twice its last SSHCommandResult::standardErrorLimit bytes (the runner cuts it to the limit once
// it took the script's end line off); standard output beyond the request's limit ends
// the command with outputTooLarge. The result is delivered when the channel closes, not at the
// server's EOF: after large output OpenSSH sends EOF before the exit status. A channel that ends
// without the server's EOF (the connection broke) may have lost output after its exit status: its
// result has status -1. Every way an opened channel ends delivers the result exactly once.
class ExecChannelHandler final : public SSHChannelHandler {
public:
    ExecChannelHandler(quint64 id, ExecRequest request, Completion<> opened, Completion<SSHCommandResult> done);
    ~ExecChannelHandler() override;

    int requestOpen(ssh_channel_struct *channel) override;
    void opened() override;
    void openFailed(const SSHError &error) override;
    void service() override;
    void ended() override;
    int data(const char *bytes, uint32_t size, bool isStderr) override;
    void serverEof() override;
    void serverExitStatus(int status) override;
    void cancelled() override;

private:
    bool nextSlice();
    void sendEof();
    void failLocally(const SSHError &error);
    void reportProgress(qint64 count);
    void keepErrorTail(const char *bytes, uint32_t size);
    void closeFiles();
    // Standard output into outputFd: gathered into chunks of 256 KiB (one write per packet would
    // cost a system call per 32 KiB), written here or, once someone types on the connection, by
    // the writer on its own thread. Takes what there is room for and returns how much; the rest
    // stays with libssh (`m_held`) until the writer has room again, which also keeps libssh from
    // widening the window meanwhile.
    uint32_t takeOutput(const char *bytes, uint32_t size);
    // Hands the chunk on to be written; false when the writer has no room (never with `wait`).
    bool handOverChunk(bool wait);
    // Takes what libssh kept while the writer has room, or all of it, waiting for the writer, with
    // `wait`.
    void takeHeld(bool wait);
    // Counts standard output taken, and reports it.
    void tookOutput(uint32_t size);

    ExecRequest m_request;
    std::optional<RemoteScript::OutputStart> m_start;
    Completion<> m_opened;
    Completion<SSHCommandResult> m_done;
    SSHCommandResult m_result;
    std::optional<SSHError> m_localError;
    bool m_execSent = false;
    bool m_eofSent = false;
    bool m_wantClose = false;
    bool m_serverEof = false;
    // The slice being written.
    QByteArray m_sliceBuffer;
    const char *m_slice = nullptr;
    qsizetype m_sliceSize = 0;
    qsizetype m_slicePos = 0;
    qsizetype m_inputOffset = 0;
    qint64 m_sent = 0;
    qint64 m_received = 0;
    qint64 m_sinceWidened = 0;
    uint32_t m_receiveWindow = 0;
    SendPacing::Clock::time_point m_widenedAt;
    SendPacing m_pacing;
    std::unique_ptr<OutputFileWriter> m_writer;
    OutputFileWriter::Chunk m_chunk;
    bool m_held = false;
    // While set, standard output is taken whole however full the writer is: bytes that we read out
    // of libssh (and those its callbacks offer meanwhile) cannot be left with it.
    bool m_mustTake = false;
    struct MustTake {
        explicit MustTake(ExecChannelHandler &handler)
            : handler(handler)
            , before(std::exchange(handler.m_mustTake, true))
        {}
        ~MustTake() { handler.m_mustTake = before; }
        ExecChannelHandler &handler;
        const bool before;
    };
};
