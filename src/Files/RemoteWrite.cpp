/*
 * Drives a write through rounds of attempt, refusal, question and changed terms. A refusal arrives
 * as an SSHError whose exit status is mapped to a question, and the answer loosens `options`,
 * which carry over into the next round.
 */
#include "Files/RemoteWrite.h"

#include "SSH/SSHError.h"

#include <QObject>

#include <optional>

namespace RemoteWrite {

namespace {

// The question a refusal of the server asks, when it is one the user may overrule.
std::optional<Question> questionOf(const std::exception_ptr &failure, QString *reason)
{
    // An exception_ptr can be examined only by rethrowing it; what is not an SSHError ends as no
    // question.
    try {
        std::rethrow_exception(failure);
    } catch (const SSHError &error) {
        if (error.kind() != SSHError::Kind::uploadFailed)
            return std::nullopt;
        *reason = error.message();
        switch (error.exitStatus()) {
        case RemoteCommand::targetExists:
            return Question::exists;
        case RemoteCommand::changedOnServer:
            return Question::changedOnServer;
        case RemoteCommand::notReplaceable:
            return Question::notReplaceable;
        case RemoteCommand::takesOver:
            return Question::takesOver;
        case RemoteCommand::danglingLink:
            return Question::danglingLink;
        case RemoteCommand::linkedElsewhere:
            return Question::linkedElsewhere;
        default:
            return std::nullopt;
        }
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<Outcome> run(QString name, RemoteCommand::WriteOptions options, Attempt attempt, Asker ask,
                         QPointer<QObject> context)
{
    // Each answer lifts one refusal; six kinds of them make six questions at most.
    for (int round = 0; round < 7; ++round) {
        std::exception_ptr failure;
        try {
            co_await attempt(options);
        } catch (...) {
            failure = std::current_exception();
        }
        // Success ends here, and so does a vanished context, with whatever failure there was.
        if (!failure || !context)
            co_return Outcome{failure};
        QString reason;
        const std::optional<Question> question = questionOf(failure, &reason);
        if (!question || !ask)
            co_return Outcome{failure};
        const Answer answer = ask(*question, name, reason);
        // The question may have run an event loop in which the context was destroyed; the answer
        // is then dropped and the refusal stands.
        if (!context)
            co_return Outcome{failure};
        if (answer == Answer::cancel)
            co_return Outcome{nullptr, true};
        // Nothing but a write in place gets past a file that cannot be replaced.
        if (answer == Answer::replace && *question == Question::notReplaceable)
            co_return Outcome{failure};
        options.replaceExisting = true;
        // Once chosen, writing in place stays in force, even if a later question is answered with
        // replace.
        options.inPlace = options.inPlace || answer == Answer::inPlace;
        // Without the stamp the next attempt no longer insists on the state the file was loaded
        // in.
        if (*question == Question::changedOnServer)
            options.expectedStamp.reset();
        if (*question == Question::takesOver && answer == Answer::replace)
            options.takeOver = true;
        if (*question == Question::danglingLink)
            options.throughDanglingLink = true;
        if (*question == Question::linkedElsewhere)
            options.throughOwnLink = true;
    }
    co_return Outcome{std::make_exception_ptr(SSHError::uploadFailed(1, QStringLiteral("Zu viele Rückfragen.")))};
}

} // namespace RemoteWrite
