// Attacks on the server's resources, against the real plenk-server in a child process. Each
// test runs one attack from raw sockets and shows that
//   - another client (another address) is answered while the attack holds and after it,
//   - the server's resident memory (VmRSS of the child) does not grow with what the attacker
//     sends: its peak stays under a fixed bound far below the attacker's bytes,
//   - the server's open sockets return to what they were, and the server is still running.
// The figures (bytes sent, memory before, at the peak and after, the other client's wait) are
// printed as a table row per attack; docs/attacks.md keeps a run of them.
//
// The server runs in its own process, so the attackers here are plain non-blocking POSIX
// sockets driven by loops of this thread, and the measure is the whole process's memory, not
// an estimate from inside. Linux only (/proc, sources in 127/8).

#include "../support/server_process.h"

#include "core/app_config.h"
#include "protocol/json.h"
#include "server/authorisation.h"
#include "server/http/http_limits.h"
#include "store/wire_cipher.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <vector>

#include <sqlite3.h>

#ifdef __linux__
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace plenk;
using namespace plenk::testing;

namespace {

#ifdef __linux__

constexpr qint64 kMiB = 1024 * 1024;

QString code() { return authCodeOf(QStringLiteral("secret")); }
QByteArray codeHeader() { return "auth_code: " + code().toLatin1() + "\r\n"; }

// A body sealed as the app's clients seal it for "Host: 127.0.0.1".
QByteArray sealed(const QByteArray &json) {
    return WireCipher(QStringLiteral("http://127.0.0.1"), AppConfig{}.cipherIvText()).encryptBytes(json);
}

// --- the child's resources, from /proc

qint64 rssKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

int openSockets(qint64 pid) {
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    int sockets = 0;
    for (const QString &name : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const QByteArray path = QFile::encodeName(fds.filePath(name));
        if (::readlink(path.constData(), target, sizeof(target) - 1) > 0 && qstrncmp(target, "socket:", 7) == 0)
            ++sockets;
    }
    return sockets;
}

// CPU time (user + system) of the child, in clock ticks.
qint64 cpuTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

// --- raw client sockets

sockaddr_in addressOf(const char *ip, quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &address.sin_addr);
    return address;
}

// One non-blocking TCP connection from a source address of 127/8 to the server.
class Attacker {
public:
    Attacker(const QByteArray &source, quint16 port, int receiveBuffer = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        const sockaddr_in from = addressOf(source.constData(), 0);
        const sockaddr_in to = addressOf("127.0.0.1", port);
        if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&from), sizeof(from)) != 0 ||
            (::connect(m_fd, reinterpret_cast<const sockaddr *>(&to), sizeof(to)) != 0 && errno != EINPROGRESS))
            m_closed = true;
    }
    ~Attacker() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Attacker(const Attacker &) = delete;
    Attacker &operator=(const Attacker &) = delete;

    // Waits until the connection is made (or refused).
    bool waitConnected(int ms = 10000) {
        pollfd p{m_fd, POLLOUT, 0};
        if (::poll(&p, 1, ms) != 1)
            return false;
        int error = 0;
        socklen_t length = sizeof(error);
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
        m_closed = m_closed || error != 0;
        return !m_closed;
    }
    // Hands the kernel as much of `bytes` as it takes now; answers how much it took. Once the
    // server has closed or reset the connection, it takes nothing more.
    qint64 offer(QByteArrayView bytes) {
        if (m_closed || bytes.isEmpty())
            return 0;
        const ssize_t taken = ::send(m_fd, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL);
        if (taken < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINPROGRESS && errno != ENOTCONN)
                m_closed = true;
            return 0;
        }
        m_sent += taken;
        return taken;
    }
    // Sends `stream` over and over, each call going on where the last one stopped, so that
    // what the server receives is a whole number of pieces and then a piece's start.
    qint64 offerRepeated(const QByteArray &stream) {
        const qint64 taken = offer(QByteArrayView(stream).sliced(m_cursor));
        m_cursor = (m_cursor + taken) % stream.size();
        return taken;
    }
    // Sends all of `bytes`, waiting for room, for at most `ms`.
    bool sendAll(QByteArrayView bytes, int ms = 10000) {
        QElapsedTimer clock;
        clock.start();
        while (!bytes.isEmpty() && !m_closed && clock.elapsed() < ms) {
            const qint64 taken = offer(bytes);
            bytes = bytes.sliced(taken);
            if (taken == 0) {
                pollfd p{m_fd, POLLOUT, 0};
                ::poll(&p, 1, 10);
            }
        }
        return bytes.isEmpty();
    }
    // Takes what has arrived; notes the server's end of the connection.
    const QByteArray &read() {
        char block[65536];
        for (;;) {
            const ssize_t got = ::recv(m_fd, block, sizeof(block), 0);
            if (got > 0) {
                m_received.append(block, got);
                continue;
            }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                m_closed = true;
            break;
        }
        return m_received;
    }
    // Reads until `enough` says so or the server closes, for at most `ms`.
    template <typename Enough> const QByteArray &readUntil(Enough enough, int ms = 10000) {
        QElapsedTimer clock;
        clock.start();
        while (!enough(read()) && !m_closed && clock.elapsed() < ms) {
            pollfd p{m_fd, POLLIN, 0};
            ::poll(&p, 1, 20);
        }
        return m_received;
    }
    [[nodiscard]] bool closed() const { return m_closed; }
    [[nodiscard]] qint64 sent() const { return m_sent; }
    [[nodiscard]] const QByteArray &received() const { return m_received; }

private:
    int m_fd = -1;
    bool m_closed = false;
    qint64 m_sent = 0;
    qsizetype m_cursor = 0;
    QByteArray m_received;
};

using Attackers = std::vector<std::unique_ptr<Attacker>>;

// `count` connections, spread over the sources 127.0.<block>.<1..perSource-th>: each source
// opens at most `perSource` of them.
Attackers connectMany(quint16 port, int count, int block, int perSource) {
    Attackers attackers;
    attackers.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        attackers.push_back(std::make_unique<Attacker>(
            QStringLiteral("127.0.%1.%2").arg(block).arg(1 + i / perSource).toLatin1(), port));
    for (auto &attacker : attackers)
        attacker->waitConnected();
    return attackers;
}

qint64 totalSent(const Attackers &attackers) {
    qint64 sum = 0;
    for (const auto &attacker : attackers)
        sum += attacker->sent();
    return sum;
}

QByteArray repeated(const QByteArray &piece, int times) {
    QByteArray text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// --- server frames and client frames of the live channel

QByteArray clientFrame(quint8 opcode, QByteArrayView payload, bool fin = true) {
    QByteArray frame;
    frame += char((fin ? 0x80 : 0x00) | opcode);
    const qsizetype size = payload.size();
    if (size < 126) {
        frame += char(0x80 | size);
    } else if (size < 65536) {
        frame += char(0x80 | 126);
        frame += char(size >> 8);
        frame += char(size & 0xff);
    } else {
        frame += char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += char((quint64(size) >> shift) & 0xff);
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(mask, 4);
    for (qsizetype i = 0; i < size; ++i)
        frame += char(payload[i] ^ mask[i % 4]);
    return frame;
}

// The header of a masked frame that announces `length` bytes (none of which follow).
QByteArray claimedFrameHeader(quint8 opcode, quint64 length) {
    QByteArray header;
    header += char(0x80 | opcode);
    header += char(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
        header += char((length >> shift) & 0xff);
    header += QByteArray("\x11\x22\x33\x44", 4);
    return header;
}

struct ServerFrame {
    quint8 opcode = 0;
    QByteArray payload;
};

// The whole server frames at the start of `bytes` (after the 101 answer).
QList<ServerFrame> serverFrames(QByteArrayView bytes) {
    QList<ServerFrame> frames;
    qsizetype at = 0;
    while (bytes.size() - at >= 2) {
        const quint8 opcode = quint8(bytes[at]) & 0x0f;
        quint64 length = quint8(bytes[at + 1]) & 0x7f;
        qsizetype header = 2;
        if (length == 126) {
            if (bytes.size() - at < 4)
                break;
            length = (quint64(quint8(bytes[at + 2])) << 8) | quint8(bytes[at + 3]);
            header = 4;
        } else if (length == 127) {
            if (bytes.size() - at < 10)
                break;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | quint8(bytes[at + 2 + i]);
            header = 10;
        }
        if (quint64(bytes.size() - at - header) < length)
            break;
        frames.append({opcode, bytes.sliced(at + header, qsizetype(length)).toByteArray()});
        at += header + qsizetype(length);
    }
    return frames;
}

quint16 closeCodeOf(const QList<ServerFrame> &frames) {
    for (const ServerFrame &frame : frames)
        if (frame.opcode == 0x8 && frame.payload.size() >= 2)
            return quint16((quint8(frame.payload[0]) << 8) | quint8(frame.payload[1]));
    return 0;
}

int countFrames(const QList<ServerFrame> &frames, quint8 opcode) {
    int count = 0;
    for (const ServerFrame &frame : frames)
        count += frame.opcode == opcode ? 1 : 0;
    return count;
}

const QByteArray kUpgrade = "GET /ws?auth_code=" + code().toLatin1() +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// The bytes after the 101 answer's header.
QByteArrayView afterHandshake(const QByteArray &received) {
    const qsizetype end = received.indexOf("\r\n\r\n");
    return end < 0 ? QByteArrayView() : QByteArrayView(received).sliced(end + 4);
}

// A live-channel client that has had its greeting.
std::unique_ptr<Attacker> openLive(quint16 port, const QByteArray &source, int receiveBuffer = 0) {
    auto client = std::make_unique<Attacker>(source, port, receiveBuffer);
    if (!client->waitConnected() || !client->sendAll(kUpgrade))
        return nullptr;
    client->readUntil([](const QByteArray &got) {
        return countFrames(serverFrames(afterHandshake(got)), 0x1) > 0;
    });
    if (!client->received().startsWith("HTTP/1.1 101"))
        return nullptr;
    return client;
}

// Whether `bytes` hold one whole answer with a Content-Length.
bool isWholeAnswer(QByteArrayView bytes) {
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QByteArrayView head = bytes.first(end);
    const qsizetype field = QByteArray(head.toByteArray()).toLower().indexOf("content-length:");
    if (field < 0)
        return true;
    const qsizetype lineEnd = head.indexOf("\r\n", field);
    const qint64 length = head.sliced(field + 15, (lineEnd < 0 ? head.size() : lineEnd) - field - 15).trimmed().toLongLong();
    return bytes.size() >= end + 4 + length;
}

// --- the record of one attack

struct Figures {
    QString attack;
    qint64 sent = 0;
    qint64 rssBefore = 0;
    qint64 rssPeak = 0;
    qint64 rssAfter = 0;
    qint64 longestWaitMs = 0;
    qint64 cpuMs = 0;
};

QList<Figures> &report() {
    static QList<Figures> figures;
    return figures;
}

QString megabytes(qint64 bytes) { return QString::number(double(bytes) / double(kMiB), 'f', 1); }

#endif // __linux__

} // namespace

class AttacksTest : public QObject {
    Q_OBJECT

#ifdef __linux__
private:
    std::unique_ptr<QTemporaryDir> m_dataDir;
    std::unique_ptr<ServerProcess> m_server;
    quint16 m_port = 0;
    qint64 m_pid = 0;
    int m_baselineSockets = 0;
    Figures m_figures;
    QElapsedTimer m_sampled;
    qint64 m_cpuBefore = 0;

    // Notes the server's memory now; the peak is the largest noted.
    void sample() {
        const qint64 rss = rssKiB(m_pid) * 1024;
        m_figures.rssPeak = std::max(m_figures.rssPeak, rss);
        m_sampled.restart();
    }
    // ... at most every 20 ms inside the attack loops.
    void sampleNowAndThen() {
        if (m_sampled.elapsed() >= 20)
            sample();
    }

    void begin(const QString &attack) {
        m_figures = Figures{attack};
        m_figures.rssBefore = rssKiB(m_pid) * 1024;
        m_figures.rssPeak = m_figures.rssBefore;
        m_cpuBefore = cpuTicks(m_pid);
        m_sampled.start();
    }

    // Another client, from an address of its own, asks for /info on a new connection: it is
    // answered, and its wait is noted.
    bool otherClientServed(const QByteArray &source = "127.0.0.2") {
        QElapsedTimer clock;
        clock.start();
        Attacker client(source, m_port);
        const bool connected = client.waitConnected();
        client.sendAll("POST /info HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        const QByteArray &answer = client.readUntil([](const QByteArray &) { return false; }, 15000);
        m_figures.longestWaitMs = std::max(m_figures.longestWaitMs, clock.elapsed());
        sample();
        if (!connected || !answer.startsWith("HTTP/1.1 200 OK") || !answer.endsWith("plenk 1.0.1")) {
            qWarning() << "the other client got" << answer.left(200) << "after" << clock.elapsed() << "ms";
            return false;
        }
        return true;
    }

    // Ends the attack: counts what the attackers sent and closes them, then finish().
    void finish(Attackers &attackers, qint64 bound) {
        const qint64 sent = totalSent(attackers);
        attackers.clear();
        finish(sent, bound);
    }

    // After the attack: the server runs, its sockets are back to what they were, another
    // client is served, and the memory grew by less than `bound` at its peak and after.
    void finish(qint64 sent, qint64 bound) {
        QVERIFY2(m_server->process().state() == QProcess::Running, m_server->log().constData());
        QTRY_COMPARE_WITH_TIMEOUT(openSockets(m_pid), m_baselineSockets, 30000);
        QVERIFY(otherClientServed());
        m_figures.sent = sent;
        m_figures.rssAfter = rssKiB(m_pid) * 1024;
        m_figures.cpuMs = (cpuTicks(m_pid) - m_cpuBefore) * 1000 / sysconf(_SC_CLK_TCK);
        report().append(m_figures);
        const QByteArray figures = QStringLiteral("%1: sent %2 MiB, RSS %3 -> peak %4 -> %5 MiB, other client waited "
                                                  "at most %6 ms, server CPU %7 ms")
                                       .arg(m_figures.attack, megabytes(sent), megabytes(m_figures.rssBefore),
                                            megabytes(m_figures.rssPeak), megabytes(m_figures.rssAfter))
                                       .arg(m_figures.longestWaitMs)
                                       .arg(m_figures.cpuMs)
                                       .toUtf8();
        qInfo("%s", figures.constData());
        QVERIFY2(m_figures.rssPeak - m_figures.rssBefore < bound, figures.constData());
        QVERIFY2(m_figures.rssAfter - m_figures.rssBefore < bound, figures.constData());
    }

    // Keeps `attackers` sending `piece` (each as far as the kernel takes it) until each is
    // closed by the server or `ms` pass, reading what comes back unless told not to; samples
    // the server meanwhile.
    void pump(Attackers &attackers, const QByteArray &piece, int ms, bool readAnswers = true) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            bool anyOpen = false;
            qint64 taken = 0;
            for (auto &attacker : attackers) {
                if (attacker->closed())
                    continue;
                anyOpen = true;
                taken += attacker->offerRepeated(piece);
                if (readAnswers)
                    attacker->read();
            }
            sampleNowAndThen();
            if (!anyOpen)
                break;
            if (taken == 0)
                QThread::msleep(2);
        }
    }
#endif

private slots:
#ifndef __linux__
    void linuxOnly() { QSKIP("the attacks measure the server through /proc and bind 127/8 sources"); }
#else
    void initTestCase() {
        // The child's allocator gives freed blocks back soon: AddressSanitizer's quarantine
        // would otherwise hold up to 256 MiB of freed memory and show as growth.
        QByteArray asan = qgetenv("ASAN_OPTIONS");
        qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "quarantine_size_mb=8");
        m_dataDir = std::make_unique<QTemporaryDir>();
        m_server = std::make_unique<ServerProcess>(m_dataDir->path());
        // The server logs every request; nothing here reads a pipe while an attack runs.
        m_server->setLogFile(m_dataDir->filePath(QStringLiteral("server.log")));
        m_port = m_server->start(0);
        qputenv("ASAN_OPTIONS", asan);
        QVERIFY2(m_port != 0, m_server->log().constData());
        m_pid = m_server->process().processId();
        // Warm up: the first answers load what the server keeps for later ones.
        m_figures = Figures{};
        for (int i = 0; i < 20; ++i)
            QVERIFY(otherClientServed());
        // The listener and the event loop's own sockets stay; the warm-up's connections go.
        for (int stable = 0, last = -1; stable < 5; QThread::msleep(100)) {
            const int now = openSockets(m_pid);
            stable = now == last ? stable + 1 : 0;
            last = now;
        }
        m_baselineSockets = openSockets(m_pid);
    }
    void cleanupTestCase() {
        QString table = QStringLiteral("\n| attack | sent (MiB) | RSS before | peak | after (MiB) | other client waited "
                                       "(ms, at most) | server CPU (ms) |\n|---|---|---|---|---|---|---|\n");
        for (const Figures &f : std::as_const(report()))
            table += QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 |\n")
                         .arg(f.attack, megabytes(f.sent), megabytes(f.rssBefore), megabytes(f.rssPeak),
                              megabytes(f.rssAfter))
                         .arg(f.longestWaitMs)
                         .arg(f.cpuMs);
        qInfo("%s", qPrintable(table));
        m_server.reset();
    }
    void init() {
        QVERIFY2(m_server->process().state() == QProcess::Running, m_server->log().constData());
    }

    // --- headers

    // One header line that never ends: 431 once 64 KiB are there, then the connection is cut
    // after at most 1 MiB more; the attacker's further bytes are never read.
    void oneEndlessHeaderLine() {
        begin(QStringLiteral("one endless header line, 64 connections"));
        Attackers attackers = connectMany(m_port, 64, 10, 32);
        for (auto &attacker : attackers)
            attacker->offer("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: ");
        QVERIFY(otherClientServed());
        pump(attackers, QByteArray(256 * 1024, 'a'), 20000);
        QVERIFY(otherClientServed());
        int refused = 0;
        for (auto &attacker : attackers)
            refused += attacker->received().startsWith("HTTP/1.1 431") ? 1 : 0;
        QCOMPARE(refused, int(attackers.size()));
        finish(attackers, 32 * kMiB);
    }

    // Header fields without end: the same limit counts them all.
    void endlessHeaderFields() {
        begin(QStringLiteral("endless header fields, 64 connections"));
        Attackers attackers = connectMany(m_port, 64, 11, 32);
        for (auto &attacker : attackers)
            attacker->offer("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        QByteArray fields;
        for (int i = 0; fields.size() < 256 * 1024; ++i)
            fields += "X-Field-" + QByteArray::number(i) + ": v\r\n";
        pump(attackers, fields, 20000);
        QVERIFY(otherClientServed());
        int refused = 0;
        for (auto &attacker : attackers)
            refused += attacker->received().startsWith("HTTP/1.1 431") ? 1 : 0;
        QCOMPARE(refused, int(attackers.size()));
        finish(attackers, 32 * kMiB);
    }

    // --- bodies

    void bodyDeclaredFarBeyondItsLimit_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("statusLine");
        const QByteArray terabyte = "Content-Length: 1099511627776\r\n\r\n";
        QTest::newRow("info") << "POST /info HTTP/1.1\r\nHost: 127.0.0.1\r\n" + terabyte
                              << QByteArray("HTTP/1.1 413");
        QTest::newRow("upload, right code")
            << "POST /file/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n" + codeHeader() +
                   "Content-Type: multipart/form-data; boundary=b\r\n" + terabyte
            << QByteArray("HTTP/1.1 413");
        // Over the server's own limit (128 MiB) before any code is looked at: refused for its
        // size, and the guess is not judged (so not counted either, and its answer tells nothing).
        QTest::newRow("api, wrong code")
            << "POST /api/n1/plenk/put HTTP/1.1\r\nHost: 127.0.0.1\r\nauth_code: 0123456789abcdef0123456789abcdef\r\n" +
                   terabyte
            << QByteArray("HTTP/1.1 413");
    }
    // A Content-Length of a terabyte is refused from the header; the body the attacker sends
    // anyway is thrown away up to 1 MiB, then the connection is cut.
    void bodyDeclaredFarBeyondItsLimit() {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, statusLine);
        begin(QStringLiteral("Content-Length of 1 TiB (%1), 32 connections").arg(QLatin1String(QTest::currentDataTag())));
        Attackers attackers = connectMany(m_port, 32, 12, 32);
        for (auto &attacker : attackers)
            attacker->offer(head);
        pump(attackers, QByteArray(256 * 1024, 'b'), 20000);
        QVERIFY(otherClientServed());
        for (auto &attacker : attackers)
            QVERIFY2(attacker->received().startsWith(statusLine), attacker->received().left(100).constData());
        finish(attackers, 32 * kMiB);
    }

    void chunkedBodyWithoutEnd_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<int>("connections");
        QTest::newRow("info") << QByteArray("POST /info HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n")
                              << QByteArray("HTTP/1.1 413") << 32;
        QTest::newRow("api, wrong code")
            << QByteArray("POST /api/n1/plenk/put HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
                          "auth_code: 0123456789abcdef0123456789abcdef\r\n\r\n")
            << QByteArray("HTTP/1.1 200") << 32;
        // An authorised peer may send 16 MiB to the API; the rest is refused.
        QTest::newRow("api, right code")
            << "POST /api/n1/plenk/put HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n" + codeHeader() +
                   "\r\n"
            << QByteArray("HTTP/1.1 413") << 1;
        QTest::newRow("length and chunked together")
            << QByteArray("POST /info HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n")
            << QByteArray("HTTP/1.1 400") << 32;
    }
    // Chunks without a last one: each route's limit counts the chunks as they come.
    void chunkedBodyWithoutEnd() {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, statusLine);
        QFETCH(int, connections);
        begin(QStringLiteral("chunked body without end (%1), %2 connections")
                  .arg(QLatin1String(QTest::currentDataTag()))
                  .arg(connections));
        Attackers attackers = connectMany(m_port, connections, 13, 32);
        for (auto &attacker : attackers)
            attacker->offer(head);
        QByteArray chunks;
        while (chunks.size() < 256 * 1024)
            chunks += "4000\r\n" + QByteArray(0x4000, 'c') + "\r\n";
        pump(attackers, chunks, 20000);
        QVERIFY(otherClientServed());
        for (auto &attacker : attackers)
            QVERIFY2(attacker->received().startsWith(statusLine), attacker->received().left(100).constData());
        finish(attackers, 48 * kMiB);
    }

    // --- slow senders and many sockets

    void slowSenders_data() {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("trickle");
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("perSource");
        QTest::addColumn<int>("receiveBuffer");
        const QByteArray header = "POST /info HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        const QByteArray script = "GET /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // Never finishes its header: one more field byte now and then.
        QTest::newRow("header, one address") << header + "X-Slow: " << QByteArray("s") << 400 << 400 << 0;
        QTest::newRow("header, 12 addresses") << header + "X-Slow: " << QByteArray("s") << 1200 << 100 << 0;
        // A declared body that comes a byte at a time.
        QTest::newRow("body, 12 addresses")
            << header + "Content-Length: 8000\r\n\r\n" << QByteArray("b") << 1200 << 100 << 0;
        // Connections that send nothing at all, from many addresses.
        QTest::newRow("silent, 12 addresses") << QByteArray() << QByteArray() << 1200 << 100 << 0;
        // Connections that ask for the browser client's largest file over and over and read
        // nothing: their answers stop, and the connections wait with an answer half sent.
        QTest::newRow("answers never read, 12 addresses") << repeated(script, 2) << script << 1200 << 100 << 4096;
    }
    // Slowloris: more connections than the server holds, each sending a byte now and then.
    // Beyond 128 per address the server refuses at once; when all 1,024 places are taken,
    // a new client is still served: the connection that has waited longest for its request
    // to arrive makes room.
    void slowSenders() {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, trickle);
        QFETCH(int, connections);
        QFETCH(int, perSource);
        QFETCH(int, receiveBuffer);
        begin(QStringLiteral("slow senders (%1), %2 connections")
                  .arg(QLatin1String(QTest::currentDataTag()))
                  .arg(connections));
        // In waves of 100, each wave's first bytes read by the server before the next comes:
        // the places fill with connections that are reading a request, not with idle ones.
        Attackers attackers;
        for (int wave = 0; wave * 100 < connections; ++wave) {
            Attackers more;
            for (int n = wave * 100; n < (wave + 1) * 100; ++n)
                more.push_back(std::make_unique<Attacker>(
                    QStringLiteral("127.0.14.%1").arg(1 + n / perSource).toLatin1(), m_port, receiveBuffer));
            for (auto &attacker : more) {
                attacker->waitConnected();
                attacker->offer(start);
                attackers.push_back(std::move(attacker));
            }
            sample();
            QThread::msleep(100);
        }
        // Trickles for a while (three rounds, a byte each, under the server's time-outs), with
        // another client asking in between.
        for (int round = 0; round < 3; ++round) {
            for (auto &attacker : attackers) {
                attacker->offer(trickle);
                sampleNowAndThen();
            }
            QVERIFY(otherClientServed(QStringLiteral("127.0.0.%1").arg(2 + round).toLatin1()));
            QThread::msleep(300);
        }
        // Beyond its places, the server refused connections or made room by closing the ones
        // that had waited longest; it never holds more than its limits.
        QVERIFY(openSockets(m_pid) <= m_baselineSockets + HttpLimits::kMaxConnections);
        finish(attackers, 48 * kMiB);
    }

    // Pipelined requests from clients that never read the answers: the server stops reading
    // once an answer cannot leave, and holds only a bounded part of what the clients sent.
    void pipelinedRequestsNeverRead() {
        begin(QStringLiteral("pipelined /info requests never read, 16 connections"));
        Attackers attackers = connectMany(m_port, 16, 15, 2);
        QByteArray requests;
        while (requests.size() < 256 * 1024)
            requests += "POST /info HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
        // Sends until the kernel's buffers on both sides are full.
        QElapsedTimer clock;
        clock.start();
        QElapsedTimer stalled;
        stalled.start();
        while (clock.elapsed() < 20000 && stalled.elapsed() < 1500) {
            qint64 taken = 0;
            for (auto &attacker : attackers)
                taken += attacker->offerRepeated(requests);
            sampleNowAndThen();
            if (taken > 0)
                stalled.restart();
            else
                QThread::msleep(5);
        }
        QVERIFY(otherClientServed());
        sample();
        finish(attackers, 48 * kMiB);
    }

    // --- memory per request

    // Four uploads of a 100 MiB chunk each, in parallel: each body goes to a file beside the
    // data as it arrives and each part is copied from there in pieces, so the server holds a
    // few pieces per upload, not the chunk (2.5 chunks each before: 4 of 120 MiB took 1.23 GB).
    void parallelLargeUploads() {
        begin(QStringLiteral("uploads of 100 MiB, 4 connections in parallel"));
        constexpr qint64 kChunk = 100 * kMiB;
        Attackers uploaders = connectMany(m_port, 4, 16, 1);
        QList<QByteArray> tails;
        for (int i = 0; i < int(uploaders.size()); ++i) {
            const QByteArray head = "--b0undary\r\nContent-Disposition: form-data; name=\"file\"\r\nindex: 0\r\n"
                                    "path: big\r\nfile: chunk" + QByteArray::number(i) + ".bin\r\nbasePath: uploads\r\n\r\n";
            const QByteArray tail = "\r\n--b0undary--\r\n";
            QVERIFY(uploaders[size_t(i)]->sendAll("POST /file/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n" + codeHeader() +
                                                  "Content-Type: multipart/form-data; boundary=b0undary\r\n"
                                                  "Content-Length: " +
                                                  QByteArray::number(head.size() + kChunk + tail.size()) + "\r\n\r\n"));
            QVERIFY(uploaders[size_t(i)]->sendAll(head));
            tails << tail;
        }
        // The chunks' bytes, a piece at a time to every uploader, while the server is sampled.
        const QByteArray piece(256 * 1024, 'u');
        std::vector<qint64> left(uploaders.size(), kChunk);
        QElapsedTimer clock;
        clock.start();
        bool otherServed = false;
        for (bool sending = true; sending && clock.elapsed() < 300000;) {
            sending = false;
            qint64 taken = 0;
            for (size_t i = 0; i < uploaders.size(); ++i) {
                if (left[i] == 0)
                    continue;
                sending = true;
                const qint64 now = uploaders[i]->offer(QByteArrayView(piece).first(std::min<qint64>(piece.size(), left[i])));
                left[i] -= now;
                taken += now;
                if (left[i] == 0)
                    QVERIFY(uploaders[i]->sendAll(tails[int(i)]));
            }
            sampleNowAndThen();
            if (!otherServed && clock.elapsed() > 2000) {
                QVERIFY(otherClientServed());
                otherServed = true;
            }
            if (taken == 0)
                QThread::msleep(2);
        }
        for (auto &uploader : uploaders) {
            const QByteArray &answer = uploader->readUntil([this](const QByteArray &got) {
                sampleNowAndThen();
                return isWholeAnswer(got);
            }, 120000);
            QVERIFY2(answer.startsWith("HTTP/1.1 200 OK"), answer.left(200).constData());
        }
        for (int i = 0; i < 4; ++i)
            QCOMPARE(QFileInfo(m_dataDir->filePath(QStringLiteral("uploads/big/chunk%1.bin").arg(i))).size(), kChunk);
        // Nothing of the bodies is left beside the data.
        QCOMPARE(QDir(m_dataDir->path()).entryList({QStringLiteral(".plenk-upload-*")}, QDir::Files | QDir::Hidden),
                 QStringList());
        QVERIFY(QDir(m_dataDir->filePath(QStringLiteral("uploads/big"))).removeRecursively());
        finish(uploaders, 48 * kMiB);
    }

    // A load of 262,000 rows: the answer (about 150 MB of JSON) is made and encrypted on the
    // store's thread in pieces and sent from a file, so the event thread keeps answering and
    // the server holds a batch of rows, not the list (before: a 149 MB answer built on the
    // event thread, 2.5 s without answers, 1.24 GB resident afterwards).
    void largeLoad() {
        constexpr int kRows = 262000;
        {
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(m_dataDir->filePath(QStringLiteral("plenk.db"))).constData(), &db),
                     SQLITE_OK);
            sqlite3_busy_timeout(db, 10000);
            QCOMPARE(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_stmt *insert = nullptr;
            QCOMPARE(sqlite3_prepare_v2(db, "INSERT INTO store VALUES (?, 'plenk', ?, 'x', 'x')", -1, &insert, nullptr),
                     SQLITE_OK);
            // Plain JSON rows (the store reads them like encrypted ones) of about 430 bytes, 570
            // in the answer's cipher text: 149 MB for the whole load, as in the report.
            const QByteArray content = QByteArray("整理本周的工作报告，").repeated(7);
            for (int i = 0; i < kRows; ++i) {
                const QByteArray id = "row" + QByteArray::number(i);
                const Json record{{"loaded", true}, {"pid", nullptr}, {"id", id.toStdString()},
                                  {"title", "任务 " + id.toStdString()}, {"content", content.toStdString()},
                                  {"attachments", Json::array()}, {"category", "0"}, {"order", 0},
                                  {"onTop", false}, {"done", false}, {"doneAt", nullptr},
                                  {"createdAt", "2024-05-01T09:30:15.123"}, {"updatedAt", "2024-05-01T09:30:15.123"},
                                  {"lazyFields", ""}};
                const QByteArray json = QByteArray::fromStdString(record.dump());
                sqlite3_bind_text(insert, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 2, json.constData(), int(json.size()), SQLITE_TRANSIENT);
                QCOMPARE(sqlite3_step(insert), SQLITE_DONE);
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
            QCOMPARE(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        begin(QStringLiteral("load of 262,000 rows (sent: the answer)"));
        Attacker client("127.0.0.3", m_port);
        QVERIFY(client.waitConnected());
        const QByteArray body = sealed("null");
        QVERIFY(client.sendAll("POST /api/n1/plenk/load HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + codeHeader() +
                               "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body));
        QElapsedTimer clock;
        clock.start();
        bool otherServed = false;
        while (!isWholeAnswer(client.read()) && !client.closed() && clock.elapsed() < 300000) {
            sampleNowAndThen();
            if (!otherServed && clock.elapsed() > 200) {
                QVERIFY(otherClientServed());
                otherServed = true;
            }
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 10);
        }
        QVERIFY(otherServed);
        const QByteArray &answer = client.received();
        QVERIFY2(answer.startsWith("HTTP/1.1 200 OK"), answer.left(300).constData());
        const qsizetype headEnd = answer.indexOf("\r\n\r\n") + 4;
        const QByteArray text = WireCipher(QStringLiteral("http://127.0.0.1"), AppConfig{}.cipherIvText())
                                    .decryptBytes(QByteArrayView(answer).sliced(headEnd));
        QVERIFY(text.startsWith("{\"success\":true,\"message\":\"success\",\"data\":["));
        QVERIFY(text.endsWith("]}"));
        QCOMPARE(text.count("\"id\":\"row"), qsizetype(kRows));
        const qint64 answered = answer.size() - headEnd;
        client.read();
        {
            sqlite3 *db = nullptr;
            sqlite3_open(QFile::encodeName(m_dataDir->filePath(QStringLiteral("plenk.db"))).constData(), &db);
            sqlite3_busy_timeout(db, 10000);
            QCOMPARE(sqlite3_exec(db, "DELETE FROM store WHERE id LIKE 'row%'", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        // No answer file is left beside the data.
        QTRY_COMPARE(QDir(m_dataDir->path()).entryList({QStringLiteral(".plenk-answer-*")}, QDir::Files | QDir::Hidden),
                     QStringList());
        finish(answered, 96 * kMiB);
    }

    // --- the live channel

    void webSocketMessagesOverTheLimit_data() {
        QTest::addColumn<QByteArray>("opening");
        QTest::addColumn<quint16>("closeCode");
        QTest::newRow("one frame of 64 KiB + 1")
            << claimedFrameHeader(0x1, 64 * 1024 + 1) << quint16(1009);
        QTest::newRow("fragments adding up to 64 KiB + 1")
            << clientFrame(0x1, QByteArray(60 * 1024, 'f'), false) + claimedFrameHeader(0x0, 4 * 1024 + 1)
            << quint16(1009);
        QTest::newRow("a frame claiming 2^63 bytes") << claimedFrameHeader(0x1, quint64(1) << 63) << quint16(1002);
        QTest::newRow("a frame claiming 2^63 - 1 bytes")
            << claimedFrameHeader(0x2, (quint64(1) << 63) - 1) << quint16(1009);
    }
    // A message over 64 KiB is refused from its frame header, before its payload: the close
    // comes at once, and the payload the attacker sends anyway is not kept.
    void webSocketMessagesOverTheLimit() {
        QFETCH(QByteArray, opening);
        QFETCH(quint16, closeCode);
        begin(QStringLiteral("live channel: %1, 16 connections").arg(QLatin1String(QTest::currentDataTag())));
        Attackers attackers;
        for (int i = 0; i < 16; ++i) {
            attackers.push_back(openLive(m_port, "127.0.16.1"));
            QVERIFY(attackers.back());
            QVERIFY(attackers.back()->sendAll(opening));
        }
        pump(attackers, QByteArray(256 * 1024, 'p'), 8000);
        QVERIFY(otherClientServed());
        for (auto &attacker : attackers) {
            const QList<ServerFrame> frames = serverFrames(afterHandshake(attacker->received()));
            QCOMPARE(closeCodeOf(frames), closeCode);
        }
        finish(attackers, 32 * kMiB);
    }

    // "PING" in 60,001 frames: a text frame, 60,000 empty continuations with a ping control
    // frame after every tenth, and the last piece. Everything is answered in order; the
    // frames cost the server nothing it keeps.
    void webSocketMessageInThousandsOfFragments() {
        begin(QStringLiteral("live channel: one message in 60,001 frames with 6,000 pings between"));
        std::unique_ptr<Attacker> client = openLive(m_port, "127.0.17.1");
        QVERIFY(client);
        const QByteArray ping = clientFrame(0x9, QByteArray(125, 'i'));
        QByteArray middle;
        for (int i = 0; i < 60000; ++i) {
            middle += clientFrame(0x0, {}, false);
            if (i % 10 == 0)
                middle += ping;
        }
        QVERIFY(client->sendAll(clientFrame(0x1, "P", false)));
        QElapsedTimer clock;
        clock.start();
        for (qsizetype at = 0; at < middle.size(); at += 64 * 1024) {
            QVERIFY(client->sendAll(QByteArrayView(middle).sliced(at, std::min<qsizetype>(64 * 1024, middle.size() - at))));
            client->read(); // the pongs
            sampleNowAndThen();
        }
        QVERIFY(client->sendAll(clientFrame(0x0, "ING", true)));
        client->readUntil([](const QByteArray &got) {
            const QList<ServerFrame> frames = serverFrames(afterHandshake(got));
            return countFrames(frames, 0x1) >= 2;
        });
        const QList<ServerFrame> frames = serverFrames(afterHandshake(client->received()));
        QCOMPARE(countFrames(frames, 0xA), 6000);
        QCOMPARE(countFrames(frames, 0x1), 2); // the greeting and the answer to "PING"
        QCOMPARE(frames.last().payload, QByteArray("PONG"));
        QVERIFY(otherClientServed());
        const qint64 sent = client->sent();
        client.reset();
        finish(sent, 16 * kMiB);
    }

    // Pings whose pongs are never read: the pongs queue up to 1 MiB, then the client is cut.
    void webSocketPingsWhosePongsAreNeverRead() {
        begin(QStringLiteral("live channel: pings whose pongs are never read, 2 connections"));
        Attackers attackers;
        for (int i = 0; i < 2; ++i) {
            attackers.push_back(openLive(m_port, "127.0.18.1", 4096));
            QVERIFY(attackers.back());
        }
        QByteArray pings;
        while (pings.size() < 256 * 1024)
            pings += clientFrame(0x9, QByteArray(125, 'i'));
        // Sends until the server has cut every one of them.
        pump(attackers, pings, 30000, false);
        for (auto &attacker : attackers)
            QVERIFY(attacker->closed());
        QVERIFY(otherClientServed());
        const qint64 sent = totalSent(attackers);
        // Every one of them was cut off by the server.
        QTRY_COMPARE_WITH_TIMEOUT(openSockets(m_pid), m_baselineSockets, 30000);
        attackers.clear();
        finish(sent, 32 * kMiB);
    }

    // Live clients that never read while large commits are broadcast: what waits for them
    // stays bounded (one frame is shared by every client of the same origin) and each is cut
    // when the next commit finds it more than 1 MiB behind.
    void liveClientsThatNeverRead() {
        begin(QStringLiteral("live clients that never read, 32 connections, a commit of 4 MiB"));
        Attackers listeners;
        for (int i = 0; i < 32; ++i) {
            listeners.push_back(openLive(m_port, "127.0.19.1", 4096));
            QVERIFY(listeners.back());
        }
        auto writer = std::make_unique<Attacker>("127.0.19.2", m_port);
        QVERIFY(writer->waitConnected());
        // A commit of a batch of 4 MiB of records (a frame of 5.3 MiB, more than the kernel
        // takes for a client that reads nothing), then a small one.
        qint64 broadcast = 0;
        for (const int records : {64, 1}) {
            QByteArray batch = "[";
            for (int i = 0; i < records; ++i)
                batch += (i ? "," : "") + QByteArray("{\"id\":\"r") + QByteArray::number(i) + "\",\"text\":\"" +
                         QByteArray(64 * 1024, char('a' + records % 26)) + "\"}";
            batch += "]";
            const QByteArray body = sealed(batch);
            broadcast += body.size() * qint64(listeners.size());
            writer->sendAll("POST /api/n1/attack/putMany HTTP/1.1\r\nHost: 127.0.0.1\r\n" + codeHeader() +
                            "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            const qsizetype answered = writer->received().size();
            writer->readUntil([answered](const QByteArray &got) { return isWholeAnswer(got.sliced(answered)); }, 30000);
            QVERIFY2(writer->received().sliced(answered).startsWith("HTTP/1.1 200"),
                     writer->received().sliced(answered).left(200).constData());
            // The commit reaches the live channel on a later turn of the server's loop.
            for (int i = 0; i < 25; ++i) {
                sample();
                QThread::msleep(20);
            }
        }
        QVERIFY(otherClientServed());
        // The second commit found every listener far behind: all were cut.
        QTRY_COMPARE_WITH_TIMEOUT(openSockets(m_pid), m_baselineSockets + 1, 30000);
        listeners.clear();
        writer.reset();
        finish(broadcast, 96 * kMiB);
    }
#endif
};

QTEST_GUILESS_MAIN(AttacksTest)
#include "tst_attacks.moc"
