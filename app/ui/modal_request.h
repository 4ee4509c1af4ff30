#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <coroutine>
#include <vector>

namespace plenk {

// One open modal. Its content closes it with close(value); the kit's confirm buttons use
// accept(value), so a chosen option is never mistaken for "取消" (which closes with false).
// Closing by the back key or a tap outside carries no value.
class ModalRequest final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Modals are opened through Dialogs")
    Q_DISABLE_COPY_MOVE(ModalRequest)
    Q_PROPERTY(bool finished READ isFinished NOTIFY finished)

public:
    struct Awaiter {
        ModalRequest *request;
        [[nodiscard]] bool await_ready() const noexcept { return request->m_finished; }
        void await_suspend(std::coroutine_handle<> waiter) { request->m_waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    explicit ModalRequest(QObject *parent)
        : QObject(parent) {}
    ~ModalRequest() override;

    Q_INVOKABLE void close(const QVariant &value = {});
    Q_INVOKABLE void accept(const QVariant &value);

    [[nodiscard]] bool isFinished() const { return m_finished; }
    [[nodiscard]] const QVariant &value() const { return m_value; }
    [[nodiscard]] bool isAccepted() const { return m_accepted; }

    // The barrier item that shows this modal; its loss (the window's tree rebuilt) closes the
    // modal without a value.
    void attach(QQuickItem *barrier);
    [[nodiscard]] QQuickItem *barrier() const { return m_barrier; }

    // Resumes when the modal is closed; value() and isAccepted() tell how. The request stays
    // until the awaiting code has read them.
    [[nodiscard]] Awaiter operator co_await() { return {this}; }

signals:
    void finished();

private:
    void finish(const QVariant &value, bool accepted);
    void resumeWaiters();

    QPointer<QQuickItem> m_barrier;
    QVariant m_value;
    bool m_accepted = false;
    std::vector<std::coroutine_handle<>> m_waiters;
    bool m_finished = false;
};

} // namespace plenk
