#include "protocol/json.h"
#include "protocol/link_crypto.h"
#include "protocol/link_frames.h"

#include <QFile>
#include <QTest>

#include <stdexcept>

using namespace plenk;
using namespace plenk::link;

namespace {

Json fixture()
{
    QFile file(QStringLiteral(PLENK_LINK_FIXTURES "/link_vectors.json"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("fixture missing");
    return Json::parse(file.readAll().toStdString());
}

QByteArray hex(const Json &value) { return QByteArray::fromHex(QByteArray::fromStdString(value.get<std::string>())); }

// Both ends of one password handshake, as the server and a client run it.
struct Handshake {
    SessionKeys client;
    SessionKeys server;
    QByteArray sid = randomBytes(kSidSize);
    bool completed = false;

    Handshake(QByteArrayView clientSecret, QByteArrayView serverSecret)
    {
        const QByteArray ci = channelId("node-1", "http://127.0.0.1:7790", "");
        const auto a = cpaceStart(clientSecret, ci, sid);
        const auto b = cpaceStart(serverSecret, ci, sid);
        const auto iskB = cpaceFinish(*b, false, a->share, sid);
        const auto iskA = cpaceFinish(*a, true, b->share, sid);
        completed = iskA && iskB;
        if (completed) {
            client = SessionKeys::derive(*iskA, sid);
            server = SessionKeys::derive(*iskB, sid);
        }
    }
};

QByteArray sessionId() { return QByteArray(kSessionIdSize, 's'); }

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
    for (qsizetype at = 0; at < wire.size(); at += piece) {
        opener.push(wire.sliced(at, std::min(piece, wire.size() - at)));
        for (auto step = opener.next(); step.status != FrameOpener::Status::NeedMore; step = opener.next()) {
            if (step.status == FrameOpener::Status::Refused)
                return "refused";
            plaintext += step.plaintext;
        }
    }
    return plaintext;
}

} // namespace

class TestSecureLink final : public QObject {
    Q_OBJECT

private slots:
    // The CPace draft's ristretto255/SHA-512 values, byte for byte.
    void cpaceReproducesTheDraftVectors()
    {
        const Json v = fixture()["cpace"];
        const QByteArray sid = hex(v["sid"]);
        const QByteArray g = cpaceGenerator(hex(v["prs"]), hex(v["ci"]), sid);
        QCOMPARE(g.toHex(), hex(v["generator"]).toHex());
        const QByteArray ya = scalarMult(hex(v["ya"]), g);
        const QByteArray yb = scalarMult(hex(v["yb"]), g);
        QCOMPARE(ya.toHex(), hex(v["Ya"]).toHex());
        QCOMPARE(yb.toHex(), hex(v["Yb"]).toHex());
        const QByteArray k = scalarMult(hex(v["ya"]), yb);
        QCOMPARE(k.toHex(), hex(v["K"]).toHex());
        QCOMPARE(scalarMult(hex(v["yb"]), ya).toHex(), k.toHex());
        QCOMPARE(cpaceIsk(sid, k, ya, hex(v["ada"]), yb, hex(v["adb"])).toHex(), hex(v["isk"]).toHex());
    }

    void invalidSharesEndTheHandshake()
    {
        const Json points = fixture()["invalidPoints"];
        const auto own = cpaceStart("secret", "ci", QByteArray(kSidSize, '\1'));
        QVERIFY(own);
        for (const auto &point : points)
            QVERIFY(!cpaceFinish(*own, true, hex(point), QByteArray(kSidSize, '\1')));
        QVERIFY(!cpaceFinish(*own, true, QByteArray(31, '\1'), QByteArray(kSidSize, '\1')));
    }

    void lengthValueConcatenation()
    {
        QCOMPARE(lvCat({"1234", "5", "", "678"}).toHex(), QByteArray("043132333401350003363738"));
        QCOMPARE(prependLen(QByteArray(128, 'x')).left(3).toHex(), QByteArray("800178"));
        QCOMPARE(prependLen(QByteArray(127, 'x')).left(2).toHex(), QByteArray("7f78"));
    }

    void hkdfMatchesAnIndependentImplementation()
    {
        const Json cases = fixture()["hkdf"];
        for (const auto &c : cases) {
            const QByteArray okm = hkdf(hex(c["ikm"]), hex(c["salt"]), hex(c["info"]), c["length"].get<int>());
            QCOMPARE(okm.toHex(), hex(c["okm"]).toHex());
        }
    }

    void handshakeAgreesOnlyOnTheSameSecret()
    {
        const QByteArray code = passwordSecret("E10ADC3949BA59ABBE56E057F20F883E");
        const Handshake same(code, passwordSecret("e10adc3949ba59abbe56e057f20f883e"));
        QVERIFY(same.completed);
        QCOMPARE(same.client.clientTag(same.sid), same.server.clientTag(same.sid));
        QCOMPARE(same.client.serverTag(same.sid), same.server.serverTag(same.sid));
        QCOMPARE(same.client.clientToServer, same.server.clientToServer);
        QVERIFY(same.client.clientToServer != same.client.serverToClient);
        QCOMPARE(same.client.clientTag(same.sid).size(), kTagSize);

        const Handshake other(code, passwordSecret("96e79218965eb72c92a549dd5a330112"));
        QVERIFY(other.completed);
        QVERIFY(!equalInConstantTime(other.client.clientTag(other.sid), other.server.clientTag(other.sid)));
        QVERIFY(other.client.clientToServer != other.server.clientToServer);
    }

    // A multi-frame call opens whole however its bytes are cut, and only as it was sealed.
    void framesRoundTripAndRefuseAlteration()
    {
        const Handshake h(deviceSecret(QByteArray(32, 'k')), deviceSecret(QByteArray(32, 'k')));
        QByteArray body(3 * kFramePlaintext + 1000, Qt::Uninitialized);
        for (qsizetype i = 0; i < body.size(); ++i)
            body[i] = static_cast<char>(i * 7);
        auto sealer = callSealer(h.client, 5);
        QByteArray wire;
        for (qsizetype at = 0; at < body.size(); at += kFramePlaintext)
            wire += sealer.seal(QByteArrayView(body).sliced(at, std::min(kFramePlaintext, body.size() - at)),
                                at + kFramePlaintext >= body.size());
        for (const qsizetype piece : {qsizetype(1) << 30, qsizetype(1000), qsizetype(3)}) {
            auto opener = callOpener(h.server, 5);
            QCOMPARE(openAll(opener, wire, piece), body);
            QVERIFY(opener.finished());
        }

        QByteArray flipped = wire;
        flipped[kFramePlaintext + 100] = static_cast<char>(flipped[kFramePlaintext + 100] ^ 1);
        auto flippedOpener = callOpener(h.server, 5);
        QCOMPARE(openAll(flippedOpener, flipped), QByteArray("refused"));

        auto otherCounter = callOpener(h.server, 6);
        QCOMPARE(openAll(otherCounter, wire), QByteArray("refused"));

        FrameOpener asAnswer(h.server.clientToServer, h.server.clientPrefix, 5, sessionId(), Stream::Answer);
        QCOMPARE(openAll(asAnswer, wire), QByteArray("refused"));

        // Frames moved around, or the last one cut off: never a whole stream.
        const qsizetype frame = 4 + kMaxFrameCiphertext;
        auto swapped = callOpener(h.server, 5);
        QCOMPARE(openAll(swapped, wire.mid(frame, frame) + wire.left(frame)), QByteArray("refused"));
        auto truncated = callOpener(h.server, 5);
        QCOMPARE(openAll(truncated, wire.left(3 * frame)), body.left(3 * kFramePlaintext));
        QVERIFY(!truncated.finished());
    }

    void finalFlagIsBound()
    {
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
        QCOMPARE(openAll(tooLong, QByteArray::fromHex("00010011")), QByteArray("refused"));
    }

    void liveMessagesOpenInOrderOnly()
    {
        const Handshake h("a", "a");
        LiveSealing server(h.server.live, 9, true);
        LiveSealing client(h.client.live, 9, false);
        const QByteArray first = server.seal("PONG");
        const QByteArray second = server.seal("{\"commitId\":\"x\"}");
        QCOMPARE(client.open(first).value_or("none"), QByteArray("PONG"));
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
        QByteArray call = writeCallHead({"POST", "/api/n/plenk/load", "application/json"}) + "{}";
        const auto head = readCallHead(call);
        QVERIFY(head);
        QCOMPARE(head->path, QStringLiteral("/api/n/plenk/load"));
        QCOMPARE(call, QByteArray("{}"));
        QByteArray answer = writeAnswerHead({206, "image/png", {{"Content-Disposition", "inline"}}}) + "x";
        const auto answerHead = readAnswerHead(answer);
        QVERIFY(answerHead);
        QCOMPARE(answerHead->status, 206);
        QCOMPARE(answerHead->headers.at(0).first, QStringLiteral("content-disposition"));

        QByteArray partial = "{\"method\":";
        QVERIFY(!readCallHead(partial));
        QByteArray noPath = "{\"method\":\"POST\"}\n";
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)readCallHead(noPath));
        QByteArray endless(kMaxHeadLine + 1, 'x');
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)readCallHead(endless));
    }
};

QTEST_GUILESS_MAIN(TestSecureLink)
#include "tst_secure_link.moc"
