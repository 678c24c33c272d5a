#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// A one-shot result on the main thread that one coroutine can co_await: the SSH layer hands its
// results from the I/O thread to the main thread and completes these there. The first `set` or
// `fail` wins; later ones report false, so a racing time-out and a late result never collide.
// Copies share one state. Not thread-safe: complete and await on the main thread only.
template <typename T = void> class Completion {
    struct Nothing {};
    using Value = std::conditional_t<std::is_void_v<T>, Nothing, T>;

    struct State {
        std::optional<Value> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        bool done = false;
    };

public:
    Completion()
        : m_state(std::make_shared<State>())
    {
    }

    template <typename... Args> bool set(Args &&...args)
    {
        if (m_state->done)
            return false;
        m_state->value.emplace(std::forward<Args>(args)...);
        return finish();
    }

    bool fail(std::exception_ptr error)
    {
        if (m_state->done)
            return false;
        m_state->error = std::move(error);
        return finish();
    }

    template <typename E> bool fail(const E &error) { return fail(std::make_exception_ptr(error)); }

    auto operator co_await() const noexcept
    {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->done; }
            void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
            T await_resume()
            {
                if (state->error)
                    std::rethrow_exception(state->error);
                if constexpr (!std::is_void_v<T>)
                    return std::move(*state->value);
            }
        };
        return Awaiter{m_state};
    }

private:
    bool finish()
    {
        m_state->done = true;
        // Resuming can end the awaiting coroutine and with it the last other copy: keep the state.
        const std::shared_ptr<State> keep = m_state;
        if (auto waiter = std::exchange(keep->waiter, {}))
            waiter.resume();
        return true;
    }

    std::shared_ptr<State> m_state;
};
