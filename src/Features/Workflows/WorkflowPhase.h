#pragma once

#include <QString>

// What a workflow shows the user. Never stored or sent. Two phases are equal when they are the
// same case with the same text.
struct WorkflowPhase {
    enum class Kind { idle, running, done, error };

    Kind kind = Kind::idle;
    // running: the status text; done: the final text; error: the German message.
    QString text;

    static WorkflowPhase idle() { return {}; }
    static WorkflowPhase running(const QString &status) { return {Kind::running, status}; }
    static WorkflowPhase done(const QString &result) { return {Kind::done, result}; }
    static WorkflowPhase error(const QString &message) { return {Kind::error, message}; }

    bool isIdle() const { return kind == Kind::idle; }

    friend bool operator==(const WorkflowPhase &, const WorkflowPhase &) = default;
};
