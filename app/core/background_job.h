#pragma once

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace plenk {

namespace detail {

// What a job hands back across threads: its value or its error. QtConcurrent carries only
// QException-derived errors, so every error travels as an exception_ptr instead.
template <typename R> struct JobOutcome {
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    std::optional<Value> value;
    std::exception_ptr error;
};

template <typename R> QCoro::Task<R> awaitJob(QFuture<JobOutcome<R>> future) {
    JobOutcome<R> outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*outcome.value);
}

} // namespace detail

// Runs blocking work (file I/O, zip work) on the global thread pool and awaits its end on the
// calling (event) thread, which stays free meanwhile. The job is a function of values: it
// shares nothing with the event thread. Its exception is raised at the co_await.
//
// Pass a named job (`auto job = [..] {..}; co_await runInBackground(job);`): GCC 12 destroys a
// lambda that is a temporary of a co_await expression twice.
template <typename Job>
auto runInBackground(const Job &job) -> QCoro::Task<std::invoke_result_t<Job &>> {
    using R = std::invoke_result_t<Job &>;
    using Outcome = detail::JobOutcome<R>;
    QFuture<Outcome> future = QtConcurrent::run([job]() mutable {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<R>) {
                job();
                outcome.value.emplace();
            } else {
                outcome.value.emplace(job());
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    return detail::awaitJob<R>(std::move(future));
}

} // namespace plenk
