#pragma once

#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>
#include <QUuid>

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

        friend bool operator==(const Line &a, const Line &b) { return a.kind == b.kind && a.text == b.text; }

    private:
        QUuid m_id = QUuid::createUuid();
    };

    Action action = Action::other;
    QString question;
    QList<Line> preview;
    bool allowAlways = false;
    bool exact = false;

    bool operator==(const ClaudeApproval &) const = default;

    // The approval that the end of `transcript` (escape sequences and lone carriage returns already
    // removed) shows, with `exact` false; none when no permission prompt is on screen. Pure and
    // bounded to the last 3,000 characters, so it may run on every received chunk.
    static std::optional<ClaudeApproval> parse(QStringView transcript);

    // A keystroke that answers a pending prompt when typed into the terminal: a digit picks an
    // option, Return takes the highlighted one, Escape declines. `typed` is one chunk of input as
    // the terminal sends it; an arrow key (ESC [ A) only moves the highlight.
    static bool isAnswerKey(QByteArrayView typed);

    // Risky: a shell command whose preview names a destructive operation.
    bool looksDangerous() const;

    // The frame, arrow and bullet glyphs that Claude Code draws around its prompts.
    static const QSet<char32_t> &boxChars();

private:
    static QString clean(QStringView line);
    static bool isHeader(const QString &line);
    static Line diffLine(const QString &line);
    static Action classify(const QString &question, const QList<Line> &preview);
};
