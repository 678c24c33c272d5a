#include "SSH/ExecChannelHandler.h"

#include "SSH/ReceivePacing.h"
#include "SSH/SSHEventLoop.h"

#include <libssh/libssh.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
// A local file is read in pieces of this size when the request names none, and standard output
// into a local file is written in pieces of up to this size.
constexpr qsizetype kFileSlice = 256 * 1024;
} // namespace

ExecChannelHandler::ExecChannelHandler(quint64 id, ExecRequest request, Completion<> opened,
                                       Completion<SSHCommandResult> done)
    : SSHChannelHandler(id)
    , m_request(std::move(request))
    , m_opened(std::move(opened))
    , m_done(std::move(done))
{
}

ExecChannelHandler::~ExecChannelHandler() { closeFiles(); }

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
    if (m_wantClose) {
        closeChannel();
        return;
    }
    if (m_sinceWidened >= m_receiveWindow / 2) {
        const auto now = SendPacing::Clock::now();
        m_receiveWindow =
            ReceivePacing::window(m_sinceWidened, now - m_widenedAt, loop().typing(now), loop().minRoundTrip());
        m_sinceWidened = 0;
        m_widenedAt = now;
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
    if (m_request.moved)
        m_request.moved->fetch_add(size, std::memory_order_relaxed);
    if (m_localError)
        return int(size); // the command is being closed: nothing more is kept
    if (isStderr) {
        keepErrorTail(bytes, size);
        return int(size);
    }
    if (m_request.outputLimit > 0 && m_request.outputFd < 0 &&
        m_result.standardOutput.size() + qsizetype(size) > m_request.outputLimit) {
        m_result.standardOutput.clear();
        failLocally(SSHError::outputTooLarge(m_request.outputLimit));
        return int(size);
    }
    m_received += size;
    m_sinceWidened += size;
    if (m_request.outputFd >= 0) {
        if (m_outputBuffer.size() + qsizetype(size) > kFileSlice)
            flushOutput();
        if (qsizetype(size) >= kFileSlice) {
            writeOutput(bytes, size);
        } else {
            if (m_outputBuffer.capacity() < kFileSlice)
                m_outputBuffer.reserve(kFileSlice);
            m_outputBuffer.append(bytes, size);
        }
    } else {
        m_result.standardOutput.append(bytes, size);
    }
    if (m_request.sliceSize == 0)
        reportProgress(m_received);
    return int(size);
}

void ExecChannelHandler::writeOutput(const char *bytes, qsizetype size)
{
    while (size > 0 && !m_localError) {
        const ssize_t written = ::write(m_request.outputFd, bytes, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            failLocally(SSHError::localFileFailed(QStringLiteral("Die lokale Datei konnte nicht geschrieben werden: ") +
                                                  QString::fromLocal8Bit(::strerror(errno))));
            break;
        }
        bytes += written;
        size -= written;
    }
}

void ExecChannelHandler::flushOutput()
{
    if (m_outputBuffer.isEmpty() || m_request.outputFd < 0)
        return;
    writeOutput(m_outputBuffer.constData(), m_outputBuffer.size());
    m_outputBuffer.resize(0);
}

void ExecChannelHandler::serverExitStatus(int status) { m_result.exitStatus = status; }

void ExecChannelHandler::ended()
{
    // The file is complete before anyone is told.
    if (!m_localError)
        flushOutput();
    closeFiles();
    QByteArray &tail = m_result.standardError;
    if (tail.size() > SSHCommandResult::standardErrorLimit) {
        tail.remove(0, tail.size() - SSHCommandResult::standardErrorLimit);
        // Start at a character: drop the continuation bytes of one cut in half.
        qsizetype start = 0;
        while (start < 3 && start < tail.size() && (uchar(tail.at(start)) & 0xC0) == 0x80)
            ++start;
        tail.remove(0, start);
    }
    if (m_localError)
        loop().pushToMain([done = m_done, error = *m_localError]() mutable { done.fail(error); });
    else
        loop().pushToMain([done = m_done, result = std::move(m_result)]() mutable { done.set(std::move(result)); });
}
