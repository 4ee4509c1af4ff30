/*
 * Checks the sealed link from its cryptographic pieces up to a running server. The first tests
 * work in memory on recorded vectors and on the two key sets of a Handshake; the later ones start
 * an in-process server over a temporary data directory and talk to it through LinkClient or a
 * WebSocket. A LinkClient has to finish handshake() before it seals anything, because that step
 * fills its keys and session and restarts the counter that each sealed call uses up. The server
 * reads its clock from m_now, so throttling and bans are tested without real waiting.
 */
#include "../support/http_clients.h"
#include "../support/in_process_server.h"
#include "core/app_config.h"
#include "domain/data_service.h"
#include "protocol/json.h"
#include "protocol/link_client.h"
#include "protocol/link_crypto.h"
#include "protocol/link_frames.h"
#include "server/authorisation.h"
#include "server/link_devices.h"
#include "server/link_server.h"
#include "store/wire_cipher.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

#include <QCoro/QCoroTask>

#include <stdexcept>

using namespace plenk;
using namespace plenk::link;

namespace {

// Throws instead of returning an empty value: looping over a null Json runs zero times, so a
// missing file would otherwise let the vector tests pass without checking anything.
Json fixture()
{
    QFile file(QStringLiteral(PLENK_LINK_FIXTURES "/link_vectors.json"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("fixture missing");
    return Json::parse(file.readAll().toStdString());
}

// The tests turn both sides back into hex before comparing, which evens out upper and lower case
// in the fixture and keeps a failure message readable.
QByteArray hex(const Json &value) { return QByteArray::fromHex(QByteArray::fromStdString(value.get<std::string>())); }

// Both ends of one password handshake, as the server and a client run it.
struct Handshake {
    // Both key sets keep their default values when `completed` is false, so a test has to check
    // that flag before it reads them.
    SessionKeys client;
    SessionKeys server;
    // Drawn by the member initialiser, before the constructor body runs, so both ends work with
    // one and the same sid.
    QByteArray sid = randomBytes(kSidSize);
    bool completed = false;

    Handshake(QByteArrayView clientSecret, QByteArrayView serverSecret)
    {
        // Both ends get the same channel id, so in these tests a difference in keys can come from
        // the secrets alone.
        const QByteArray ci = channelId("node-1", "http://127.0.0.1:7790", "");
        const auto a = cpaceStart(clientSecret, ci, sid);
        const auto b = cpaceStart(serverSecret, ci, sid);
        // Each end is finished with the share of the other one. The flag is true for the client's
        // end and false for the server's.
        const auto iskB = cpaceFinish(*b, false, a->share, sid);
        const auto iskA = cpaceFinish(*a, true, b->share, sid);
        // True means that both shares were accepted, not that the secrets matched. Two different
        // secrets also complete, and the disagreement shows up later in the tags and keys.
        completed = iskA && iskB;
        if (completed) {
            client = SessionKeys::derive(*iskA, sid);
            server = SessionKeys::derive(*iskB, sid);
        }
    }
};

// Runs a task to its end on the event loop.
void wait(QCoro::Task<> task)
{
    QEventLoop loop;
    bool done = false;
    // The lambda needs a name that outlives the coroutine: the coroutine reaches its captures
    // through the closure object, so calling a temporary lambda would leave them dangling once it
    // suspends.
    auto runner = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
        loop.quit();
    };
    // A QCoro task starts running at once, so one that never suspends is finished when this
    // returns. Its quit() came before exec() and has no effect, which is why the loop is entered
    // only while `done` is still false.
    auto running = runner();
    if (!done)
        loop.exec();
}

// A client of the secure link against a real server, through a real HTTP client.
struct LinkClient {
    // Borrowed from the test object, which must outlive this client. client() fills the fields by
    // position, so their order matters.
    QNetworkAccessManager &network;
    QString base;
    QString node;
    SessionKeys keys;
    QString session;
    // The counter of the call sealed last. It is raised before sealing, so the first call of a
    // session uses 1.
    quint64 n = 0;

    // `outer` is the status of the HTTP answer that carries the frames, `status` the one sealed
    // inside. When the carrier is refused or the answer does not open completely, `status` stays 0
    // and cannot pass for a success; `outerBody` keeps the raw bytes either way.
    struct Sealed {
        int outer = 0;
        int status = 0;
        QByteArray body;
        QByteArray outerBody;
    };

    Answer post(const QString &path, const QByteArray &body) { return exchange(network, "POST", base + path, body); }

    // The handshake's two requests; the status of the one that failed, or 200.
    int handshake(QByteArrayView secret, const QString &device = {})
    {
        // The address and node go into the handshake itself, so a client that believes it is
        // talking to another address than the server sees will not agree on keys.
        ClientHandshake handshake(secret, node, base, device);
        const Answer hello = post(QStringLiteral("/link/hello"), handshake.helloBody());
        if (hello.status != 200)
            return hello.status;
        const auto confirmBody = handshake.confirmBody(hello.body);
        // Negative results mark failures found on the client's side, so they cannot be confused
        // with an HTTP status: -1 for an unusable hello answer, -2 for a server whose confirmation
        // does not verify.
        if (!confirmBody)
            return -1;
        const Answer confirm = post(QStringLiteral("/link/confirm"), *confirmBody);
        if (confirm.status != 200)
            return confirm.status;
        if (!handshake.verify(confirm.body))
            return -2;
        // Keys and session are taken over only after the server has proved itself, so a failed
        // handshake leaves those of an earlier one in place.
        keys = handshake.keys();
        session = handshake.session();
        // A new session has new keys, so its counters start over without repeating one under the
        // same key.
        n = 0;
        return 200;
    }

    // Uses up a counter even if the bytes are never sent. Keeping sealing apart from sending lets
    // a test alter a call, hold it back or send it twice.
    QByteArray sealed(const QString &method, const QString &path, const QByteArray &body,
                      const QString &type = QStringLiteral("application/json"))
    {
        return sealCall(keys, session, ++n, {method, path, type}, body);
    }

    // `counter` must be the one `wire` was sealed with, because the answer is opened under the
    // same number. `inSession` changes the session named in the URL and nothing else: the answer
    // is still read with this client's own keys and session.
    Sealed send(const QByteArray &wire, quint64 counter, const QString &inSession = {})
    {
        const Answer answer = exchange(network, "POST",
                                       base + QStringLiteral("/link/call?session=") +
                                           (inSession.isEmpty() ? session : inSession),
                                       wire, {{"Content-Type", "application/octet-stream"}});
        Sealed result{answer.status, 0, {}, answer.body};
        if (answer.status != 200)
            return result;
        // An answer counts once its final frame has been seen. Without the finished() test, an
        // answer cut off between two frames would look complete.
        AnswerReader reader(keys, session, counter);
        if (!reader.push(answer.body) || !reader.finished())
            return result;
        result.status = reader.head()->status;
        result.body = reader.takeBody();
        return result;
    }

    Sealed call(const QString &method, const QString &path, const QByteArray &body = "null",
                const QString &type = QStringLiteral("application/json"))
    {
        // Sealed in a statement of its own because sealed() raises `n`. Within one call expression
        // the order in which arguments are evaluated is not fixed, so the old value of `n` could
        // be passed.
        const QByteArray wire = sealed(method, path, body, type);
        return send(wire, n);
    }
};

// The times are fixed, so two records with the same key differ in their title alone.
QByteArray record(const char *key, const char *title)
{
    const Json json = {{"key", key}, {"title", title}, {"createdAt", "2024-05-01T10:00:00.000"},
                       {"updatedAt", "2024-05-01T10:00:00.000"}};
    return QByteArray::fromStdString(json.dump());
}

// Throws when the body is not JSON or has no "data", so a refused call with an empty body does not
// read as an empty result.
Json envelopeData(const QByteArray &body) { return Json::parse(body.toStdString()).at("data"); }

QByteArray sessionId() { return QByteArray(kSessionIdSize, 's'); }

// callSealer() and callOpener() take matching parameters for the client's direction. The frame
// tests then change one of them at a time, so a refusal can be put down to that one.
FrameSealer callSealer(const SessionKeys &keys, quint64 n)
{
    return {keys.clientToServer, keys.clientPrefix, n, sessionId(), Stream::Call};
}

FrameOpener callOpener(const SessionKeys &keys, quint64 n)
{
    return {keys.clientToServer, keys.clientPrefix, n, sessionId(), Stream::Call};
}

// Opens everything pushed so far; the plaintext, or "refused".
QByteArray openAll(FrameOpener &opener, QByteArrayView wire, qsizetype piece = 1 << 30)
{
    QByteArray plaintext;
    // The default piece is larger than any wire in these tests, so everything is pushed at once.
    // With a piece of 3, a 10-byte wire goes in as 3, 3, 3 and 1 bytes.
    for (qsizetype at = 0; at < wire.size(); at += piece) {
        opener.push(wire.sliced(at, std::min(piece, wire.size() - at)));
        // One push can complete several frames, so next() is called until it asks for more. A
        // refusal throws away the plaintext gathered so far, which makes the result exactly
        // "refused" even if earlier frames opened.
        for (auto step = opener.next(); step.status != FrameOpener::Status::NeedMore; step = opener.next()) {
            if (step.status == FrameOpener::Status::Refused)
                return "refused";
            plaintext += step.plaintext;
        }
    }
    return plaintext;
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, so every run
// begins with an empty data directory, no recorded waits and the clock at 10:00 UTC.
class TestSecureLink final : public QObject {
    Q_OBJECT

private slots:
    // The CPace draft's ristretto255/SHA-512 values, byte for byte.
    void cpaceReproducesTheDraftVectors()
    {
        // Copied by value, because the Json returned by fixture() is gone at the end of this
        // statement.
        const Json v = fixture()["cpace"];
        const QByteArray sid = hex(v["sid"]);
        // Each intermediate value is compared before the next is built on it, so a failure points
        // at the first step that went wrong and not just at the final key.
        const QByteArray g = cpaceGenerator(hex(v["prs"]), hex(v["ci"]), sid);
        QCOMPARE(g.toHex(), hex(v["generator"]).toHex());
        const QByteArray ya = scalarMult(hex(v["ya"]), g);
        const QByteArray yb = scalarMult(hex(v["yb"]), g);
        QCOMPARE(ya.toHex(), hex(v["Ya"]).toHex());
        QCOMPARE(yb.toHex(), hex(v["Yb"]).toHex());
        const QByteArray k = scalarMult(hex(v["ya"]), yb);
        QCOMPARE(k.toHex(), hex(v["K"]).toHex());
        // Both sides must arrive at the same point: yb times Ya equals ya times Yb.
        QCOMPARE(scalarMult(hex(v["yb"]), ya).toHex(), k.toHex());
        QCOMPARE(cpaceIsk(sid, k, ya, hex(v["ada"]), yb, hex(v["adb"])).toHex(), hex(v["isk"]).toHex());
    }

    void invalidSharesEndTheHandshake()
    {
        const Json points = fixture()["invalidPoints"];
        const auto own = cpaceStart("secret", "ci", QByteArray(kSidSize, '\1'));
        // Makes sure the own half is valid, so the refusals below can only come from the share
        // that is passed in.
        QVERIFY(own);
        for (const auto &point : points)
            QVERIFY(!cpaceFinish(*own, true, hex(point), QByteArray(kSidSize, '\1')));
        // One byte short of the 32 that an encoded ristretto255 element has, so the length alone
        // must be enough for a refusal.
        QVERIFY(!cpaceFinish(*own, true, QByteArray(31, '\1'), QByteArray(kSidSize, '\1')));
    }

    void lengthValueConcatenation()
    {
        // Each part is preceded by its length: 04 31323334, 01 35, 00 for the empty part, then 03
        // 363738. The empty part still leaves its 00, so lists that split the same characters
        // differently give different bytes.
        QCOMPARE(lvCat({"1234", "5", "", "678"}).toHex(), QByteArray("043132333401350003363738"));
        // Lengths use seven bits per byte, lowest first, with the top bit meaning that more
        // follows: 128 becomes 80 01, and 78 is the first 'x'. 127 is the largest length that fits
        // in one byte.
        QCOMPARE(prependLen(QByteArray(128, 'x')).left(3).toHex(), QByteArray("800178"));
        QCOMPARE(prependLen(QByteArray(127, 'x')).left(2).toHex(), QByteArray("7f78"));
    }

    void hkdfMatchesAnIndependentImplementation()
    {
        const Json cases = fixture()["hkdf"];
        for (const auto &c : cases) {
            // The length asked for comes from the fixture. Comparing the whole output also checks
            // that exactly that many bytes are returned.
            const QByteArray okm = hkdf(hex(c["ikm"]), hex(c["salt"]), hex(c["info"]), c["length"].get<int>());
            QCOMPARE(okm.toHex(), hex(c["okm"]).toHex());
        }
    }

    void handshakeAgreesOnlyOnTheSameSecret()
    {
        // The two codes differ only in the case of their hex letters and must give the same
        // secret, otherwise a client that writes them in the other case could not log in.
        const QByteArray code = passwordSecret("E1DB6F0379E148A24BE84916D1457BD0");
        const Handshake same(code, passwordSecret("e14fcd72fc01736928c70c08a0328de5"));
        QVERIFY(same.completed);
        QCOMPARE(same.client.clientTag(same.sid), same.server.clientTag(same.sid));
        QCOMPARE(same.client.serverTag(same.sid), same.server.serverTag(same.sid));
        QCOMPARE(same.client.clientToServer, same.server.clientToServer);
        // Each direction has a key of its own. Both directions use the same counters, so one
        // shared key would not tell a call from its answer.
        QVERIFY(same.client.clientToServer != same.client.serverToClient);
        QCOMPARE(same.client.clientTag(same.sid).size(), kTagSize);

        const Handshake other(code, passwordSecret("96244031016f096de0d8ceff486d16f7"));
        // A wrong secret does not stop the exchange of shares. It becomes visible when the tags
        // are compared, which is why the server reports a wrong password at confirmation and not
        // at hello.
        QVERIFY(other.completed);
        QVERIFY(!equalInConstantTime(other.client.clientTag(other.sid), other.server.clientTag(other.sid)));
        QVERIFY(other.client.clientToServer != other.server.clientToServer);
    }

    // A multi-frame call opens whole however its bytes are cut, and only as it was sealed.
    void framesRoundTripAndRefuseAlteration()
    {
        const Handshake h(deviceSecret(QByteArray(32, 'k')), deviceSecret(QByteArray(32, 'k')));
        // Three full frames and 1000 bytes more, so the loop below produces frames that are not
        // final as well as a final one with a different size.
        QByteArray body(3 * kFramePlaintext + 1000, Qt::Uninitialized);
        for (qsizetype i = 0; i < body.size(); ++i)
            body[i] = static_cast<char>(i * 7);
        auto sealer = callSealer(h.client, 5);
        QByteArray wire;
        for (qsizetype at = 0; at < body.size(); at += kFramePlaintext)
            wire += sealer.seal(QByteArrayView(body).sliced(at, std::min(kFramePlaintext, body.size() - at)),
                                at + kFramePlaintext >= body.size());
        // The first size delivers everything at once, 1000 cuts inside frames, and 3 also cuts
        // through the four-byte length in front of each frame.
        for (const qsizetype piece : {qsizetype(1) << 30, qsizetype(1000), qsizetype(3)}) {
            auto opener = callOpener(h.server, 5);
            QCOMPARE(openAll(opener, wire, piece), body);
            QVERIFY(opener.finished());
        }

        // Changes a single bit beyond the first kFramePlaintext bytes of the wire.
        QByteArray flipped = wire;
        flipped[kFramePlaintext + 100] = static_cast<char>(flipped[kFramePlaintext + 100] ^ 1);
        auto flippedOpener = callOpener(h.server, 5);
        QCOMPARE(openAll(flippedOpener, flipped), QByteArray("refused"));

        // Same keys and bytes, but opened as call 6 instead of 5: the counter is part of what a
        // frame is sealed under.
        auto otherCounter = callOpener(h.server, 6);
        QCOMPARE(openAll(otherCounter, wire), QByteArray("refused"));

        // Key, prefix and counter all match here and just the stream kind differs, so a call
        // cannot be passed off as an answer.
        FrameOpener asAnswer(h.server.clientToServer, h.server.clientPrefix, 5, sessionId(), Stream::Answer);
        QCOMPARE(openAll(asAnswer, wire), QByteArray("refused"));

        // Frames moved around, or the last one cut off: never a whole stream.
        const qsizetype frame = 4 + kMaxFrameCiphertext;
        auto swapped = callOpener(h.server, 5);
        QCOMPARE(openAll(swapped, wire.mid(frame, frame) + wire.left(frame)), QByteArray("refused"));
        // The first three frames are genuine and their plaintext is handed out before the end of
        // the stream is known. finished() is the sole sign that something is missing, so whoever
        // reads a stream has to ask for it.
        auto truncated = callOpener(h.server, 5);
        QCOMPARE(openAll(truncated, wire.left(3 * frame)), body.left(3 * kFramePlaintext));
        QVERIFY(!truncated.finished());
    }

    void finalFlagIsBound()
    {
        // Any secret will do as long as both ends have the same one.
        const Handshake h("a", "a");
        auto sealer = callSealer(h.client, 1);
        const QByteArray last = sealer.seal("end", true);
        // A final frame followed by anything is refused...
        auto trailing = callOpener(h.server, 1);
        QCOMPARE(openAll(trailing, last + last), QByteArray("refused"));
        // ... and a frame sealed as not final cannot be taken for the end.
        auto notFinal = callSealer(h.client, 2);
        auto opener = callOpener(h.server, 2);
        QCOMPARE(openAll(opener, notFinal.seal("part", false)), QByteArray("part"));
        QVERIFY(!opener.finished());
        // A length beyond a frame is refused before any byte of it is waited for.
        auto tooLong = callOpener(h.server, 3);
        // The four bytes announce 65553 bytes and nothing follows them. An opener that waited for
        // the rest would ask for more, and openAll() would return an empty string instead of
        // "refused".
        QCOMPARE(openAll(tooLong, QByteArray::fromHex("00010011")), QByteArray("refused"));
    }

    void liveMessagesOpenInOrderOnly()
    {
        const Handshake h("a", "a");
        // The last argument is true for the server's end and false for the client's. The two ends
        // of one channel must differ in it and agree on the counter, here 9.
        LiveSealing server(h.server.live, 9, true);
        LiveSealing client(h.client.live, 9, false);
        const QByteArray first = server.seal("PONG");
        const QByteArray second = server.seal("{\"commitId\":\"x\"}");
        QCOMPARE(client.open(first).value_or("none"), QByteArray("PONG"));
        // The same message does not open twice. The line after this also shows that such a refusal
        // leaves the channel usable, since the second message still opens.
        QVERIFY(!client.open(first));
        QCOMPARE(client.open(second).value_or("none"), QByteArray("{\"commitId\":\"x\"}"));
        QCOMPARE(server.open(client.seal("PING")).value_or("none"), QByteArray("PING"));
        // Another counter's channel, or a message sent by the client to itself, does not open.
        LiveSealing otherChannel(h.client.live, 10, false);
        QVERIFY(!otherChannel.open(server.seal("PONG")));
        LiveSealing echo(h.client.live, 9, false);
        QVERIFY(!echo.open(echo.seal("PING")));
    }

    void headLinesRoundTrip()
    {
        // Reading the head removes it from the front of the buffer, so `call` is left holding just
        // the body "{}".
        QByteArray call = writeCallHead({"POST", "/api/n/plenk/load", "application/json"}) + "{}";
        const auto head = readCallHead(call);
        QVERIFY(head);
        QCOMPARE(head->path, QStringLiteral("/api/n/plenk/load"));
        QCOMPARE(call, QByteArray("{}"));
        QByteArray answer = writeAnswerHead({206, "image/png", {{"Content-Disposition", "inline"}}}) + "x";
        const auto answerHead = readAnswerHead(answer);
        QVERIFY(answerHead);
        QCOMPARE(answerHead->status, 206);
        // Header names come back in lower case whatever case they were written in, so code that
        // looks one up has to use lower case.
        QCOMPARE(answerHead->headers.at(0).first, QStringLiteral("content-disposition"));

        QByteArray partial = "{\"method\":";
        // Without a line end the head may still be on its way, so the result is empty and the
        // caller can add more bytes. A complete line that lacks a field is an error and throws.
        QVERIFY(!readCallHead(partial));
        QByteArray noPath = "{\"method\":\"POST\"}\n";
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)readCallHead(noPath));
        // One byte over the limit with no line end in sight. This bounds how much is buffered
        // while waiting for a head.
        QByteArray endless(kMaxHeadLine + 1, 'x');
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)readCallHead(endless));
    }

private:
    // The time the server sees. It moves when a refusal "waits" or when a test sets it, so nothing
    // expires by itself in the middle of a test.
    QDateTime m_now;
    // Declared before m_server, so the server is destroyed first and its directory is still there
    // while it shuts down.
    std::unique_ptr<QTemporaryDir> m_dataDir;
    std::unique_ptr<testing::InProcessServer> m_server;
    QNetworkAccessManager m_network;
    // The delays asked for by the throttle, in milliseconds and in order. An empty list means that
    // no attempt was held up.
    QList<qint64> m_waits;
    const QString m_code = authCodeOf(QStringLiteral("pw"));

    LinkServer &server(const QString &password = QStringLiteral("pw"))
    {
        // The old server has to go first. Assigning directly would build the new one while the old
        // one still had the same data directory open.
        m_server.reset();
        m_server = std::make_unique<testing::InProcessServer>(m_dataDir->path());
        // The clock and node id are set before start(), so the server runs with them from its
        // first request.
        m_server->options().clock = [this] { return m_now; };
        m_server->options().nodeId = QStringLiteral("node-under-test");
        // Refusals move the clock instead of waiting.
        m_server->server().authThrottle().setWait([this](std::chrono::milliseconds delay) -> QCoro::Task<> {
            m_waits << delay.count();
            m_now = m_now.addMSecs(delay.count());
            co_return;
        });
        // QVERIFY leaves a function with a plain return, which one that returns a reference cannot
        // do, so the test run is aborted instead.
        if (!m_server->start(password))
            qFatal("server did not start");
        return m_server->server();
    }

    // Needs a running server, because the port is read here. The client starts without keys or
    // session and has to go through handshake().
    LinkClient client()
    {
        return {m_network, QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()),
                QStringLiteral("node-under-test"), {}, {}, 0};
    }

    // Opens a session of its own, so counting does not use up counters of the client under test. A
    // failed handshake gives -1, which no count can equal.
    int recordCount()
    {
        LinkClient c = client();
        if (c.handshake(passwordSecret(m_code.toLatin1())) != 200)
            return -1;
        return int(envelopeData(c.call("POST", "/api/probe/plenk/load").body).size());
    }

private slots:
    void init()
    {
        m_now = QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
        m_dataDir = std::make_unique<QTemporaryDir>();
        m_waits.clear();
    }
    void cleanup()
    {
        // Stops the server while its data directory still exists; the next init() replaces that
        // directory.
        m_server.reset();
    }

    void offerNamesTheNode()
    {
        server();
        const Answer info = client().post(QStringLiteral("/link/info"), {});
        QCOMPARE(info.status, 200);
        // The offer is answered without any session. The comparison is on exact bytes, so the
        // order of the fields counts too.
        QCOMPARE(info.body, QByteArray(R"({"version":1,"node":"node-under-test","secureOnly":false})"));
    }

    // A password handshake, then the API's calls sealed: plain JSON inside, nothing with a code.
    void sealedCallsReachTheRoutes()
    {
        server();
        LinkClient c = client();
        QCOMPARE(c.handshake(passwordSecret(m_code.toLatin1())), 200);
        const auto put = c.call("POST", "/api/peer/plenk/put", record("t1", "sealed"));
        QCOMPARE(put.status, 200);
        QVERIFY2(Json::parse(put.body.toStdString()).at("success") == Json(true), put.body.constData());
        const auto stat = c.call("POST", "/api/peer/plenk/stat");
        QVERIFY(!envelopeData(stat.body).at("lastCommitId").get<std::string>().empty());
        const auto load = c.call("POST", "/api/peer/plenk/load");
        QVERIFY(envelopeData(load.body).at(0).at("title") == Json("sealed"));
        // Routes that take no code are not reached from inside.
        QCOMPARE(c.call("POST", "/auth", "\"x\"").status, 404);
        // A path without an API route gets 404 as the sealed status, which means the call was
        // opened and then turned down by the routing.
        QCOMPARE(c.call("GET", "/index.html").status, 404);
        // A session opened by a client that used another address has other keys.
        LinkClient elsewhere = client();
        elsewhere.base = QStringLiteral("http://localhost:%1").arg(m_server->port());
        ClientHandshake wrongOrigin(passwordSecret(m_code.toLatin1()), elsewhere.node, c.base, {});
        const Answer hello = elsewhere.post(QStringLiteral("/link/hello"), wrongOrigin.helloBody());
        const Answer confirm = elsewhere.post(QStringLiteral("/link/confirm"), *wrongOrigin.confirmBody(hello.body));
        QCOMPARE(confirm.status, 403);
    }

    // Each failed confirmation is one wrong code of its sender; the fifth bans, and then even
    // the right password is held back.
    void wrongPasswordCountsOncePerHandshake()
    {
        server();
        LinkClient c = client();
        const QByteArray wrong = passwordSecret(authCodeOf(QStringLiteral("guess")).toLatin1());
        // Each round is a complete handshake with hello and confirm, yet it has to count as one
        // failure. Counting both requests would bring the ban forward and turn a later 403 into
        // 429.
        for (int i = 0; i < AuthThrottle::kBanAfter; ++i)
            QCOMPARE(c.handshake(wrong), 403);
        // Together these waits have moved m_now by four seconds, far from the 3601 added below to
        // get past the ban.
        QCOMPARE(m_waits, (QList<qint64>{1000, 2000, 1000}));
        QCOMPARE(c.handshake(passwordSecret(m_code.toLatin1())), 429);
        // The hello itself is turned away, so it does not matter which secret it was made from.
        const Answer held = c.post(QStringLiteral("/link/hello"), ClientHandshake("x", c.node, c.base, {}).helloBody());
        QVERIFY(Json::parse(held.body.toStdString()).at("error") == Json("held back"));
        // One second more than an hour, by which time the ban must be over.
        m_now = m_now.addSecs(3601);
        QCOMPARE(c.handshake(passwordSecret(m_code.toLatin1())), 200);
    }

    // Nothing of an altered, replayed or unknown call reaches a route.
    void refusedCallsTouchNothing()
    {
        server();
        LinkClient c = client();
        QCOMPARE(c.handshake(passwordSecret(m_code.toLatin1())), 200);
        const QByteArray put = c.sealed("POST", "/api/peer/plenk/put", record("t1", "once"));
        // Kept because `c.n` moves on with later calls, while the sends below must name the
        // counter of this particular call.
        const quint64 n = c.n;
        QByteArray flipped = put;
        flipped[flipped.size() - 3] = char(flipped[flipped.size() - 3] ^ 1);
        const auto altered = c.send(flipped, n);
        QCOMPARE(altered.outer, 400);
        QCOMPARE(altered.outerBody, QByteArray(R"({"error":"refused"})"));
        // The untouched call still goes through under the counter its altered copy was refused
        // with. If a refusal used up the counter, anyone sending garbage under it could block the
        // real call.
        QCOMPARE(c.send(put, n).status, 200);
        const auto replayed = c.send(put, n);
        QCOMPARE(replayed.outer, 409);
        QCOMPARE(replayed.outerBody, QByteArray(R"({"error":"replayed"})"));
        // The session is looked up before anything is opened, so the answer is 401 and not 409,
        // although the counter has been used.
        const auto unknown = c.send(put, n, QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA"));
        QCOMPARE(unknown.outer, 401);
        QCOMPARE(unknown.outerBody, QByteArray(R"({"error":"unknown session"})"));
        // A delete replayed after the put came back does not delete it again.
        const QByteArray remove = c.sealed("POST", "/api/peer/plenk/delete", R"("t1")");
        QCOMPARE(c.send(remove, c.n).status, 200);
        QCOMPARE(c.call("POST", "/api/peer/plenk/put", record("t1", "again")).status, 200);
        // The put in between took the next counter, so the delete's own one is now `c.n - 1`.
        QCOMPARE(c.send(remove, c.n - 1).outer, 409);
        QCOMPARE(recordCount(), 1);
        // Counters below the window are refused, those within it once.
        const quint64 top = c.n + 2000;
        QCOMPARE(c.send(sealCall(c.keys, c.session, top, {"POST", "/api/p/plenk/stat", ""}, "null"), top).status, 200);
        // sealCall() is used directly, so `c.n` stays at 3: `top` is 2003 and `old` is 4. Counter
        // 4 was never used, but it lies 1999 below the highest one seen and must be refused, since
        // the server no longer remembers whether it was.
        const quint64 old = c.n + 1;
        QCOMPARE(c.send(sealCall(c.keys, c.session, old, {"POST", "/api/p/plenk/stat", ""}, "null"), old).outer, 409);
        // Counter 1998 arrives after 2003 but is still inside the window, so it is accepted the
        // first time. Calls may overtake each other without being lost.
        const quint64 inWindow = top - 5;
        QCOMPARE(c.send(sealCall(c.keys, c.session, inWindow, {"POST", "/api/p/plenk/stat", ""}, "null"), inWindow).status, 200);
        QCOMPARE(c.send(sealCall(c.keys, c.session, inWindow, {"POST", "/api/p/plenk/stat", ""}, "null"), inWindow).outer, 409);
    }

    void devicesOpenSessionsUntilRemoved()
    {
        LinkServer &s = server();
        LinkClient c = client();
        QCOMPARE(c.handshake(passwordSecret(m_code.toLatin1())), 200);
        // Issuing a device takes a session opened with the password. The answer carries the
        // device's key, which the client needs for its later handshakes.
        const auto issued = c.call("POST", "/link/device", R"({"name":"laptop"})");
        QCOMPARE(issued.status, 200);
        const Json device = Json::parse(issued.body.toStdString());
        const QString id = toQString(device.at("id"));
        const QByteArray key = *fromB64(QByteArray::fromStdString(device.at("key").get<std::string>()));
        QCOMPARE(s.linkDevices().devices().size(), 1);
        QCOMPARE(s.linkDevices().devices().first().name, QStringLiteral("laptop"));
        QFile file(m_dataDir->filePath(QStringLiteral("link-devices.json")));
        QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The device list on disk must not contain the key in the form in which it was handed out.
        QVERIFY(!file.readAll().contains(toB64(key)));

        LinkClient d = client();
        QCOMPARE(d.handshake(deviceSecret(key), id), 200);
        QCOMPARE(d.call("POST", "/api/peer/plenk/stat").status, 200);
        // A device cannot add devices.
        QCOMPARE(d.call("POST", "/link/device", R"({"name":"copy"})").status, 403);
        // An unknown device fails like a wrong key, at confirmation.
        QCOMPARE(client().handshake(deviceSecret(key), QStringLiteral("BBBBBBBBBBBBBBBBBBBBBB")), 403);

        // Removal works in two places: the session already open is answered with 401 from now on,
        // and a new handshake with the same key fails at confirmation.
        QVERIFY(s.removeDevice(id));
        QCOMPARE(d.call("POST", "/api/peer/plenk/stat").outer, 401);
        QCOMPARE(client().handshake(deviceSecret(key), id), 403);

        // Stopping the server ends its sessions, though it starts again with the same password.
        LinkClient before = client();
        QCOMPARE(before.handshake(passwordSecret(m_code.toLatin1())), 200);
        // Remembered so that the restarted server listens where `before` expects it. A refusal
        // then comes from the lost session and not from a changed port.
        const quint16 port = s.boundPort();
        wait(s.stop());
        wait(s.start(port, QStringLiteral("pw")));
        QVERIFY(s.isRunning());
        QCOMPARE(before.call("POST", "/api/peer/plenk/stat").outer, 401);

        // A password change removes every device.
        LinkClient again = client();
        QCOMPARE(again.handshake(passwordSecret(m_code.toLatin1())), 200);
        QCOMPARE(again.call("POST", "/link/device", R"({"name":"phone"})").status, 200);
        wait(s.stop());
        // Port 0 lets the system choose a free one, as nothing connects to this run. The device
        // added just before is what gives the empty list its meaning.
        wait(s.start(0, QStringLiteral("new password")));
        QVERIFY(s.linkDevices().devices().isEmpty());
    }

    // Multi-megabyte files go up and down in sealed frames.
    void largeFilesTravelInFrames()
    {
        server();
        LinkClient c = client();
        QCOMPARE(c.handshake(passwordSecret(m_code.toLatin1())), 200);
        // 3145745 bytes: far more than one frame holds, with 17 odd bytes so the size is not a
        // round multiple.
        QByteArray content(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        // Neighbouring bytes rise by 3 or 4, modulo 256. The "pl" at the start of the boundary
        // falls by 4, so the boundary cannot appear inside the content and end the part early.
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char((i * 31) >> 3);
        const QByteArray boundary = "plenkboundary";
        // One part whose own headers say where it goes, as every client sends a chunk.
        const QByteArray multipart = "--" + boundary +
                                     "\r\nContent-Disposition: form-data; name=\"chunk\"; filename=\"big.bin\"\r\n"
                                     "index: 0\r\npath: t1\r\nfile: big.bin\r\nbasePath: uploads\r\n\r\n" +
                                     content + "\r\n--" + boundary + "--\r\n";
        const auto upload = c.call("POST", "/file/upload", multipart,
                                   QStringLiteral("multipart/form-data; boundary=") + QString::fromLatin1(boundary));
        QVERIFY2(upload.status == 200, upload.outerBody.left(200).constData());
        // The place on disk is put together from the part's own basePath, path and file fields.
        QCOMPARE(QFile(m_dataDir->filePath(QStringLiteral("uploads/t1/big.bin"))).size(), content.size());
        const auto download = c.call("GET", "/uploads/t1/big.bin", {});
        QCOMPARE(download.status, 200);
        QVERIFY(download.body == content);
        // The carrier is larger than the content because it also holds the sealed head and what
        // each frame adds, which shows that the file did not travel bare.
        QVERIFY(download.outerBody.size() > content.size());
    }

    void liveChannelIsSealed()
    {
        server();
        LinkClient c = client();
        QCOMPARE(c.handshake(passwordSecret(m_code.toLatin1())), 200);
        // The channel takes a counter from the same sequence as the calls. Raising `c.n` here
        // keeps the put below from using the same number.
        const quint64 n = ++c.n;
        QWebSocket socket;
        QList<QByteArray> messages;
        LiveSealing sealing(c.keys.live, n, false);
        // Connected before the socket is opened, so the greeting cannot arrive unnoticed. Messages
        // must be opened in the order they come, which this handler does.
        connect(&socket, &QWebSocket::binaryMessageReceived, this, [&](const QByteArray &message) {
            messages << sealing.open(message).value_or("refused");
        });
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("session"), c.session);
        query.addQueryItem(QStringLiteral("n"), QString::number(n));
        // The tag is made from the session's keys for this counter, so knowing the session id
        // alone does not open a channel.
        query.addQueryItem(QStringLiteral("tag"), QString::fromLatin1(toB64(c.keys.liveTag(n))));
        QUrl url(QStringLiteral("ws://127.0.0.1:%1/ws").arg(m_server->port()));
        url.setQuery(query);
        socket.open(url);
        // The server greets with PONG unasked, so message 1 is there before anything is sent.
        QTRY_COMPARE(messages.size(), 1);
        QCOMPARE(messages.first(), QByteArray("PONG"));
        QCOMPARE(c.call("POST", "/api/other/plenk/put", record("t9", "live")).status, 200);
        QTRY_COMPARE(messages.size(), 2);
        QVERIFY(Json::parse(messages.at(1).toStdString()).at("params").at("title") == Json("live"));
        socket.sendBinaryMessage(sealing.seal("PING"));
        QTRY_COMPARE(messages.size(), 3);
        QCOMPARE(messages.at(2), QByteArray("PONG"));

        // The same counter again, or a wrong tag: refused like a wrong code.
        QWebSocket replay;
        QSignalSpy refused(&replay, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error));
        // Exactly the URL that worked before: the tag is still correct, but the counter has been
        // used.
        replay.open(url);
        QVERIFY(refused.wait(5000));
        QCOMPARE(messages.size(), 3);
    }

    // With "仅允许安全连接" every route that takes a code refuses it, uncounted.
    void secureOnlyRefusesTheCode_data()
    {
        // `status` is the HTTP status of the refusal. The POST routes answer 200 with `data` set
        // to false in the envelope, while the two downloads answer 404.
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("api") << QByteArray("POST") << QStringLiteral("/api/p/plenk/stat") << 200;
        QTest::newRow("upload") << QByteArray("POST") << QStringLiteral("/file/upload") << 200;
        QTest::newRow("remove") << QByteArray("POST") << QStringLiteral("/file/remove") << 200;
        QTest::newRow("migrate") << QByteArray("POST") << QStringLiteral("/data/migrate") << 200;
        QTest::newRow("download") << QByteArray("GET") << QStringLiteral("/uploads/t1/a.txt?auth_code=CODE") << 404;
        QTest::newRow("database") << QByteArray("GET") << QStringLiteral("/plenk.db?auth_code=CODE") << 404;
        QTest::newRow("auth") << QByteArray("POST") << QStringLiteral("/auth") << 200;
    }
    void secureOnlyRefusesTheCode()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(int, status);
        // The attachment really exists, so its 404 is a refusal and not a missing file. The last
        // line of the test reads the same file through the link.
        QDir(m_dataDir->path()).mkpath(QStringLiteral("uploads/t1"));
        QFile attachment(m_dataDir->filePath(QStringLiteral("uploads/t1/a.txt")));
        QVERIFY(attachment.open(QIODevice::WriteOnly) && attachment.write("a") == 1);
        attachment.close();
        LinkServer &s = server();
        s.setSecureOnly(true);
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(s.boundPort());
        const WireCipher cipher(base, QStringLiteral("mkqtdzrwbhxvjnsl"));
        // /auth expects the code as a JSON string in the body. The other routes get it in the
        // auth_code header, which is sent in every row.
        const QByteArray body = path == QLatin1String("/auth") ? cipher.encryptBytes('"' + m_code.toLatin1() + '"')
                                                               : cipher.encryptBytes("null");
        const Answer answer = exchange(m_network, verb, base + QString(path).replace(QStringLiteral("CODE"), m_code),
                                       body, {{"auth_code", m_code.toLatin1()}});
        QCOMPARE(answer.status, status);
        if (status == 200) {
            const Json envelope = Json::parse(cipher.decryptBytes(answer.body).toStdString());
            QVERIFY(envelope.at("data") == Json(false));
        }
        // A code that is not accepted at all must not be held against its sender: no delay was
        // asked for and the throttle remembers nobody.
        QVERIFY(m_waits.isEmpty());
        QCOMPARE(s.authThrottle().senderCount(), 0);
        // The link still opens the data, and the offer says which is in force.
        QCOMPARE(client().post(QStringLiteral("/link/info"), {}).body.contains("\"secureOnly\":true"), true);
        LinkClient c = client();
        QCOMPARE(c.handshake(passwordSecret(m_code.toLatin1())), 200);
        QCOMPARE(c.call("GET", "/uploads/t1/a.txt", {}).body, QByteArray("a"));
    }
};

// The tests need an event loop for the network but no window system, so a core application is
// enough.
QTEST_GUILESS_MAIN(TestSecureLink)
#include "tst_secure_link.moc"
