// plenk: one window per user and data directory, hosting the app's interface.
#include "command_line.h"
#include "console.h"
#include "graphics_backend.h"
#include "single_instance.h"
#include "window_theme.h"

#include "core/app_exception.h"
#include "core/data_directory.h"
#include "core/startup_trace.h"
#include "shell/startup.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQuickView>

#include <cstdio>
#include <memory>

namespace {

Q_LOGGING_CATEGORY(lcRunner, "plenk.runner", QtWarningMsg)

constexpr int kExitNormal = 0;
constexpr int kExitFailed = 1;

} // namespace

int main(int argc, char **argv) {
    // Comes first so that the messages written to stderr below have a console to appear on.
    plenk::runner::attachConsole();
    QGuiApplication application(argc, argv);
    // QStandardPaths builds its per-application paths from the organization and application names,
    // so changing either moves those paths.
    QGuiApplication::setOrganizationName(QStringLiteral("com.orvane"));
    QGuiApplication::setApplicationName(QStringLiteral("plenk"));
    QGuiApplication::setApplicationVersion(QStringLiteral("1.0"));

    const QStringList arguments = plenk::runner::commandLineArguments(argc, argv);
    const auto dataDirectory = plenk::resolveDataDirectory(arguments);
    if (!dataDirectory) {
        std::fputs("Unable to get application support directory\n", stderr);
        return kExitFailed;
    }

    // Claimed before Startup runs, so a later start ends without preparing any data. It returns
    // kExitFailed even when the running window came forward.
    plenk::runner::SingleInstance instance(*dataDirectory);
    if (!instance.claim())
        return kExitFailed;

    const plenk::Startup::Options options{.arguments = arguments};
    // Each return from here on calls Startup::shutdown first; the earlier ones do not, as nothing
    // has been prepared yet.
    try {
        // Before the window: the records load while it is made.
        plenk::Startup::prepare(options);
    } catch (const plenk::StartError &error) {
        std::fprintf(stderr, "%s\n", error.what());
        plenk::Startup::shutdown();
        return kExitFailed;
    }

    plenk::runner::chooseSceneRenderer();
    // Held by pointer so that the window can be destroyed before Startup::shutdown, both when
    // start fails and after the event loop.
    auto view = std::make_unique<QQuickView>();
    view->setTitle(QStringLiteral("Orvane待办"));
    view->setGeometry(10, 10, 1280, 720);
    plenk::runner::followSystemTitleBarTheme(*view);
    // The view is also the context object: instance lives until main returns, past view.reset(),
    // and the connection has to end with the window.
    QObject::connect(&instance, &plenk::runner::SingleInstance::showRequested, view.get(), [&view] {
        // Restores a minimized window, but also ends a maximized or full-screen state.
        view->showNormal();
        view->raise();
        view->requestActivate();
        qCInfo(lcRunner) << "window brought forward for another start";
    });

    try {
        plenk::Startup::start(*view, options);
    } catch (const plenk::StartError &error) {
        std::fprintf(stderr, "%s\n", error.what());
        view.reset();
        plenk::Startup::shutdown();
        return kExitFailed;
    }

    // SIGTERM at logout or shutdown writes pending saves before the loop ends.
    plenk::Startup::stopWhenAsked();

    // The scene is built by now, so the first frame comes with the window: it never shows blank.
    auto frames = std::make_shared<QMetaObject::Connection>();
    *frames = QObject::connect(view.get(), &QQuickWindow::frameSwapped, view.get(), [frames] {
        // The handle of this connection exists only once connect has returned, so the lambda
        // shares a pointer to it and disconnects at the first false.
        if (!plenk::startupTrace::markFrame())
            QObject::disconnect(*frames);
    });
    view->show();
    qCInfo(lcRunner) << "window shown";
    const int code = QGuiApplication::exec();
    view.reset();
    plenk::Startup::shutdown();
    // Every non-zero code becomes 1: a loop ended with exit(3) still returns kExitFailed.
    return code == 0 ? kExitNormal : kExitFailed;
}
