// The server under clients that misbehave: vanishing in the middle of a request, sending
// bodies nobody asked for, holding connections open. Each test ends with another client
// being served, and the count of open connections returning to what is really open.

#include "../support/http_clients.h"
#include "../support/in_process_server.h"

#include "core/app_config.h"
#include "domain/data_service.h"
#include "protocol/db_action.h"
#include "protocol/result_envelope.h"
#include "server/authorisation.h"
#include "server/http/http_server.h"
#include "server/link_server.h"
#include "server/request_dispatcher.h"
#include "server/server_panel.h"
#include "store/wire_cipher.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace plenk;
using namespace std::chrono_literals;

namespace {

const QString kPassword = QStringLiteral("hostile");
const QHostAddress kOtherAddress(QStringLiteral("127.0.0.2"));

void wait(QCoro::Task<> task) {
    QEventLoop loop;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done)
        loop.exec();
}

const QByteArray kInfo = postRequest("/info");

QByteArray rightCode() {
    return "auth_code: " + authCodeOf(kPassword).toLatin1() + "\r\n";
}
// A body as the app's clients send it, under the origin of "Host: 127.0.0.1".
QByteArray encrypted(const QByteArray &json) {
    return WireCipher(QStringLiteral("http://127.0.0.1"), AppConfig{}.cipherIvText()).encryptBytes(json);
}

const QByteArray kWrongCode = "auth_code: 0123456789abcdef0123456789abcdef\r\n";

QByteArray uploadRequest(const QByteArray &codeHeader, qsizetype chunkBytes) {
    const QByteArray boundary = "b0undary";
    const QByteArray body = "--" + boundary +
                            "\r\nContent-Disposition: form-data; name=\"file\"\r\nindex: 0\r\npath: t1\r\n"
                            "file: chunk.bin\r\nbasePath: uploads\r\n\r\n" +
                            QByteArray(chunkBytes, 'u') + "\r\n--" + boundary + "--\r\n";
    return postRequest("/file/upload",
                codeHeader + "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n", body);
}

} // namespace

class HostileTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dataDir;
    std::unique_ptr<testing::InProcessServer> m_server;
    LinkServer *m_link = nullptr;
    std::unique_ptr<RequestDispatcher> m_dispatcher;
    std::unique_ptr<HttpServer> m_http;

    // The app's request handling behind a listener of our own, so that the test sees its
    // connection count and sets its limits.
    quint16 serve(HttpLimits limits = {}) {
        m_server = std::make_unique<testing::InProcessServer>(m_dataDir->path());
        m_server->start(kPassword);
        m_link = &m_server->server();
        m_dispatcher = std::make_unique<RequestDispatcher>(*m_link);
        m_http = std::make_unique<HttpServer>(*m_dispatcher, QByteArrayLiteral("plenk-test"), limits);
        if (const auto error = m_http->listen(0))
            qFatal("listen failed: %s", qPrintable(*error));
        return m_http->port();
    }

    // The sender has used its free wrong codes: its next wrong one is held back for a moment.
    void primeThrottle(const QHostAddress &sender) {
        for (int i = 0; i < AuthThrottle::kFreeFailures; ++i)
            (void)m_link->authThrottle().judge(throttleKey(sender), QStringLiteral("wrong-%1").arg(i),
                                               authCodeOf(kPassword));
    }

    // Another client is still answered.
    void verifyStillServing(const QHostAddress &source = kOtherAddress) {
        const QByteArray answer =
            rawExchange(m_http->port(), postRequest("/info", "Connection: close\r\n"), 5s, source);
        QVERIFY2(answer.startsWith("HTTP/1.1 200 OK") && answer.endsWith("plenk 1.0.1"), answer.constData());
    }

    // Keeps the store busy, so that requests that need it wait.
    QCoro::Task<ResultEnvelope> occupyStore() {
        Json records = Json::array();
        for (int i = 0; i < 20000; ++i)
            records.push_back(Json{{"id", "busy" + std::to_string(i)}, {"title", std::string(200, 'x')}});
        return m_server->data().execute(DbAction::PutMany, QStringLiteral("plenk"), QStringLiteral("test"),
                                        std::move(records));
    }

    // Sends `request(i)` from each source, `parallel` connections at a time, and returns each
    // answer (everything read until the server closed).
    QList<QByteArray> fromEach(const QList<QHostAddress> &sources, const std::function<QByteArray(int)> &request,
                               int parallel = 64) {
        QList<QByteArray> answers(sources.size());
        int started = 0;
        int finished = 0;
        // Runs until the last answer is in (a poll that sleeps between its looks would slow
        // thousands of exchanges down); five minutes at most.
        QEventLoop allAnswered;
        QList<QPointer<QTcpSocket>> sockets;
        std::function<void()> startOne = [&] {
            const int n = started++;
            auto *socket = new QTcpSocket(this);
            sockets << socket;
            if (!socket->bind(sources[n]))
                qFatal("cannot bind %s", qPrintable(sources[n].toString()));
            const QByteArray bytes = request(n);
            connect(socket, &QTcpSocket::connected, socket, [socket, bytes] { socket->write(bytes); });
            connect(socket, &QTcpSocket::readyRead, socket, [&answers, socket, n] { answers[n] += socket->readAll(); });
            const auto done = [&, socket] {
                if (socket->property("done").toBool())
                    return;
                socket->setProperty("done", true);
                socket->deleteLater();
                ++finished;
                if (started < sources.size())
                    startOne();
                else if (finished == sources.size())
                    allAnswered.quit();
            };
            connect(socket, &QTcpSocket::disconnected, this, done);
            connect(socket, &QTcpSocket::errorOccurred, this, done);
            socket->connectToHost(QHostAddress::LocalHost, m_http->port());
        };
        for (int i = 0; i < parallel && started < sources.size(); ++i)
            startOne();
        if (finished < sources.size()) {
            QTimer::singleShot(300000, &allAnswered, &QEventLoop::quit);
            allAnswered.exec();
        }
        // Those still open after the time-out must not call back into this frame.
        for (const QPointer<QTcpSocket> &socket : sockets)
            if (socket && !socket->property("done").toBool()) {
                socket->disconnect();
                delete socket.data();
            }
        return answers;
    }

    static QList<QHostAddress> manySources(int count) {
        QList<QHostAddress> sources;
        for (int i = 0; i < count; ++i)
            sources << QHostAddress(QStringLiteral("127.3.%1.%2").arg(i / 250).arg(1 + i % 250));
        return sources;
    }

    static QByteArray apiCall(const QByteArray &codeHeader, const QByteArray &action = "stat",
                              const QByteArray &json = "null") {
        return postRequest("/api/n1/plenk/" + action, codeHeader + "Connection: close\r\n", encrypted(json));
    }
    static QByteArray bodyOf(const QByteArray &answer) { return answer.sliced(answer.indexOf("\r\n\r\n") + 4); }

    // Refusals are answered at once: the test counts, it does not wait out the delays.
    void answerRefusalsAtOnce() {
        m_link->authThrottle().setWait([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });
    }

private slots:
    void init() { m_dataDir = std::make_unique<QTemporaryDir>(); }
    void cleanup() {
        m_http.reset();
        m_dispatcher.reset();
        m_link = nullptr;
        m_server.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void vanishedClientLeavesServerServing_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("busyStore");
        QTest::addColumn<bool>("readFirst");
        QTest::newRow("refusal held back")
            << postRequest("/api/n1/plenk/stat", kWrongCode, "AAAA") << false << false;
        QTest::newRow("slow store job")
            << postRequest("/api/n1/plenk/stat", rightCode(), encrypted("null")) << true << false;
        QTest::newRow("upload being written")
            << uploadRequest(rightCode(), 4 * 1024 * 1024) << false << false;
        QTest::newRow("migration archive being made") << postRequest("/data/migrate", rightCode()) << true << false;
        QTest::newRow("download being sent")
            << QByteArray("GET /uploads/t1/big.bin?auth_code=" + authCodeOf(kPassword).toLatin1() +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            << false << true;
        QTest::newRow("pipelined behind a slow one")
            << postRequest("/api/n1/plenk/stat", rightCode(), encrypted("null")) + kInfo +
                   postRequest("/api/n1/plenk/stat", kWrongCode) + kInfo
            << true << false;
    }
    // A client that goes away while its request waits (for the throttle, the store, a file
    // job, a stream) leaves nothing behind that resumes into the gone connection.
    void vanishedClientLeavesServerServing() {
        QFETCH(QByteArray, request);
        QFETCH(bool, busyStore);
        QFETCH(bool, readFirst);
        serve();
        if (readFirst) {
            QVERIFY(QDir(m_dataDir->path()).mkpath(QStringLiteral("uploads/t1")));
            QFile big(m_dataDir->filePath(QStringLiteral("uploads/t1/big.bin")));
            QVERIFY(big.open(QIODevice::WriteOnly));
            big.write(QByteArray(32 * 1024 * 1024, 'd'));
        }
        primeThrottle(QHostAddress::LocalHost);
        std::optional<QCoro::Task<ResultEnvelope>> busy;
        if (busyStore)
            busy.emplace(occupyStore());

        QTcpSocket client;
        QSignalSpy connected(&client, &QTcpSocket::connected);
        QSignalSpy received(&client, &QTcpSocket::readyRead);
        client.connectToHost(QHostAddress::LocalHost, m_http->port());
        QVERIFY(connected.wait(5000));
        client.write(request);
        QTRY_COMPARE(client.bytesToWrite(), 0);
        // Gone in the middle: after the first bytes of the answer, or right after the request.
        if (readFirst) {
            QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty(), 5000);
            client.abort();
        } else {
            client.disconnectFromHost();
        }

        QTRY_COMPARE_WITH_TIMEOUT(m_http->connectionCount(), 0, 60000);
        verifyStillServing(QHostAddress::LocalHost);
        if (busy)
            QTRY_VERIFY_WITH_TIMEOUT(busy->isReady(), 60000);
    }

    void unauthorisedBodyIsNotRead_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("codeHeader");
        QTest::newRow("api with a wrong code") << QByteArray("/api/n1/plenk/put") << kWrongCode;
        QTest::newRow("upload without a code") << QByteArray("/file/upload") << QByteArray();
    }
    // A request that needs a code and lacks the right one gets its usual answer without its
    // body being read: the server stops taking bytes soon after the header and closes.
    void unauthorisedBodyIsNotRead() {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, codeHeader);
        serve();
        constexpr qint64 kBodyBytes = 120ll * 1024 * 1024;
        constexpr qint64 kPiece = 256 * 1024;
        QTcpSocket sender;
        QByteArray received;
        qint64 sent = 0;
        const auto sendMore = [&] {
            while (sender.state() == QAbstractSocket::ConnectedState && sender.bytesToWrite() < kPiece &&
                   sent < kBodyBytes) {
                sender.write(QByteArray(kPiece, 'b'));
                sent += kPiece;
            }
        };
        connect(&sender, &QTcpSocket::connected, &sender, [&] {
            sender.write("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + codeHeader +
                         "Content-Length: " + QByteArray::number(kBodyBytes) + "\r\n\r\n");
            sendMore();
        });
        connect(&sender, &QTcpSocket::bytesWritten, &sender, sendMore);
        connect(&sender, &QTcpSocket::readyRead, &sender, [&] { received += sender.readAll(); });
        QSignalSpy closed(&sender, &QTcpSocket::disconnected);
        sender.connectToHost(QHostAddress::LocalHost, m_http->port());
        // Another address is served meanwhile.
        verifyStillServing();
        QTRY_VERIFY_WITH_TIMEOUT(!closed.isEmpty(), 10000);
        QVERIFY2(sent - sender.bytesToWrite() < 32ll * 1024 * 1024, QByteArray::number(sent).constData());

        QVERIFY2(received.startsWith("HTTP/1.1 200 OK"), received.constData());
        QVERIFY(received.contains("Connection: close"));
        const QByteArray body = received.sliced(received.indexOf("\r\n\r\n") + 4);
        QCOMPARE(body, encrypted(R"({"success":false,"message":"AuthError","data":false})"));
        QTRY_COMPARE(m_http->connectionCount(), 0);
    }

    void routesLimitTheirBodies_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::newRow("auth over its limit")
            << postRequest("/auth", "Connection: close\r\n", QByteArray(16 * 1024, 'a'))
            << QByteArray("HTTP/1.1 413");
        QTest::newRow("info over its limit")
            << postRequest("/info", "Connection: close\r\n", QByteArray(16 * 1024, 'a'))
            << QByteArray("HTTP/1.1 413");
        // Not encrypted, so 500, but read.
        QTest::newRow("api body of 4 MiB") << postRequest("/api/n1/plenk/put", rightCode() + "Connection: close\r\n",
                                                   QByteArray(4 * 1024 * 1024, 'a'))
                                           << QByteArray("HTTP/1.1 500");
        QTest::newRow("api body over its limit")
            << postRequest("/api/n1/plenk/put", rightCode() + "Connection: close\r\n",
                    QByteArray(17 * 1024 * 1024, 'a'))
            << QByteArray("HTTP/1.1 413");
        QTest::newRow("upload chunk of 20 MiB")
            << uploadRequest(rightCode() + "Connection: close\r\n", 20 * 1024 * 1024)
            << QByteArray("HTTP/1.1 200");
    }
    void routesLimitTheirBodies() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        serve();
        const QByteArray answer = rawExchange(m_http->port(), request, 20s, QHostAddress::LocalHost);
        QVERIFY2(answer.startsWith(statusLine), answer.left(200).constData());
    }

    // Connections held open from one address, sending nothing, leave room for others.
    void idleFloodFromOneAddressLeavesOthersServed() {
        const quint16 port = serve();
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        const QHostAddress flooder(QStringLiteral("127.0.0.3"));
        for (int i = 0; i < HttpLimits::kMaxConnectionsPerAddress + 50; ++i) {
            flood.push_back(std::make_unique<QTcpSocket>());
            flood.back()->bind(flooder);
            flood.back()->connectToHost(QHostAddress::LocalHost, port);
        }
        QTRY_COMPARE(m_http->connectionCount(), HttpLimits::kMaxConnectionsPerAddress);
        verifyStillServing();
        // ... and they are closed soon after connecting.
        QTRY_COMPARE_WITH_TIMEOUT(m_http->connectionCount(), 0, 15000);
    }

    // Five wrong codes ban 127.2.0.1; 4,200 other addresses (one IPv6 /52 holds 4,096 /64s)
    // each send one wrong code. The banned sender's right code used to be accepted then: its
    // record had been pushed out of the table. The ban is kept until its hour ends.
    void aBanOutlastsManyOtherSenders() {
        serve();
        answerRefusalsAtOnce();
        AuthThrottle &throttle = m_link->authThrottle();
        throttle.setWrongCodeBudget(0); // the table alone; the budget is the next test's
        const QHostAddress guesser(QStringLiteral("127.2.0.1"));
        const QByteArray refusal = encrypted(R"({"success":false,"message":"AuthError","data":false})");
        for (int i = 0; i < AuthThrottle::kBanAfter; ++i) {
            const QByteArray answer =
                rawExchange(m_http->port(), apiCall("auth_code: wrong-" + QByteArray::number(i) + "\r\n"), 5s, guesser);
            QCOMPARE(bodyOf(answer), refusal);
        }
        QVERIFY(throttle.isHeldBack(QStringLiteral("127.2.0.1")));

        const QList<QByteArray> answers =
            fromEach(manySources(4200), [](int) { return apiCall("auth_code: other\r\n"); });
        for (const QByteArray &answer : answers)
            QVERIFY2(answer.startsWith("HTTP/1.1 200 OK") && bodyOf(answer) == refusal, answer.constData());
        QCOMPARE(throttle.senderCount(), AuthThrottle::kMaxSenders);

        QVERIFY(throttle.isHeldBack(QStringLiteral("127.2.0.1")));
        QCOMPARE(bodyOf(rawExchange(m_http->port(), apiCall(rightCode()), 5s, guesser)), refusal);
        verifyStillServing();
    }

    // The same 4,200 senders with the server-wide budget: after its 50 wrong codes every sender
    // not proven is held back for the hour (the right code of a new one is refused, and the
    // panel says so with the time left), while a device that logged in before and a live client
    // connected before go on.
    void manySendersSpendTheServerWideBudget() {
        serve();
        answerRefusalsAtOnce();
        AuthThrottle &throttle = m_link->authThrottle();
        ServerPanel panel(*m_link, nullptr);
        const QByteArray refusal = encrypted(R"({"success":false,"message":"AuthError","data":false})");
        const QByteArray success = encrypted(R"({"success":true,"message":"success","data":null})");
        const QHostAddress device(QStringLiteral("127.0.0.5"));
        const QByteArray before = rawExchange(m_http->port(), apiCall(rightCode()), 5s, device);
        QVERIFY2(before.startsWith("HTTP/1.1 200 OK") && bodyOf(before) != refusal, before.constData());
        LiveClient live;
        QVERIFY(live.open(QStringLiteral("ws://127.0.0.1:%1/ws?auth_code=%2").arg(m_http->port()).arg(authCodeOf(kPassword))));
        const qsizetype greeted = live.messages.size();

        QSignalSpy paused(m_link, &LinkServer::loginsPaused);
        const QList<QByteArray> answers =
            fromEach(manySources(4200), [](int i) { return apiCall("auth_code: guess-" + QByteArray::number(i) + "\r\n"); });
        for (const QByteArray &answer : answers)
            QVERIFY2(answer.startsWith("HTTP/1.1 200 OK") && bodyOf(answer) == refusal, answer.constData());
        QCOMPARE(paused.size(), 1);
        // Only the budget's codes were compared and counted: the others met the pause.
        QCOMPARE(throttle.senderCount(), AuthThrottle::kWrongCodeBudget);
        QCOMPARE(panel.loginPauseMinutes(), 60);

        // A new sender's right code is refused ...
        const QHostAddress newcomer(QStringLiteral("127.9.0.1"));
        QVERIFY(throttle.isHeldBack(QStringLiteral("127.9.0.1")));
        QCOMPARE(bodyOf(rawExchange(m_http->port(), apiCall(rightCode()), 5s, newcomer)), refusal);
        // ... the device that logged in before writes, and the live client hears of it.
        const Json task{{"id", "after-the-attack"}, {"title", "still working"},
                        {"createdAt", "2024-05-01T09:30:15.123"}, {"updatedAt", "2024-05-01T09:30:15.123"}};
        const QByteArray put = rawExchange(m_http->port(), apiCall(rightCode(), "put", QByteArray::fromStdString(task.dump())), 5s, device);
        QCOMPARE(bodyOf(put), success);
        QVERIFY(live.waitForMessages(int(greeted) + 1));
        verifyStillServing();
    }

    // Clients that pipeline requests with a wrong code behind /info and close without reading:
    // the held-back refusal must not resume into a connection that is gone.
    void pipelinedRefusalsOfVanishedClients() {
        const quint16 port = serve();
        constexpr int kConnections = 400;
        constexpr int kParallel = 48;
        QRandomGenerator random(20240501);
        int started = 0;
        int closed = 0;
        std::function<void()> startOne = [&] {
            const int n = started++;
            // Each client has an address of its own, with three wrong codes behind it, so that
            // its refusal is held back for a moment instead of queueing behind the others'.
            const QHostAddress source(QStringLiteral("127.1.%1.%2").arg(n / 200).arg(1 + n % 200));
            primeThrottle(source);
            QByteArray bytes;
            for (int i = int(random.bounded(4)); i > 0; --i)
                bytes += kInfo;
            bytes += postRequest("/api/n1/plenk/stat", kWrongCode, "AAAA");
            if (random.bounded(2))
                bytes += kInfo;
            auto *socket = new QTcpSocket(this);
            socket->bind(source);
            connect(socket, &QTcpSocket::connected, socket, [socket, bytes] {
                socket->write(bytes);
                socket->disconnectFromHost();
            });
            const auto gone = [&, socket] {
                if (socket->property("counted").toBool())
                    return;
                socket->setProperty("counted", true);
                socket->deleteLater();
                ++closed;
                if (started < kConnections)
                    startOne();
            };
            connect(socket, &QTcpSocket::disconnected, this, gone);
            connect(socket, &QTcpSocket::errorOccurred, this, gone);
            socket->connectToHost(QHostAddress::LocalHost, port);
        };
        for (int i = 0; i < kParallel; ++i)
            startOne();
        QTRY_VERIFY_WITH_TIMEOUT(closed == kConnections, 120000);
        // Every held-back refusal is answered (or dropped) and every connection ends.
        QTRY_COMPARE_WITH_TIMEOUT(m_http->connectionCount(), 0, 30000);
        verifyStillServing();
    }
};

QTEST_MAIN(HostileTest)
#include "tst_hostile.moc"
