#pragma once

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <utility>

// Runs blocking work (the speech engine, decoding a recording) on Qt's thread pool and hands its
// result, or its exception, back to the awaiting coroutine: a future passes on only QException,
// so the exception travels by pointer. Pass `work` as a named variable: GCC 12 may destroy a
// temporary argument of an awaited call twice. Needs QtConcurrent's headers, so only the few sources that
// run such work include it.
template <typename Work>
auto runOffThread(Work work) -> QCoro::Task<decltype(work())>
{
    using Result = decltype(work());
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    // Named, not temporaries of the awaited expression: GCC 12 may destroy such temporaries twice
    // when the coroutine resumes.
    auto job = [work = std::move(work)]() mutable {
        Outcome result;
        try {
            result.value.emplace(work());
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    };
    QFuture<Outcome> future = QtConcurrent::run(std::move(job));
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}
