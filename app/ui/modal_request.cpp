#include "ui/modal_request.h"

#include <QQuickItem>

namespace plenk {

ModalRequest::~ModalRequest() {
    // Whoever awaits this modal is released even at process end.
    if (!m_finished) {
        m_finished = true;
        emit finished();
        resumeWaiters();
    }
}

void ModalRequest::close(const QVariant &value) {
    finish(value, false);
}

void ModalRequest::accept(const QVariant &value) {
    finish(value, true);
}

void ModalRequest::attach(QQuickItem *barrier) {
    m_barrier = barrier;
    connect(
        barrier, &QObject::destroyed, this, [this] { finish({}, false); }, Qt::QueuedConnection);
    // The barrier plays its exit and reports back; only then does it go.
    connect(barrier, SIGNAL(dismissed()), barrier, SLOT(deleteLater()));
}

void ModalRequest::finish(const QVariant &value, bool accepted) {
    if (m_finished) return;
    m_finished = true;
    m_value = value;
    m_accepted = accepted;
    if (m_barrier) QMetaObject::invokeMethod(m_barrier, "dismiss");
    emit finished();
    resumeWaiters();
    deleteLater();
}

void ModalRequest::resumeWaiters() {
    for (std::coroutine_handle<> waiter : std::exchange(m_waiters, {}))
        waiter.resume();
}

} // namespace plenk
