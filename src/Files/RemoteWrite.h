#pragma once

#include "SSH/RemoteCommand.h"

#include <QPointer>
#include <QString>

// moc parses headers as C++17 and cannot read the coroutine headers.
#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <exception>
#include <functional>

class QObject;

// The one way every upload and every save of an editor meets what stands in the way on the
// server: the write states its terms (RemoteCommand::WriteOptions), the server refuses what they
// forbid with a status of its own, and the user is asked whether to go ahead anyway.
namespace RemoteWrite {

// What stands in the way of a write that the user may overrule.
enum class Question {
    exists,          // the file is on the server already (also one made after the listing)
    changedOnServer, // the file changed on the server after it was loaded
    notReplaceable,  // the file cannot be replaced whole, only written in place
    takesOver,       // replacing would break a hard link or take another user's file over
    danglingLink,    // the name is a link to a file that does not exist: writing creates that file
    linkedElsewhere, // the name is the user's own link to a file elsewhere, which writing replaces
};
enum class Answer { cancel, replace, inPlace };
// Asked on the main thread while a write waits, with the file's name and the server's German
// reason.
using Asker = std::function<Answer(Question question, const QString &name, const QString &reason)>;
// One try of the write on the terms given.
using Attempt = std::function<QCoro::Task<>(RemoteCommand::WriteOptions)>;
// How a write ended: the failure that ended it, or none; or the user's choice not to write, which
// is no failure. (A task cannot carry an exception_ptr itself: it keeps its own failures in one.)
struct Outcome {
    std::exception_ptr failure;
    bool cancelled = false;
};

// Runs the attempt and, each time the server refuses it for a reason the user may overrule, asks
// and runs it again on the terms of the answer. Without an asker every such refusal stands; once
// `context` is gone (a question runs an event loop) no further attempt starts.
QCoro::Task<Outcome> run(QString name, RemoteCommand::WriteOptions options, Attempt attempt, Asker ask,
                         QPointer<QObject> context);

} // namespace RemoteWrite
