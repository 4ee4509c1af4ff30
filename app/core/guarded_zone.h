#pragma once

#include <QObject>
#include <QLoggingCategory>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>

namespace plenk {

Q_DECLARE_LOGGING_CATEGORY(lcCore)

// The one place every uncaught error of the app reaches. An AppException of type "AuthError"
// means the remote instance refused our session and leads to the login route; every other
// error is dropped after a warning in the log.
class GuardedZone final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GuardedZone)

public:
    static GuardedZone &instance();

    void handle(std::exception_ptr error);
    // Runs fn, handing anything it throws to handle().
    void run(const std::function<void()> &fn);

signals:
    // Emitted (queued) for every "AuthError" that nobody caught.
    void authErrorRaised();
    // Emitted for every other uncaught error, with its text; nothing is shown to the user.
    void errorDropped(const QString &text);

private:
    GuardedZone() = default;
};

// Starts a coroutine that nobody awaits. Its exception, if any, goes to the guarded zone;
// this is the only way to detach a task.
void runDetached(QCoro::Task<> task);

} // namespace plenk
