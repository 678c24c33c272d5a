#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

// How much of a command's output the server may have in flight: the receive window that the
// channel widens to whenever half of it has been used.
//
// The server sends a shell's echo after whatever output of a command on the same connection it
// has already taken within our window; in its buffers and both sockets the echo waits for all of
// it (4 MiB at 400 MB/s is 10 ms). So while someone types, the window is held to what the link
// needs instead: the output's rate times the shortest round trip, a quarter more for the rate to
// grow, and `typingQueue` of it more for the bytes to wait in. That is the floor on a loopback or
// LAN, and still a long link's whole bandwidth-delay product.
struct ReceivePacing {
    // Twice OpenSSH's own 2 MB: a fast sender does not wait for our thread when it has to wait for a
    // CPU, and a download widens its window once per 2 MiB (each widening is a read through libssh
    // and a packet that wakes the server). Not more: with 8 MiB, OpenSSH's server needed two to four
    // times its CPU per byte in some downloads on a loopback, which then ran at half the speed; with
    // 2 or 4 MiB in none.
    static constexpr uint32_t fullWindow = 4 << 20;
    // libssh itself opens the window to 1.28 MB once less than half of that is left, so a smaller
    // one would change nothing.
    static constexpr uint32_t typingFloor = 1280000;
    // How long output may queue ahead of an echo beyond the round trip while someone types.
    static constexpr std::chrono::milliseconds typingQueue{2};

    // The window to open after `received` bytes came in `elapsed` (none: the command starts).
    // `typing`: keystrokes went out on the connection a moment ago; `minRoundTrip`: the connection's
    // shortest round trip (none: not known, and the full window is kept).
    static uint32_t window(int64_t received, std::chrono::steady_clock::duration elapsed, bool typing,
                           std::optional<std::chrono::microseconds> minRoundTrip);
};
