#pragma once

#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <utility>

// One pending Claude Code permission request: what Claude Code wants to do, the question it asks,
// the command or change it shows, and whether it offers an answer that also allows later requests
// of the same kind. A plain value; `parse` reads it from the terminal's recent plain-text output.
struct ClaudeApproval {
    enum class Action { bash, edit, write, read, fetch, web, other };

    // One preview line. Its id only keeps list rows apart: equality looks at kind and text alone,
    // so the same screen parsed twice gives equal approvals and the terminal publishes it once.
    class Line {
    public:
        enum class Kind { add, remove, context };

        Line(Kind kind, QString text)
            : kind(kind)
            , text(std::move(text))
        {}

        const QUuid &id() const { return m_id; }

        Kind kind;
        QString text;
        // Of an added or removed row read from the screen: the blanks between its sign and its
        // text, which `text` leaves out. Only the agreement with a logged call looks at them.
        QString indent;

        friend bool operator==(const Line &a, const Line &b) { return a.kind == b.kind && a.text == b.text; }

    private:
        QUuid m_id = QUuid::createUuid();
    };

    Action action = Action::other;
    QString question;
    QList<Line> preview;
    bool allowAlways = false;
    bool exact = false;
    // Of an exact approval, the part of its preview that the screen did not show, so that only the
    // log vouches for it (and whoever can write the log can forge it): the rows above a preview
    // that the screen cut at the top, or the end of a command that the screen cut off with "…".
    enum class LogOnly { none, top, end };
    LogOnly logOnly = LogOnly::none;
    // Of a logged call only, to tell whether it is the request on screen: the file it touches and
    // the description that Claude Code shows below a command.
    QString path;
    QString description;

    // What the card shows: a screen read twice is the same approval.
    friend bool operator==(const ClaudeApproval &a, const ClaudeApproval &b)
    {
        return a.action == b.action && a.question == b.question && a.preview == b.preview &&
               a.allowAlways == b.allowAlways && a.exact == b.exact && a.logOnly == b.logOnly;
    }

    // The approval that the end of `transcript` (escape sequences and lone carriage returns already
    // removed) shows, with `exact` false; none when no permission prompt is on screen. Pure and
    // bounded to the last 3,000 characters, so it may run on every received chunk.
    static std::optional<ClaudeApproval> parse(QStringView transcript);

    // Where the last prompt marker ("1. yes", "1.yes" in any case, or "\u276F 1.") stands in
    // `window`, -1 when none does: where the options of the newest prompt begin. `parse` finds
    // nothing without one, so looking for them first keeps the per-chunk cost a plain search while
    // no prompt is on screen.
    static qsizetype lastPromptMarker(QStringView window);

    // Whether the prompt's numbered options are still the last thing `tail` shows: after the last
    // option line come only blank or frame lines and hints to Esc. A shell prompt or any other
    // output after them means the question is gone, although its text stays in the transcript.
    static bool optionsLast(QStringView tail);

    // A keystroke that answers a pending prompt when typed into the terminal: a digit picks an
    // option, Return takes the highlighted one, Escape declines. `typed` is one chunk of input as
    // the terminal sends it; an arrow key (ESC [ A) only moves the highlight.
    static bool isAnswerKey(QByteArrayView typed);

    // The approval of one tool call that the server hook logged: `name` is the tool ("Bash", "Edit",
    // …), `input` its arguments as Claude Code passed them (a JSON object; missing or mistyped
    // members read as empty). Always present, with `exact` true and `allowAlways` false.
    static ClaudeApproval fromTool(const QString &name, const nlohmann::json &input);

    // Whether this approval from a logged tool call is the request the prompt on screen asks
    // about, and then the approval the card shows for it. The hook logs every call, also those
    // that need no answer, and whoever can write the log can forge one, so the newest call may be
    // anything: it agrees only where the screen leaves no doubt. A command agrees when the screen
    // shows exactly it, blank for blank, only its line breaks free where the screen wrapped a line
    // (see ScreenMatch), followed by its description on lines of its own, if the screen shows that;
    // a screen that cuts the command off with "…" shows a start of a longer command, and one whose
    // preview was cut at the top shows its end. The card then shows the description below the
    // command, as the screen does. A file action agrees when the screen names the file (its path,
    // or a trailing part of it down to the name), and an edit or write also when every row the
    // screen shows as added or removed is one of the call's. An empty command or path agrees with
    // nothing, and other actions never agree. Rows keep their indentation; where the screen's
    // preview is whole, its rows are all the call changes, each kind in the call's order, so a call
    // that also changes something else agrees only with a preview cut at the top.
    std::optional<ClaudeApproval> agreeingWith(const ClaudeApproval &screen) const;
    // `agreeingWith(screen)` has a value.
    bool agreesWith(const ClaudeApproval &screen) const;

    // Risky: a shell command whose preview names a destructive operation or holds characters that
    // do not show as themselves (VisibleText::hidesCharacters).
    bool looksDangerous() const;

    // The frame, arrow and bullet glyphs that Claude Code draws around its prompts.
    static const QSet<char32_t> &boxChars();

    // The preview of a replacement: every old line removed, then every new line added (no computed
    // difference), at most `maxToolPreviewLines` lines.
    static QList<Line> diffLines(const QString &oldText, const QString &newText);
    static constexpr qsizetype maxToolPreviewLines = 300;

private:
    static QString clean(QStringView line);
    static bool isHeader(const QString &line);
    static bool isHint(const QString &line);
    static bool offersAllowAlways(QStringView options);
    static bool namesFile(const ClaudeApproval &screen, const QString &path);
    std::optional<ClaudeApproval> commandShownBy(const ClaudeApproval &screen) const;
    bool rowsShownBy(const ClaudeApproval &screen) const;
    static Line diffLine(const QString &line);
    static Action classify(const QString &question, const QList<Line> &preview);
};
