#include "../support/local_environment.h"
#include "../support/server_process.h"

#include "core/app_config.h"
#include "core/app_exception.h"
#include "core/app_info.h"
#include "core/guarded_zone.h"
#include "ui/navigation_service.h"
#include "core/preference_store.h"
#include "core/process_context.h"
#include "core/service_registry.h"
#include "shell/composition.h"
#include "data/data_management.h"
#include "domain/data_hub.h"
#include "domain/data_service.h"
#include "domain/main_controller.h"
#include "remote/remote_client.h"
#include "remote/remote_credentials.h"
#include "remote/remote_session.h"
#include "store/record_store.h"

#include <QProcess>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/types.h>
#endif
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace plenk;
using plenk::testing::ServerProcess;

namespace {

// This process as a client: the services a remote session uses, on a data directory that is
// the temporary directory or a folder below it.
struct Client {
    QTemporaryDir dir;
    explicit Client(const QString &subdirectory = {}) {
        const QString data = subdirectory.isEmpty() ? dir.path() : dir.filePath(subdirectory);
        QDir().mkpath(data);
        ProcessContext::resetForTesting();
        registerDataServices(data);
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

// The server's records of a type, through its API.
Json serverRecords(const QString &type) {
    return QCoro::waitFor(service<RemoteClient>().action(type, DbAction::Load, nullptr));
}

// Writes records into a data directory's store directly, past the checks of the DataService:
// how rows that no longer read (an older version, a hand edit) reach a database.
void storeRaw(const QString &dataDirectory, const std::vector<Json> &tasks) {
    RecordStore store(QDir(dataDirectory).filePath(QStringLiteral("plenk.db")),
                      StoredValueCipher(AppConfig(dataDirectory)));
    for (const Json &task : tasks)
        store.put("plenk", task["id"].get<std::string>(), task);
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

    // A record that would not load is refused by the API; one already in the file is skipped
    // by the load (and named in the log), and the server starts and serves the rest.
    void poisonedRecordsNeitherGetInNorStopTheStart() {
        QTemporaryDir serverDir;
        Json good = Task::make(QStringLiteral("好的")).toJson();
        Json bad = Task::make(QStringLiteral("坏的")).toJson();
        bad["id"] = "poisoned1";
        bad["updatedAt"] = "garbage";
        storeRaw(serverDir.path(), {good, bad});
        ServerProcess server(serverDir.path());
        const quint16 port = server.start(0);
        QVERIFY2(port != 0, server.log().constData());
        QVERIFY2(server.log().contains("could not read 1 plenk records") &&
                     server.log().contains("poisoned1"),
                 server.log().constData());

        Client client;
        ProcessContext::setDataAddress(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QVERIFY(QCoro::waitFor(remote_session::login(QStringLiteral("secret"))));
        QVERIFY(QCoro::waitFor(serverTitles()).contains(QStringLiteral("好的")));
        const qsizetype before = serverRecords(QStringLiteral("plenk")).size();

        Json another = Task::make(QStringLiteral("又一个坏的")).toJson();
        another["updatedAt"] = "garbage";
        const QString stat = QStringLiteral("/api/othernode/plenk/stat");
        const Json commitBefore = QCoro::waitFor(service<RemoteClient>().requestEnvelope(stat)).data;
        const ResultEnvelope put = QCoro::waitFor(
            service<RemoteClient>().requestEnvelope(QStringLiteral("/api/othernode/plenk/put"), another));
        QVERIFY(!put.success);
        QVERIFY2(put.message.contains(QLatin1String("updatedAt")), qPrintable(put.message));
        const ResultEnvelope putMany = QCoro::waitFor(service<RemoteClient>().requestEnvelope(
            QStringLiteral("/api/othernode/plenk/putMany"),
            Json::array({Task::make(QStringLiteral("x")).toJson(), another})));
        QVERIFY(!putMany.success);
        QCOMPARE(serverRecords(QStringLiteral("plenk")).size(), size_t(before));
        const Json commitAfter = QCoro::waitFor(service<RemoteClient>().requestEnvelope(stat)).data;
        QCOMPARE(QString::fromStdString(commitAfter.dump()), QString::fromStdString(commitBefore.dump())); // no commit

        server.stop();
        QCOMPARE(server.exitCode(), 0);
        QCOMPARE(server.start(port), port);
    }

    void startThatFailsEndsWithAMessageAndAnExitCode() {
        QTemporaryDir serverDir;
        QVERIFY(testing::writeFile(serverDir.filePath(QStringLiteral("plenk.db")), QByteArray(4096, 'x')));
        ServerProcess server(serverDir.path());
        QVERIFY(server.launch());
        QVERIFY2(server.finished(), server.log().constData());
        QCOMPARE(server.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.exitCode(), 1);
        QVERIFY2(server.log().contains("cannot start on"), server.log().constData());
        QVERIFY(!server.log().contains("listening"));
    }

    void stopSignalsEndTheServerAlsoWhileItStarts_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void stopSignalsEndTheServerAlsoWhileItStarts() {
#ifdef Q_OS_WIN
        QSKIP("POSIX signals");
#else
        QFETCH(int, signal);
        QTemporaryDir serverDir;
        ServerProcess server(serverDir.path());
        QVERIFY(server.launch());
        // The first line comes once the signals are watched, before the data is opened.
        QVERIFY2(server.waitFor(QStringLiteral("data directory")).hasMatch(), server.log().constData());
        QCOMPARE(::kill(pid_t(server.process().processId()), signal), 0);
        QVERIFY2(server.finished(), server.log().constData());
        QCOMPARE(server.process().exitStatus(), QProcess::NormalExit);
        QVERIFY2(server.exitCode() == 0, server.log().constData());
        QVERIFY(server.log().contains("stopping"));
#endif
    }

    // A client that loads the moment the server says "listening" finds the whole first-run data.
    void listeningComesAfterTheSeededRecordsAreWritten() {
        QTemporaryDir serverDir;
        ServerProcess server(serverDir.path());
        const quint16 port = server.start(0);
        QVERIFY2(port != 0, server.log().constData());
        Client client;
        ProcessContext::setDataAddress(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QVERIFY(QCoro::waitFor(remote_session::login(QStringLiteral("secret"))));
        QCOMPARE(serverRecords(QStringLiteral("category")).size(), size_t(5));
        QCOMPARE(serverRecords(QStringLiteral("setting")).size(), size_t(1));
        QCOMPARE(serverRecords(QStringLiteral("plenk")).size(), size_t(8));
    }

    // A data directory below a home folder with a Chinese user name: the check and the login
    // seal their bodies for the server's address, not for the local one.
    void dataDirectoryWithNonAsciiCharactersConnects() {
        QTemporaryDir serverDir;
        ServerProcess server(serverDir.path());
        const quint16 port = server.start(0);
        QVERIFY2(port != 0, server.log().constData());
        Client client(QStringLiteral("张三/plenk"));
        QVERIFY(ProcessContext::dataAddress().contains(QStringLiteral("张三")));
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(port);
        QCOMPARE(QCoro::waitFor(remote_session::checkRemote(address)),
                 remote_session::CheckResult::Compatible);
        ProcessContext::setDataAddress(address);
        QVERIFY(QCoro::waitFor(remote_session::login(QStringLiteral("secret"))));
        QCOMPARE(serverRecords(QStringLiteral("category")).size(), size_t(5));
    }

    // The home view asks for its initialisation each time it is shown: the one that a refused
    // code ended runs again once the login has gone through, for the same session.
    void homeStartsAgainAfterARefusedAndASuccessfulLogin() {
        QTemporaryDir serverDir;
        ServerProcess server(serverDir.path());
        const quint16 port = server.start(0);
        QVERIFY2(port != 0, server.log().constData());
        Client client;
        ProcessContext::setDataAddress(QStringLiteral("http://127.0.0.1:%1").arg(port));

        NavigationService navigation(GuardedZone::instance());
        navigation.setHomeInitialisation([](QObject *session) -> QCoro::Task<> {
            auto *controller = qobject_cast<MainController *>(session);
            if (controller && !controller->ready()) co_await controller->initialize();
        });
        MainController controller;
        QSignalSpy auth(&GuardedZone::instance(), &GuardedZone::authErrorRaised);
        navigation.initialiseHome(&controller);
        QTRY_COMPARE(auth.count(), 1);
        QVERIFY(!controller.ready());

        QVERIFY(!QCoro::waitFor(remote_session::login(QStringLiteral("wrong"))));
        QVERIFY(QCoro::waitFor(remote_session::login(QStringLiteral("secret"))));
        navigation.initialiseHome(&controller); // the home view is shown again after the login
        QTRY_VERIFY_WITH_TIMEOUT(controller.ready(), 15000);
        QCOMPARE(controller.hub().categories().size(), 5u);
        QCOMPARE(auth.count(), 1);
    }
};

QTEST_GUILESS_MAIN(EndToEndTest)
#include "tst_e2e.moc"
