#pragma once

#include <QByteArray>

#include <cstddef>
#include <vector>

// Finds the operating-system commands we act on (window title 0 and 2, working directory 7,
// clipboard 52) in the raw output, however it was split into reads. libvterm 0.1 drops an OSC
// string that spans two writes, and one that spans reads is the normal case over SSH.
class TerminalOscScanner {
public:
    struct Sequence {
        int code = 0;
        QByteArray payload; // the text after "<code>;", without the terminator
    };

    // Longest payload kept; a longer sequence is dropped whole rather than passed on cut short.
    // OSC 52 carries a base64 copy of the selection, so it gets more room than a title or a path.
    static constexpr qsizetype maxClipboardPayload = 8 * 1024 * 1024;
    static constexpr qsizetype maxTextPayload = 64 * 1024;

    // Scans the next bytes of the stream and appends every sequence that ends in them to `out`.
    void scan(const char *data, std::size_t size, std::vector<Sequence> &out);
    void reset();

private:
    enum class State { Ground, Escape, Number, Payload, Skip, PayloadEscape, SkipEscape };

    void finish(std::vector<Sequence> &out);

    State m_state = State::Ground;
    int m_code = 0;
    bool m_hasDigits = false;
    bool m_overflow = false;
    QByteArray m_payload;
};
