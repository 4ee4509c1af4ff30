#pragma once

#include "store/record_store.h"
#include "store/store_job.h"

#include <QObject>
#include <QThread>

#include <memory>
#include <type_traits>
#include <variant>

namespace plenk {

// The one serial thread that owns the record store's connection. Jobs run one at a time in the
// order they were submitted, so statements keep the order of the actions that issued them, and
// a large load never holds up the event thread. A job is a function of values; it gets the
// RecordStore and returns a value (or throws) back to the event thread.
class StoreWorker final {
public:
    StoreWorker(QString databasePath, StoredValueCipher cipher);
    // Runs every job already submitted, closes the connection and ends the thread. Jobs that
    // end after this are never answered.
    ~StoreWorker();
    StoreWorker(const StoreWorker &) = delete;
    StoreWorker &operator=(const StoreWorker &) = delete;

    // Queues the job at once; the result is awaited later with co_await. Call on the event thread.
    template <typename Job> auto submit(Job job) -> StoreJob<std::invoke_result_t<Job &, RecordStore &>> {
        using R = std::invoke_result_t<Job &, RecordStore &>;
        using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
        auto state = std::make_shared<typename StoreJob<R>::State>();
        QMetaObject::invokeMethod(
            m_threadContext,
            [store = m_store.get(), home = &m_home, state, job = std::move(job)]() mutable {
                auto value = std::make_shared<std::optional<Value>>();
                std::exception_ptr error;
                try {
                    if constexpr (std::is_void_v<R>) {
                        job(*store);
                        value->emplace();
                    } else {
                        value->emplace(job(*store));
                    }
                } catch (...) {
                    error = std::current_exception();
                }
                QMetaObject::invokeMethod(
                    home, [state, value, error]() { state->complete(std::move(*value), error); },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        return StoreJob<R>(std::move(state));
    }

    [[nodiscard]] const QString &databasePath() const { return m_databasePath; }

private:
    QString m_databasePath;
    // Used only by jobs on the worker thread; destroyed after the thread has ended.
    std::unique_ptr<RecordStore> m_store;
    QThread m_thread;
    QObject *m_threadContext;
    // Receives the outcomes on the event thread.
    QObject m_home;
};

} // namespace plenk
