// Throughput of the terminal engine against libvterm on its own, on vtebench-style payloads that
// are generated here (no files needed), and the memory of one tab with a full scrollback.
//
// Output, one line per payload, then the memory:
//   terminal_<payload> vterm=<MB/s> engine=<MB/s> ratio=<engine/vterm>
//   tab_memory_mb=<n>

#include "Terminal/TerminalEmulator.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <string>

#include <vterm.h>

namespace {

constexpr std::size_t payloadSize = 64u << 20;
// Reads of an SSH channel or a pty come in about this size.
constexpr std::size_t chunkSize = 64u << 10;
// A roomy tab on a laptop screen.
constexpr int benchRows = 40;
constexpr int benchColumns = 120;
constexpr int runs = 3;

// A fixed generator, so every run and every machine measures the same bytes.
struct Random {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return std::uint32_t(state >> 16);
    }
    int below(int n) { return int(next() % std::uint32_t(n)); }
};

void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

void appendColour(std::string &out, Random &random)
{
    char sgr[48];
    switch (random.below(4)) {
    case 0:
        std::snprintf(sgr, sizeof sgr, "\x1b[%d;%dm", random.below(2), 30 + random.below(8));
        break;
    case 1:
        std::snprintf(sgr, sizeof sgr, "\x1b[38;5;%dm", random.below(256));
        break;
    case 2:
        std::snprintf(sgr, sizeof sgr, "\x1b[38;2;%d;%d;%d;48;5;%dm", random.below(256), random.below(256),
                      random.below(256), 232 + random.below(24));
        break;
    default:
        std::snprintf(sgr, sizeof sgr, "\x1b[%d;%dm", 1 + random.below(4), 90 + random.below(8));
        break;
    }
    out += sgr;
}

// Full-width lines scrolling past with a colour change at nearly every cell, like vtebench's
// dense_cells run as a scrolling log.
std::string scrollingPayload()
{
    Random random;
    std::string out;
    out.reserve(payloadSize + 4096);
    while (out.size() < payloadSize) {
        for (int column = 0; column < benchColumns; ++column) {
            if (random.below(4) != 0)
                appendColour(out, random);
            out += char('!' + random.below(94));
        }
        out += "\x1b[0m\r\n";
    }
    out.resize(payloadSize);
    return out;
}

// A full-screen program on the alternate screen writing at random places.
std::string altscreenPayload()
{
    Random random;
    std::string out = "\x1b[?1049h\x1b[H\x1b[2J";
    out.reserve(payloadSize + 4096);
    while (out.size() < payloadSize) {
        char move[32];
        std::snprintf(move, sizeof move, "\x1b[%d;%dH", 1 + random.below(benchRows), 1 + random.below(benchColumns));
        out += move;
        appendColour(out, random);
        const int length = 1 + random.below(24);
        for (int i = 0; i < length; ++i)
            out += char('!' + random.below(94));
    }
    out.resize(payloadSize);
    return out;
}

// Scrolling lines of wide CJK, accented Latin, combining marks, emoji and box drawing.
std::string unicodePayload()
{
    Random random;
    std::string out;
    out.reserve(payloadSize + 4096);
    while (out.size() < payloadSize) {
        int column = 0;
        while (column < benchColumns - 4) {
            switch (random.below(6)) {
            case 0:
                appendUtf8(out, char32_t(0x4E00 + random.below(0x5000))); // CJK, two cells
                column += 2;
                break;
            case 1:
                appendUtf8(out, char32_t(0xC0 + random.below(0x17F - 0xC0))); // Latin-1 and Extended-A
                column += 1;
                break;
            case 2:
                out += char('a' + random.below(26));
                appendUtf8(out, char32_t(0x300 + random.below(0x70))); // combining mark
                column += 1;
                break;
            case 3:
                appendUtf8(out, char32_t(0x1F600 + random.below(0x50))); // emoji, two cells
                column += 2;
                break;
            case 4:
                appendUtf8(out, char32_t(0x2500 + random.below(0x80))); // box drawing
                column += 1;
                break;
            default:
                out += char('a' + random.below(26));
                column += 1;
                break;
            }
        }
        out += "\r\n";
    }
    // Cut at a character boundary.
    std::size_t end = payloadSize;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80)
        --end;
    out.resize(end);
    return out;
}

double seconds(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// (a) libvterm with its own screen and nothing of ours attached.
struct RawVterm {
    RawVterm()
        : vt(vterm_new(benchRows, benchColumns))
    {
        vterm_set_utf8(vt, 1);
        VTermScreen *screen = vterm_obtain_screen(vt);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
    }
    ~RawVterm() { vterm_free(vt); }
    void feed(const std::string &payload)
    {
        for (std::size_t offset = 0; offset < payload.size(); offset += chunkSize)
            vterm_input_write(vt, payload.data() + offset, std::min(chunkSize, payload.size() - offset));
    }
    VTerm *vt;
};

// (b) our engine, with a listener on its damage as the view would have.
struct Engine {
    Engine()
    {
        QObject::connect(&emulator, &TerminalEmulator::damaged, [this](const QRect &) { ++damage; });
    }
    void feed(const std::string &payload)
    {
        for (std::size_t offset = 0; offset < payload.size(); offset += chunkSize)
            emulator.feed(payload.data() + offset, qsizetype(std::min(chunkSize, payload.size() - offset)));
    }
    TerminalEmulator emulator{benchRows, benchColumns};
    long damage = 0;
};

std::size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// One tab at 200 columns with its scrollback full of dense coloured lines.
double tabMemoryMb()
{
    constexpr int columns = 200;
    constexpr int rows = 50;
    Random random;
    std::string line;
    const std::size_t before = heapInUse();
    auto *emulator = new TerminalEmulator(rows, columns);
    for (int i = 0; i < TerminalEmulator::defaultScrollback + rows + 10; ++i) {
        line.clear();
        for (int column = 0; column < columns; ++column) {
            char sgr[24];
            std::snprintf(sgr, sizeof sgr, "\x1b[38;5;%dm", random.below(256));
            line += sgr;
            line += char('A' + random.below(26));
        }
        line += "\r\n";
        emulator->feed(line.data(), qsizetype(line.size()));
    }
    const std::size_t after = heapInUse();
    if (emulator->scrollbackSize() != TerminalEmulator::defaultScrollback)
        std::fprintf(stderr, "scrollback not full: %d\n", emulator->scrollbackSize());
    delete emulator;
    return double(after - before) / (1024.0 * 1024.0);
}

} // namespace

int main()
{
    std::fprintf(stderr, "terminal %dx%d, %zu MiB per payload in %zu KiB reads, best of %d runs after one untimed\n",
                 benchColumns, benchRows, payloadSize >> 20, chunkSize >> 10, runs);
    const struct {
        const char *name;
        std::string (*make)();
    } payloads[] = {{"scrolling", scrollingPayload}, {"altscreen", altscreenPayload}, {"unicode", unicodePayload}};
    for (const auto &entry : payloads) {
        const std::string payload = entry.make();
        const double megabytes = double(payload.size()) / (1024.0 * 1024.0);
        // Both terminals stay open across the runs, as in a tab that has been in use: the first,
        // untimed run fills the engine's scrollback (first touch of its memory is the kernel's
        // work, not parsing). Alternating the two and keeping the best of each lets a busy machine
        // slow both alike.
        RawVterm raw;
        Engine engine;
        raw.feed(payload);
        engine.feed(payload);
        double vtermBest = 1e30;
        double engineBest = 1e30;
        for (int run = 0; run < runs; ++run) {
            vtermBest = std::min(vtermBest, seconds([&] { raw.feed(payload); }));
            engineBest = std::min(engineBest, seconds([&] { engine.feed(payload); }));
        }
        if (engine.damage == 0)
            std::fprintf(stderr, "no damage reported\n");
        const double vtermRate = megabytes / vtermBest;
        const double engineRate = megabytes / engineBest;
        std::printf("terminal_%s vterm=%.1f engine=%.1f ratio=%.2f\n", entry.name, vtermRate, engineRate,
                    engineRate / vtermRate);
        std::fflush(stdout);
    }
    std::printf("tab_memory_mb=%.1f\n", tabMemoryMb());
    return 0;
}
