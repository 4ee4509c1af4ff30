#include "core/guarded_zone.h"

#include "core/app_exception.h"

#include <QMetaObject>

namespace plenk {

Q_LOGGING_CATEGORY(lcCore, "plenk.core")

GuardedZone &GuardedZone::instance() {
    static GuardedZone *zone = new GuardedZone; // lives until the process ends
    return *zone;
}

void GuardedZone::handle(std::exception_ptr error) {
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        if (e.isAuthError()) {
            QMetaObject::invokeMethod(this, &GuardedZone::authErrorRaised, Qt::QueuedConnection);
            return;
        }
        text = e.toString();
    } catch (const std::exception &e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("unknown error");
    }
    qCWarning(lcCore).noquote() << "uncaught error dropped:" << text;
    emit errorDropped(text);
}

void GuardedZone::run(const std::function<void()> &fn) {
    try {
        fn();
    } catch (...) {
        handle(std::current_exception());
    }
}

namespace {

// The wrapper owns the task until it ends; the wrapper itself is discarded by its caller,
// which QCoro allows (the frame ends at its final suspension).
QCoro::Task<> guard(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        GuardedZone::instance().handle(std::current_exception());
    }
}

} // namespace

void runDetached(QCoro::Task<> task) {
    auto detached = guard(std::move(task));
    Q_UNUSED(detached)
}

} // namespace plenk
