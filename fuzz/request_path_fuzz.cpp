// The whole way of a request: bytes on a real TCP connection to a running LinkServer (its HTTP
// connection, parser, dispatcher, pipeline and routes) down to the handlers and the store, on a
// data directory that holds data, with the password "pw".
//
// Input: the bytes the client sends, after which it ends its sending side and reads until the
// server closes. A span between the bytes 0x01 and 0x02 is sent sealed as a client seals a
// body for "Host: h" (the plain text inside is what the fuzzer works on).
//
// Every answer is well-formed HTTP/1.1 with a known status, Date and X-Powered-By, one per
// request at most, and every sealed answer is an envelope. Nothing the routes must not serve
// (the app's own files, files beside the data directory) is ever sent, nothing beside the data
// directory changes, the app's own files in it stay as they are, the migration archive does not
// outlive its answer, and without the right code no record and no attachment changes.
#include "core/app_config.h"
#include "domain/data_service.h"
#include "domain/task.h"
#include "fuzz_support.h"
#include "server/authorisation.h"
#include "server/http/http_response.h"
#include "server/http/request_parser.h"
#include "server/link_server.h"
#include "store/wire_cipher.h"

#include <QCoro/QCoroTask>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThreadPool>
#include <sys/socket.h>

using namespace plenk;
using namespace std::chrono_literals;

namespace {

const QString kPassword = QStringLiteral("pw");
const QString kIvText = QStringLiteral("mkqtdzrwbhxvjnsl");
// The origin of "Host: h", under which spans are sealed.
const QString kSealOrigin = QStringLiteral("http://h");
// Texts planted where no route may read them; none may reach a client.
const QByteArray kSecretMark = QByteArrayLiteral("SECRET-MARK");

// The data directory of one exchange: records, an attachment, and the app's own files, with a
// secret beside it; the browser client's files; a temporary folder for the migration archive.
class Fixture {
public:
    Fixture() {
        m_web = m_parent.filePath(QStringLiteral("web"));
        m_data = m_parent.filePath(QStringLiteral("data"));
        m_tmp = m_parent.filePath(QStringLiteral("tmp"));
        fuzz::writeFile(m_web + QStringLiteral("/index.html"), "<html>browser client</html>");
        fuzz::writeFile(m_web + QStringLiteral("/app.js"), "console.log('client')");
        fuzz::writeFile(m_parent.filePath(QStringLiteral("beside.txt")),
                        kSecretMark + " beside the data directory");
        QDir().mkpath(m_tmp);
        m_database = storedRecords();
        m_beside = besideData();
    }

    [[nodiscard]] const QString &web() const { return m_web; }
    [[nodiscard]] const QString &data() const { return m_data; }
    [[nodiscard]] const QString &tmp() const { return m_tmp; }

    void plant() const {
        QDir(m_data).removeRecursively();
        fuzz::writeFile(m_data + QStringLiteral("/plenk.db"), m_database);
        fuzz::writeFile(m_data + QStringLiteral("/uploads/t1/a.txt"), "an attachment");
        fuzz::writeFile(m_data + QStringLiteral("/config.ini"),
                        "[plenk]\nfilingNumber=" + kSecretMark + '\n');
        fuzz::writeFile(m_data + QStringLiteral("/preferences.ini"),
                        "[General]\nauthCode=" + kSecretMark + '\n');
        fuzz::writeFile(m_data + QStringLiteral("/.protection-key"), kSecretMark);
        fuzz::writeFile(m_data + QStringLiteral("/plenk.db.old"), kSecretMark);
    }

    // Everything beside the data directory.
    [[nodiscard]] QMap<QString, QByteArray> besideData() const {
        QMap<QString, QByteArray> tree = fuzz::treeOf(m_parent.path());
        tree.removeIf([](const auto &entry) {
            return entry.key() == QLatin1String("data") || entry.key().startsWith(QLatin1String("data/"));
        });
        return tree;
    }
    [[nodiscard]] const QMap<QString, QByteArray> &besideDataBefore() const { return m_beside; }

private:
    // A database with a task and a category, made once by the store itself.
    QByteArray storedRecords() {
        const QString folder = m_parent.filePath(QStringLiteral("records"));
        {
            DataService data(folder, AppConfig{});
            Task task = Task::make(QStringLiteral("a task"));
            task.id = QStringLiteral("t1");
            QCoro::waitFor(
                data.execute(DbAction::Put, QStringLiteral("plenk"), QStringLiteral("n"), task.toJson()));
            const Json category{{"id", "c1"}, {"name", "a category"}};
            QCoro::waitFor(
                data.execute(DbAction::Put, QStringLiteral("category"), QStringLiteral("n"), category));
            QCoro::waitFor(data.closeConnections());
        }
        QFile file(folder + QStringLiteral("/plenk.db"));
        fuzz::require(file.open(QIODevice::ReadOnly), "the records are stored");
        const QByteArray bytes = file.readAll();
        QDir(folder).removeRecursively();
        return bytes;
    }

    QTemporaryDir m_parent;
    QString m_web;
    QString m_data;
    QString m_tmp;
    QByteArray m_database;
    QMap<QString, QByteArray> m_beside;
};

// Each 0x01 ... 0x02 span replaced by its sealed form.
QByteArray expandSeals(QByteArrayView input) {
    static const WireCipher cipher(kSealOrigin, kIvText);
    QByteArray out;
    qsizetype at = 0;
    for (;;) {
        const qsizetype open = input.indexOf('\x01', at);
        const qsizetype close = open < 0 ? -1 : input.indexOf('\x02', open + 1);
        if (close < 0) return out + input.sliced(at).toByteArray();
        out += input.sliced(at, open - at).toByteArray();
        out += cipher.encryptBytes(input.sliced(open + 1, close - open - 1));
        at = close + 1;
    }
}

// Everything the server sends for `bytes` on one connection until it closes.
QByteArray exchange(quint16 port, const QByteArray &bytes) {
    QTcpSocket socket;
    QEventLoop loop;
    QByteArray received;
    bool ended = false;
    bool shut = false;
    const auto shutWhenSent = [&] {
        if (!shut && socket.bytesToWrite() == 0) {
            shut = true;
            ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
        }
    };
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] {
        socket.write(bytes);
        shutWhenSent();
    });
    QObject::connect(&socket, &QTcpSocket::bytesWritten, &loop, shutWhenSent);
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, [&] {
        ended = true;
        loop.quit();
    });
    socket.connectToHost(QHostAddress::LocalHost, port);
    fuzz::runUntil([&] { return ended; }, loop, 20s,
                   "the server answers and closes a connection whose client has sent all");
    return received + socket.readAll();
}

// The requests of the input in order, as far as they parse: the method and whether a sealed
// answer of it is readable under the seal origin.
struct Asked {
    QByteArray method;
    bool sealedAnswer = false;
};

QList<Asked> requestsOf(QByteArrayView bytes) {
    QList<Asked> requests;
    while (!bytes.isEmpty()) {
        const ParseResult result = parseRequest(bytes);
        if (result.status != ParseStatus::Complete) break;
        const HttpRequest &request = result.request;
        const bool sealedRoute =
            request.method == "POST" && (request.path == "/auth" || request.path.startsWith("/api/") ||
                                         request.path == "/file/upload" || request.path == "/file/remove");
        requests.append({request.method, sealedRoute && request.headers.value("Host") == "h"});
        bytes = bytes.sliced(result.consumed);
    }
    return requests;
}

struct Answer {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
};

// The answers in `received`, read as a client reads them; fails on anything malformed.
QList<Answer> answersOf(QByteArrayView received, const QList<Asked> &requests) {
    QList<Answer> answers;
    while (!received.isEmpty()) {
        const qsizetype headerEnd = received.indexOf("\r\n\r\n");
        fuzz::require(headerEnd > 0, "an answer's header ends with an empty line");
        QList<QByteArray> lines = received.first(headerEnd + 2).toByteArray().split('\n');
        lines.removeLast(); // after the last line's end
        received = received.sliced(headerEnd + 4);
        for (const QByteArray &line : lines)
            fuzz::require(line.endsWith('\r') && !line.chopped(1).contains('\r'),
                          "an answer's lines end with CRLF");
        const QByteArray statusLine = lines.first().chopped(1);
        fuzz::require(statusLine.startsWith("HTTP/1.1 ") && statusLine.size() > 13 &&
                          statusLine.at(12) == ' ',
                      "an answer starts with an HTTP/1.1 status line");
        Answer answer;
        bool isNumber = false;
        answer.status = statusLine.mid(9, 3).toInt(&isNumber);
        fuzz::require(isNumber && reasonPhrase(answer.status) != "Unknown" &&
                          statusLine.mid(13) == reasonPhrase(answer.status),
                      "an answer has a known status with its reason");
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray &line = lines[i];
            const qsizetype colon = line.indexOf(':');
            fuzz::require(colon > 0, "an answer's header lines are fields");
            answer.headers.add(line.first(colon), line.sliced(colon + 1).chopped(1).trimmed());
        }
        if (answer.status == 100) continue; // the interim answer to Expect: 100-continue
        fuzz::require(answer.headers.contains("Date") && answer.headers.contains("X-Powered-By"),
                      "every answer carries Date and X-Powered-By");
        if (answer.status == 101) return answers; // the live channel's frames follow
        const qsizetype index = answers.size();
        fuzz::require(index < requests.size() + 1, "one answer per request at most");
        const bool head = index < requests.size() && requests[index].method == "HEAD";
        if (head || statusHasNoBody(answer.status)) {
            answers.append(answer);
            continue;
        }
        if (answer.headers.value("Transfer-Encoding") == "chunked") {
            for (;;) {
                const qsizetype lineEnd = received.indexOf("\r\n");
                fuzz::require(lineEnd > 0, "a chunk starts with its size");
                bool isHex = false;
                const qsizetype chunk = received.first(lineEnd).toLongLong(&isHex, 16);
                fuzz::require(isHex && chunk >= 0 && received.size() >= lineEnd + 2 + chunk + 2,
                              "a chunk is as long as it says");
                answer.body += received.sliced(lineEnd + 2, chunk).toByteArray();
                received = received.sliced(lineEnd + 2 + chunk + 2);
                if (chunk == 0) break;
            }
        } else {
            bool isNumber = false;
            const qsizetype length = answer.headers.value("Content-Length").toLongLong(&isNumber);
            fuzz::require(isNumber && length >= 0 && length <= received.size(),
                          "a body is as long as it says");
            answer.body = received.first(length).toByteArray();
            received = received.sliced(length);
        }
        answers.append(answer);
    }
    return answers;
}

// A sealed answer is the envelope with its three members in order.
void checkSealed(const Answer &answer) {
    if (answer.status != 200) return;
    static const WireCipher cipher(kSealOrigin, kIvText);
    Json envelope;
    try {
        const QByteArray plain = cipher.decryptBytes(answer.body);
        envelope = Json::parse(plain.constData(), plain.constData() + plain.size());
    } catch (const std::exception &) {
        fuzz::fail("a sealed answer decrypts to JSON");
    }
    fuzz::require(envelope.is_object() && envelope.size() == 3 && envelope.begin().key() == "success" &&
                      envelope.contains("message") && envelope.contains("data") &&
                      envelope["success"].is_boolean(),
                  "a sealed answer is an envelope");
}

// The throttle's wait: refusals are answered at once, its delays would only slow the fuzzer.
QCoro::Task<> answerAtOnce(std::chrono::milliseconds) {
    co_return;
}

// Runs whatever the last exchange left running (store jobs, file jobs and what follows them)
// to its end.
void settle(DataService &data) {
    QCoro::waitFor(data.closeConnections());
    do {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    } while (QThreadPool::globalInstance()->activeThreadCount() > 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Fixture &fixture = fuzz::persistent<Fixture>();
    const QByteArray bytes = expandSeals(fuzz::bytesOf(data, size));
    fixture.plant();
    const QMap<QString, QByteArray> dataBefore = fuzz::treeOf(fixture.data());

    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(fixture.tmp()));
    QByteArray received;
    int commits = 0;
    {
        DataService records(fixture.data(), AppConfig{});
        QObject::connect(&records, &DataService::commitPublished, &records, [&commits] { ++commits; });
        LinkServer::Options options;
        options.data = &records;
        options.dataDirectory = fixture.data();
        options.cipherIvText = kIvText;
        options.webRoot = fixture.web();
        options.clock = [] { return QDateTime(QDate(2024, 5, 1), QTime(10, 0)); };
        LinkServer server(options);
        server.authThrottle().setWait(answerAtOnce);
        QCoro::waitFor(server.start(0, kPassword));
        fuzz::require(server.isRunning(), "the server starts");
        received = exchange(server.boundPort(), bytes);
        server.stopNow();
        settle(records);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    oldTmp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", oldTmp);

    const QList<Asked> requests = requestsOf(bytes);
    const QList<Answer> answers = answersOf(received, requests);
    for (qsizetype i = 0; i < answers.size() && i < requests.size(); ++i)
        if (requests[i].sealedAnswer) checkSealed(answers[i]);
    if (!bytes.contains(kSecretMark))
        fuzz::require(!received.contains(kSecretMark), "nothing that no route may serve is sent");

    fuzz::require(fixture.besideData() == fixture.besideDataBefore(),
                  "nothing beside the data directory changes");
    fuzz::require(QDir(fixture.tmp()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  "the migration archive is gone once it was sent");
    const QMap<QString, QByteArray> dataAfter = fuzz::treeOf(fixture.data());
    for (const char *own : {"config.ini", "preferences.ini", ".protection-key", "plenk.db.old"})
        fuzz::require(dataAfter.value(QLatin1String(own)) == dataBefore.value(QLatin1String(own)),
                      "the app's own files are never written or removed through the routes");
    if (!bytes.toLower().contains(authCodeOf(kPassword).toLatin1())) {
        fuzz::require(commits == 0, "without the right code no record changes");
        QMap<QString, QByteArray> uploadsBefore = dataBefore;
        QMap<QString, QByteArray> uploadsAfter = dataAfter;
        for (auto *tree : {&uploadsBefore, &uploadsAfter})
            tree->removeIf(
                [](const auto &entry) { return !entry.key().startsWith(QLatin1String("uploads")); });
        fuzz::require(uploadsAfter == uploadsBefore, "without the right code no attachment changes");
    }
    return 0;
}
