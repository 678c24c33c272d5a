// Throughput of a terminal session's output path on vtebench-style payloads generated here (no
// files needed), and the memory of one tab with a full scrollback. (`cat` through a real SSH session
// is ssh_cat_bench's.)
//
// (a) libvterm alone parsing the bytes, next to (b) the session controller's whole output path
//     (emulator with its OSC scanner and damage, transcript, archive, prompt recognition,
//     command-line capture; no window), 64 MiB per payload in 64 KiB reads. Both run on this
//     thread, one after the other, and each is timed by the thread's CPU time, so that other work
//     on a busy machine does not count:
//       terminal_<payload> vterm=<MB per CPU second> engine=<MB per CPU second> ratio=<engine/vterm>
// and then tab_memory_mb=<n>. Optional arguments pick parts: "output", "memory", or single payloads
// of (a)/(b) by name.

#include "SSH/KnownHostsStore.h"
#include "Services/AppSupportPaths.h"
#include "Terminal/Engine/TerminalEmulator.h"
#include "Terminal/TerminalSessionController.h"

#include "../BenchMedian.h"

#include "fixtures/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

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

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// CPU seconds this thread spends on `work`.
double cpuSeconds(const std::function<void()> &work)
{
    const double start = threadCpuSeconds();
    work();
    return threadCpuSeconds() - start;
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

// (b) the session controller, with a listener on its damage as the view would have.
struct Controller {
    explicit Controller(const std::shared_ptr<KnownHostsStore> &knownHosts)
        : controller(knownHosts)
    {
        controller.archiveLabel = QStringLiteral("bench");
        controller.terminal()->resize(benchRows, benchColumns);
        QObject::connect(controller.terminal(), &TerminalEmulator::damaged, [this](const QRect &) { ++damage; });
    }
    void feed(const std::string &payload)
    {
        for (std::size_t offset = 0; offset < payload.size(); offset += chunkSize) {
            const std::size_t size = std::min(chunkSize, payload.size() - offset);
            controller.receiveOutput(QByteArray::fromRawData(payload.data() + offset, qsizetype(size)));
        }
        controller.flushArchive();
    }
    TerminalSessionController controller;
    long damage = 0;
};

void outputPath(const std::shared_ptr<KnownHostsStore> &knownHosts, const QStringList &only)
{
    const struct {
        const char *name;
        std::string (*make)();
    } payloads[] = {{"scrolling", scrollingPayload}, {"altscreen", altscreenPayload}, {"unicode", unicodePayload}};
    for (const auto &entry : payloads) {
        if (!only.isEmpty() && !only.contains(QLatin1String(entry.name)))
            continue;
        const std::string payload = entry.make();
        const double megabytes = double(payload.size()) / (1024.0 * 1024.0);
        // Both terminals stay open across the runs, as in a tab that has been in use: the first,
        // untimed run fills the scrollback (first touch of its memory is the kernel's work, not
        // parsing). Alternating the two and taking the median of each evens out what CPU time alone
        // does not (caches and frequency shared with other work).
        RawVterm raw;
        Controller engine(knownHosts);
        raw.feed(payload);
        engine.feed(payload);
        std::vector<double> vtermRuns, engineRuns;
        for (int run = 0; run < runs; ++run) {
            vtermRuns.push_back(cpuSeconds([&] { raw.feed(payload); }));
            engineRuns.push_back(cpuSeconds([&] { engine.feed(payload); }));
        }
        if (engine.damage == 0 || engine.controller.transcript().isEmpty())
            std::fprintf(stderr, "the output path did nothing\n");
        QDir(AppSupportPaths::file(QStringLiteral("Transcripts"))).removeRecursively();
        const double vtermRate = megabytes / Bench::median(vtermRuns);
        const double engineRate = megabytes / Bench::median(engineRuns);
        std::printf("terminal_%s vterm=%.1f engine=%.1f ratio=%.2f\n", entry.name, vtermRate, engineRate,
                    engineRate / vtermRate);
        std::fflush(stdout);
    }
}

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

int main(int argc, char **argv)
{
    // The archive and the known hosts go to a throw-away home, never the user's.
    TestEnvironment::prepare();
    QCoreApplication app(argc, argv);
    std::fprintf(stderr,
                 "terminal %dx%d, %zu MiB per payload in %zu KiB reads, CPU time of this thread, median of %d runs "
                 "after one untimed\n",
                 benchColumns, benchRows, payloadSize >> 20, chunkSize >> 10, runs);
    auto knownHosts =
        std::make_shared<KnownHostsStore>(QDir(TestEnvironment::home()).filePath(QStringLiteral("known_hosts.json")));
    const QStringList parts = QCoreApplication::arguments().mid(1);
    const QStringList payloadNames{QStringLiteral("scrolling"), QStringLiteral("altscreen"), QStringLiteral("unicode")};
    QStringList onlyPayloads;
    for (const QString &part : parts)
        if (payloadNames.contains(part))
            onlyPayloads << part;
    if (parts.isEmpty() || parts.contains(QStringLiteral("output")) || !onlyPayloads.isEmpty())
        outputPath(knownHosts, onlyPayloads);
    if (parts.isEmpty() || parts.contains(QStringLiteral("memory")))
        std::printf("tab_memory_mb=%.1f\n", tabMemoryMb());
    return 0;
}
