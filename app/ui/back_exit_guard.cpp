/*
 * Turns back requests into a notice first and an exit request second; callers learn the result
 * from the return value and the signals.
 */
#include "ui/back_exit_guard.h"

#include <chrono>

namespace plenk {

namespace {

qint64 steadyMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

BackExitGuard::BackExitGuard(QObject *parent)
    : BackExitGuard(steadyMicroseconds, parent) {
}

BackExitGuard::BackExitGuard(Clock clock, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock)) {
}

BackExitGuard::Outcome BackExitGuard::request(bool alreadyCarriedOut) {
    if (alreadyCarriedOut) return Outcome::Ignored;
    const qint64 now = m_clock();
    if (!m_rememberedAt) {
        m_rememberedAt = now;
        emit noticeRequested();
        return Outcome::NoticeShown;
    }
    // The limit is inclusive: a gap of 1999999 still exits, 2000000 forgets the first request and
    // emits nothing.
    if (now - *m_rememberedAt > kWindowMicroseconds) {
        // Too late for a second request: forget it silently; the next one starts over.
        m_rememberedAt.reset();
        return Outcome::Forgotten;
    }
    // The remembered time stays, so a further request inside the window asks to exit again.
    emit exitRequested();
    return Outcome::Exit;
}

} // namespace plenk
