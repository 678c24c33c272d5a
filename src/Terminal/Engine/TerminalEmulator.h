#pragma once

#include "TerminalOscScanner.h"
#include "TerminalScreen.h"
#include "TerminalSequenceFilter.h"
#include "TerminalSnapshot.h"

#include <QByteArray>
#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct VTerm;

// A place in the text: a line index (scrollback first, then the screen) and a column.
struct TerminalPosition {
    int line = 0;
    int column = 0;

    constexpr auto operator<=>(const TerminalPosition &) const = default;
};

// Options of a text search in the terminal.
struct TerminalSearchOptions {
    bool caseSensitive = false;
    bool regularExpression = false;
    bool wholeWord = false;
};

// A found text: from `start` to `end`, both cells included.
struct TerminalMatch {
    TerminalPosition start;
    TerminalPosition end;
};

// The terminal engine of one session, without a window: libvterm parses the host's output and
// encodes keys, mouse and replies; the cells, the 10,000-line scrollback and the damage are ours
// (TerminalScreen), and so is the scanner for the OSC strings libvterm loses across reads.
// Everything goes out through signals, emitted after each call into the engine has finished with
// libvterm, so a slot may call back in. Main thread only.
class TerminalEmulator : public QObject {
    Q_OBJECT

public:
    enum class MouseMode { None, Click, Drag, Move };
    Q_ENUM(MouseMode)

    static constexpr int defaultScrollback = 10000;
    static constexpr int heldTextDelay = 50;
    // Bounds a size request so that a huge window or a bad value cannot allocate without limit.
    static constexpr int maxRows = 1000;
    static constexpr int maxColumns = 2000;

    explicit TerminalEmulator(int rows = 24, int columns = 80, QObject *parent = nullptr);
    ~TerminalEmulator() override;

    // Output of the host, as received; a read may end anywhere, also inside a UTF-8 character or a
    // sequence. A character that a read ends with in the last column waits for the next read (at
    // most heldTextDelay ms), so that a combining mark at the start of that read still joins it.
    void feed(const char *data, qsizetype size);
    void feed(const QByteArray &data) { feed(data.constData(), data.size()); }

    int rows() const { return m_screen.rows(); }
    int columns() const { return m_screen.columns(); }
    // Sizes below 1 are ignored; `sizeChanged` follows a real change.
    void resize(int rows, int columns);

    int scrollbackLimit() const { return m_screen.scrollback().limit(); }
    void setScrollbackLimit(int lines) { m_screen.scrollback().setLimit(lines); }
    int scrollbackSize() const { return m_screen.scrollback().size(); }
    // Lines that fell off the top of the scrollback so far: line index i is line number
    // droppedLines() + i in the session's whole output, a number that stays put while lines scroll.
    qint64 droppedLines() const { return m_screen.scrollback().dropped(); }
    int lineCount() const { return m_screen.lineCount(); }
    // Line by index, 0 <= index < lineCount().
    const TerminalLine &line(int index) const { return m_screen.line(index); }
    // `count` lines from `firstLine` (clamped), with the cursor and modes.
    TerminalSnapshot snapshot(int firstLine, int count) const;

    // Text from `start` to `end` (cells included); lines end in "\n" unless they wrapped, and
    // trailing blanks of each line are left out.
    QString text(TerminalPosition start, TerminalPosition end) const;
    // Text of one line as the search sees it; `columnOfChar`, when given, receives the cell of
    // each QChar.
    QString lineText(int index, std::vector<int> *columnOfChar = nullptr) const;
    // The next match after `from` (or before it, backwards), wrapping around the whole text once.
    std::optional<TerminalMatch> find(const QString &term, TerminalPosition from, bool backwards,
                                      const TerminalSearchOptions &options = {}) const;

    TerminalPosition cursor() const;
    bool cursorVisible() const { return m_cursorVisible; }
    bool cursorBlinks() const { return m_cursorBlinks; }
    TerminalCursorShape cursorShape() const { return m_cursorShape; }
    bool isAlternateScreen() const { return m_screen.isAlternate(); }
    bool reverseVideo() const { return m_reverseVideo; }
    MouseMode mouseMode() const { return m_mouseMode; }
    QString title() const { return m_title; }

    // Input. Each produces bytes for the host through `bytesForHost`.
    // A key as Qt reports it; false when the key means nothing to a terminal (a lone modifier).
    bool sendKey(int key, Qt::KeyboardModifiers modifiers, const QString &text = {});
    // Text as typed (an input method's commit, dictated text): its UTF-8, unchanged.
    void sendText(const QString &text);
    // Pasted text: line ends become CR, control characters other than tab and line ends are
    // dropped, and the text is wrapped in ESC[200~ … ESC[201~ when the program asked for
    // bracketed paste.
    void paste(const QString &text);
    // Dictated text: as a paste while the program asked for bracketed paste (it takes several lines
    // as one input); otherwise one clean line, line breaks and tabs as single blanks and other
    // control characters dropped, so nothing in it runs a command or completes a word.
    void sendDictation(const QString &text);
    // Whether the program in the terminal asked for bracketed paste (DECSET 2004).
    bool bracketedPaste();
    // Mouse reports for the program (only when it asked for them, see mouseMode). Buttons: 1 left,
    // 2 middle, 3 right, 4 and 5 wheel up and down.
    void mouseMove(int row, int column, Qt::KeyboardModifiers modifiers);
    void mouseButton(int row, int column, int button, bool pressed, Qt::KeyboardModifiers modifiers);
    // Focus reports, sent only while the program has asked for them (DECSET 1004).
    void setFocused(bool focused);
    // Backspace sends ^H (0x08) instead of DEL (0x7F).
    void setBackspaceSendsControlH(bool on) { m_backspaceControlH = on; }
    bool backspaceSendsControlH() const { return m_backspaceControlH; }

signals:
    // Cells that changed since the last signal, in screen cells (x = column, y = row). Lines
    // pushed into the scrollback show as a change of scrollbackSize() or droppedLines().
    void damaged(const QRect &cells);
    // Bytes for the host from the user: typed keys, text and pastes.
    void bytesForHost(const QByteArray &bytes);
    // Mouse and focus reports for the program that asked for them: input of this host alone, which
    // a session mirroring the user's typing to others must not copy.
    void reportsForHost(const QByteArray &bytes);
    // The terminal's own answers to what the host sent (cursor position, device attributes): they
    // go to this host only, never to other sessions that mirror the user's input.
    void repliesForHost(const QByteArray &bytes);
    void sizeChanged(int rows, int columns);
    void titleChanged(const QString &title);
    void bell();
    // OSC 7: the text as the shell sent it (normally a file:// URL).
    void workingDirectoryChanged(const QString &reported);
    // OSC 52: the decoded bytes the program put on the clipboard. Queries are never answered.
    void clipboardSet(const QByteArray &data);
    // Cursor shape or visibility, mouse mode, alternate or reverse screen changed.
    void modesChanged();

private:
    struct Callbacks;
    struct VtermInput;

    void writeToVterm(const char *data, std::size_t size);
    // A glyph `width` wide at the cursor reaches the last column: libvterm may wait to wrap there.
    void noteVtermEdge(int row, int column, int width)
    {
        if (column + width >= columns()) {
            m_vtermEdgeRow = row;
            m_vtermEdgeColumn = column;
        }
    }
    bool atVtermEdge(int row, int column) const { return m_vtermEdgeRow == row && m_vtermEdgeColumn == column; }
    // Brings libvterm's cursor, and the glyph that a combining mark or REP would take up, to where
    // the text the engine put on the screen itself left them.
    void syncVterm();
    // Writes the text a read held back (see feed), if any.
    void writeHeldText();
    void dropScrollRegionThatNoLongerFits();
    enum class Cause { Input, Report, HostOutput };
    void finish(Cause cause = Cause::Input);
    void handleOsc(const TerminalOscScanner::Sequence &sequence);

    std::unique_ptr<VTerm, void (*)(VTerm *)> m_vterm;
    TerminalScreen m_screen;
    TerminalOscScanner m_osc;
    TerminalSequenceFilter m_filter;
    std::string m_vtermPending; // filtered bytes not yet written to libvterm
    // The last character of a read, with its combining marks, that would land in the last column:
    // libvterm joins a combining mark to it only when both come in one write.
    std::string m_heldText;
    QTimer m_heldTextTimer;
    int m_lastGlyphWidth = 0; // of the glyph libvterm repeats for REP; 0 before the first one
    // Where libvterm's cursor stood when libvterm may have been left about to wrap: after a glyph
    // of its own that reached the last column, or a REP (see repeat()). libvterm keeps that state
    // until its cursor moves, whatever scrolls or deletes lines in between; the screen forgets it
    // when its glyph scrolls away. A row of -1: no such place.
    int m_vtermEdgeRow = -1;
    int m_vtermEdgeColumn = 0;
    // Text and cursor moves the engine handled without libvterm: libvterm's cursor is behind, and
    // so is its idea of the last glyph (the one a combining mark joins and REP repeats), until
    // syncVterm() gives it both, before anything else reaches it and at the end of every read.
    bool m_vtermBehind = false;
    int m_cursorRow = 0; // the cursor while libvterm is behind
    int m_cursorColumn = 0;
    struct DirectGlyph {
        bool valid = false; // put on the screen since libvterm was last up to date
        int row = 0;
        int column = 0;
        int width = 0;
        int chars = 0; // code points: the character and its marks
        std::uint32_t codePoints[7] = {};
        char bytes[6 * 4] = {};
        int size = 0;
    } m_directGlyph;
    bool m_replaying = false; // libvterm is being told of glyphs that are already on the screen
    // SGRs set the screen's pen without libvterm; libvterm's own pen (which it saves with the
    // cursor and reports) is brought up to date only when it reads it. The font (SGR 10..19) is
    // libvterm's alone, kept here so that the update keeps it.
    bool m_vtermPenBehind = false;
    int m_penFont = 0;
    std::vector<TerminalOscScanner::Sequence> m_oscPending;
    QByteArray m_output;   // bytes for the host, sent when the current call returns
    TerminalPosition m_shownCursor; // screen row and column at the last damage report
    int m_bells = 0;
    bool m_modesChanged = false;
    bool m_sizeChanged = false;

    QString m_title;
    bool m_cursorVisible = true;
    bool m_cursorBlinks = true;
    TerminalCursorShape m_cursorShape = TerminalCursorShape::Block;
    bool m_reverseVideo = false;
    MouseMode m_mouseMode = MouseMode::None;
    bool m_backspaceControlH = false;
};
