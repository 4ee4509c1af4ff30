#include "headless_session.h"
#include "data_transfer.h"
#include "password_prompt.h"

#include "shell/composition.h"

#include "core/app_exception.h"
#include "core/asset_bundle.h"
#include "core/data_directory.h"
#include "core/service_registry.h"
#include "core/text_resources.h"
#include "domain/data_service.h"
#include "domain/main_controller.h"
#include "server/access_addresses.h"
#include "server/link_server.h"
#include "server/server_config.h"
#include "core/stop_signals.h"

#include <QDir>
#include <QLockFile>

#include <QCoro/QCoroSignal>

#include <cstdio>

namespace plenk {

namespace {

constexpr int kExitNormal = 0;
constexpr int kExitFailed = 1;
constexpr int kExitNoPort = 2;

void say(const QString &line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

void complain(const QString &line) {
    std::fputs(qPrintable(QStringLiteral("plenk-server: ") + line + QLatin1Char('\n')), stderr);
    std::fflush(stderr);
}

// The services the data path and the server need; no window, no navigation.
void registerServices(const QString &dataDirectory) {
    registerDataServices(dataDirectory);
    registerLinkServer(dataDirectory);
}

// Writes the pending delayed saves and waits until the store has written them (and every
// action before them), so that nothing is lost when the process ends and a client that loads
// right after "listening" sees what the start wrote.
QCoro::Task<> writePendingSaves(MainController &controller) {
    co_await controller.hub().writePending();
    co_await service<DataService>().closeConnections();
}

// Remembers that the process was asked to end (SIGINT, SIGTERM), also while it is starting.
// Lives with the application object, so a signal that arrives late still finds it.
class StopRequest final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] bool isRequested() const { return m_requested; }
    void request() {
        if (m_requested) {
            // A second request does not wait for the step under way.
            complain(QStringLiteral("asked again to stop: ending at once"));
            QCoreApplication::exit(kExitFailed);
            return;
        }
        m_requested = true;
        emit requested();
    }

signals:
    void requested();

private:
    bool m_requested = false;
};

QString describe(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e.toString();
    } catch (const StartError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Opens the data, seeds an empty directory, listens and serves until asked to stop. A stop
// asked for during the start ends it after the step under way, before "listening".
QCoro::Task<int> serve(const HeadlessOptions &options, const QString &dataDirectory, MainController &controller,
                       StopRequest &stop) {
    // While it serves, the directory is this process's: an export or import from the command
    // line, or a second server, waits until it ends.
    QLockFile serving(QDir(dataDirectory).filePath(QString::fromLatin1(kServerLockName)));
    serving.setStaleLockTime(0);
    if (!serving.tryLock(0)) {
        complain(QStringLiteral("another plenk-server serves %1").arg(QDir::toNativeSeparators(dataDirectory)));
        co_return kExitFailed;
    }
    // The same opening as the desktop's home view: load everything, seed an empty database.
    co_await controller.initialize();
    // The seeded categories and settings are delayed saves: written before anyone is served.
    co_await writePendingSaves(controller);
    if (stop.isRequested()) co_return kExitNormal;

    const SettingPtr setting = controller.setting();
    const ServerConfig config = ServerConfig::fromSetting(setting ? setting->toJson() : Json::object());
    // Overrides hold for this run only; the stored settings stay as they are.
    const int port = options.port.value_or(config.port);
    const QString password = options.password.value_or(config.password);

    LinkServer &server = service<LinkServer>();
    QString bindError;
    const auto watch = QObject::connect(&server, &LinkServer::errorEvent, &server,
                                        [&bindError](const QString &error) { bindError = error; });
    server.setSecureOnly(options.secureOnly || config.secureOnly);
    co_await server.start(port, password);
    QObject::disconnect(watch);
    if (!server.isRunning()) {
        complain(QStringLiteral("cannot listen on port %1 (%2)").arg(port).arg(bindError));
        co_return kExitNoPort;
    }
    if (stop.isRequested()) co_return kExitNormal;

    if (server.secureOnly())
        say(QStringLiteral("secure link only: the code is refused on every route"));
    // Where the password comes from, never the password itself.
    if (password.isEmpty())
        say(QStringLiteral("no password: every device on the network may use this data"));
    else if (options.password)
        say(QStringLiteral("password: given for this run"));
    else if (controller.seededFirstRun())
        say(QStringLiteral("password: a random one was set for this new data; set your own with "
                           "plenk-server --data-dir %1 --set-password")
                .arg(QDir::toNativeSeparators(dataDirectory)));
    else
        say(QStringLiteral("password: stored in the settings; change it with --set-password"));
    // What to open in a browser; on a machine without a network address, this machine itself.
    QStringList urls = accessUrls(selectShownAddresses(listInterfaceAddresses()), port);
    if (urls.isEmpty()) {
        say(QStringLiteral("no local network address found; is this machine connected to a network?"));
        urls << localAccessUrl(server.boundPort());
    }
    say(QStringLiteral("open in a browser:"));
    for (const QString &url : std::as_const(urls))
        say(QStringLiteral("  ") + url);
    if (stop.isRequested()) co_return kExitNormal;
    say(QStringLiteral("listening on %1").arg(server.boundPort()));

    co_await qCoro(&stop, &StopRequest::requested);
    co_return kExitNormal;
}

// --set-password: the new password goes into the settings record (encrypted in the store like
// every record), where the settings page keeps it; the next start serves with it.
QCoro::Task<int> storePassword(MainController &controller) {
    const std::optional<QString> password = readNewPassword();
    if (!password) {
        complain(QStringLiteral("no password given; nothing was stored"));
        co_return kExitFailed;
    }
    co_await controller.initialize();
    const SettingPtr setting = controller.setting();
    if (!setting) {
        complain(QStringLiteral("the settings cannot be read; nothing was stored"));
        co_return kExitFailed;
    }
    setting->serverPassword = *password;
    controller.saveSetting(setting);
    co_await writePendingSaves(controller);
    say(password->isEmpty() ? QStringLiteral("password removed: every device on the network may use this data")
                            : QStringLiteral("password stored"));
    co_return kExitNormal;
}

} // namespace

std::optional<HeadlessOptions> parseHeadlessOptions(const QStringList &arguments, QString &error) {
    HeadlessOptions options;
    options.arguments = arguments;
    const auto valueOf = [&](qsizetype &i, const QString &name) -> std::optional<QString> {
        const QString &argument = arguments[i];
        if (argument.startsWith(name + QLatin1Char('=')))
            return argument.mid(name.size() + 1);
        if (i + 1 >= arguments.size())
            return std::nullopt;
        return arguments[++i];
    };
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        const QString name = argument.section(QLatin1Char('='), 0, 0);
        if (name == QLatin1String("--data-dir")) {
            if (!valueOf(i, name)) {
                error = QStringLiteral("--data-dir needs a directory");
                return std::nullopt;
            }
        } else if (name == QLatin1String("--port")) {
            const auto value = valueOf(i, name);
            bool ok = false;
            const int port = value ? value->toInt(&ok) : 0;
            if (!ok || port < 0 || port > 65535) {
                error = QStringLiteral("--port needs a number from 0 to 65535");
                return std::nullopt;
            }
            options.port = port;
        } else if (argument == QLatin1String("--secure-only")) {
            options.secureOnly = true;
        } else if (argument == QLatin1String("--set-password")) {
            options.setPassword = true;
        } else if (name == QLatin1String("--export") || name == QLatin1String("--import")) {
            const auto file = valueOf(i, name);
            if (!file || file->isEmpty()) {
                error = name + QStringLiteral(" needs a file (an .ics or .md name, or - for standard output)");
                return std::nullopt;
            }
            (name == QLatin1String("--export") ? options.exportFile : options.importFile) = *file;
        } else if (name == QLatin1String("--password")) {
            options.password = valueOf(i, name);
            if (!options.password) {
                error = QStringLiteral("--password needs a text (an empty one turns authorisation off)");
                return std::nullopt;
            }
        } else {
            error = QStringLiteral("unknown option %1\nusage: plenk-server [--data-dir DIR] [--port N] "
                                   "[--password TEXT] [--secure-only] [--set-password] [--export FILE] [--import FILE.ics]  (PLENK_SERVER_PASSWORD also sets "
                                   "the password for a run)")
                        .arg(argument);
            return std::nullopt;
        }
    }
    if (!options.password && qEnvironmentVariableIsSet("PLENK_SERVER_PASSWORD"))
        options.password = qEnvironmentVariable("PLENK_SERVER_PASSWORD");
    return options;
}

QCoro::Task<int> runHeadless(HeadlessOptions options) {
    auto *stop = new StopRequest(QCoreApplication::instance());
    watchStopSignals([stop] { stop->request(); });

    const auto dataDirectory = resolveDataDirectory(options.arguments);
    if (!dataDirectory) {
        complain(QStringLiteral("Unable to get application support directory"));
        co_return kExitFailed;
    }
    // An export to standard output keeps it for the file alone.
    if (options.exportFile != QLatin1String("-"))
        say(QStringLiteral("data directory: ") + QDir::toNativeSeparators(*dataDirectory));
    try {
        registerServices(*dataDirectory);
        AssetBundle assets;
        TextResources::load(assets, TextResources::platformLocaleName());
    } catch (...) {
        complain(QStringLiteral("cannot start: ") + describe(std::current_exception()));
        co_return kExitFailed;
    }

    MainController controller;
    int exitCode = kExitFailed;
    std::exception_ptr failure;
    try {
        if (!options.exportFile.isEmpty())
            exitCode = co_await exportTasks(*dataDirectory, options.exportFile, controller);
        else if (!options.importFile.isEmpty())
            exitCode = co_await importTasks(*dataDirectory, options.importFile, controller);
        else
            exitCode = options.setPassword ? co_await storePassword(controller)
                                           : co_await serve(options, *dataDirectory, controller, *stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        complain(QStringLiteral("cannot start on %1: %2")
                     .arg(QDir::toNativeSeparators(*dataDirectory), describe(failure)));
        exitCode = kExitFailed;
    } else if (exitCode == kExitNormal && !options.setPassword && options.exportFile.isEmpty() &&
               options.importFile.isEmpty()) {
        say(QStringLiteral("stopping"));
    }

    // Whatever ended the run: the listener closes and what the session still holds is written.
    try {
        LinkServer &server = service<LinkServer>();
        if (server.isRunning()) co_await server.stop();
        co_await writePendingSaves(controller);
    } catch (...) {
        complain(QStringLiteral("while stopping: ") + describe(std::current_exception()));
        exitCode = exitCode == kExitNormal ? kExitFailed : exitCode;
    }
    co_return exitCode;
}

} // namespace plenk

#include "headless_session.moc"
