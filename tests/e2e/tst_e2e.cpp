#include "../support/local_environment.h"

#include "core/app_config.h"
#include "core/app_exception.h"
#include "core/app_info.h"
#include "core/guarded_zone.h"
#include "core/preference_store.h"
#include "core/process_context.h"
#include "core/service_registry.h"
#include "data/data_management.h"
#include "domain/data_hub.h"
#include "domain/data_service.h"
#include "remote/remote_client.h"
#include "remote/remote_credentials.h"
#include "remote/remote_session.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace plenk;

namespace {

// plenk-server as a child process on its own data directory.
class ServerProcess {
public:
    explicit ServerProcess(const QString &dataDirectory) : m_dataDirectory(dataDirectory) {}
    ~ServerProcess() { stop(); }

    // Starts on `port` (0: any) and answers the bound port, or 0.
    quint16 start(quint16 port) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PLENK_SERVER_PASSWORD"), QStringLiteral("secret"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_log.clear();
        m_process.start(QStringLiteral(PLENK_SERVER_BINARY),
                        {QStringLiteral("--data-dir"), m_dataDirectory, QStringLiteral("--port"), QString::number(port)});
        if (!m_process.waitForStarted())
            return 0;
        static const QRegularExpression listening(QStringLiteral("listening on (\\d+)"));
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            m_process.waitForReadyRead(200);
            m_log += m_process.readAll();
            if (const auto match = listening.match(QString::fromUtf8(m_log)); match.hasMatch())
                return quint16(match.captured(1).toUInt());
            if (m_process.state() == QProcess::NotRunning)
                return 0;
        }
        return 0;
    }
    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate(); // SIGTERM: a clean stop
        m_process.waitForFinished(20000);
        m_log += m_process.readAll();
    }
    [[nodiscard]] const QByteArray &log() const { return m_log; }
    [[nodiscard]] int exitCode() const { return m_process.exitCode(); }

private:
    QString m_dataDirectory;
    QProcess m_process;
    QByteArray m_log;
};

// This process as a client: the services a remote session uses.
struct Client {
    QTemporaryDir dir;
    Client() {
        ProcessContext::resetForTesting();
        ProcessContext::fix(dir.path());
        auto &registry = ServiceRegistry::instance();
        registry.add(std::make_unique<PreferenceStore>(dir.filePath(QStringLiteral("preferences.ini"))));
        const AppConfig &config = registry.add(std::make_unique<AppConfig>(dir.path()));
        registry.add(std::make_unique<AppInfo>(QString()));
        registry.add(std::make_unique<RemoteClient>(config));
        registry.add(std::make_unique<DataService>(dir.path(), config));
        registry.add(std::make_unique<RecordRepository<Category>>(QStringLiteral("category")));
        registry.add(std::make_unique<RecordRepository<Task>>(QStringLiteral("plenk")));
        registry.add(std::make_unique<RecordRepository<Setting>>(QStringLiteral("setting")));
        registry.add(std::make_unique<RemoteCredentials>(registry.get<PreferenceStore>(), dir.path()));
    }
    ~Client() { ServiceRegistry::instance().clear(); }
};

QCoro::Task<QStringList> serverTitles() {
    const Json maps = co_await service<RemoteClient>().action(QStringLiteral("plenk"), DbAction::Load, nullptr);
    QStringList titles;
    for (const Json &map : maps)
        titles << toQString(map["title"]);
    co_return titles;
}

QStringList localTitles() {
    const ResultEnvelope result = QCoro::waitFor(
        service<DataService>().execute(DbAction::Load, QStringLiteral("plenk"), QStringLiteral("t"), nullptr));
    QStringList titles;
    for (const Json &map : result.data)
        titles << toQString(map["title"]);
    titles.sort();
    return titles;
}

QStringList titlesOf(const DataHub &hub) {
    QStringList titles;
    for (const TaskPtr &task : hub.tasks())
        titles << task->title;
    return titles;
}

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void clientWorksLiveOnAServerInAnotherProcess() {
        QTemporaryDir serverDir;
        ServerProcess server(serverDir.path());
        const quint16 port = server.start(0);
        QVERIFY2(port != 0, server.log().constData());

        Client client;
        ProcessContext::setDataAddress(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QCOMPARE(QCoro::waitFor(remote_session::checkRemote(ProcessContext::dataAddress())),
                 remote_session::CheckResult::Compatible);

        // No code yet: the live channel is refused and the login route is asked for.
        QSignalSpy auth(&GuardedZone::instance(), &GuardedZone::authErrorRaised);
        {
            DataHub refused;
            runDetached(refused.start());
            QTRY_COMPARE(auth.count(), 1);
        }
        QVERIFY(!QCoro::waitFor(remote_session::login(QStringLiteral("wrong"))));
        QVERIFY(QCoro::waitFor(remote_session::login(QStringLiteral("secret"))));

        DataHub hub;
        hub.setLiveTiming(500, 500, 300);
        QSignalSpy connection(&hub, &DataHub::connectionChanged);
        QCoro::waitFor(hub.start());
        QTRY_COMPARE(hub.categories().size(), 5u); // the server seeded its empty directory
        QCOMPARE(hub.tasks().size(), 8u);

        // The client's edit is stored on the server.
        const TaskPtr welcome = hub.tasks().front();
        welcome->title = QStringLiteral("客户端改的");
        hub.save(welcome);
        QTRY_VERIFY(QCoro::waitFor(serverTitles()).contains(QStringLiteral("客户端改的")));
        QTRY_COMPARE(hub.tasks().size(), 8u);

        // Another device's edit reaches the client live.
        const Task other = Task::make(QStringLiteral("另一台设备"));
        const ResultEnvelope put = QCoro::waitFor(service<RemoteClient>().requestEnvelope(
            QStringLiteral("/api/othernode/plenk/put"), other.toJson()));
        QVERIFY(put.success);
        QTRY_VERIFY(titlesOf(hub).contains(QStringLiteral("另一台设备")));

        // The server goes away: the client says so; it comes back with a new chain: reload.
        server.stop();
        QCOMPARE(server.exitCode(), 0);
        QVERIFY(!server.log().contains("secret"));
        QVERIFY(!server.log().contains(RemoteCredentials::codeForPassword(QStringLiteral("secret")).toUtf8()));
        QTRY_VERIFY(!connection.isEmpty() && !connection.last().first().toBool());
        QCOMPARE(server.start(port), port);
        QTRY_VERIFY_WITH_TIMEOUT(connection.last().first().toBool(), 15000);
        QTRY_COMPARE(hub.lastCommitId(), QString()); // the restarted server's chain starts anew
        QCOMPARE(hub.tasks().size(), 9u);
        QVERIFY(titlesOf(hub).contains(QStringLiteral("客户端改的")));
    }

    void migrationMakesTheLocalDataEqualToTheServers() {
        QTemporaryDir serverDir;
        QVERIFY(testing::writeFile(QDir(serverDir.path()).filePath(QStringLiteral("uploads/t1/语音.mp3")), "remote file"));
        ServerProcess server(serverDir.path());
        const quint16 port = server.start(0);
        QVERIFY2(port != 0, server.log().constData());

        Client client;
        QCoro::waitFor(service<DataService>().execute(DbAction::Put, QStringLiteral("plenk"), QStringLiteral("t"),
                                                      Task::make(QStringLiteral("本地")).toJson()));
        QVERIFY(testing::writeFile(QDir(client.dir.path()).filePath(QStringLiteral("uploads/t9/old.txt")), "local"));
        ProcessContext::setDataAddress(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QVERIFY(QCoro::waitFor(remote_session::login(QStringLiteral("secret"))));
        QStringList remote = QCoro::waitFor(serverTitles());
        remote.sort();
        QVERIFY(!remote.isEmpty());

        QCOMPARE(QCoro::waitFor(testing::failureOf(data_management::migrateData())), QString());
        ProcessContext::setDataAddress(ProcessContext::localAddress());
        QCOMPARE(localTitles(), remote);
        QCOMPARE(testing::readAll(QDir(client.dir.path()).filePath(QStringLiteral("uploads/t1/语音.mp3"))),
                 QByteArray("remote file"));
        QVERIFY(!QFileInfo::exists(QDir(client.dir.path()).filePath(QStringLiteral("uploads/t9"))));
    }
};

QTEST_GUILESS_MAIN(EndToEndTest)
#include "tst_e2e.moc"
