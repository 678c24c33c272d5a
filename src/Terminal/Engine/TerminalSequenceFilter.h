#pragma once

#include <cstddef>
#include <cstdint>

// Stands between the host's output and libvterm 0.1.4, whose parser and state fall over on a few
// sequences that any server, file or web page can send. It follows libvterm's own parser byte by
// byte, across reads (a read may end anywhere), so that libvterm only ever receives whole control
// sequences, and keeps back or rewrites the ones libvterm cannot take:
// - a control sequence with more than 16 parameters: libvterm writes past its argument array, so
//   the parameters after the 16th are dropped; numbers are capped at 65535, since libvterm
//   overflows a long on long digit runs;
// - REP repeats the last glyph, and libvterm loops forever when that one has width 0: it goes to
//   the sink, which knows the last glyph;
// - DECRQSS for a setting libvterm does not know: its reply formats a missing argument, so the
//   request is answered here as invalid;
// - every other DCS and every OSC string: libvterm does nothing with them but reads past its input
//   when the string terminator is split across reads (titles, OSC 7 and 52 have their own scanner);
// - DECRC: after the screen shrank, libvterm puts a cursor saved before back outside the screen,
//   so the sink hears of each restore;
// - text that is no well-formed UTF-8: libvterm's decoder keeps a started character open across
//   controls, sequences and even plain ASCII, and finishes it with whatever continuation byte comes
//   next, so every ill-formed part becomes one U+FFFD here, and a character split between reads is
//   held back until it is whole;
// - C1 controls written as UTF-8 (U+0080..U+009F): libvterm gives them width -1 and walks the
//   cursor off the left edge; they are dropped.
// DECALN goes to the sink too, since it writes glyphs that are not the last glyph for REP.
//
// A whole SGR (colours and attributes, the most frequent sequence of all) is offered to the sink
// with its parameters, so that it can set its pen without libvterm's parser. A sink that takes
// SGRs itself leaves libvterm's pen behind; it hears of every sequence that lets libvterm read
// its pen (saving the cursor, a mode switch, a status request, an SGR libvterm still applies), so
// that it can bring that pen up to date first.
class TerminalSequenceFilter {
public:
    class Sink {
    public:
        // Bytes for libvterm; a control sequence always arrives whole in one call.
        virtual void write(const char *data, std::size_t size) = 0;
        // REP: the last glyph again `count` times (1..maxParameter).
        virtual void repeat(int count) = 0;
        // DECALN, the screen filled with "E".
        virtual void alignmentPattern() = 0;
        // DECRC was just written.
        virtual void cursorRestored() = 0;
        // The terminal's own answer for the host.
        virtual void reply(const char *data, std::size_t size) = 0;
        // A whole SGR with only ";" between its parameters (`missing` for an empty one), offered
        // before its bytes; false lets the bytes go to write() as usual.
        virtual bool graphicRendition(const std::uint32_t *parameters, int count) = 0;
        // The next bytes to write() may make libvterm read or save its pen.
        virtual void penRead() = 0;
        // A stretch of text outside any sequence: printable ASCII, well-formed characters other
        // than C1 controls, and controls other than ESC. Offered only while plain ASCII is written
        // as it stands (see textIsPlain()), so that a sink may put the printable characters on its
        // screen itself; what it does not take it passes to write().
        virtual void text(const char *data, std::size_t size) = 0;
        // A whole CUP (row and column from 1, `missing` for an absent one), offered like text
        // while textIsPlain(); false lets its bytes go to write() as usual.
        virtual bool cursorPosition(std::uint32_t row, std::uint32_t column) = 0;

    protected:
        ~Sink() = default;
    };

    static constexpr int maxParameters = 16;
    static constexpr std::uint32_t maxParameter = 65535;
    static constexpr std::uint32_t missing = UINT32_MAX;

    void filter(const char *data, std::size_t size, Sink &sink);

    // Writes the decimal digits of `value` to `out` (room for 10), as a sequence's parameter;
    // returns their count.
    static int appendNumber(char *out, std::uint32_t value);

    // Whether printable ASCII is written as it stands: G0 is ASCII, nothing was ever shifted into GL
    // or the next character, no protected pen, and neither insert, origin nor left/right margin
    // mode is on. Judged from the sequences that passed, and kept off for good after a restored
    // cursor once any of these was in use (a restore may bring back what was saved with it).
    bool textIsPlain() const
    {
        return !m_textState.g0Graphic && !m_textState.insert && !m_textState.origin && !m_textState.margins
            && !m_textState.odd;
    }

    // Whether CR and LF do no more than text that is plain (see textIsPlain()) lets them: no
    // newline mode (LNM), and no scroll region set since the last DECSTBM without parameters.
    bool lineEndsArePlain() const { return textIsPlain() && !m_textState.newline && !m_textState.region; }

private:
    enum class State { Ground, Escape, CsiLeader, CsiParameters, CsiIntermediates, String, StringEscape };
    enum class StringKind { Dcs, Osc };

    // libvterm keeps at most 15 leader and intermediate bytes and drops the rest.
    static constexpr int maxKept = 15;

    void escapeByte(unsigned char c, Sink &sink);
    void csiByte(unsigned char c, Sink &sink);
    void finishCsi(unsigned char final, Sink &sink);
    void finishString(Sink &sink);
    void startCsi();

    // What a sequence that passes to libvterm unchanged means to the sink.
    enum class Plain { Other, Graphic, PenRead, CursorPosition };
    // Length of the escape sequence at the start of `bytes` when it is whole and passes to
    // libvterm unchanged, else 0; `kind` tells an SGR with ";" alone between its parameters and the
    // sequences that let libvterm read its pen. The parameters of a CSI (`missing` for an empty
    // one) go to `parameters`, room for maxParameters, and their number to `count`.
    static std::size_t plainSequenceLength(const unsigned char *bytes, std::size_t size, Plain &kind,
                                           std::uint32_t *parameters, int &count);
    static bool readsPen(unsigned char final, bool leader) { return final == 's' || (leader && (final == 'h' || final == 'l')); }
    std::size_t ground(const unsigned char *bytes, std::size_t size, Sink &sink);
    // Follows what a sequence that passes to libvterm does to the writing of plain text.
    void noteSequence(const unsigned char *sequence, std::size_t length, const std::uint32_t *parameters, int count);
    void noteEscape(const char *intermediates, int count, unsigned char final);
    // `leader` is the CSI's one leader byte, 0 for none, -1 for several.
    void noteCsi(int leader, const std::uint32_t *parameters, int count, const char *intermediates,
                 int intermediateCount, unsigned char final);
    void noteRestore()
    {
        if (m_textState.everChanged)
            m_textState.odd = true;
    }
    std::size_t finishHeldCharacter(const unsigned char *bytes, std::size_t size, Sink &sink);

    struct TextState {
        bool g0Graphic = false; // G0 is some other set than ASCII (the DEC line drawing, mostly)
        bool insert = false;
        bool origin = false;
        bool margins = false;   // left and right margins may be set
        bool newline = false;   // LNM: LF also returns the carriage
        bool region = false;    // a scroll region may be set
        bool odd = false;       // a shift, a protected pen or a doubtful restore: for good
        bool everChanged = false;
    };
    TextState m_textState;

    State m_state = State::Ground;
    // The start of a UTF-8 character at the end of the last read.
    unsigned char m_held[4] = {};
    int m_heldCount = 0;
    int m_heldLength = 0;

    char m_intermediates[maxKept] = {};
    int m_intermediateCount = 0;

    char m_leader[maxKept] = {};
    int m_leaderCount = 0;
    std::uint32_t m_parameters[maxParameters] = {};
    bool m_subParameter[maxParameters] = {}; // followed by ':' rather than ';'
    int m_parameterIndex = 0;
    bool m_parametersCut = false;

    StringKind m_stringKind = StringKind::Osc;
    char m_dcs[8] = {}; // the start of a DCS, enough to tell a status request
    int m_dcsCount = 0;
    bool m_dcsLong = false;
};
