#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace plenk {

// The outcome of one job on the store worker, awaited once with co_await on the event thread.
// The job is already running (or queued) when this exists; awaiting it only waits. Its state is
// touched only on the event thread: the worker hands the outcome over through the event queue.
template <typename R> class StoreJob {
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

public:
    struct State {
        std::optional<Value> value;
        std::exception_ptr error;
        bool done = false;
        std::coroutine_handle<> waiter;

        void complete(std::optional<Value> result, std::exception_ptr failure) {
            value = std::move(result);
            error = std::move(failure);
            done = true;
            if (waiter)
                std::exchange(waiter, {}).resume();
        }
    };

    explicit StoreJob(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    [[nodiscard]] bool await_ready() const noexcept { return m_state->done; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { m_state->waiter = waiter; }
    R await_resume() {
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        if constexpr (!std::is_void_v<R>)
            return std::move(*m_state->value);
    }

private:
    std::shared_ptr<State> m_state;
};

} // namespace plenk
