// plenk-server: the cross-device server on a data directory, without a window.
#include "headless_session.h"

#include "core/guarded_zone.h"
#include "core/service_registry.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

QCoro::Task<> serve(plenk::HeadlessOptions options, int *exitCode) {
    try {
        *exitCode = co_await plenk::runHeadless(std::move(options));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "plenk-server: %s\n", error.what());
        *exitCode = 1;
    }
    QCoreApplication::exit(*exitCode);
}

} // namespace

int main(int argc, char **argv) {
    // Qt's own poll() loop rather than GLib's: a socket's read and write notifications are
    // turned on and off several times per request, and GLib wakes its loop with a write to
    // an eventfd each time. Nothing in this process needs the GLib loop. A QT_NO_GLIB given
    // in the environment is kept (empty: the GLib loop).
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("com.orvane"));
    QCoreApplication::setApplicationName(QStringLiteral("plenk"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));

    QString error;
    auto options = plenk::parseHeadlessOptions(QCoreApplication::arguments(), error);
    if (!options) {
        std::fprintf(stderr, "plenk-server: %s\n", qPrintable(error));
        return 64; // EX_USAGE
    }
    int exitCode = 1;
    // Started from the running event loop, so that an early end can leave it.
    QTimer::singleShot(0, &application, [&] { plenk::runDetached(serve(std::move(*options), &exitCode)); });
    // The loop also ends without the run when a second stop signal does not wait for it.
    const int loopCode = application.exec();
    if (loopCode != 0) exitCode = loopCode;
    // Ends the DataService last among the users of the store: its worker writes what it was given.
    plenk::ServiceRegistry::instance().clear();
    return exitCode;
}
