#pragma once

#include <cerrno>
#include <cstddef>

#include <unistd.h>

// Writes every one of `size` bytes at `data` to `fd`, going on after a signal and after a write that
// took only part: 0 once all are written, else the errno of the write that failed (EIO for a write
// that took nothing without saying why).
inline int writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return EIO;
        data += written;
        size -= std::size_t(written);
    }
    return 0;
}
