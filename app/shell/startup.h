#pragma once

#include <QString>
#include <QStringList>

class QQuickView;

namespace plenk {

// The start of the app inside the window the runner made: window limits, process context,
// services, text lookup and the root of the interface.
class Startup {
public:
    struct Options {
        QStringList arguments;
        // Where the assets come from: the compiled-in resources, or a directory in tests.
        QString assetRoot = QStringLiteral(":/");
    };

    // The steps that need no window: services and text lookup; the local records start
    // loading. Throws StartError when the start cannot go on.
    static void prepare(const Options &options);
    // Runs the start steps in order (prepare first, unless it ran). Throws StartError when the
    // start cannot go on.
    static void start(QQuickView &view, const Options &options);
    // Ends the app the orderly way when the process is asked to (SIGTERM and SIGINT, which a
    // Linux session sends at logout; the console's close events on Windows): pending saves are
    // written first, waiting at most kStopWaitMs for a slow data source, then the loop quits.
    static void stopWhenAsked();
    static constexpr int kStopWaitMs = 5000;
    // Ends every service; called once the window is gone.
    static void shutdown();
};

} // namespace plenk
