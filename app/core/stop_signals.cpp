/*
 * Turns a request to end the process into a call of the stored callback on the event thread. On
 * Windows a queued call carries it over; elsewhere the signal handler writes a byte to a socket
 * pair whose other end a notifier watches. The application object must exist before
 * watchStopSignals() is called, as the notifier is its child.
 */
#include "core/stop_signals.h"

#include <QCoreApplication>
#include <QMetaObject>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace plenk {

namespace {

std::function<void()> g_onStop;

#ifdef Q_OS_WIN

// Windows runs this on a thread of its own, hence the queued call.
BOOL WINAPI consoleHandler(DWORD) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { g_onStop(); }, Qt::QueuedConnection);
    return TRUE;
}

#else

// A signal handler may only write to a descriptor; the event thread reads the other end.
int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[0], &byte, 1);
}

#endif

} // namespace

void watchStopSignals(std::function<void()> onStop) {
    g_onStop = std::move(onStop);
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(consoleHandler, TRUE);
#else
    // Without the pair no handler is installed, and the signals keep the effect they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        char byte;
        [[maybe_unused]] const auto read = ::read(g_signalPipe[1], &byte, 1);
        // Switched off before the callback, so further signals do not call it again.
        notifier->setEnabled(false);
        g_onStop();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

} // namespace plenk
