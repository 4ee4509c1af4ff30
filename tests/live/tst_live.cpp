/*
 * Tests the live WebSocket channel at three levels: the frame parser on prepared bytes, the
 * opening handshake as raw HTTP, and a running server facing clients that break the rules, stop
 * reading or fall silent. RawLiveClient sends what clientFrame() builds and its received bytes are
 * decoded by serverFrames(), so a test can compare whole conversations as short strings;
 * LiveClient serves where a well-behaved client is wanted. A test that needs a server calls
 * runningServer() first, since url() and publish() depend on it.
 */
#include "core/app_config.h"
#include "domain/data_service.h"
#include "server/link_server.h"
#include "server/websocket_connection.h"
#include "server/websocket_frame_parser.h"
#include "../support/http_clients.h"
#include "../support/in_process_server.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace plenk;
using namespace std::chrono_literals;

namespace {

// The parser tests use this limit directly, so the size rows stay right if it is changed.
constexpr qsizetype kLimit = WebSocketLimits::kMaxMessageBytes;

// A client frame ([rfc6455] 5.2): `head` is the FIN bit, RSV bits and opcode.
QByteArray clientFrame(quint8 head, const QByteArray &payload, bool masked = true) {
    // For example, 0x81 is a complete text, 0x01 a text to be continued, 0x80 its last
    // continuation, and 0xC1 a text with a reserved bit set.
    QByteArray frame(1, char(head));
    const quint8 mask = masked ? 0x80 : 0;
    // Held in 64 bits because the long form below shifts by up to 56.
    const quint64 length = quint64(payload.size());
    // The shortest possible length form is chosen: up to 125 the length stands in the second byte
    // itself, together with the mask bit.
    if (length <= 125) {
        frame += char(mask | length);
    } else if (length <= 0xFFFF) {
        // 126 announces two length bytes, high byte first: 300 is written as 01 2C.
        frame += char(mask | 126);
        frame += char(length >> 8);
        frame += char(length & 0xFF);
    } else {
        // 127 announces eight length bytes, again high byte first.
        frame += char(mask | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += char((length >> shift) & 0xFF);
    }
    if (!masked) return frame + payload;
    // None of the four bytes is zero, so every masked byte differs from the plain one and a parser
    // that forgot to unmask could not pass.
    const char key[4] = {0x37, char(0xFA), 0x21, 0x3D};
    frame.append(key, 4);
    // The key starts again at its first byte in each frame, also for the fragments of one message.
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame += char(payload[i] ^ key[i % 4]);
    return frame;
}

QByteArray closePayload(quint16 code, const QByteArray &reason = {}) {
    // The code goes first, high byte before low: 1000 is 03 E8. Any reason text follows directly.
    return QByteArray(1, char(code >> 8)) + char(code & 0xFF) + reason;
}

QString describeEvent(FrameStatus status, const WebSocketFrameParser &parser) {
    // Payload and close code are those of the event just reported, so this has to be called before
    // the parser is fed again.
    const QByteArray &payload = parser.payload();
    // Long payloads are described by their size, which keeps a failure message readable when a
    // message is as large as the limit.
    const QString content = payload.size() > 32 ? QString::number(payload.size()) + QStringLiteral(" bytes")
                                                : QString::fromUtf8(payload);
    switch (status) {
    case FrameStatus::Text:
        return QStringLiteral("text:") + content;
    case FrameStatus::Binary:
        return QStringLiteral("binary:") + QString::number(payload.size());
    case FrameStatus::Ping:
        return QStringLiteral("ping:") + content;
    case FrameStatus::Pong:
        return QStringLiteral("pong:") + content;
    case FrameStatus::Close:
        return QStringLiteral("close:%1:%2").arg(parser.closeCode()).arg(content);
    case FrameStatus::ProtocolError:
        return QStringLiteral("protocol-error");
    case FrameStatus::TooLarge:
        return QStringLiteral("too-large");
    case FrameStatus::InvalidText:
        return QStringLiteral("invalid-text");
    case FrameStatus::Incomplete:
        // The switch has no default, so a compiler can warn when a status is added without a
        // description here.
        break;
    }
    return QStringLiteral("incomplete");
}

// Every event of `input` delivered in pieces of `piece` bytes, as a socket would; an error
// ends the list. Checks that the parser never takes more than it was given.
QStringList parseEvents(const QByteArray &input, qsizetype piece) {
    WebSocketFrameParser parser(kLimit);
    QStringList events;
    // Holds the bytes the parser has not taken yet, as a receive buffer would.
    QByteArray pending;
    // `piece` must be above 0 or `at` would not advance. Callers that pass the input's size give 0
    // only for an empty input, and then the loop does not start.
    for (qsizetype at = 0; at < input.size(); at += piece) {
        pending += input.mid(at, piece);
        // One piece can hold several frames, so feeding goes on until the parser reports that it
        // needs more.
        for (;;) {
            const WebSocketFrameParser::Step step = parser.feed(pending);
            if (step.consumed < 0 || step.consumed > pending.size())
                return {QStringLiteral("consumed out of range")};
            // Removed even when the status is Incomplete, because the parser may take part of a
            // frame before it has an event to report. Leaving those bytes would feed them twice.
            pending.remove(0, step.consumed);
            if (step.status == FrameStatus::Incomplete) break;
            events << describeEvent(step.status, parser);
            // After an error the position in the stream can no longer be relied on, so the rest of
            // the input is not fed.
            if (step.status == FrameStatus::ProtocolError || step.status == FrameStatus::TooLarge ||
                step.status == FrameStatus::InvalidText)
                return events;
        }
    }
    return events;
}

// Frames the server sent, as "text:PONG", "ping:", "close:1002".
QStringList serverFrames(QByteArray bytes) {
    QStringList frames;
    // Stops at the first frame that is not complete and leaves it out of the list, so bytes still
    // on their way do not show up as a frame.
    while (bytes.size() >= 2) {
        const quint8 opcode = quint8(bytes[0]) & 0x0F;
        // Takes the seven length bits and drops the mask bit. Frames from a server carry no mask,
        // so the payload starts right after the header.
        qsizetype length = quint8(bytes[1]) & 0x7F;
        qsizetype header = 2;
        if (length == 126) {
            if (bytes.size() < 4) break;
            // The inner casts to quint8 matter: a plain char of 0x80 or more may be negative and
            // would spoil the other bits of the length.
            length = (qsizetype(quint8(bytes[2])) << 8) | quint8(bytes[3]);
            header = 4;
        } else if (length == 127) {
            if (bytes.size() < 10) break;
            length = 0;
            for (int i = 2; i < 10; ++i)
                length = (length << 8) | quint8(bytes[i]);
            header = 10;
        }
        if (bytes.size() < header + length) break;
        const QByteArray payload = bytes.mid(header, length);
        switch (opcode) {
        case 0x1:
            // Cut to 16 characters, which leaves "PONG" whole and shortens a commit.
            frames << QStringLiteral("text:") + QString::fromUtf8(payload.left(16));
            break;
        case 0x8:
            // A code takes two bytes: 03 EA reads as 3 * 256 + 234 = 1002. A close without payload
            // is listed as plain "close".
            frames << (payload.size() >= 2
                           ? QStringLiteral("close:%1").arg((quint8(payload[0]) << 8) | quint8(payload[1]))
                           : QStringLiteral("close"));
            break;
        case 0x9:
            frames << QStringLiteral("ping:") + QString::fromUtf8(payload);
            break;
        default:
            // Whatever has no name here appears by number, so a pong control frame from the server
            // reads "opcode:10".
            frames << QStringLiteral("opcode:%1").arg(opcode);
        }
        bytes.remove(0, header + length);
    }
    return frames;
}

// A WebSocket client made of a bare TCP socket: it completes the opening handshake and then
// does only what the test makes it do.
class RawLiveClient {
public:
    QTcpSocket socket;
    // After open() this begins with the greeting frame, as the HTTP answer has been moved to
    // `handshakeAnswer`. Comparisons of the whole conversation therefore start with "text:PONG".
    QByteArray received;
    QByteArray handshakeAnswer;

    RawLiveClient() {
        // The handler captures `this`, so the client must stay where it was constructed.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            if (m_reading) received += socket.readAll();
        });
    }
    // True once the server switched protocols and its greeting arrived.
    bool open(quint16 port) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(5000)) return false;
        socket.write("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        const auto greeted = [this] {
            const qsizetype end = received.indexOf("\r\n\r\n");
            // Four bytes for the blank line and six for the greeting: two of header and four for
            // "PONG".
            return end >= 0 && received.size() >= end + 4 + 6;
        };
        // Waits with the event loop running, as readyRead would otherwise not be delivered and
        // `received` would stay empty.
        if (!QTest::qWaitFor(greeted, 5000))
            return false;
        const qsizetype end = received.indexOf("\r\n\r\n");
        handshakeAnswer = received.left(end + 4);
        received.remove(0, end + 4);
        // An exact comparison: anything the server sent besides the greeting by this point also
        // fails.
        return serverFrames(received) == QStringList{QStringLiteral("text:PONG")};
    }
    // Leaves everything in the kernel from now on, like a client that stopped reading.
    void stopReading() {
        // Both steps are needed. With the handler silenced but no limit set, QTcpSocket would keep
        // collecting bytes in its own buffer, the kernel's would never fill up, and the server
        // would notice nothing.
        m_reading = false;
        socket.setReadBufferSize(4096);
    }

private:
    bool m_reading = true;
};

int liveConnections(const LinkServer &server) {
    // The list may still hold pointers that have become null and connections that have ended;
    // neither counts.
    int count = 0;
    for (const auto &connection : server.sockets())
        count += connection && !connection->hasEnded();
    return count;
}

} // namespace

class LiveTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared after m_dir, so it is destroyed before the directory it works in.
    std::unique_ptr<testing::InProcessServer> m_link;
    // Gives each published commit an id of its own.
    int m_commits = 0;

    LinkServer &runningServer(const WebSocketLimits &limits = {}) {
        m_link = std::make_unique<testing::InProcessServer>(m_dir->path());
        // The limits have to be in the options before start(), so that the very first connection
        // runs under them.
        m_link->options().liveLimits = limits;
        if (!m_link->start()) qFatal("server did not start");
        return m_link->server();
    }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/ws").arg(m_link->port()); }
    // A commit whose params carry `bytes` bytes, as the DataService publishes it.
    void publish(qsizetype bytes) {
        CommitMessage commit;
        commit.commitId = QString::number(++m_commits, 24);
        commit.nodeId = QStringLiteral("n");
        commit.name = QStringLiteral("plenk");
        commit.action = QStringLiteral("put");
        // The params are one JSON string of this length, so the message sent is somewhat larger
        // than `bytes`.
        commit.params = Json(std::string(size_t(bytes), 'x'));
        // Raises the signal directly, without storing anything. That makes it cheap to send
        // thousands of large commits.
        emit m_link->data().commitPublished(commit);
    }

private slots:
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }
    void cleanup() {
        // The server goes first, because its shutdown may schedule objects for deletion.
        // Delivering those deletions here keeps them from running into the next test.
        m_link.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // --- framing

    void frameParserEvents_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("events");
        // Here and below each row lists the complete events, so an extra event fails a row just as
        // a missing one does.
        const QByteArray a = "a", b = "b";
        QTest::newRow("masked text") << clientFrame(0x81, "PING") << QStringList{"text:PING"};
        QTest::newRow("two messages")
            << clientFrame(0x81, a) + clientFrame(0x81, b) << QStringList{"text:a", "text:b"};
        QTest::newRow("unmasked text") << clientFrame(0x81, "PING", false) << QStringList{"protocol-error"};
        QTest::newRow("rsv1") << clientFrame(0xC1, "PING") << QStringList{"protocol-error"};
        QTest::newRow("opcode 3") << clientFrame(0x83, a) << QStringList{"protocol-error"};
        QTest::newRow("opcode 0xB") << clientFrame(0x8B, a) << QStringList{"protocol-error"};
        // The size is given because the literal starts with a zero byte, at which it would
        // otherwise end.
        QTest::newRow("binary") << clientFrame(0x82, QByteArray("\0\1", 2)) << QStringList{"binary:2"};
        QTest::newRow("fragmented") << clientFrame(0x01, "PI") + clientFrame(0x80, "NG")
                                    << QStringList{"text:PING"};
        // Control frames are reported at once, before the text they interrupt. The text comes out
        // whole when the last fragment arrives.
        QTest::newRow("controls between fragments")
            << clientFrame(0x01, a) + clientFrame(0x89, "x") + clientFrame(0x00, b) + clientFrame(0x8A, {}) +
                   clientFrame(0x80, "c")
            << QStringList{"ping:x", "pong:", "text:abc"};
        QTest::newRow("close between fragments")
            << clientFrame(0x01, a) + clientFrame(0x88, closePayload(1000, "bye"))
            << QStringList{"close:1000:bye"};
        QTest::newRow("continuation first") << clientFrame(0x80, a) << QStringList{"protocol-error"};
        QTest::newRow("text inside a fragmented message")
            << clientFrame(0x01, a) + clientFrame(0x81, b) << QStringList{"protocol-error"};
        QTest::newRow("fragmented ping") << clientFrame(0x09, a) << QStringList{"protocol-error"};
        // A control frame may carry at most 125 bytes, so this one is a single byte too long.
        QTest::newRow("ping of 126 bytes")
            << clientFrame(0x89, QByteArray(126, 'p')) << QStringList{"protocol-error"};
        // The lengths sit at the edges of the length forms: 125 is the last that fits the second
        // byte, 126 the first with two bytes and 65535 the last. The limit itself must still be
        // accepted.
        for (const qsizetype length : {qsizetype(125), qsizetype(126), qsizetype(65535), kLimit})
            QTest::addRow("length %lld", qlonglong(length))
                << clientFrame(0x81, QByteArray(length, 'a'))
                << QStringList{QStringLiteral("text:%1 bytes").arg(length)};
        // 14 bytes are two of header, eight of length and four of key. No payload is there, so the
        // refusal has to come from the announced length, before anything is buffered.
        QTest::newRow("length over the limit, header only")
            << clientFrame(0x81, QByteArray(kLimit + 1, 'a')).left(14) << QStringList{"too-large"};
        // The limit applies to the whole message: each fragment is within it, but their sum is one
        // byte over.
        QTest::newRow("fragments over the limit")
            << clientFrame(0x01, QByteArray(kLimit, 'a')) + clientFrame(0x80, a) << QStringList{"too-large"};
        QTest::newRow("fragments up to the limit")
            << clientFrame(0x01, QByteArray(kLimit - 1, 'a')) + clientFrame(0x80, a)
            << QStringList{QStringLiteral("text:%1 bytes").arg(kLimit)};
        // FF is the mask bit with 127, and the first of the eight length bytes is 80. Read as a
        // signed number such a length would be negative and slip below the limit.
        QTest::newRow("64-bit length with the top bit")
            << QByteArray("\x81\xFF\x80\0\0\0\0\0\0\x01\0\0\0\0", 14) << QStringList{"protocol-error"};
        QTest::newRow("utf-8") << clientFrame(0x81, "中文") << QStringList{"text:中文"};
        // The three bytes E4 B8 AD form one character, so text can be judged only across the whole
        // message, not fragment by fragment.
        QTest::newRow("utf-8 split across fragments")
            << clientFrame(0x01, "\xE4") + clientFrame(0x80, "\xB8\xAD") << QStringList{"text:中"};
        // C0 AF spells "/" in two bytes where one is enough, a form UTF-8 forbids.
        QTest::newRow("overlong") << clientFrame(0x81, "\xC0\xAF") << QStringList{"invalid-text"};
        // ED A0 80 would be U+D800, half of a surrogate pair and not a character of its own.
        QTest::newRow("surrogate") << clientFrame(0x81, "\xED\xA0\x80") << QStringList{"invalid-text"};
        // F4 90 80 80 would be U+110000, one past the last code point.
        QTest::newRow("beyond U+10FFFF")
            << clientFrame(0x81, "\xF4\x90\x80\x80") << QStringList{"invalid-text"};
        // The message ends after two bytes of a three-byte character. More bytes would help within
        // a fragmented message, but this frame is final.
        QTest::newRow("truncated") << clientFrame(0x81, "ok\xE4\xB8") << QStringList{"invalid-text"};
        // 1005 means that no code was given. It is reported to the application but must not be
        // sent, which is why the row below that sends it is refused.
        QTest::newRow("close without payload") << clientFrame(0x88, {}) << QStringList{"close:1005:"};
        QTest::newRow("close 3000 with reason")
            << clientFrame(0x88, closePayload(3000, "ok")) << QStringList{"close:3000:ok"};
        // A code needs two bytes, so a payload of one is neither empty nor a code.
        QTest::newRow("close of one byte") << clientFrame(0x88, "\x03") << QStringList{"protocol-error"};
        QTest::newRow("close 1005 sent")
            << clientFrame(0x88, closePayload(1005)) << QStringList{"protocol-error"};
        QTest::newRow("close 999") << clientFrame(0x88, closePayload(999)) << QStringList{"protocol-error"};
        QTest::newRow("close reason not utf-8")
            << clientFrame(0x88, closePayload(1000, "\xFF")) << QStringList{"invalid-text"};
    }
    void frameParserEvents() {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, events);
        // Byte by byte, the input is cut at every possible place: inside the length, the key and a
        // character. Events that differ between the two runs mean that state is lost between
        // calls.
        QCOMPARE(parseEvents(input, input.size()), events);
        // The same, one byte at a time.
        QCOMPARE(parseEvents(input, 1), events);
    }

    void serverFramesAreUnmaskedAndMinimal_data() {
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("125") << qsizetype(125) << QByteArray("\x81\x7D");
        // 7E announces two length bytes and 00 7E is 126 itself. The explicit size keeps the zero
        // byte in the literal.
        QTest::newRow("126") << qsizetype(126) << QByteArray("\x81\x7E\x00\x7E", 4);
        QTest::newRow("65535") << qsizetype(65535) << QByteArray("\x81\x7E\xFF\xFF");
        QTest::newRow("65536") << qsizetype(65536) << QByteArray("\x81\x7F\0\0\0\0\0\x01\0\0", 10);
    }
    void serverFramesAreUnmaskedAndMinimal() {
        QFETCH(qsizetype, length);
        QFETCH(QByteArray, header);
        const QByteArray frame = textFrame(QByteArray(length, 'a'));
        QCOMPARE(frame.left(header.size()), header);
        // Header and payload account for the whole frame, so there is no room for the four bytes
        // of a key.
        QCOMPARE(frame.size(), header.size() + length);
    }

    // Replays the fuzz corpus: every file parses without taking more than it was given.
    void frameCorpusParses() {
        const QFileInfoList files = QDir(QStringLiteral(PLENK_FRAME_CORPUS)).entryInfoList(QDir::Files);
        // A wrong path would give an empty list, and the loop would then pass without reading
        // anything.
        QVERIFY(!files.isEmpty());
        for (const QFileInfo &file : files) {
            QFile input(file.filePath());
            QVERIFY(input.open(QIODevice::ReadOnly));
            const QByteArray bytes = input.readAll();
            // Any list of events is acceptable for these inputs, errors included. The test fails
            // only when the parser claims more bytes than it had.
            QVERIFY2(!parseEvents(bytes, bytes.size()).contains(QStringLiteral("consumed out of range")),
                     qPrintable(file.fileName()));
        }
    }

    // --- handshake

    void handshakeAnswersTheClientsKey() {
        // The key and answer of the example in [rfc6455] 1.3. RawLiveClient sends the same key, so
        // the server's header can be compared with the same value.
        QCOMPARE(webSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
        runningServer();
        RawLiveClient client;
        QVERIFY(client.open(m_link->port()));
        QVERIFY(client.handshakeAnswer.startsWith("HTTP/1.1 101 "));
        QVERIFY(
            client.handshakeAnswer.contains("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"));
        QVERIFY(client.handshakeAnswer.contains("\r\nDate: "));
        QVERIFY(client.handshakeAnswer.contains("\r\nX-Powered-By: plenk/"));
    }

    void invalidHandshakeIsRefusedAndReported_data() {
        QTest::addColumn<QByteArray>("fields");
        // The text decodes to 8 bytes, while a key must decode to 16.
        QTest::newRow("key of 8 bytes")
            << QByteArray("Sec-WebSocket-Key: AAAAAAAAAAA=\r\nSec-WebSocket-Version: 13\r\n");
        QTest::newRow("key not base64")
            << QByteArray("Sec-WebSocket-Key: !!!!!!!!!!!!!!!!!!!!!!==\r\nSec-WebSocket-Version: 13\r\n");
        QTest::newRow("version 8") << QByteArray(
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n");
    }
    void invalidHandshakeIsRefusedAndReported() {
        QFETCH(QByteArray, fields);
        LinkServer &server = runningServer();
        QSignalSpy errors(&server, &LinkServer::errorEvent);
        // `fields` ends with a line break of its own, so the one added here makes the blank line
        // that ends the request.
        const QByteArray answer = rawExchange(
            server.boundPort(),
            "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + fields + "\r\n");
        QVERIFY2(answer.startsWith("HTTP/1.1 400"), answer.constData());
        QVERIFY(answer.contains("Sec-WebSocket-Version: 13"));
        // Like every answer of the server.
        QVERIFY(answer.contains("\r\nDate: "));
        QVERIFY(answer.contains("\r\nX-Powered-By: plenk/"));
        // The report may arrive after the answer, so it is waited for. One refused handshake gives
        // one error, and the server keeps running.
        QTRY_COMPARE(errors.size(), 1);
        QVERIFY(server.isRunning());
        QCOMPARE(liveConnections(server), 0);
    }

    // --- what a client sends

    void clientFramesAreAnsweredOrRefused_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("answer");
        // The first PONG is the greeting and the second answers the text "PING". A close is
        // answered with its own code.
        QTest::newRow("ping, then close") << clientFrame(0x81, "PING") + clientFrame(0x88, closePayload(1000))
                                          << QStringList{"text:PONG", "text:PONG", "close:1000"};
        // A ping control frame is answered by a pong control frame, opcode 10, unlike the text
        // "PING". An empty close gets an empty one back.
        QTest::newRow("ping control frame") << clientFrame(0x89, "hi") + clientFrame(0x88, {})
                                            << QStringList{"text:PONG", "opcode:10", "close"};
        // [rfc6455] 5.1: a server closes the connection on an unmasked frame.
        QTest::newRow("unmasked") << clientFrame(0x81, "PING", false)
                                  << QStringList{"text:PONG", "close:1002"};
        QTest::newRow("unknown opcode")
            << clientFrame(0x83, "PING") << QStringList{"text:PONG", "close:1002"};
        // Only the header is sent, so the close with 1009 has to come without waiting for the
        // payload.
        QTest::newRow("too large") << clientFrame(0x81, QByteArray(kLimit + 1, 'a')).left(14)
                                   << QStringList{"text:PONG", "close:1009"};
        QTest::newRow("not utf-8") << clientFrame(0x81, "\xC0\xAF") << QStringList{"text:PONG", "close:1007"};
    }
    void clientFramesAreAnsweredOrRefused() {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, answer);
        runningServer();
        RawLiveClient client;
        QVERIFY(client.open(m_link->port()));
        // Set up before writing, so a quick end of the connection is not missed.
        QSignalSpy ended(&client.socket, &QTcpSocket::disconnected);
        client.socket.write(input);
        // The server ends the TCP connection after the close frames.
        QVERIFY(ended.wait(5000));
        QCOMPARE(serverFrames(client.received), answer);
        // The client can see the end before the server has dropped its side, so the count gets
        // time to reach zero.
        QTRY_COMPARE(liveConnections(m_link->server()), 0);
    }

    void stopClosesEveryConnectionWithGoingAway() {
        runningServer();
        LiveClient first, second;
        QVERIFY(first.open(url()));
        QVERIFY(second.open(url()));
        // Runs the event loop until the stop has finished, which lets the close frames be
        // exchanged meanwhile.
        QCoro::waitFor(m_link->server().stop());
        for (LiveClient *client : {&first, &second}) {
            QTRY_COMPARE(client->socket.state(), QAbstractSocket::UnconnectedState);
            QCOMPARE(client->socket.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
        }
        QCOMPARE(liveConnections(m_link->server()), 0);
    }

    // --- slow and dead clients

    void clientThatStopsReadingIsCutOffAtTheCap() {
        WebSocketLimits limits;
        // Far below the default amount of data the loop may send, so the cap is reached after a
        // moderate number of commits.
        limits.maxQueuedBytes = 256 * 1024;
        runningServer(limits);
        RawLiveClient stalled;
        QVERIFY(stalled.open(m_link->port()));
        stalled.stopReading();
        LiveClient reading;
        QVERIFY(reading.open(url()));
        QCOMPARE(liveConnections(m_link->server()), 2);

        // Commits of 64 KB until the kernel's buffers are full and the stalled client's queue
        // passes the cap; the reading client gets each one.
        int sent = 0;
        // The bound of 2000 commits, about 125 MB, ends the loop if the server never cuts the
        // client off. The count after it then fails the test.
        while (liveConnections(m_link->server()) == 2 && sent < 2000) {
            publish(64 * 1024);
            ++sent;
            // The greeting counts as a message too, hence one more than was sent. Waiting each
            // round also keeps the reading client's own queue short, so it does not reach the cap.
            QVERIFY(reading.waitForMessages(1 + sent));
        }
        QCOMPARE(liveConnections(m_link->server()), 1);
        // The stalled client connected first, so its entry is the first one. It may already be
        // null or still be there but ended.
        QVERIFY(m_link->server().sockets().first().isNull() || m_link->server().sockets().first()->hasEnded());
        publish(10);
        // Greeting, all commits from the loop and this last one: cutting off one client must not
        // cost the other a message.
        QVERIFY(reading.waitForMessages(2 + sent));
        QCOMPARE(reading.socket.state(), QAbstractSocket::ConnectedState);
    }

    void silentClientStaysWhileADeadPeerIsCutOff() {
        WebSocketLimits limits;
        // The window is five times the interval, yet the dead client is expected to receive a
        // single ping: an unanswered one is not followed by more.
        limits.pingInterval = 200ms;
        limits.answerWindow = 1000ms;
        runningServer(limits);
        // Sends nothing of its own; its WebSocket answers the server's pings by itself.
        LiveClient silent;
        QVERIFY(silent.open(url()));
        // Completes the handshake and then answers nothing at all.
        RawLiveClient dead;
        QVERIFY(dead.open(m_link->port()));
        QSignalSpy deadEnded(&dead.socket, &QTcpSocket::disconnected);
        // Much longer than interval and window together, so a slow machine does not fail the test.
        QVERIFY(deadEnded.wait(10000));
        // It was pinged before it was given up.
        QCOMPARE(serverFrames(dead.received), (QStringList{"text:PONG", "ping:"}));

        // The silent client has been through the same time and more.
        QCOMPARE(silent.socket.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(liveConnections(m_link->server()), 1);
        publish(10);
        // The greeting and this commit. Pings are control frames and do not appear among the
        // messages.
        QVERIFY(silent.waitForMessages(2));
    }
};

QTEST_MAIN(LiveTest)
#include "tst_live.moc"
