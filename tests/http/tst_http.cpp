/*
 * Tests an HTTP request parser on its own and an HTTP server over real loopback connections. The
 * parser tests feed it bytes, whole or in pieces, and compare the status, the request and the
 * count of bytes consumed. Most server tests choose limits, start the server on a free port with
 * TestHandler behind it, talk to it as a client, then check both the bytes received and what the
 * handler recorded. Test and handler share plain lists without a lock, so they rely on one thread,
 * and a test has to wait by running the event loop instead of blocking. The handler must exist
 * before the server and outlive it.
 */
#include "server/http/http_server.h"
#include "server/http/request_handler.h"
#include "server/http/request_parser.h"

#include "../support/http_clients.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>

#include <functional>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

using namespace plenk;
using namespace std::chrono_literals;

namespace {

using Handle = std::function<QCoro::Task<std::optional<HttpResponse>>(HttpRequest)>;

// Answers with a function of the request; hands "/ws" upgrades to a WebSocket server that
// echoes text messages.
class TestHandler final : public RequestHandler {
public:
    // Empty means the default "path ..." answer. It is looked up at each request, so a test may
    // set or clear it while the server runs.
    Handle handleFn;
    // Never listens itself: it gets its connections from adoptSocket() and owns the sockets handed
    // over.
    QWebSocketServer webSockets{QStringLiteral("test"), QWebSocketServer::NonSecureMode};
    // Filled at the start of handle(), so an empty list shows that a request was refused, or
    // handed over as a socket, before it got there.
    QList<HttpRequest> seen;
    // The paths of the heads read so far, complete bodies or not.
    QList<QByteArray> heads;

    TestHandler() {
        QObject::connect(&webSockets, &QWebSocketServer::newConnection, &webSockets, [this] {
            while (QWebSocket *socket = webSockets.nextPendingConnection()) {
                socket->setParent(&webSockets);
                QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                                 [socket](const QString &text) { socket->sendTextMessage(text); });
            }
        });
    }
    // The request is taken by value because the coroutine may be suspended: its frame then keeps
    // the request alive, where a reference could dangle.
    QCoro::Task<std::optional<HttpResponse>> handle(HttpRequest request) override {
        seen.append(request);
        // Suspends once, so that the answer comes from a later turn of the event loop and not from
        // within the call.
        if (request.path == "/later") {
            QTimer timer;
            timer.start(50ms);
            co_await timer;
        }
        if (handleFn)
            co_return co_await handleFn(std::move(request));
        co_return HttpResponse::text(200, QStringLiteral("path ") + QString::fromUtf8(request.path));
    }
    // Noting the path here lets a test learn that a head was read while its body is still on the
    // way, which `seen` cannot tell.
    bool takesSocket(const HttpRequest &head) override {
        heads.append(head.path);
        return head.path == "/ws";
    }
    // Three cases: "/small" takes 10 bytes at most, "/unread" wants no body at all and is handled
    // with an empty one, and other paths keep the base class's limit.
    std::optional<quint64> bodyLimit(const HttpRequest &head) override {
        if (head.path == "/small")
            return 10;
        if (head.path == "/unread")
            return std::nullopt;
        return RequestHandler::bodyLimit(head);
    }
    // The WebSocket server reads the handshake from the socket itself, so the request head must
    // still be unread in it. As a child of webSockets the socket goes at the latest with the
    // handler; deleteLater on disconnect lets it go earlier, which the tests see as a falling
    // connection count.
    void adoptSocket(QTcpSocket *socket, const HttpRequest &) override {
        socket->setParent(&webSockets);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        webSockets.handleConnection(socket);
    }
};

// A request whose line and header fields take exactly `size` bytes, in many short lines.
QByteArray headerOfSize(qsizetype size) {
    QByteArray header = "GET / HTTP/1.1\r\nHost: x\r\n";
    const QByteArray line = "X-Line: 1\r\n";
    // Leaves room for one last field that fills up the rest: 6 + 2 bytes are "P: p", its line end
    // and the blank line. For 2048, the 25 bytes at the start and 183 lines of 11 make 2038.
    while (header.size() + line.size() + 6 + 2 < size)
        header += line;
    // 5 is "P: " with its line end, 2 the blank line. From 2038 to 2048 that leaves 2048 - 2038 -
    // 5 - 2 = 3 times 'p', and 3 + 3 + 4 = 10 bytes are added. A size below 32 would make the
    // count negative.
    header += "P: " + QByteArray(size - header.size() - 5 - 2, 'p') + "\r\n\r\n";
    return header;
}

const QHostAddress kOtherAddress(QStringLiteral("127.0.0.2"));

} // namespace

// Qt Test calls init() and cleanup() around each test function and again for each data row, so
// every row starts with an empty handler and no server.
class HttpTest : public QObject {
    Q_OBJECT

private:
    // Declared before m_server, which is built on a reference to it, so that it is also destroyed
    // after it.
    std::unique_ptr<TestHandler> m_handler;
    std::unique_ptr<HttpServer> m_server;
    // Unlike the two above it lives through all tests and is not renewed by init().
    QNetworkAccessManager m_network;

    // Port 0 lets the system choose a free one, so callers must use the returned port. Limits are
    // handed over at construction and have to be set before this call. A failure ends the program,
    // since QVERIFY cannot be used in a function that returns a value.
    quint16 startServer(HttpLimits limits = {}) {
        m_server = std::make_unique<HttpServer>(*m_handler, QByteArrayLiteral("test-server"), limits);
        const auto error = m_server->listen(0);
        if (error)
            qFatal("listen failed: %s", qPrintable(*error));
        return m_server->port();
    }

    // Waits in the event loop, where the handler can run meanwhile. After five seconds it returns
    // the reply even if unfinished, so callers check its content. The caller owns the reply.
    QNetworkReply *send(const QByteArray &verb, const QString &url, const QByteArray &body = {}) {
        QNetworkRequest request{QUrl(url)};
        QNetworkReply *reply = m_network.sendCustomRequest(request, verb, body);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // A finished() emitted before this point would not come again, and the wait would run its
        // full five seconds.
        if (!reply->isFinished())
            finished.wait(5000);
        return reply;
    }

private slots:
    void init() { m_handler = std::make_unique<TestHandler>(); }
    void cleanup() {
        // Server first: it was given a reference to the handler. No event loop runs between tests,
        // so the sockets that called deleteLater() are deleted by hand here instead of lingering
        // into the next test.
        m_server.reset();
        m_handler.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A row with an empty path or with -1 for consumed leaves that value unchecked; status and
    // body are compared in every row.
    void parserReportsStatusAndConsumedBytes_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("consumed");
        const QByteArray simple = getRequest("/a/b?x=1");
        QTest::newRow("complete get") << simple << int(ParseStatus::Complete) << QByteArray("/a/b") << QByteArray()
                                      << int(simple.size());
        // The parser has to stop exactly at the end of the first request: a larger count would
        // swallow the start of the one behind it.
        QTest::newRow("second request stays unread")
            << simple + getRequest("/next") << int(ParseStatus::Complete) << QByteArray("/a/b") << QByteArray()
            << int(simple.size());
        QTest::newRow("header cut short") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n") << int(ParseStatus::Incomplete)
                                          << QByteArray() << QByteArray() << -1;
        const QByteArray post = "POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello";
        QTest::newRow("body by length") << post << int(ParseStatus::Complete) << QByteArray("/p")
                                        << QByteArray("hello") << int(post.size());
        // The expected body is the chunks joined, "abc" and "de", while consumed also covers the
        // size lines and the closing zero chunk.
        const QByteArray chunked =
            "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
        QTest::newRow("chunked body") << chunked << int(ParseStatus::Complete) << QByteArray("/c")
                                      << QByteArray("abcde") << int(chunked.size());
        // The input is 53 bytes less 2, so "hel" of the body is there. All 51 bytes count as
        // consumed and the path is known, but the partial body does not show in the request.
        QTest::newRow("body not all there") << post.chopped(2) << int(ParseStatus::Incomplete) << QByteArray("/p")
                                            << QByteArray() << int(post.size() - 2);
        // Scheme, host and query are dropped from the target, which leaves "/abs/x".
        const QByteArray absolute = "GET http://h:1/abs/x?q HTTP/1.1\r\nHost: h\r\n\r\n";
        QTest::newRow("absolute form target") << absolute << int(ParseStatus::Complete) << QByteArray("/abs/x")
                                              << QByteArray() << int(absolute.size());
        QTest::newRow("garbage") << QByteArray("hello there\r\n\r\n") << int(ParseStatus::BadRequest) << QByteArray()
                                 << QByteArray() << -1;
        QTest::newRow("relative target") << QByteArray("GET abc HTTP/1.1\r\nHost: x\r\n\r\n")
                                         << int(ParseStatus::BadRequest) << QByteArray() << QByteArray() << -1;
        QTest::newRow("http 2.0 line") << QByteArray("GET / HTTP/2.0\r\nHost: x\r\n\r\n")
                                       << int(ParseStatus::BadRequest) << QByteArray() << QByteArray() << -1;
        QTest::newRow("bad content length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n")
                                            << int(ParseStatus::BadRequest) << QByteArray() << QByteArray() << -1;
        QTest::newRow("header over the limit") << getRequest("/", "X-Big: " + QByteArray(70 * 1024, 'a') + "\r\n")
                                               << int(ParseStatus::HeaderTooLarge) << QByteArray() << QByteArray()
                                               << -1;
        // No line end ever comes, so the limit must work on an unfinished header too; otherwise
        // the parser would ask for more bytes without end.
        QTest::newRow("endless header over the limit")
            << "GET / HTTP/1.1\r\nX-Big: " + QByteArray(70 * 1024, 'a') << int(ParseStatus::HeaderTooLarge)
            << QByteArray() << QByteArray() << -1;
        // The declared length alone is enough for the refusal: no byte of the body is in the
        // input.
        QTest::newRow("body over the limit")
            << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999999\r\n\r\n") << int(ParseStatus::BodyTooLarge)
            << QByteArray() << QByteArray() << -1;
        // With chunked not as the last coding, the end of the body cannot be told from the
        // framing, so the request is refused instead of guessed at.
        QTest::newRow("transfer-encoding not ending in chunked")
            << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n")
            << int(ParseStatus::BadRequest) << QByteArray() << QByteArray() << -1;
        QTest::newRow("http/1.1 without host") << QByteArray("GET / HTTP/1.1\r\n\r\n") << int(ParseStatus::BadRequest)
                                               << QByteArray() << QByteArray() << -1;
    }
    void parserReportsStatusAndConsumedBytes() {
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(int, consumed);
        const ParseResult result = parseRequest(input);
        QCOMPARE(int(result.status), status);
        if (consumed >= 0)
            QCOMPARE(result.consumed, consumed);
        if (!path.isEmpty())
            QCOMPARE(result.request.path, path);
        // Unconditional, so refused and unfinished requests must leave the body empty.
        QCOMPARE(result.request.body, body);
    }

    // Each size comes both in one call and in small pieces: the verdict may depend on the total,
    // not on how the bytes were cut.
    void parserHeaderLimitIsExact_data() {
        QTest::addColumn<bool>("trickled");
        QTest::addColumn<int>("overBy");
        QTest::newRow("whole, at the limit") << false << 0;
        QTest::newRow("whole, one byte over") << false << 1;
        QTest::newRow("line by line, at the limit") << true << 0;
        QTest::newRow("line by line, one byte over") << true << 1;
        QTest::newRow("line by line, far over") << true << 4096;
    }
    // The header counts as a whole however it arrives: Beast alone applies its limit only to
    // what one call gives it.
    void parserHeaderLimitIsExact() {
        QFETCH(bool, trickled);
        QFETCH(int, overBy);
        constexpr qsizetype kLimit = 2048;
        const QByteArray input = headerOfSize(kLimit + overBy);
        QCOMPARE(input.size(), kLimit + overBy);
        const ParseStatus expected = overBy > 0 ? ParseStatus::HeaderTooLarge : ParseStatus::Complete;
        if (!trickled) {
            QCOMPARE(parseRequest(input, kLimit).status, expected);
            return;
        }
        // Plays the server's part: append what arrived, feed it, drop what was consumed and keep
        // the rest for the next round.
        RequestParser parser(kLimit);
        QByteArray pending;
        ParseStatus status = ParseStatus::Incomplete;
        // Pieces of 11 bytes: at the limit of 2048 that is 186 full ones (2046 bytes) and a last
        // one of 2. A final status ends the loop, so nothing is fed to a parser that has already
        // refused.
        for (qsizetype at = 0; at < input.size() && status == ParseStatus::Incomplete; at += 11) {
            pending += input.sliced(at, std::min<qsizetype>(11, input.size() - at));
            // HeaderReady is a stop between head and body. This request has no body, so Complete
            // takes another feed() without new bytes; without the inner loop the last piece would
            // leave the status at HeaderReady.
            do {
                const auto step = parser.feed(pending);
                pending.remove(0, step.consumed);
                status = step.status;
            } while (status == ParseStatus::HeaderReady);
        }
        QCOMPARE(status, expected);
    }

    void parserTakesBytesPieceByPiece() {
        const QByteArray input = "POST /p?a=%20b HTTP/1.1\r\nHost: x\r\nAuth_Code: abc\r\nContent-Length: 4\r\n\r\nbody";
        RequestParser parser;
        QByteArray pending;
        bool headerSeen = false;
        // One byte at a time puts a cut at every possible place, inside the request line, the
        // field names and the line ends.
        for (char c : input) {
            pending += c;
            const auto step = parser.feed(pending);
            pending.remove(0, step.consumed);
            if (step.status == ParseStatus::HeaderReady) {
                headerSeen = true;
                // Sent as "Auth_Code" but found in lower case; the head can be read here although
                // the body has not arrived.
                QCOMPARE(parser.head().headers.value("auth_code"), QByteArray("abc"));
                // Feeding nothing must not complete the request while its body is missing. The
                // second condition would excuse an input without a body; this one ends in "body",
                // so the first one counts.
                QVERIFY(parser.feed({}).status != ParseStatus::Complete || input.endsWith("\r\n\r\n"));
            }
            QVERIFY(step.status != ParseStatus::BadRequest);
        }
        QVERIFY(headerSeen);
        // The last byte has already been fed in the loop, so this also checks that a finished
        // parser keeps reporting Complete.
        QCOMPARE(parser.feed(pending).status, ParseStatus::Complete);
        const HttpRequest request = parser.takeRequest();
        QCOMPARE(request.body, QByteArray("body"));
        // The query value arrives decoded: "%20b" becomes a space and "b".
        QCOMPARE(request.queryValue(u"a"), QStringLiteral(" b"));
        QCOMPARE(request.method, QByteArray("POST"));
    }

    void answersOverIpv4AndIpv6WithCommonHeaders_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("ipv4") << "127.0.0.1";
        QTest::newRow("ipv6") << "[::1]";
    }
    // Both rows use the port of a single listen() call, so one server has to answer both address
    // families.
    void answersOverIpv4AndIpv6WithCommonHeaders() {
        QFETCH(QString, host);
        const quint16 port = startServer();
        std::unique_ptr<QNetworkReply> reply(send("GET", QStringLiteral("http://%1:%2/hello").arg(host).arg(port)));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("path /hello"));
        QCOMPARE(reply->rawHeader("Content-Type"), QByteArray("text/plain; charset=utf-8"));
        QCOMPARE(reply->rawHeader("X-Powered-By"), QByteArray("test-server"));
        // The C locale, because the day and month names in the header are English whatever
        // language the system uses.
        QDateTime date = QLocale::c().toDateTime(QString::fromLatin1(reply->rawHeader("Date")),
                                                 QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
        // 'GMT' is quoted in the format and matched as plain text, so the result counts as local
        // time. This relabels it as UTC without moving the clock; otherwise the comparison would
        // be off by the zone's offset.
        date.setTimeSpec(Qt::UTC);
        QVERIFY(qAbs(date.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    }

    // The second request asks for the close; the first does not, so the connection has to survive
    // its answer.
    void keepsConnectionForTheNextRequest() {
        const quint16 port = startServer();
        // Two requests sent at once on one connection get two answers, in order.
        const QByteArray received =
            rawExchange(port, getRequest("/one") + getRequest("/two", "Connection: close\r\n"));
        QCOMPARE(received.count("HTTP/1.1 200 OK"), 2);
        QVERIFY(received.indexOf("path /one") < received.indexOf("path /two"));
        QVERIFY(received.contains("Connection: close"));
    }

    // The request has no Connection field: closing is the default of HTTP/1.0, while the status
    // line still says HTTP/1.1.
    void http10ClosesUnlessAskedToKeep() {
        const quint16 port = startServer();
        const QByteArray received = rawExchange(port, "GET /old HTTP/1.0\r\n\r\n", 2s);
        QVERIFY(received.startsWith("HTTP/1.1 200 OK"));
        QVERIFY(received.contains("Connection: close"));
        QVERIFY(received.endsWith("path /old"));
    }

    void headAnswersWithoutBody() {
        const quint16 port = startServer();
        const QByteArray received =
            rawExchange(port, "HEAD /h HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QVERIFY(received.startsWith("HTTP/1.1 200 OK"));
        // The length a GET would have: "path /h" is 7 bytes. Only the body itself is left out, so
        // the answer ends at the blank line.
        QVERIFY(received.contains("Content-Length: 7\r\n"));
        QVERIFY(received.endsWith("\r\n\r\n"));
    }

    // The streamed response is given a device but no length, so chunks have to mark its end.
    // QNetworkReply joins them again, and the text must come back whole.
    void unknownLengthIsSentInChunks() {
        const quint16 port = startServer();
        m_handler->handleFn = [](HttpRequest) -> QCoro::Task<std::optional<HttpResponse>> {
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData(QByteArray(200 * 1024, 'z'));
            buffer->open(QIODevice::ReadOnly);
            co_return HttpResponse::streamed(200, std::move(buffer));
        };
        std::unique_ptr<QNetworkReply> reply(send("GET", QStringLiteral("http://127.0.0.1:%1/s").arg(port)));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->rawHeader("Transfer-Encoding"), QByteArray("chunked"));
        QCOMPARE(reply->readAll(), QByteArray(200 * 1024, 'z'));
    }

    void failingHandlerAnswers500_data() {
        QTest::addColumn<bool>("throws");
        QTest::newRow("throws") << true;
        QTest::newRow("yields nothing") << false;
    }
    void failingHandlerAnswers500() {
        QFETCH(bool, throws);
        const quint16 port = startServer();
        m_handler->handleFn = [throws](HttpRequest) -> QCoro::Task<std::optional<HttpResponse>> {
            // Suspends before failing, so that the exception or the empty result turns up after
            // the event loop has resumed the coroutine and not within the first call.
            QTimer timer;
            timer.start(1ms);
            co_await timer;
            if (throws)
                throw std::runtime_error("handler broke");
            co_return std::nullopt;
        };
        std::unique_ptr<QNetworkReply> reply(send("POST", QStringLiteral("http://127.0.0.1:%1/x").arg(port), "b"));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 500);
        // The fixed text also shows that the exception's own message, "handler broke", does not
        // reach the client.
        QCOMPARE(reply->readAll(), QByteArray("Internal Server Error"));
        // The server goes on serving.
        m_handler->handleFn = {};
        std::unique_ptr<QNetworkReply> next(send("GET", QStringLiteral("http://127.0.0.1:%1/y").arg(port)));
        QCOMPARE(next->readAll(), QByteArray("path /y"));
    }

    void malformedOrOversizedRequestsAreRefused_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::newRow("garbage") << QByteArray("hello\r\n\r\n") << QByteArray("HTTP/1.1 400 Bad Request");
        QTest::newRow("bad target") << QByteArray("GET nowhere HTTP/1.1\r\n\r\n")
                                    << QByteArray("HTTP/1.1 400 Bad Request");
        // The field value alone is twice the 1024 bytes that the test allows for the header.
        QTest::newRow("header too large") << getRequest("/", "X-Big: " + QByteArray(2048, 'a') + "\r\n")
                                          << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
        // 5000 is over the test's limit of 1000, and no body follows: the answer must not wait for
        // it.
        QTest::newRow("body too large") << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n")
                                        << QByteArray("HTTP/1.1 413 Payload Too Large");
        // A Transfer-Encoding that does not end in chunked used to be taken as "no body": the
        // body was then served as a second request (smuggling behind a proxy).
        const QByteArray smuggled = "5\r\nhello\r\n0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
        // "gzip, chunked" and "chunked, chunked" do end in chunked and are refused as well: a list
        // of codings is not accepted, nor is a parameter behind the name.
        for (const char *coding : {"xchunked", "identity", "chunked, gzip", "gzip, chunked", "chunked, chunked", "",
                                   "chunked;q=1"})
            QTest::newRow(qPrintable(QStringLiteral("transfer-encoding \"%1\"").arg(QLatin1String(coding))))
                << "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + QByteArray(coding) + "\r\n\r\n" + smuggled
                << QByteArray("HTTP/1.1 400 Bad Request");
        // Two fields of one name count as one list, here "chunked, gzip"; looking at the first
        // field alone would let the request through.
        QTest::newRow("transfer-encoding in two fields")
            << "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n" +
                   smuggled
            << QByteArray("HTTP/1.1 400 Bad Request");
        // [rfc7230] 5.4: exactly one Host in HTTP/1.1.
        QTest::newRow("http/1.1 without host") << QByteArray("GET /a HTTP/1.1\r\nX-A: 1\r\n\r\n")
                                               << QByteArray("HTTP/1.1 400 Bad Request");
        QTest::newRow("two host fields") << QByteArray("GET /a HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n")
                                         << QByteArray("HTTP/1.1 400 Bad Request");
        // Neither the equal value nor the lower-case name excuses the second field.
        QTest::newRow("two host fields, same value")
            << QByteArray("GET /a HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n") << QByteArray("HTTP/1.1 400 Bad Request");
        QTest::newRow("http/1.0 with two host fields")
            << QByteArray("GET /a HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n") << QByteArray("HTTP/1.1 400 Bad Request");
    }
    void malformedOrOversizedRequestsAreRefused() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        HttpLimits limits;
        limits.maxHeaderBytes = 1024;
        limits.maxBodyBytes = 1000;
        const quint16 port = startServer(limits);
        const QByteArray received = rawExchange(port, request);
        QVERIFY2(received.startsWith(statusLine), received.constData());
        QVERIFY(received.contains("Connection: close"));
        // Also proves that the "/smuggled" request hidden in the bodies was not served as a
        // request of its own.
        QVERIFY(m_handler->seen.isEmpty());
    }

    // What stays allowed beside the refusals above: HTTP/1.0 names no host, chunked in any case.
    void hostAndChunkedFramingThatStayAllowed_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("http/1.0 without host") << QByteArray("GET /a HTTP/1.0\r\n\r\n") << QByteArray("/a");
        QTest::newRow("chunked in capitals, with spaces")
            << QByteArray("POST /b HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:  Chunked \r\nConnection: close\r\n\r\n"
                          "3\r\nabc\r\n0\r\n\r\n")
            << QByteArray("/b");
    }
    // Both requests end their connection, the first by the default of HTTP/1.0 and the second by
    // its Connection field.
    void hostAndChunkedFramingThatStayAllowed() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, path);
        const quint16 port = startServer();
        const QByteArray received = rawExchange(port, request);
        QVERIFY2(received.startsWith("HTTP/1.1 200 OK"), received.constData());
        QCOMPARE(m_handler->seen.size(), 1);
        QCOMPARE(m_handler->seen.front().path, path);
    }

    void silentOrSlowPeersAreDropped() {
        HttpLimits limits;
        // Two separate limits: this one runs while nothing at all has arrived, the next one once a
        // header has begun. They end differently, without a word or with a 408.
        limits.firstByteTimeout = 200ms;
        limits.headerTimeout = 200ms;
        const quint16 port = startServer(limits);
        QElapsedTimer clock;
        clock.start();
        // Nothing sent: closed without a word.
        QCOMPARE(rawExchange(port, {}, 3s), QByteArray());
        // Well below the 3 s given to the exchange, so it was the server that ended it.
        QVERIFY(clock.elapsed() < 2000);
        // A header that never ends: 408.
        QVERIFY(rawExchange(port, "GET / HTTP/1.1\r\nHost", 3s).startsWith("HTTP/1.1 408 Request Timeout"));
        QTRY_COMPARE(m_server->connectionCount(), 0);
    }

    void trickledRequestMeetsItsDeadline() {
        HttpLimits limits;
        // At one byte every 50 ms the 1000 bytes would take 50 s. The deadline comes after about
        // six of them, so it must run over the whole request and not start again at each byte.
        limits.requestTimeout = 300ms;
        const quint16 port = startServer(limits);
        // One body byte every 50 ms never pauses long enough for the pause time-out.
        QTcpSocket slow;
        QByteArray received;
        QTimer trickle;
        connect(&trickle, &QTimer::timeout, &slow, [&] { slow.write("x"); });
        connect(&slow, &QTcpSocket::readyRead, &slow, [&] { received += slow.readAll(); });
        connect(&slow, &QTcpSocket::connected, &slow, [&] {
            slow.write("POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n");
            trickle.start(50ms);
        });
        // Set up before connecting, so that the close cannot be missed.
        QSignalSpy closed(&slow, &QTcpSocket::disconnected);
        slow.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(closed.wait(5000));
        QVERIFY2(received.startsWith("HTTP/1.1 408 Request Timeout"), received.constData());
        // An unfinished body must not reach the handler, not even in part.
        QVERIFY(m_handler->seen.isEmpty());
    }

    void connectionsBeyondTheCapAreRefused() {
        HttpLimits limits;
        limits.maxConnections = 1;
        const quint16 port = startServer(limits);
        // A connection whose request is being answered is not closed to make room.
        bool release = false;
        // The coroutine reaches `release` through the lambda object stored in handleFn, so
        // handleFn must not be replaced while a request is suspended in it.
        m_handler->handleFn = [&release](HttpRequest) -> QCoro::Task<std::optional<HttpResponse>> {
            while (!release) {
                QTimer tick;
                tick.start(10ms);
                co_await tick;
            }
            co_return HttpResponse::text(200, QStringLiteral("done"));
        };
        QTcpSocket first;
        QByteArray firstAnswer;
        connect(&first, &QTcpSocket::connected, &first, [&] { first.write(getRequest("/busy")); });
        connect(&first, &QTcpSocket::readyRead, &first, [&] { firstAnswer += first.readAll(); });
        first.connectToHost(QHostAddress::LocalHost, port);
        // The request has to be inside the handler before the next client comes; until then the
        // connection might count as idle and be closed to make room.
        QTRY_COMPARE(m_handler->seen.size(), 1);
        QVERIFY(rawExchange(port, getRequest("/")).startsWith("HTTP/1.1 503 Service Unavailable"));
        release = true;
        QTRY_VERIFY(firstAnswer.endsWith("done"));
        // Only now that the answer has arrived is the coroutine done with the lambda that this
        // destroys.
        m_handler->handleFn = {};
        first.abort();
        // Waits for the place to be free, so that the next exchange does not depend on another
        // connection being pushed out.
        QTRY_COMPARE(m_server->connectionCount(), 0);
        QVERIFY(rawExchange(port, getRequest("/", "Connection: close\r\n")).startsWith("HTTP/1.1 200 OK"));
    }

    // Without a connection that only waits, a full server closes the one that has been longest
    // at its request (a peer that trickles it, or does not take its answer).
    void fullServerClosesTheSlowestRequest() {
        HttpLimits limits;
        limits.maxConnections = 2;
        const quint16 port = startServer(limits);
        QTcpSocket slowest;
        QSignalSpy slowestClosed(&slowest, &QTcpSocket::disconnected);
        connect(&slowest, &QTcpSocket::connected, &slowest, [&] { slowest.write("GET / HTTP/1.1\r\nX-Slow: "); });
        slowest.connectToHost(QHostAddress::LocalHost, port);
        // Its request began first: the server took its connection before the next one exists.
        QTRY_COMPARE(m_server->connectionCount(), 1);
        QTcpSocket slow;
        QSignalSpy slowClosed(&slow, &QTcpSocket::disconnected);
        // Announces 100 bytes and sends 3, which keeps this request unfinished for the whole test.
        connect(&slow, &QTcpSocket::connected, &slow,
                [&] { slow.write("POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc"); });
        slow.connectToHost(QHostAddress::LocalHost, port);
        QTRY_COMPARE(m_server->connectionCount(), 2);
        // The server is reading its body, so it does not count as idle.
        QTRY_VERIFY(m_handler->heads.contains("/p"));

        QVERIFY(rawExchange(port, getRequest("/new", "Connection: close\r\n")).startsWith("HTTP/1.1 200 OK"));
        // The signal may have come while the exchange above ran the event loop; wait() sees new
        // signals only, so the count is looked at first.
        QVERIFY(slowestClosed.count() == 1 || slowestClosed.wait(3000));
        QCOMPARE(slowClosed.count(), 0);
        // The two unfinished requests never got to the handler, neither the one closed nor the one
        // left open.
        QVERIFY(m_handler->seen.size() == 1 && m_handler->seen.first().path == "/new");
    }

    void fullServerClosesTheLongestIdleConnection() {
        HttpLimits limits;
        limits.maxConnections = 2;
        const quint16 port = startServer(limits);
        // A kept-alive connection that has been answered, then a fresh one: both only wait.
        QTcpSocket kept;
        QSignalSpy answered(&kept, &QTcpSocket::readyRead);
        QSignalSpy keptClosed(&kept, &QTcpSocket::disconnected);
        connect(&kept, &QTcpSocket::connected, &kept, [&] { kept.write(getRequest("/kept")); });
        kept.connectToHost(QHostAddress::LocalHost, port);
        // Its idle time begins with this answer, before `fresh` exists, which makes it the one
        // idle the longest.
        QVERIFY(answered.wait(5000));
        QTcpSocket fresh;
        QSignalSpy freshClosed(&fresh, &QTcpSocket::disconnected);
        fresh.connectToHost(QHostAddress::LocalHost, port);
        QTRY_COMPARE(m_server->connectionCount(), 2);

        // A new client is served; the connection idle the longest made room for it.
        QVERIFY(rawExchange(port, getRequest("/new", "Connection: close\r\n")).startsWith("HTTP/1.1 200 OK"));
        QVERIFY(keptClosed.count() == 1 || keptClosed.wait(3000));
        // One closed connection is enough to make room; the other has to stay.
        QCOMPARE(freshClosed.count(), 0);
    }

    void oneAddressCannotTakeAllConnections() {
        HttpLimits limits;
        limits.maxConnectionsPerAddress = 2;
        const quint16 port = startServer(limits);
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 2; ++i)
            held.push_back(connectFrom(kOtherAddress, port));
        // Both must be counted before the third one comes, or it could take one of the two places.
        QTRY_COMPARE(m_server->connectionCount(), 2);

        const QByteArray request = getRequest("/", "Connection: close\r\n");
        // The total cap is not reached here. The two held connections are idle, yet they are not
        // closed for a newcomer from their own address: it is refused.
        QVERIFY(rawExchange(port, request, 3s, kOtherAddress).startsWith("HTTP/1.1 503 Service Unavailable"));
        QVERIFY(rawExchange(port, request).startsWith("HTTP/1.1 200 OK"));
        held.front()->abort();
        // Down to one: the aborted connection has given its place back, and the refused one did
        // not keep any.
        QTRY_COMPARE(m_server->connectionCount(), 1);
        QVERIFY(rawExchange(port, request, 3s, kOtherAddress).startsWith("HTTP/1.1 200 OK"));
    }

    void addressGroups_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("group");
        QTest::newRow("ipv4") << "192.168.1.5" << "192.168.1.5";
        // The same client in its IPv4-mapped form must land in the same group as in the row above,
        // or it would count as two.
        QTest::newRow("ipv4 on the dual-stack listener") << "::ffff:192.168.1.5" << "192.168.1.5";
        // Four blocks of 16 bits make the 64 that are kept; the next row differs only behind them
        // and gets the same group.
        QTest::newRow("ipv6 by its /64") << "2001:db8:1:2:3:4:5:6" << "2001:db8:1:2::/64";
        QTest::newRow("same /64, other host") << "2001:db8:1:2:ffff::1" << "2001:db8:1:2::/64";
        // The first 64 bits of ::1 are all zero, so just "::/64" is left.
        QTest::newRow("loopback") << "::1" << "::/64";
    }
    void addressGroups() {
        QFETCH(QString, address);
        QFETCH(QString, group);
        QCOMPARE(HttpServer::addressGroup(QHostAddress(address)), group);
    }

    void handlerBodyLimitApplies_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QByteArray>("body");
        // "hello world" is 11 bytes, one more than "/small" takes.
        QTest::newRow("declared length over it")
            << QByteArray("POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nhello world")
            << QByteArray("HTTP/1.1 413 Payload Too Large") << QByteArray();
        // The chunks of 6 and 5 bytes are each within the limit of 10; their sum of 11 is not, so
        // the limit has to be kept across chunks.
        QTest::newRow("chunks over it")
            << QByteArray("POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "6\r\nhello \r\n5\r\nworld\r\n0\r\n\r\n")
            << QByteArray("HTTP/1.1 413 Payload Too Large") << QByteArray();
        // Exactly 10 bytes: the limit itself is still allowed.
        QTest::newRow("within it")
            << QByteArray("POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\nConnection: close\r\n\r\n"
                          "helloworld")
            << QByteArray("HTTP/1.1 200 OK") << QByteArray("helloworld");
        QTest::newRow("none read")
            << QByteArray("POST /unread HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello")
            << QByteArray("HTTP/1.1 200 OK") << QByteArray();
    }
    void handlerBodyLimitApplies() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        QFETCH(QByteArray, body);
        const quint16 port = startServer();
        const QByteArray received = rawExchange(port, request);
        QVERIFY2(received.startsWith(statusLine), received.constData());
        // The 200 within the limit closes because the request asks for it. The other rows do not
        // ask: their connection cannot be used again with a body left unread on it.
        QVERIFY(received.contains("Connection: close"));
        if (statusLine.contains("413")) {
            QVERIFY(m_handler->seen.isEmpty());
            return;
        }
        QCOMPARE(m_handler->seen.size(), 1);
        QCOMPARE(m_handler->seen.first().body, body);
    }

    // A body the handler does not want is not buffered: the server answers, stops reading
    // soon after and closes, and the sender's writes fail long before the body is through.
    void unwantedBodyIsAnsweredNotRead() {
        const quint16 port = startServer();
        constexpr qint64 kBodyBytes = 120ll * 1024 * 1024;
        constexpr qint64 kPiece = 256 * 1024;
        QTcpSocket sender;
        QByteArray received;
        qint64 sent = 0;
        const auto sendMore = [&] {
            // Tops up the queue only while less than one piece waits in it, so under 512 KiB of
            // body are pending at a time and the test does not hold 120 MiB itself. The 480 pieces
            // add up to the declared length exactly.
            while (sender.state() == QAbstractSocket::ConnectedState && sender.bytesToWrite() < kPiece &&
                   sent < kBodyBytes) {
                sender.write(QByteArray(kPiece, 'b'));
                sent += kPiece;
            }
        };
        connect(&sender, &QTcpSocket::connected, &sender, [&] {
            sender.write("POST /unread HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(kBodyBytes) +
                         "\r\n\r\n");
            sendMore();
        });
        // Each write that goes through asks for more, so sending goes on until the body is out or
        // the connection ends.
        connect(&sender, &QTcpSocket::bytesWritten, &sender, sendMore);
        connect(&sender, &QTcpSocket::readyRead, &sender, [&] { received += sender.readAll(); });
        QSignalSpy closed(&sender, &QTcpSocket::disconnected);
        sender.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(closed.wait(10000));
        QVERIFY2(received.startsWith("HTTP/1.1 200 OK"), received.constData());
        QVERIFY(received.contains("Connection: close"));
        // The handler is called although the body never arrived in full.
        QCOMPARE(m_handler->seen.size(), 1);
        QVERIFY(m_handler->seen.first().body.isEmpty());
        // What the kernels' buffers took, far from the whole body.
        QVERIFY2(sent - sender.bytesToWrite() < 32ll * 1024 * 1024, QByteArray::number(sent).constData());
        QTRY_COMPARE(m_server->connectionCount(), 0);
    }

    void halfClosedRequestIsAnswered_data() {
        QTest::addColumn<QByteArray>("requests");
        QTest::addColumn<int>("answers");
        QTest::newRow("answered at once") << getRequest("/now") << 1;
        QTest::newRow("answered later") << getRequest("/later") << 1;
        // The slow request comes first, so the server has to remember the two behind it while it
        // waits, even after the client's input has ended.
        QTest::newRow("pipelined") << getRequest("/later") + getRequest("/now") + getRequest("/later") << 3;
    }
    // A client may send its requests and close its sending side at once; what arrived before
    // the end of its input is answered.
    void halfClosedRequestIsAnswered() {
        QFETCH(QByteArray, requests);
        QFETCH(int, answers);
        const quint16 port = startServer();
        QTcpSocket client;
        QByteArray received;
        connect(&client, &QTcpSocket::readyRead, &client, [&] { received += client.readAll(); });
        QSignalSpy connected(&client, &QTcpSocket::connected);
        QSignalSpy closed(&client, &QTcpSocket::disconnected);
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(connected.wait(5000));
        client.write(requests);
        // Qt queues writes. The request must have left its buffer before the sending side is
        // closed, or its end could be cut off.
        QTRY_COMPARE(client.bytesToWrite(), 0);
        shutdownSending(client);
        QVERIFY(closed.wait(5000));
        // The full count shows that the end of input did not drop requests still waiting for their
        // turn.
        QCOMPARE(received.count("HTTP/1.1 200 OK"), answers);
        QTRY_COMPARE(m_server->connectionCount(), 0);
    }

    void upgradeHandsTheUnreadSocketOver_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("ipv4") << "127.0.0.1";
        QTest::newRow("ipv6") << "[::1]";
    }
    void upgradeHandsTheUnreadSocketOver() {
        QFETCH(QString, host);
        const quint16 port = startServer();
        QWebSocket client;
        QSignalSpy connected(&client, &QWebSocket::connected);
        QSignalSpy message(&client, &QWebSocket::textMessageReceived);
        client.open(QUrl(QStringLiteral("ws://%1:%2/ws?x=1").arg(host).arg(port)));
        QVERIFY(connected.wait(5000));
        client.sendTextMessage(QStringLiteral("echo me"));
        QVERIFY(message.wait(5000));
        QCOMPARE(message.first().first().toString(), QStringLiteral("echo me"));
        // The upgrade went through takesSocket() and adoptSocket() and was never handled as a
        // plain request.
        QVERIFY(m_handler->seen.isEmpty());
        // The handed-over socket holds its place until it is gone.
        QCOMPARE(m_server->connectionCount(), 1);
        client.close();
        QTRY_COMPARE(m_server->connectionCount(), 0);
    }

    void handedOverSocketsCountTowardTheCap() {
        HttpLimits limits;
        limits.maxConnections = 1;
        const quint16 port = startServer(limits);
        QWebSocket client;
        QSignalSpy connected(&client, &QWebSocket::connected);
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
        QVERIFY(connected.wait(5000));
        // The WebSocket is silent, but unlike an idle HTTP connection it is not closed to make
        // room, so the newcomer gets the 503.
        QVERIFY(rawExchange(port, getRequest("/")).startsWith("HTTP/1.1 503 Service Unavailable"));
        client.close();
        QTRY_COMPARE(m_server->connectionCount(), 0);
        QVERIFY(rawExchange(port, getRequest("/", "Connection: close\r\n")).startsWith("HTTP/1.1 200 OK"));
    }

    void upgradeAfterAKeptAliveRequestStartsAtItsFirstByte() {
        const quint16 port = startServer();
        // Sent in one piece with the request before it. The server may take only the first
        // request's bytes from the socket: the handshake has to find this head complete, from
        // "GET" on.
        const QByteArray upgrade = "GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                                   "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                   "Sec-WebSocket-Version: 13\r\n\r\n";
        // The upgraded connection stays open after its answer, hence a short time for this
        // exchange.
        const QByteArray received = rawExchange(port, getRequest("/first") + upgrade, 1500ms);
        QVERIFY2(received.startsWith("HTTP/1.1 200 OK"), received.constData());
        QVERIFY2(received.contains("HTTP/1.1 101 Switching Protocols"), received.constData());
        // The server computes this value from the key sent above, so it shows that the handshake
        // really read these header fields.
        QVERIFY(received.contains("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    }

    void closeEndsOpenConnections() {
        const quint16 port = startServer();
        QTcpSocket idle;
        idle.connectToHost(QHostAddress::LocalHost, port);
        // The client may be connected before the server has taken the connection over; close() has
        // to find it counted.
        QTRY_COMPARE(m_server->connectionCount(), 1);
        QSignalSpy gone(&idle, &QTcpSocket::disconnected);
        m_server->close();
        QVERIFY(gone.wait(3000));
        QVERIFY(!m_server->isListening());
    }
};

// The tests need a running application object for their sockets and timers, which this main()
// creates. The include below is needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(HttpTest)
#include "tst_http.moc"
