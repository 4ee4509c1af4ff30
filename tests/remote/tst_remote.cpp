#include "../support/in_process_server.h"
#include "../support/other_instance.h"

#include "core/app_config.h"
#include "core/app_exception.h"
#include "core/app_info.h"
#include "core/guarded_zone.h"
#include "core/preference_store.h"
#include "core/process_context.h"
#include "core/restart_scope.h"
#include "core/service_registry.h"
#include "shell/composition.h"
#include "domain/data_hub.h"
#include "domain/data_service.h"
#include "domain/main_controller.h"
#include "domain/source_choice.h"
#include "domain/request.h"
#include "attachments/remote_file_source.h"
#include "remote/live_connection.h"
#include "server/link_devices.h"
#include "server/link_server.h"
#include "remote/remote_client.h"
#include "remote/remote_credentials.h"
#include "remote/remote_session.h"
#include "store/wire_cipher.h"
#include "ui/remote_session_actions.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>
#include <algorithm>

using namespace plenk;

namespace {

// A small HTTP stand-in for the other instance: records each request and answers with the
// reply its handler builds.
class StubServer : public QObject {
public:
    struct Request {
        QByteArray method, path, body;
        QHash<QByteArray, QByteArray> headers;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
    };
    std::function<Reply(const Request &)> handler = [](const Request &) { return Reply{}; };
    QList<Request> requests;
    // Answers keep the connection open, as the app's own server does; else each one closes it.
    bool keepAlive = false;
    int connections = 0;

    StubServer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    void read(QTcpSocket *socket) {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.first().trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length").toLongLong();
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        buffer.clear();
        requests << request;
        const Reply reply = handler(request);
        socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nContent-Length: " +
                      QByteArray::number(reply.body.size()) + (keepAlive ? "" : "\r\nConnection: close") + "\r\n\r\n" +
                      reply.body);
        if (!keepAlive)
            socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// A TCP relay on a loopback port in front of a server: every connection's bytes in both
// directions pass through unchanged and are recorded.
class RecordingRelay : public QObject {
public:
    struct Connection {
        QByteArray up;   // client to server
        QByteArray down; // server to client
    };
    QList<std::shared_ptr<Connection>> connections;

    explicit RecordingRelay(quint16 target) {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this, target] {
            while (QTcpSocket *client = m_server.nextPendingConnection()) {
                auto record = std::make_shared<Connection>();
                connections << record;
                auto *upstream = new QTcpSocket(client);
                upstream->connectToHost(QHostAddress::LocalHost, target);
                connect(client, &QTcpSocket::readyRead, upstream, [client, upstream, record] {
                    const QByteArray bytes = client->readAll();
                    record->up += bytes;
                    upstream->write(bytes);
                });
                connect(upstream, &QTcpSocket::readyRead, client, [client, upstream, record] {
                    const QByteArray bytes = upstream->readAll();
                    record->down += bytes;
                    client->write(bytes);
                });
                connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
                connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            }
        });
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
};

struct Environment {
    QTemporaryDir dir;
    Environment() {
        ProcessContext::resetForTesting();
        registerDataServices(dir.path());
        auto &registry = ServiceRegistry::instance();
        registry.add(std::make_unique<RestartScope>([]() -> QObject * { return new QObject; }));
    }
    ~Environment() { ServiceRegistry::instance().clear(); }
    // This process's data served on a port the system picks, behind the password.
    std::unique_ptr<testing::InProcessServer> serve(const QString &password) const {
        auto server = std::make_unique<testing::InProcessServer>(service<DataService>(), dir.path(), service<AppConfig>());
        server->start(password);
        return server;
    }
    WireCipher cipher() const { return WireCipher(ProcessContext::dataAddress(), service<AppConfig>()); }
    QByteArray envelope(bool success, const QString &message, Json data = nullptr) const {
        Json json = {{"success", success}, {"message", message.toStdString()}, {"data", std::move(data)}};
        return cipher().encryptBytes(QByteArray::fromStdString(json.dump()));
    }
};

// Another instance's view of a source: every commit arrives as one of another node. Hubs in
// one test process share their node id, and a hub leaves its own node's commits alone.
class OtherNodeSource final : public RecordSource {
public:
    explicit OtherNodeSource(std::shared_ptr<RecordSource> inner) : RecordSource(inner->address()), m_inner(std::move(inner)) {
        connect(m_inner.get(), &RecordSource::opened, this, &RecordSource::opened);
        connect(m_inner.get(), &RecordSource::lost, this, &RecordSource::lost);
        connect(m_inner.get(), &RecordSource::refused, this, &RecordSource::refused);
        connect(m_inner.get(), &RecordSource::commitArrived, this, [this](CommitMessage commit) {
            commit.nodeId = QStringLiteral("another-node");
            emit commitArrived(commit);
        });
    }
    QCoro::Task<Json> run(QString name, DbAction action, Json params) override {
        return m_inner->run(std::move(name), action, std::move(params));
    }
    void follow(const LiveTiming &timing) override { m_inner->follow(timing); }
    void stopFollowing() override { m_inner->stopFollowing(); }
    [[nodiscard]] bool reopens() const override { return m_inner->reopens(); }

private:
    std::shared_ptr<RecordSource> m_inner;
};

// Another device on the same data: its writes carry a node id of their own ("peer"), and the
// commits it follows come back with the node ids as that device would see them (its own as this
// process's, everyone else's as another node's), so a hub on it and a hub on the plain source
// each tell their own commits from the other's.
class PeerSource final : public RecordSource {
public:
    explicit PeerSource(const QString &address) : RecordSource(address), m_inner(makeRecordSource(address)) {
        connect(m_inner.get(), &RecordSource::opened, this, &RecordSource::opened);
        connect(m_inner.get(), &RecordSource::lost, this, &RecordSource::lost);
        connect(m_inner.get(), &RecordSource::refused, this, &RecordSource::refused);
        connect(m_inner.get(), &RecordSource::commitArrived, this, [this](CommitMessage commit) {
            commit.nodeId = commit.nodeId == kNode ? ProcessContext::nodeId() : QStringLiteral("another-node");
            emit commitArrived(commit);
        });
    }
    QCoro::Task<Json> run(QString name, DbAction action, Json params) override {
        const QString path = QStringLiteral("/api/%1/%2/%3").arg(kNode, name, dbActionName(action));
        const ResultEnvelope answer = co_await service<RemoteClient>().requestEnvelope(path, std::move(params), address());
        if (!answer.success)
            throw AppException(QStringLiteral("AppException"), answer.message);
        co_return answer.data;
    }
    void follow(const LiveTiming &timing) override { m_inner->follow(timing); }
    void stopFollowing() override { m_inner->stopFollowing(); }
    [[nodiscard]] bool reopens() const override { return true; }

private:
    static inline const QString kNode = QStringLiteral("peer");
    std::shared_ptr<RecordSource> m_inner;
};

template <typename T> QCoro::Task<std::optional<T>> settled(QCoro::Task<T> task, QString *error = nullptr) {
    try {
        co_return co_await std::move(task);
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        co_return std::nullopt;
    }
}

// The error text a task ends with; "" when it succeeds.
QCoro::Task<QString> failureOf(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return QString();
}

} // namespace

class RemoteTest : public QObject {
    Q_OBJECT

private slots:
    void remotePutPostsEncryptedBodyToTheApiPath() {
        Environment env;
        StubServer server;
        ProcessContext::setDataAddress(server.address());
        service<RemoteCredentials>().setAuthCode(QStringLiteral("0123456789abcdef0123456789abcdef"));
        server.handler = [&](const StubServer::Request &) { return StubServer::Reply{200, env.envelope(true, "success")}; };
        const Task task = Task::make(QStringLiteral("远程"));
        const Json result = QCoro::waitFor(request(service<RecordRepository<Task>>(), DbAction::Put, task.toJson()));
        QVERIFY(result.is_null());
        QCOMPARE(server.requests.size(), 1);
        const auto &sent = server.requests.first();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.path, ("/api/" + ProcessContext::nodeId() + "/plenk/put").toUtf8());
        QCOMPARE(sent.headers.value("auth_code"), QByteArray("0123456789abcdef0123456789abcdef"));
        // The key text is the base address filled to 32 characters with "0" in front.
        QCOMPARE(WireCipher::deriveKeyText(server.address()),
                 QString(32 - server.address().size(), QLatin1Char('0')) + server.address());
        const Json body = Json::parse(env.cipher().decryptBytes(sent.body).toStdString());
        QCOMPARE(toQString(body["title"]), QStringLiteral("远程"));
    }

    // The session's source throws every failure with its kind: the refused code as the AuthError
    // that leads to the login, the server's refusal with its message, the transport as such.
    void remoteSourceThrowsEveryFailure() {
        Environment env;
        StubServer server;
        QByteArray answer;
        int status = 200;
        server.handler = [&](const StubServer::Request &) { return StubServer::Reply{status, answer}; };
        const std::shared_ptr<RecordSource> source = makeRecordSource(server.address());
        QCOMPARE(source->address(), server.address());
        const auto failureOfLoad = [&] {
            QString error;
            const auto result = QCoro::waitFor(settled(source->load(QStringLiteral("plenk")), &error));
            return result ? QString() : error;
        };
        ProcessContext::setDataAddress(server.address()); // the key text of the stub's envelopes

        answer = env.envelope(false, "AuthError");
        QCOMPARE(failureOfLoad(), AppException(QStringLiteral("AuthError"), {}).toString());
        answer = env.envelope(false, "AppException: Type:AppException, Message:x");
        QVERIFY(failureOfLoad().contains(QLatin1String("Message:x")));
        answer = "<html>not base64</html>";
        QVERIFY(failureOfLoad().contains(QLatin1String("does not decode")));
        status = 500;
        answer = env.envelope(true, "success", Json::array());
        QVERIFY(!failureOfLoad().isEmpty());
        status = 200;
        QCOMPARE(failureOfLoad(), QString());
        QCOMPARE(server.requests.last().path, ("/api/" + ProcessContext::nodeId() + "/plenk/load").toUtf8());

        // At an address reached over the secure link before, a server that is starting or going
        // away (503 to the offer) is the connection's failure, not a reason for the login.
        service<RemoteCredentials>().rememberLink(server.address());
        service<RemoteCredentials>().setLinkDevice(server.address(),
                                                   RemoteCredentials::LinkDevice{QStringLiteral("device"), QByteArray(32, 'k')});
        status = 503;
        const QString starting = failureOfLoad();
        QVERIFY(!starting.isEmpty());
        QVERIFY2(!starting.contains(QLatin1String("AuthError")), qPrintable(starting));
        QCOMPARE(server.requests.last().path, QByteArray("/link/info"));
    }

    // One network manager for every request: one after another they reuse one connection;
    // more at once than may run at once wait their turn and all get through.
    void requestsReuseTheirConnection() {
        Environment env;
        StubServer server;
        server.keepAlive = true;
        server.handler = [](const StubServer::Request &) { return StubServer::Reply{200, "plenk 1.0"}; };
        RemoteClient &client = service<RemoteClient>();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(QCoro::waitFor(client.requestText(QStringLiteral("/info"), nullptr, server.address())),
                     QStringLiteral("plenk 1.0"));
        QCOMPARE(server.connections, 1);

        std::vector<QCoro::Task<QString>> burst;
        for (int i = 0; i < 3 * RemoteClient::kParallelRequests; ++i)
            burst.push_back(client.requestText(QStringLiteral("/info"), nullptr, server.address()));
        for (auto &request : burst)
            QCOMPARE(QCoro::waitFor(std::move(request)), QStringLiteral("plenk 1.0"));
        QCOMPARE(server.requests.size(), 3 + 3 * RemoteClient::kParallelRequests);
        QVERIFY(server.connections <= RemoteClient::kParallelRequests);
    }

    void connectTimeoutEndsAnUnreachableRequest() {
        Environment env;
        // A listener whose accept queue is full: the kernel drops further connection attempts.
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        QCOMPARE(::listen(listener, 0), 0);
        socklen_t length = sizeof(address);
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        std::vector<std::unique_ptr<QTcpSocket>> fillers;
        for (int i = 0; i < 4; ++i) {
            fillers.push_back(std::make_unique<QTcpSocket>());
            fillers.back()->connectToHost(QHostAddress::LocalHost, ntohs(address.sin_port));
        }
        // The queue is full once one of them is in it.
        QTRY_VERIFY(std::ranges::any_of(
            fillers, [](const auto &filler) { return filler->state() == QAbstractSocket::ConnectedState; }));
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(ntohs(address.sin_port));
        QElapsedTimer clock;
        clock.start();
        QString error;
        QVERIFY(!QCoro::waitFor(settled(service<RemoteClient>().requestText(QStringLiteral("/info"), nullptr, base), &error)));
        QVERIFY2(error.contains(QLatin1String("time-out")), qPrintable(error));
        QVERIFY(clock.elapsed() >= 1900 && clock.elapsed() < 8000);
        ::close(listener);
    }

    void authorizedUrlCarriesTheCode() {
        Environment env;
        ProcessContext::setDataAddress(QStringLiteral("http://192.168.1.5:7790"));
        service<RemoteCredentials>().setAuthCode(QStringLiteral("abc"));
        QCOMPARE(service<RemoteClient>().authorizedUrl({QStringLiteral("file/upload")}),
                 QStringLiteral("http://192.168.1.5:7790/file/upload?auth_code=abc"));
        QCOMPARE(service<RemoteClient>().authorizedUrl({"uploads", "3f9k", "a.png"}),
                 QStringLiteral("http://192.168.1.5:7790/uploads/3f9k/a.png?auth_code=abc"));
        QCOMPARE(LiveConnection::addressFor(QStringLiteral("http://192.168.1.5:7790"), QStringLiteral("abc")).toString(),
                 QStringLiteral("ws://192.168.1.5:7790/ws?auth_code=abc"));
        QCOMPARE(LiveConnection::addressFor(QStringLiteral("http://host"), QString()).toString(),
                 QStringLiteral("ws://host/ws?auth_code="));
    }

    void storedCodeIsProtectedAndSurvivesARestart() {
        Environment env;
        service<RemoteCredentials>().setAuthCode(QStringLiteral("5f4dcc3b5aa765d61d8327deb882cf99"));
        const QString stored = service<PreferenceStore>().readPreference(QStringLiteral("authCode")).toString();
        QVERIFY(!stored.isEmpty());
        QVERIFY(!stored.contains(QLatin1String("5f4dcc3b")));
        QVERIFY(!QByteArray::fromBase64(stored.toLatin1()).contains("5f4dcc3b"));
        const RemoteCredentials reread(service<PreferenceStore>(), env.dir.path());
        QCOMPARE(reread.authCode(), QStringLiteral("5f4dcc3b5aa765d61d8327deb882cf99"));
        // A value that does not unprotect is used as it stands.
        service<PreferenceStore>().writePreference(QStringLiteral("authCode"), QStringLiteral("plaincode"));
        QCOMPARE(RemoteCredentials(service<PreferenceStore>(), env.dir.path()).authCode(), QStringLiteral("plaincode"));
        QCOMPARE(RemoteCredentials::codeForPassword(QStringLiteral("password")),
                 QStringLiteral("5f4dcc3b5aa765d61d8327deb882cf99"));
    }

    void addressNormalisation_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("address");
        QTest::newRow("scheme added, slash removed") << "192.168.1.5:7790/" << "http://192.168.1.5:7790";
        QTest::newRow("only one slash removed") << "http://host//" << "http://host/";
        QTest::newRow("capital scheme is not a scheme") << "HTTP://host" << "http://HTTP://host";
        QTest::newRow("kept") << "http://10.0.0.1:7790" << "http://10.0.0.1:7790";
    }
    void addressNormalisation() {
        QFETCH(QString, typed);
        QFETCH(QString, address);
        QCOMPARE(remote_session::normalizeAddress(typed), address);
    }

    void historyKeepsFiveNewestFirstWithDuplicates() {
        Environment env;
        QCOMPARE(remote_session::readHistory(), QStringList());
        QStringList history;
        for (int i = 1; i <= 6; ++i)
            history = remote_session::withOpened(history, QStringLiteral("http://h%1").arg(i));
        history = remote_session::withOpened(history, QStringLiteral("http://h6"));
        remote_session::writeHistory(history);
        QCOMPARE(remote_session::readHistory(), QStringList({"http://h6", "http://h6", "http://h5", "http://h4", "http://h3"}));
        // The member is itself a JSON text of the array.
        const QString expected =
            QStringLiteral("{\"history\":\"[\\\"http://h6\\\",\\\"http://h6\\\",\\\"http://h5\\\",\\\"http://h4\\\","
                           "\\\"http://h3\\\"]\"}");
        QCOMPARE(service<PreferenceStore>().storedText(QStringLiteral("history")), expected);
        remote_session::writeHistory(remote_session::withoutEntry(remote_session::readHistory(), QStringLiteral("http://h6")));
        QCOMPARE(remote_session::readHistory().first(), QStringLiteral("http://h6"));
        QCOMPARE(remote_session::readHistory().size(), 4);
    }

    void infoComparison_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("result");
        using R = remote_session::CheckResult;
        QTest::newRow("minor differs") << "plenk 1.7" << int(R::Compatible);
        QTest::newRow("major differs") << "plenk 2.0" << int(R::VersionMismatch);
        QTest::newRow("other app") << "other 1.0" << int(R::AppMismatch);
        QTest::newRow("no second word") << "plenk" << int(R::Unreachable);
    }
    void infoComparison() {
        QFETCH(QString, answer);
        QFETCH(int, result);
        QCOMPARE(int(remote_session::compareInfo(answer, QStringLiteral("plenk 1.0"))), result);
    }

    void checkRemoteAsksInfoOfTheTypedAddress() {
        Environment env;
        StubServer server;
        server.handler = [](const StubServer::Request &) { return StubServer::Reply{200, "plenk 1.0"}; };
        using R = remote_session::CheckResult;
        QCOMPARE(QCoro::waitFor(remote_session::checkRemote(server.address())), R::Compatible);
        QCOMPARE(server.requests.first().path, QByteArray("/info"));
        QCOMPARE(QCoro::waitFor(remote_session::checkRemote(server.address() + "#x")), R::InvalidAddress);
        QCOMPARE(QCoro::waitFor(remote_session::checkRemote(QStringLiteral("no scheme"))), R::InvalidAddress);
        QCOMPARE(server.requests.size(), 1);
        server.handler = [](const StubServer::Request &) { return StubServer::Reply{404, "not found"}; };
        QCOMPARE(QCoro::waitFor(remote_session::checkRemote(server.address())), R::Unreachable);
        QCOMPARE(remote_session::checkMessage(R::Unreachable), QStringLiteral("服务不可达，请确认服务已开启"));
        QVERIFY(remote_session::checkMessageAtTop(R::Unreachable));
        QVERIFY(!remote_session::checkMessageAtTop(R::VersionMismatch));
    }

    void loginStoresTheCodeOnlyWhenAccepted() {
        Environment env;
        StubServer server;
        ProcessContext::setDataAddress(server.address());
        bool right = false;
        server.handler = [&](const StubServer::Request &r) {
            // A server without the secure link.
            if (r.path == "/link/info")
                return StubServer::Reply{404, "Route not found"};
            const Json code = Json::parse(env.cipher().decryptBytes(r.body).toStdString());
            right = code == "5f4dcc3b5aa765d61d8327deb882cf99";
            return StubServer::Reply{200, env.envelope(true, "success", right)};
        };
        QVERIFY(!QCoro::waitFor(remote_session::login(QStringLiteral("wrong"))));
        QVERIFY(service<RemoteCredentials>().authCode().isEmpty());
        QVERIFY(QCoro::waitFor(remote_session::login(QStringLiteral("password"))));
        QCOMPARE(service<RemoteCredentials>().authCode(), QStringLiteral("5f4dcc3b5aa765d61d8327deb882cf99"));
        QCOMPARE(server.requests.last().path, QByteArray("/auth"));
    }

    // What the connect dialog and the banner call: a compatible address is remembered and
    // switched to once the caller's turn is over; leaving switches back.
    void connectingAndLeavingRestartWithTheAddress() {
        Environment env;
        StubServer server;
        server.handler = [](const StubServer::Request &) { return StubServer::Reply{200, "plenk 1.0"}; };
        RemoteSessionActions actions;
        QSignalSpy rebuilt(&service<RestartScope>(), &RestartScope::rebuilt);
        QSignalSpy remoteChanged(&actions, &RemoteSessionActions::remoteChanged);
        QVERIFY(QCoro::waitFor(actions.connectChecked(server.address(), true)));
        QTRY_COMPARE(ProcessContext::dataAddress(), server.address());
        QVERIFY(RemoteSessionActions::remote());
        QCOMPARE(RemoteSessionActions::history().value(0), server.address());
        RemoteSessionActions::disconnect();
        QTRY_COMPARE(ProcessContext::dataAddress(), ProcessContext::localAddress());
        QVERIFY(!RemoteSessionActions::remote());
        QCOMPARE(rebuilt.count(), 2);
        QCOMPARE(remoteChanged.count(), 2);
    }

    // The keep-alive, the dead timer and the retry pace, on shortened clocks.
    void liveConnectionKeepsAliveFailsOnSilenceAndRetries() {
        QWebSocketServer server(QStringLiteral("stub"), QWebSocketServer::NonSecureMode);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QList<QWebSocket *> sockets;
        QStringList received;
        bool answerPings = true;
        connect(&server, &QWebSocketServer::newConnection, this, [&] {
            QWebSocket *socket = server.nextPendingConnection();
            sockets << socket;
            connect(socket, &QWebSocket::textMessageReceived, this, [&, socket](const QString &text) {
                received << text;
                if (answerPings && text == QLatin1String("PING"))
                    socket->sendTextMessage(QStringLiteral("PONG"));
            });
        });
        int opened = 0, errors = 0;
        QStringList messages;
        const LiveTiming timing{200, 200, 300};
        LiveConnection live(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws?auth_code=").arg(server.serverPort())), timing);
        connect(&live, &LiveConnection::opened, this, [&] { ++opened; });
        connect(&live, &LiveConnection::error, this, [&] { ++errors; });
        connect(&live, &LiveConnection::message, this, [&](const QString &m) { messages << m; });
        live.start();
        QTRY_COMPARE(opened, 1);
        QTRY_VERIFY(received.count(QStringLiteral("PING")) >= 2); // answered: the channel stays up
        QCOMPARE(errors, 0);
        sockets.first()->sendTextMessage(QStringLiteral("PONG"));
        sockets.first()->sendTextMessage(QStringLiteral("commit"));
        QTRY_COMPARE(messages, QStringList{QStringLiteral("commit")});

        answerPings = false; // silence: failure after keep-alive + dead time, then a new attempt
        QTRY_COMPARE(errors, 1);
        QTRY_COMPARE(opened, 2);
        live.close();
        // Closed: no attempt in three times the pause before one.
        QTest::qWait(3 * timing.retryMs);
        QCOMPARE(opened, 2);
        qDeleteAll(sockets);
    }

    // A commit whose record nests deeper than kMaxRecordDepth is dropped where the live channel
    // delivers it: the server refuses such records, so only a hostile or broken peer sends one.
    void deeplyNestedLiveCommitsAreDropped() {
        Environment env;
        QWebSocketServer server(QStringLiteral("stub"), QWebSocketServer::NonSecureMode);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QList<QWebSocket *> sockets;
        connect(&server, &QWebSocketServer::newConnection, this, [&] {
            QWebSocket *socket = server.nextPendingConnection();
            sockets << socket;
            socket->sendTextMessage(QStringLiteral("PONG"));
        });
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
        const std::shared_ptr<RecordSource> source = makeRecordSource(address);
        QList<CommitMessage> arrived;
        connect(source.get(), &RecordSource::commitArrived, this, [&](const CommitMessage &c) { arrived << c; });
        source->follow({});
        QTRY_COMPARE(sockets.size(), 1);
        const auto commitWith = [](const char *id, int depth) {
            Json nested = Json::array();
            for (int level = 2; level < depth; ++level)
                nested = Json::array({std::move(nested)});
            Json record{{"id", id}, {"extra", std::move(nested)}};
            Json commit{{"commitId", id}, {"lastCommitId", ""}, {"nodeId", "n"}, {"name", "plenk"},
                        {"action", "putMany"}, {"params", Json::array({std::move(record)})}};
            return QString::fromStdString(commit.dump());
        };
        const WireCipher cipher(address, service<AppConfig>());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("live message dropped.*deeper than 64")));
        sockets.first()->sendTextMessage(cipher.encrypt(commitWith("deep", kMaxRecordDepth + 1)));
        sockets.first()->sendTextMessage(cipher.encrypt(commitWith("fine", kMaxRecordDepth)));
        QTRY_COMPARE(arrived.size(), 1);
        QCOMPARE(arrived.first().commitId, QStringLiteral("fine"));
        source->stopFollowing();
        qDeleteAll(sockets);
    }

    // A hub on remote data against this process's own server: it loads over the API, follows
    // the live channel, recognises its own commits, reloads after missing commits while the
    // server was away, and a wrong code ends on the login route.
    void remoteHubFollowsTheServer() {
        Environment env;
        const std::unique_ptr<testing::InProcessServer> served = env.serve(QStringLiteral("secret"));
        LinkServer &server = served->server();
        QVERIFY(server.isRunning());
        const quint16 port = server.boundPort();
        ProcessContext::setDataAddress(QStringLiteral("http://127.0.0.1:%1").arg(port));
        service<RemoteCredentials>().setAuthCode(RemoteCredentials::codeForPassword(QStringLiteral("secret")));
        const auto foreignPut = [](const QString &title) {
            QCoro::waitFor(service<DataService>().execute(DbAction::Put, QStringLiteral("plenk"), QStringLiteral("other"),
                                                          Task::make(title).toJson()));
        };
        foreignPut(QStringLiteral("before"));

        auto hub = std::make_unique<DataHub>();
        hub->setLiveTiming(300, 300, 300);
        QSignalSpy connection(hub.get(), &DataHub::connectionChanged);
        QCoro::waitFor(hub->start());
        QCOMPARE(hub->tasks().size(), 1u);
        QCOMPARE(hub->lastCommitId(), service<DataService>().currentCommitId());

        foreignPut(QStringLiteral("live"));
        QTRY_COMPARE(hub->tasks().size(), 2u);

        auto own = std::make_shared<Task>(Task::make(QStringLiteral("mine")));
        hub->save(own);
        const QString before = service<DataService>().currentCommitId();
        QTRY_VERIFY(service<DataService>().currentCommitId() != before);
        QTRY_COMPARE(hub->lastCommitId(), service<DataService>().currentCommitId());
        QCOMPARE(hub->tasks().size(), 3u);

        QCoro::waitFor(server.stop());
        QTRY_VERIFY(!connection.isEmpty() && !connection.last().first().toBool());
        foreignPut(QStringLiteral("missed while away"));
        QCoro::waitFor(server.start(port, QStringLiteral("secret")));
        QTRY_COMPARE(hub->tasks().size(), 4u);
        QTRY_VERIFY(connection.last().first().toBool());
        QCOMPARE(hub->lastCommitId(), service<DataService>().currentCommitId());

        // The password changed while the session ran: the refused reconnection reaches the
        // guarded zone (the login) once.
        QSignalSpy auth(&GuardedZone::instance(), &GuardedZone::authErrorRaised);
        QCoro::waitFor(server.stop());
        QCoro::waitFor(server.start(port, QStringLiteral("changed")));
        QTRY_COMPARE(auth.count(), 1);
        hub.reset();

        // A start that is refused ends with the AuthError, which its caller hands to the guarded
        // zone: nothing else raises it. Started again (after the login), it follows anew.
        auth.clear();
        DataHub refused;
        QCOMPARE(QCoro::waitFor(failureOf(refused.start())), AppException(QStringLiteral("AuthError"), {}).toString());
        QCoreApplication::processEvents();
        QCOMPARE(auth.count(), 0);
        runDetached(refused.start());
        QTRY_COMPARE(auth.count(), 1);
        QCoro::waitFor(server.stop());
        QCoro::waitFor(service<DataService>().closeConnections());
        QCoreApplication::processEvents();
    }

    // An undo writes through the ordinary saves: another instance following this one's server
    // sees a deleted category and its tasks come back live, and an undo made on a remote
    // session lands on the served data and reaches the follower too.
    void undoReachesEveryConnectedInstance() {
        Environment env;
        const std::unique_ptr<testing::InProcessServer> served = env.serve(QStringLiteral("secret"));
        LinkServer &server = served->server();
        QVERIFY(server.isRunning());

        MainController local;
        QCoro::waitFor(local.hub().start());
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(server.boundPort());
        ProcessContext::setDataAddress(address);
        service<RemoteCredentials>().setAuthCode(RemoteCredentials::codeForPassword(QStringLiteral("secret")));
        MainController remote;
        remote.hub().setLiveTiming(300, 300, 300);
        QCoro::waitFor(remote.hub().start());
        DataHub follower(std::make_shared<OtherNodeSource>(makeRecordSource(address)));
        follower.setLiveTiming(300, 300, 300);
        QCoro::waitFor(follower.start());

        const CategoryPtr work = local.addCategory(QStringLiteral("工作"), Category::defaultColor);
        const TaskPtr root = std::make_shared<Task>(Task::make(QStringLiteral("报告")));
        local.addTask(root, work->id);
        const TaskPtr step = local.addSubTask(root, QStringLiteral("提纲"));
        QCoro::waitFor(local.hub().writePending());
        QTRY_COMPARE(follower.tasks().size(), 2u);
        const Task rootBefore = *root;
        const Task stepBefore = *step;

        QCoro::waitFor(local.deleteCategory(work));
        QTRY_VERIFY(follower.tasks().empty());
        QTRY_VERIFY(!follower.findCategory(work->id));
        QCOMPARE(QCoro::waitFor(local.undoLatest()), 3);
        QTRY_COMPARE(follower.tasks().size(), 2u);
        QVERIFY(follower.findCategory(work->id));
        QCOMPARE(*follower.findTask(root->id), rootBefore);
        QCOMPARE(*follower.findTask(step->id), stepBefore);

        // On remote data: the move and its undo go to the served data like any edit.
        QCoro::waitFor(remote.hub().reload());
        QCoro::waitFor(remote.moveTasks({root->id}, InboxCategoryId));
        QTRY_COMPARE(follower.findTask(root->id)->category, InboxCategoryId);
        QCOMPARE(QCoro::waitFor(remote.undoLatest()), 1);
        QTRY_COMPARE(follower.findTask(root->id)->category, work->id);
        QCOMPARE(*follower.findTask(root->id), rootBefore);
        QCoro::waitFor(local.hub().reload());
        QCOMPARE(*local.taskById(root->id), rootBefore);

        QCoro::waitFor(server.stop());
        QCoro::waitFor(service<DataService>().closeConnections());
        QCoreApplication::processEvents();
    }

    // Two instances' data: this process's own (local) and another served by a real server.
    // An edit still in its delayed save when the user connects or leaves lands on the data it
    // was made on, in both directions.
    void pendingEditsStayWithTheirOwnDataAcrossARestart() {
        Environment env;
        testing::OtherInstance other;
        const QString remote = other.address();
        RemoteSessionActions actions;
        // The connect dialog's switch (after the compatibility check) and the banner's way back.
        const auto goRemote = [&] {
            QVERIFY(QCoro::waitFor(actions.connectChecked(remote, false)));
            QTRY_COMPARE(ProcessContext::dataAddress(), remote);
        };
        const auto goHome = [] {
            RemoteSessionActions::disconnect();
            QTRY_COMPARE(ProcessContext::dataAddress(), ProcessContext::localAddress());
        };

        // What the app wires: the current session's pending saves go first on every restart.
        std::unique_ptr<DataHub> hub;
        service<RestartScope>().addRebuildHook([&hub] {
            if (hub) hub->flushPendingSaves();
        });
        const auto localTitles = [] {
            QStringList result;
            const auto loaded = QCoro::waitFor(
                service<DataService>().execute(DbAction::Load, QStringLiteral("plenk"), QStringLiteral("t"), nullptr));
            for (const Json &map : loaded.data) result << toQString(map["title"]);
            return result;
        };

        hub = std::make_unique<DataHub>();
        QCoro::waitFor(hub->start());
        hub->save(std::make_shared<Task>(Task::make(QStringLiteral("typed on local data"))));
        goRemote();
        QTRY_COMPARE(localTitles(), QStringList{QStringLiteral("typed on local data")});

        hub = std::make_unique<DataHub>();
        hub->setLiveTiming(300, 300, 300);
        QCoro::waitFor(hub->start());
        hub->save(std::make_shared<Task>(Task::make(QStringLiteral("typed on remote data"))));
        DataHub *leaving = hub.get();
        QSignalSpy settled(leaving, &DataHub::writesSettled);
        goHome();
        QTRY_COMPARE(settled.count(), 1);
        QCOMPARE(other.titles(), QStringList{QStringLiteral("typed on remote data")});
        QCOMPARE(localTitles(), QStringList{QStringLiteral("typed on local data")});
        QCOMPARE(leaving->failedWriteCount(), 0);

        // The session goes at once: its write still reaches the source it holds.
        goRemote();
        hub = std::make_unique<DataHub>();
        QCoro::waitFor(hub->start());
        hub->save(std::make_shared<Task>(Task::make(QStringLiteral("typed, then gone"))));
        goHome();
        hub.reset();
        QTRY_COMPARE(other.titles().size(), 2);
        QVERIFY(other.titles().contains(QStringLiteral("typed, then gone")));
        QCOMPARE(localTitles(), QStringList{QStringLiteral("typed on local data")});
    }

    // A save while the other instance is away is kept, told about once, sent again when the
    // live channel is back (before the reload, which then keeps it), and told about again.
    void failedRemoteSaveIsSentAgainWhenTheConnectionIsBack() {
        Environment env;
        testing::OtherInstance other;
        ProcessContext::setDataAddress(other.address());

        DataHub hub;
        hub.setLiveTiming(300, 300, 300);
        QSignalSpy notices(&hub, &DataHub::userNotice);
        QCoro::waitFor(hub.start());
        other.stop();

        auto task = std::make_shared<Task>(Task::make(QStringLiteral("typed while away")));
        hub.save(task);
        QTRY_COMPARE(hub.failedWriteCount(), 1);
        hub.save(std::make_shared<Task>(Task::make(QStringLiteral("second while away"))));
        QTRY_COMPARE(hub.failedWriteCount(), 2);
        QCOMPARE(notices.count(), 1); // once per failure, not per write
        QCOMPARE(notices.first().first().toString(), QStringLiteral("有更改未能保存，稍后会再试"));

        other.start();
        QTRY_COMPARE_WITH_TIMEOUT(hub.failedWriteCount(), 0, 10000);
        QTRY_COMPARE(notices.count(), 2);
        QCOMPARE(notices.last().first().toString(), QStringLiteral("之前未保存的更改已保存"));
        QCOMPARE(other.records().size(), 2u);
        QTRY_COMPARE(hub.lastCommitId(), other.data().currentCommitId());
        QCOMPARE(hub.tasks().size(), 2u);
    }

    // A record deleted and brought back (an undo) while the other instance is away: the put
    // that brings it back replaces the delete still waiting, so the record is there, not
    // deleted, once the connection is back.
    void recordBroughtBackWhileAwayIsNotDeletedLater() {
        Environment env;
        testing::OtherInstance other;
        ProcessContext::setDataAddress(other.address());
        DataHub hub;
        hub.setLiveTiming(300, 300, 300);
        QCoro::waitFor(hub.start());
        const auto task = std::make_shared<Task>(Task::make(QStringLiteral("kept")));
        QCoro::waitFor(hub.saveMany(std::vector<std::shared_ptr<Task>>{task}));
        QCOMPARE(other.titles(), QStringList{QStringLiteral("kept")});

        other.stop();
        QCoro::waitFor(hub.remove(task));
        QCOMPARE(hub.failedWriteCount(), 1);
        QCoro::waitFor(hub.saveMany(std::vector<std::shared_ptr<Task>>{std::make_shared<Task>(*task)}));
        QCOMPARE(hub.failedWriteCount(), 1);
        other.start();
        QTRY_COMPARE_WITH_TIMEOUT(hub.failedWriteCount(), 0, 10000);
        QTRY_COMPARE(hub.lastCommitId(), other.data().currentCommitId());
        QCOMPARE(other.titles(), QStringList{QStringLiteral("kept")});
        QCOMPARE(hub.tasks().size(), 1u);
    }

    // Two devices edit one task at about the same moment, each within its write delay of the
    // other or after it: the fields each changed are kept (the one whose save or commit arrives
    // while the other's change is waiting merges it and saves the merged record), and both end
    // on exactly what the server stores. The same field changed on both: saves sent close
    // together may reach the server in either order, and every device ends on the one it took
    // last; a save made after the server took the other's wins everywhere. The desk is a hub on
    // another instance's data, or on this instance's own data that the other device reaches
    // through this instance's server.
    void concurrentEditsKeepBothDevicesChanges_data() {
        QTest::addColumn<bool>("served");
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("gap");
        QTest::addColumn<bool>("deskFirst");
        for (const int gap : {0, 50, 150, 400}) {
            for (const bool deskFirst : {true, false}) {
                const char *first = deskFirst ? "desk" : "peer";
                QTest::addRow("remote, fields, %d ms, %s first", gap, first) << false << QStringLiteral("fields") << gap << deskFirst;
                if (gap == 50 || gap == 400)
                    QTest::addRow("local, fields, %d ms, %s first", gap, first) << true << QStringLiteral("fields") << gap << deskFirst;
                if (gap < 400)
                    QTest::addRow("remote, one field, %d ms, %s first", gap, first) << false << QStringLiteral("title") << gap << deskFirst;
            }
        }
        QTest::addRow("remote, one field, after the first was taken") << false << QStringLiteral("title after") << 0 << true;
        QTest::addRow("local, one field, after the first was taken") << true << QStringLiteral("title after") << 0 << false;
    }
    void concurrentEditsKeepBothDevicesChanges() {
        QFETCH(bool, served);
        QFETCH(QString, change);
        QFETCH(int, gap);
        QFETCH(bool, deskFirst);
        Environment env;
        std::unique_ptr<testing::OtherInstance> other;
        std::unique_ptr<testing::InProcessServer> server;
        QString address;
        DataService *data = nullptr;
        if (served) {
            server = env.serve(QStringLiteral("secret"));
            address = server->url();
            service<RemoteCredentials>().setAuthCode(RemoteCredentials::codeForPassword(QStringLiteral("secret")));
            data = &service<DataService>();
        } else {
            other = std::make_unique<testing::OtherInstance>();
            address = other->address();
            data = &other->data();
        }
        DataHub desk(makeRecordSource(served ? ProcessContext::localAddress() : address));
        DataHub peer(std::make_shared<PeerSource>(address));
        for (DataHub *hub : {&desk, &peer}) {
            hub->setLiveTiming(300, 300, 300);
            QCoro::waitFor(hub->start());
        }
        const auto stored = [data](const QString &id) {
            const Json maps = QCoro::waitFor(data->execute(DbAction::Load, QStringLiteral("plenk"), QStringLiteral("t"), nullptr)).data;
            for (const Json &map : maps) {
                if (toQString(map["id"]) == id)
                    return std::optional<Task>(Task::fromJson(map));
            }
            return std::optional<Task>();
        };
        // Both hubs show exactly what the server stores, and nothing is left to send.
        const auto agreed = [&](const QString &id) {
            const std::optional<Task> onServer = stored(id);
            return onServer && desk.pendingSaveCount() == 0 && peer.pendingSaveCount() == 0 &&
                   desk.findTask(id) && *desk.findTask(id) == *onServer && peer.findTask(id) && *peer.findTask(id) == *onServer;
        };

        auto task = std::make_shared<Task>(Task::make(QStringLiteral("title")));
        task->content = QStringLiteral("content");
        desk.save(task);
        const QString id = task->id;
        QTRY_VERIFY_WITH_TIMEOUT(agreed(id), 10000);
        const auto edit = [id](DataHub &hub, auto change) {
            const TaskPtr shown = hub.findTask(id);
            change(*shown);
            hub.save(shown);
        };

        DataHub &first = deskFirst ? desk : peer;
        DataHub &second = deskFirst ? peer : desk;
        if (change == QLatin1String("fields")) {
            edit(first, [](Task &t) { t.content = QStringLiteral("phone text"); });
            QTest::qWait(gap);
            edit(second, [](Task &t) { t.title = QStringLiteral("desk title"); });
            QTRY_VERIFY_WITH_TIMEOUT(agreed(id), 10000);
            QCOMPARE(stored(id)->content, QStringLiteral("phone text"));
            QCOMPARE(stored(id)->title, QStringLiteral("desk title"));
        } else {
            edit(first, [](Task &t) { t.title = QStringLiteral("earlier"); });
            if (change == QLatin1String("title after"))
                QTRY_COMPARE_WITH_TIMEOUT(stored(id)->title, QStringLiteral("earlier"), 10000);
            else
                QTest::qWait(gap);
            edit(second, [](Task &t) { t.title = QStringLiteral("later"); });
            QTRY_VERIFY_WITH_TIMEOUT(agreed(id), 10000);
            if (change == QLatin1String("title after"))
                QCOMPARE(stored(id)->title, QStringLiteral("later"));
            else
                QVERIFY(QStringList({QStringLiteral("earlier"), QStringLiteral("later")}).contains(stored(id)->title));
            QCOMPARE(stored(id)->content, QStringLiteral("content"));
        }

        for (DataHub *hub : {&desk, &peer})
            QCoro::waitFor(hub->writePending());
        if (server)
            server->stop();
        QCoro::waitFor(service<DataService>().closeConnections());
        QCoreApplication::processEvents();
    }

    // A task deleted on one device while the other has an edit of it waiting: the edit does not
    // bring it back.
    void deletionElsewhereDropsTheWaitingEdit() {
        Environment env;
        testing::OtherInstance other;
        DataHub desk(makeRecordSource(other.address()));
        DataHub peer(std::make_shared<PeerSource>(other.address()));
        desk.setSaveDelay(std::chrono::milliseconds(2000));
        for (DataHub *hub : {&desk, &peer}) {
            hub->setLiveTiming(300, 300, 300);
            QCoro::waitFor(hub->start());
        }
        const auto task = std::make_shared<Task>(Task::make(QStringLiteral("gone soon")));
        QCoro::waitFor(desk.saveMany(std::vector<TaskPtr>{task}));
        QTRY_VERIFY(peer.findTask(task->id));

        task->title = QStringLiteral("edited");
        desk.save(task);
        QCoro::waitFor(peer.remove(peer.findTask(task->id)));
        QTRY_VERIFY(!desk.findTask(task->id));
        QCOMPARE(desk.pendingSaveCount(), 0);
        QCoro::waitFor(desk.writePending());
        QVERIFY(other.records().empty());
        QCoro::waitFor(service<DataService>().closeConnections());
    }

    // The connection only reports the refusal; what it means is the session's decision.
    // Over the secure link: the login with the password registers this device and keeps no
    // code; the hub's edits go both ways live; an attachment larger than one frame goes up and
    // comes back whole; the migration archive arrives; after a server restart the session is
    // opened anew with the device key; a removed device ends on the login.
    void secureLinkCarriesTheWholeSession() {
        Environment env;
        const std::unique_ptr<testing::InProcessServer> served = env.serve(QStringLiteral("secret"));
        LinkServer &server = served->server();
        const quint16 port = server.boundPort();
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(port);
        ProcessContext::setDataAddress(address);
        RemoteCredentials &credentials = service<RemoteCredentials>();
        using remote_session::LoginOutcome;

        QCOMPARE(QCoro::waitFor(remote_session::attemptLogin(QStringLiteral("wrong"))).outcome,
                 LoginOutcome::WrongPassword);
        QVERIFY(!credentials.linkSeen(address));
        QCOMPARE(QCoro::waitFor(remote_session::attemptLogin(QStringLiteral("secret"))).outcome, LoginOutcome::Accepted);
        QVERIFY(credentials.authCode().isEmpty());
        QVERIFY(credentials.linkSeen(address));
        const auto device = credentials.linkDevice(address);
        QVERIFY(device);
        QVERIFY(server.linkDevices().find(device->id));
        QCOMPARE(server.linkDevices().find(device->id)->name, QSysInfo::machineHostName());
        QVERIFY(!service<RemoteClient>().authorizedUrl({QStringLiteral("uploads")}).contains(QLatin1String("auth_code")));

        const auto foreignPut = [](const QString &title) {
            QCoro::waitFor(service<DataService>().execute(DbAction::Put, QStringLiteral("plenk"), QStringLiteral("other"),
                                                          Task::make(title).toJson()));
        };
        foreignPut(QStringLiteral("before"));
        auto hub = std::make_unique<DataHub>();
        hub->setLiveTiming(300, 300, 300);
        QSignalSpy connection(hub.get(), &DataHub::connectionChanged);
        QCoro::waitFor(hub->start());
        QCOMPARE(hub->tasks().size(), 1u);
        foreignPut(QStringLiteral("live"));
        QTRY_COMPARE(hub->tasks().size(), 2u);
        const QString before = service<DataService>().currentCommitId();
        hub->save(std::make_shared<Task>(Task::make(QStringLiteral("mine"))));
        QTRY_VERIFY(service<DataService>().currentCommitId() != before);
        QTRY_COMPARE(hub->lastCommitId(), service<DataService>().currentCommitId());

        RemoteFileSource files(address, service<RemoteClient>());
        QByteArray content(3 * 64 * 1024 + 17, Qt::Uninitialized);
        for (char &byte : content)
            byte = char(QRandomGenerator::global()->bounded(256));
        PickedFile file;
        file.name = QStringLiteral("notes.bin");
        file.bytes = content;
        file.size = content.size();
        QList<int> progress;
        QCoro::waitFor(files.save([&](int done, int) { progress << done; }, QStringLiteral("task-1"), file));
        QCOMPARE(progress.last(), 100);
        const QString target = env.dir.filePath(QStringLiteral("downloaded.bin"));
        QCoro::waitFor(files.download(QStringLiteral("notes.bin"), QStringLiteral("task-1"), target));
        QFile downloaded(target);
        QVERIFY(downloaded.open(QIODevice::ReadOnly));
        QCOMPARE(downloaded.readAll(), content);
        QByteArray archive;
        QCoro::waitFor(files.fetchDataArchive([&](const QByteArray &piece) { archive += piece; }));
        QVERIFY(archive.size() > content.size());

        // The restart forgets every session: the live channel and the next call open new ones.
        QCoro::waitFor(server.stop());
        QTRY_VERIFY(!connection.isEmpty() && !connection.last().first().toBool());
        foreignPut(QStringLiteral("missed while away"));
        QCoro::waitFor(server.start(port, QStringLiteral("secret")));
        QTRY_COMPARE(hub->tasks().size(), 4u);
        QTRY_VERIFY(connection.last().first().toBool());
        foreignPut(QStringLiteral("live again"));
        QTRY_COMPARE(hub->tasks().size(), 5u);

        // A removed device: its next handshake is refused and the login follows.
        QSignalSpy auth(&GuardedZone::instance(), &GuardedZone::authErrorRaised);
        QVERIFY(server.linkDevices().remove(device->id));
        QCoro::waitFor(server.stop());
        QCoro::waitFor(server.start(port, QStringLiteral("secret")));
        QTRY_COMPARE(auth.count(), 1);
        QVERIFY(!credentials.linkDevice(address));
        hub.reset();
        QCoro::waitFor(server.stop());
        QCoro::waitFor(service<DataService>().closeConnections());
        QCoreApplication::processEvents();
    }

    // An address that once opened a secure session and now offers no link gets no code: the
    // login says so, and no request there carries the code.
    void seenLinkAddressNeverGetsTheCode() {
        Environment env;
        StubServer server;
        server.handler = [&](const StubServer::Request &r) {
            if (r.path == "/link/info")
                return StubServer::Reply{404, "Route not found"};
            return StubServer::Reply{200, env.envelope(true, "success", true)};
        };
        ProcessContext::setDataAddress(server.address());
        RemoteCredentials &credentials = service<RemoteCredentials>();
        credentials.setAuthCode(RemoteCredentials::codeForPassword(QStringLiteral("secret")));
        credentials.rememberLink(server.address());

        const auto answer = QCoro::waitFor(remote_session::attemptLogin(QStringLiteral("secret")));
        QCOMPARE(answer.outcome, remote_session::LoginOutcome::DowngradeRefused);
        QCOMPARE(remote_session::downgradeNotice(), QStringLiteral("此地址曾使用安全连接，现在未提供，已拒绝发送密码"));
        const QString failure = QCoro::waitFor(failureOf([]() -> QCoro::Task<> {
            co_await service<RemoteClient>().actionAt(ProcessContext::dataAddress(), QStringLiteral("plenk"),
                                                      DbAction::Load, nullptr);
        }()));
        QCOMPARE(failure, AppException(QStringLiteral("AuthError"), {}).toString());
        QVERIFY(!server.requests.isEmpty());
        for (const StubServer::Request &request : std::as_const(server.requests)) {
            QCOMPARE(request.path, QByteArray("/link/info"));
            QVERIFY(!request.headers.contains("auth_code"));
        }
    }

    // Everything a desktop session sends and receives over the link, recorded by a relay on the
    // path: neither the password nor its code is in it, nothing opens under the address's key,
    // and every recorded connection replayed against the restarted server changes no record.
    void recordedLinkTrafficRevealsNothingAndReplaysNothing() {
        Environment env;
        const std::unique_ptr<testing::InProcessServer> served = env.serve(QStringLiteral("secret"));
        LinkServer &server = served->server();
        const quint16 port = server.boundPort();
        RecordingRelay relay(port);
        ProcessContext::setDataAddress(relay.address());
        QCOMPARE(QCoro::waitFor(remote_session::attemptLogin(QStringLiteral("secret"))).outcome,
                 remote_session::LoginOutcome::Accepted);

        auto hub = std::make_unique<DataHub>();
        hub->setLiveTiming(300, 300, 300);
        QCoro::waitFor(hub->start());
        auto doomed = std::make_shared<Task>(Task::make(QStringLiteral("deleted later")));
        hub->save(doomed);
        hub->save(std::make_shared<Task>(Task::make(QStringLiteral("kept"))));
        QTRY_COMPARE(QCoro::waitFor(service<DataService>().execute(DbAction::Load, QStringLiteral("plenk"),
                                                                   QStringLiteral("test"), nullptr))
                         .data.size(),
                     2u);
        QCoro::waitFor(service<DataService>().execute(DbAction::Put, QStringLiteral("plenk"), QStringLiteral("other"),
                                                      Task::make(QStringLiteral("foreign")).toJson()));
        QTRY_COMPARE(hub->tasks().size(), 3u);
        QCoro::waitFor(hub->remove(doomed));
        RemoteFileSource files(relay.address(), service<RemoteClient>());
        PickedFile file;
        file.name = QStringLiteral("a.txt");
        file.bytes = QByteArrayLiteral("attachment text");
        file.size = file.bytes->size();
        QCoro::waitFor(files.save([](int, int) {}, QStringLiteral("task-1"), file));
        QCoro::waitFor(files.download(QStringLiteral("a.txt"), QStringLiteral("task-1"), env.dir.filePath(QStringLiteral("a"))));
        hub.reset();
        const Json records =
            QCoro::waitFor(service<DataService>().execute(DbAction::Load, QStringLiteral("plenk"), QStringLiteral("test"), nullptr))
                .data;
        QCOMPARE(records.size(), 2u);

        QByteArray everything;
        for (const auto &connection : std::as_const(relay.connections))
            everything += connection->up + connection->down;
        QVERIFY(everything.size() > 10'000);
        QVERIFY(!everything.contains("secret"));
        const QByteArray code = RemoteCredentials::codeForPassword(QStringLiteral("secret")).toLatin1();
        QVERIFY(!everything.contains(code));
        QVERIFY(!everything.toLower().contains(code));
        // Any Base64 run long enough to be a body sealed under the address's key does not open.
        const WireCipher addressCipher(relay.address(), service<AppConfig>());
        const QRegularExpression base64(QStringLiteral("[A-Za-z0-9+/=]{24,}"));
        int tried = 0;
        for (auto it = base64.globalMatch(QString::fromLatin1(everything)); it.hasNext(); ++tried) {
            const QString run = it.next().captured();
            try {
                const QByteArray opened = addressCipher.decryptBytes(run.toLatin1());
                QVERIFY2(!Json::accept(opened.toStdString()), qPrintable(run));
            } catch (const std::exception &) {
            }
        }
        QVERIFY(tried > 0);

        // Replayed byte for byte against the restarted server, direct to its port.
        QCoro::waitFor(server.stop());
        QCoro::waitFor(server.start(port, QStringLiteral("secret")));
        for (const auto &connection : std::as_const(relay.connections)) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(socket.waitForConnected(5000));
            socket.write(connection->up);
            const qsizetype requests = connection->up.count("\r\nHost: ");
            QByteArray received;
            QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
            QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::UnconnectedState ||
                                         received.count("HTTP/1.1 ") >= requests,
                                     10'000);
            // Only the offer and fresh hellos are answered; no call, confirmation or upgrade is.
            QVERIFY2(received.count("HTTP/1.1 200") <=
                         connection->up.count("POST /link/info ") + connection->up.count("POST /link/hello "),
                     received.left(300).constData());
            QVERIFY(!received.contains("HTTP/1.1 101"));
        }
        QCoreApplication::processEvents();
        const Json after =
            QCoro::waitFor(service<DataService>().execute(DbAction::Load, QStringLiteral("plenk"), QStringLiteral("test"), nullptr))
                .data;
        QVERIFY(after == records);
        QCoro::waitFor(server.stop());
        QCoro::waitFor(service<DataService>().closeConnections());
        QCoreApplication::processEvents();
    }

    void refusedUpgradeIsReportedAndStops() {
        QTcpServer refuser;
        QVERIFY(refuser.listen(QHostAddress::LocalHost, 0));
        int attempts = 0;
        connect(&refuser, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *socket = refuser.nextPendingConnection();
            ++attempts;
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
                socket->disconnectFromHost();
            });
        });
        QSignalSpy auth(&GuardedZone::instance(), &GuardedZone::authErrorRaised);
        const LiveTiming timing{200, 200, 200};
        LiveConnection live(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws?auth_code=x").arg(refuser.serverPort())), timing);
        QSignalSpy refused(&live, &LiveConnection::refused);
        QSignalSpy errors(&live, &LiveConnection::error);
        live.start();
        QVERIFY(refused.wait());
        QVERIFY(live.isClosed());
        // Refused for good: no attempt in four times the pause before one.
        QTest::qWait(4 * timing.retryMs);
        QCOMPARE(attempts, 1);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(refused.count(), 1);
        QCOMPARE(auth.count(), 0);
    }
};

QTEST_GUILESS_MAIN(RemoteTest)
#include "tst_remote.moc"
