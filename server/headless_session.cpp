#include "headless_session.h"

#include "core/app_config.h"
#include "core/app_exception.h"
#include "core/app_info.h"
#include "core/asset_bundle.h"
#include "core/data_directory.h"
#include "core/preference_store.h"
#include "core/process_context.h"
#include "core/service_registry.h"
#include "core/text_resources.h"
#include "domain/category.h"
#include "domain/data_service.h"
#include "domain/main_controller.h"
#include "domain/repository.h"
#include "domain/setting.h"
#include "domain/task.h"
#include "server/access_addresses.h"
#include "server/link_server.h"
#include "server/server_config.h"
#include "stop_signals.h"

#include <QDir>
#include <QTimer>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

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

// The services the data path and the server need; no window, no navigation, no remote session.
void registerServices(const QString &dataDirectory) {
    ServiceRegistry &registry = ServiceRegistry::instance();
    registry.add(std::make_unique<PreferenceStore>(QDir(dataDirectory).filePath(QStringLiteral("preferences.ini"))));
    const AppConfig &config = registry.add(std::make_unique<AppConfig>(dataDirectory));
    auto info = std::make_unique<AppInfo>(config.filingNumber());
    ProcessContext::fix(dataDirectory);
    registry.add(std::move(info));
    DataService &data = registry.add(std::make_unique<DataService>(dataDirectory, config));
    registry.add(std::make_unique<RecordRepository<Category>>(QStringLiteral("category")));
    registry.add(std::make_unique<RecordRepository<Task>>(QStringLiteral("plenk")));
    registry.add(std::make_unique<RecordRepository<Setting>>(QStringLiteral("setting")));
    LinkServer::Options server;
    server.data = &data;
    server.dataDirectory = dataDirectory;
    server.cipherIvText = config.cipherIvText();
    registry.add(std::make_unique<LinkServer>(std::move(server)));
}

// Writes the pending delayed saves and waits until the store has written them (and every
// action before them), so that nothing is lost when the process ends.
QCoro::Task<> writePendingSaves(MainController &controller) {
    controller.hub().flushPendingSaves();
    co_await service<DataService>().closeConnections();
    // The saves' own continuations run before this one resumes; one more turn lets them end.
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(0);
    co_await turn;
}

// Fires once when the process is asked to end.
class StopRequest final : public QObject {
    Q_OBJECT
signals:
    void requested();
};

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
        } else if (name == QLatin1String("--password")) {
            options.password = valueOf(i, name);
            if (!options.password) {
                error = QStringLiteral("--password needs a text (an empty one turns authorisation off)");
                return std::nullopt;
            }
        } else {
            error = QStringLiteral("unknown option %1\nusage: plenk-server [--data-dir DIR] [--port N] "
                                   "[--password TEXT]  (PLENK_SERVER_PASSWORD also sets the password)")
                        .arg(argument);
            return std::nullopt;
        }
    }
    if (!options.password && qEnvironmentVariableIsSet("PLENK_SERVER_PASSWORD"))
        options.password = qEnvironmentVariable("PLENK_SERVER_PASSWORD");
    return options;
}

QCoro::Task<int> runHeadless(HeadlessOptions options) {
    const auto dataDirectory = resolveDataDirectory(options.arguments);
    if (!dataDirectory) {
        complain(QStringLiteral("Unable to get application support directory"));
        co_return kExitFailed;
    }
    try {
        registerServices(*dataDirectory);
        AssetBundle assets;
        TextResources::load(assets, TextResources::platformLocaleName());
    } catch (const StartError &error) {
        complain(error.message());
        co_return kExitFailed;
    }

    StopRequest stop;
    watchStopSignals([&stop] { emit stop.requested(); });

    // The same opening as the desktop's home view: load everything, seed an empty database.
    MainController controller;
    co_await controller.initialize();
    const SettingPtr setting = controller.setting();
    const ServerConfig config = ServerConfig::fromSetting(setting ? setting->toJson() : Json::object());
    // Overrides hold for this run only; the stored settings stay as they are.
    const int port = options.port.value_or(config.port);
    const QString password = options.password.value_or(config.password);

    LinkServer &server = service<LinkServer>();
    QString bindError;
    const auto watch = QObject::connect(&server, &LinkServer::errorEvent, &server,
                                        [&bindError](const QString &error) { bindError = error; });
    co_await server.start(port, password);
    QObject::disconnect(watch);
    if (!server.isRunning()) {
        complain(QStringLiteral("cannot listen on port %1 (%2)").arg(port).arg(bindError));
        co_await writePendingSaves(controller);
        co_return kExitNoPort;
    }

    say(QStringLiteral("data directory: ") + QDir::toNativeSeparators(*dataDirectory));
    say(password.isEmpty() ? QStringLiteral("no password: every device on the network may use this data")
                           : QStringLiteral("password: as stored in the settings or given for this run"));
    for (const QString &url : accessUrls(co_await server.accessAddresses(), port))
        say(QStringLiteral("  ") + url);
    say(QStringLiteral("listening on %1").arg(server.boundPort()));

    co_await qCoro(&stop, &StopRequest::requested);
    say(QStringLiteral("stopping"));
    co_await server.stop();
    co_await writePendingSaves(controller);
    co_return kExitNormal;
}

} // namespace plenk

#include "headless_session.moc"
