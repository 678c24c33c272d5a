#include "SSH/ExecChannelHandler.h"

#include "SSH/ReceivePacing.h"
#include "SSH/SSHEventLoop.h"
#include "Services/WriteAll.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <vector>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
// A local file is read in pieces of this size when the request names none, and standard output
// into a local file is written in pieces of this size.
constexpr qsizetype kFileSlice = 256 * 1024;

SSHError writeFailure(int error)
{
    return SSHError::localFileFailed(QStringLiteral("Die lokale Datei konnte nicht geschrieben werden: ") +
                                     QString::fromLocal8Bit(::strerror(error)));
}
} // namespace

ExecChannelHandler::ExecChannelHandler(quint64 id, ExecRequest request, Completion<> opened,
                                       Completion<SSHCommandResult> done)
    : SSHChannelHandler(id)
    , m_request(std::move(request))
    , m_opened(std::move(opened))
    , m_done(std::move(done))
{
    if (!m_request.outputStart.isEmpty())
        m_start.emplace(m_request.outputStart);
}

ExecChannelHandler::~ExecChannelHandler()
{
    // The writer's thread writes into the output file until it is gone.
    m_writer.reset();
    closeFiles();
}

void ExecChannelHandler::closeFiles()
{
    if (m_request.inputFd >= 0)
        ::close(std::exchange(m_request.inputFd, -1));
    if (m_request.outputFd >= 0)
        ::close(std::exchange(m_request.outputFd, -1));
}

int ExecChannelHandler::requestOpen(ssh_channel_struct *channel) { return ssh_channel_open_session(channel); }

void ExecChannelHandler::opened()
{
    loop().pushToMain([opened = m_opened]() mutable { opened.set(); });
    // The reply is not awaited: input and EOF follow the request at once, in this order on the wire.
    ssh_channel_request_exec(channel(), m_request.command.constData());
    m_execSent = true;
    m_widenedAt = SendPacing::Clock::now();
    m_receiveWindow = ReceivePacing::window(0, {}, loop().typing(m_widenedAt), loop().minRoundTrip());
    widenWindow(m_receiveWindow);
}

void ExecChannelHandler::openFailed(const SSHError &error)
{
    closeFiles();
    loop().pushToMain([opened = m_opened, error]() mutable { opened.fail(error); });
}

void ExecChannelHandler::sendEof()
{
    ssh_channel_send_eof(channel());
    m_eofSent = true;
}

void ExecChannelHandler::failLocally(const SSHError &error)
{
    if (!m_localError)
        m_localError = error;
    m_wantClose = true;
    loop().markBusy();
}

bool ExecChannelHandler::nextSlice()
{
    if (m_request.inputFd >= 0) {
        qsizetype size = m_request.sliceSize > 0 ? m_request.sliceSize : kFileSlice;
        if (m_request.inputLimit >= 0)
            size = qsizetype(std::min<qint64>(size, m_request.inputLimit - m_inputOffset));
        if (size <= 0) {
            sendEof();
            return false;
        }
        m_sliceBuffer.resize(size);
        ssize_t got;
        do {
            got = ::read(m_request.inputFd, m_sliceBuffer.data(), size_t(size));
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            failLocally(SSHError::localFileFailed(QStringLiteral("Die lokale Datei konnte nicht gelesen werden: ") +
                                                  QString::fromLocal8Bit(::strerror(errno))));
            return false;
        }
        if (got == 0) {
            sendEof();
            return false;
        }
        m_slice = m_sliceBuffer.constData();
        m_sliceSize = got;
        m_slicePos = 0;
        m_inputOffset += got;
        return true;
    }
    const qsizetype left = m_request.input.size() - m_inputOffset;
    if (left <= 0) {
        sendEof();
        return false;
    }
    m_sliceSize = m_request.sliceSize > 0 ? std::min(m_request.sliceSize, left) : left;
    m_slice = m_request.input.constData() + m_inputOffset;
    m_slicePos = 0;
    m_inputOffset += m_sliceSize;
    return true;
}

void ExecChannelHandler::service()
{
    if (m_writer && !m_localError) {
        if (const int error = m_writer->error())
            failLocally(writeFailure(error));
        else if (m_held || qsizetype(m_chunk.size()) >= kFileSlice)
            takeHeld(false);
    }
    if (m_wantClose) {
        closeChannel();
        return;
    }
    // Not while libssh holds output for a writer without room: widening would read all of it.
    if (!m_held && m_sinceWidened >= m_receiveWindow / 2) {
        const auto now = SendPacing::Clock::now();
        m_receiveWindow =
            ReceivePacing::window(m_sinceWidened, now - m_widenedAt, loop().typing(now), loop().minRoundTrip());
        m_sinceWidened = 0;
        m_widenedAt = now;
        const MustTake mustTake(*this);
        widenWindow(m_receiveWindow);
    }
    if (!m_execSent || m_eofSent || closeRequested())
        return;
    while (true) {
        if (m_slicePos == m_sliceSize && !nextSlice())
            return;
        const uint32_t window = m_pacing.allowance(ssh_channel_window_size(channel()), m_sent,
                                                   SendPacing::Clock::now(), loop().minRoundTrip());
        if (window == 0)
            return;
        const uint32_t size = uint32_t(std::min<qsizetype>(window, m_sliceSize - m_slicePos));
        const int written = ssh_channel_write(channel(), m_slice + m_slicePos, size);
        if (written < 0) {
            // A failed write ends the channel; the result carries what was collected.
            closeChannel();
            return;
        }
        m_slicePos += written;
        m_sent += written;
        if (m_request.moved)
            m_request.moved->fetch_add(written, std::memory_order_relaxed);
        if (m_slicePos == m_sliceSize && m_request.sliceSize > 0)
            reportProgress(m_sent);
        if (uint32_t(written) < size)
            return;
    }
}

void ExecChannelHandler::reportProgress(qint64 count)
{
    if (m_request.onProgress && (!m_request.progressFilter || m_request.progressFilter(count)))
        loop().pushToMain([progress = m_request.onProgress, count] {
            if (*progress)
                (*progress)(count);
        });
}

void ExecChannelHandler::cancelled() { m_request.onProgress.reset(); }

void ExecChannelHandler::keepErrorTail(const char *bytes, uint32_t size)
{
    constexpr qsizetype limit = SSHCommandResult::standardErrorLimit;
    QByteArray &tail = m_result.standardError;
    tail.append(bytes, size);
    // Trimmed in steps of the limit, so that a flood costs one move per 64 KiB, not one per packet.
    if (tail.size() >= 2 * limit)
        tail.remove(0, tail.size() - limit);
}

int ExecChannelHandler::data(const char *bytes, uint32_t size, bool isStderr)
{
    if (m_localError || isStderr) {
        if (m_request.moved)
            m_request.moved->fetch_add(size, std::memory_order_relaxed);
        // After a local failure the command is being closed: nothing more is kept.
        if (isStderr && !m_localError)
            keepErrorTail(bytes, size);
        return int(size);
    }
    if (m_start && !m_start->found()) {
        // What the login printed before the script: taken off the channel, kept nowhere.
        const QByteArrayView after = m_start->take(QByteArrayView(bytes, size));
        const uint32_t dropped = size - uint32_t(after.size());
        if (m_request.moved)
            m_request.moved->fetch_add(dropped, std::memory_order_relaxed);
        m_sinceWidened += dropped;
        if (!m_start->found() && m_start->dropped() > RemoteScript::greetingLimit) {
            failLocally(SSHError::commandFailed(
                -1, QStringLiteral("Die Anmeldung auf dem Server gibt mehr als 1 MiB aus, bevor der Befehl beginnt.")));
            return int(size);
        }
        return after.isEmpty() ? int(size) : int(dropped) + data(after.data(), uint32_t(after.size()), false);
    }
    if (m_request.outputFd >= 0) {
        const uint32_t taken = takeOutput(bytes, size);
        tookOutput(taken);
        return int(taken);
    }
    if (m_request.outputLimit > 0 && m_result.standardOutput.size() + qsizetype(size) > m_request.outputLimit) {
        m_result.standardOutput.clear();
        failLocally(SSHError::outputTooLarge(m_request.outputLimit));
        return int(size);
    }
    m_result.standardOutput.append(bytes, size);
    tookOutput(size);
    return int(size);
}

void ExecChannelHandler::tookOutput(uint32_t size)
{
    if (size == 0)
        return;
    if (m_request.moved)
        m_request.moved->fetch_add(size, std::memory_order_relaxed);
    m_received += size;
    const qint64 half = m_receiveWindow / 2;
    // The window is widened in service(), which the loop may leave out while it passes buffered
    // input on.
    if (m_sinceWidened < half && m_sinceWidened + size >= half)
        loop().markBusy();
    m_sinceWidened += size;
    if (m_request.sliceSize == 0)
        reportProgress(m_received);
}

uint32_t ExecChannelHandler::takeOutput(const char *bytes, uint32_t size)
{
    uint32_t taken = 0;
    while (taken < size && !m_localError) {
        if (qsizetype(m_chunk.size()) >= kFileSlice && !handOverChunk(false)) {
            if (!m_mustTake) {
                m_held = true;
                return taken;
            }
            // Bytes read out of libssh have nowhere else to go: the chunk grows past its size.
            m_chunk.insert(m_chunk.end(), bytes + taken, bytes + size);
            return size;
        }
        if (qsizetype(m_chunk.capacity()) < kFileSlice)
            m_chunk.reserve(kFileSlice);
        const uint32_t part = uint32_t(std::min<qsizetype>(size - taken, kFileSlice - qsizetype(m_chunk.size())));
        m_chunk.insert(m_chunk.end(), bytes + taken, bytes + taken + part);
        taken += part;
    }
    if (qsizetype(m_chunk.size()) >= kFileSlice)
        handOverChunk(false); // refused: handed over once the writer has room
    // After a failed write nothing more is kept.
    return m_localError ? size : taken;
}

bool ExecChannelHandler::handOverChunk(bool wait)
{
    // Once someone types on the connection, the rest of the output is written on a thread of its
    // own (see OutputFileWriter); before, here, which costs less.
    if (!m_writer && loop().typing(SendPacing::Clock::now())) {
        // A refused chunk has room again: a task, however empty, makes the loop serve the channel.
        m_writer = std::make_unique<OutputFileWriter>(m_request.outputFd,
                                                      [tasks = loop().tasks()] { tasks->post([](SSHEventLoop &) {}); });
    }
    if (m_writer) {
        if (!wait)
            return m_writer->push(m_chunk);
        m_writer->pushWaiting(m_chunk);
        return true;
    }
    // After a failed write the rest goes nowhere.
    if (!m_localError) {
        if (const int error = writeAll(m_request.outputFd, m_chunk.data(), m_chunk.size()))
            failLocally(writeFailure(error));
    }
    m_chunk.clear();
    return true;
}

void ExecChannelHandler::takeHeld(bool wait)
{
    if (!channel())
        return;
    m_held = false;
    static thread_local std::vector<char> held;
    held.resize(kFileSlice);
    const MustTake mustTake(*this);
    while (!m_localError) {
        if (qsizetype(m_chunk.size()) >= kFileSlice && !handOverChunk(wait)) {
            m_held = true;
            return;
        }
        const int got = ssh_channel_read_nonblocking(channel(), held.data(), uint32_t(held.size()), 0);
        if (got <= 0)
            return;
        tookOutput(takeOutput(held.data(), uint32_t(got)));
    }
}

void ExecChannelHandler::serverEof()
{
    m_serverEof = true;
}

void ExecChannelHandler::serverExitStatus(int status) { m_result.exitStatus = status; }

void ExecChannelHandler::ended()
{
    // The server sends its exit status as soon as the command ends, and the rest of the output after
    // it: only its EOF says that all of it came.
    if (!m_serverEof)
        m_result.exitStatus = -1;
    m_result.outputStarted = !m_start || m_start->found();
    // The file is complete before anyone is told.
    if (m_request.outputFd >= 0 && !m_localError) {
        if (m_held)
            takeHeld(true);
        if (!m_chunk.empty())
            handOverChunk(true);
    }
    if (m_writer) {
        if (const int error = m_writer->finish(); error && !m_localError)
            m_localError = writeFailure(error);
        m_writer.reset();
    }
    closeFiles();
    if (m_localError)
        loop().pushToMain([done = m_done, error = *m_localError]() mutable { done.fail(error); });
    else
        loop().pushToMain([done = m_done, result = std::move(m_result)]() mutable { done.set(std::move(result)); });
}
