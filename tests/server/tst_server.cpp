/*
 * Drives a link server over loopback connections, and the headless server program as a child
 * process, and checks what comes back. Tests that need a server get it from makeServer or
 * runningServer, which put it on a fresh temporary data directory and give it a clock that reads
 * m_now, so bans, pauses and idle limits are reached by moving m_now instead of waiting. Encrypted
 * bodies are sealed and opened with the origin the client used as key text, so host and port are
 * part of such an exchange. Throttle, address choice and call signing are also checked as plain
 * objects without a connection. The server must be dropped before its directory is replaced, which
 * init and cleanup see to between tests.
 */
#include "../support/file_modes.h"
#include "../support/http_clients.h"
#include "../support/in_process_server.h"

#include "core/app_config.h"
#include "core/process_context.h"
#include "domain/data_service.h"
#include "server/access_addresses.h"
#include "server/authorisation.h"
#include "server/browser_safety.h"
#include "server/ddns_binder.h"
#include "server/http/http_server.h"
#include "server/http/request_handler.h"
#include "server/link_server.h"
#include "server/request_origin.h"
#include "server/server_panel.h"
#include "server/web_client_handler.h"
#include "store/wire_cipher.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <QCoro/QCoroTask>

using namespace plenk;
using namespace std::chrono_literals;

namespace {

// Runs a task to its end on the event loop and rethrows what it threw (QCoro 0.8's waitFor
// never returns from a task that throws).
inline void wait(QCoro::Task<> task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    // The lambda keeps a name because a coroutine lambda reads its captures through the closure
    // object, which has to be alive whenever the body resumes after a suspension.
    auto runner = [&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            // Keeping the exception here instead of letting it leave the coroutine means that done
            // and quit are reached on both paths, so the loop below ends in either case.
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    // A QCoro task starts running as soon as it is called, so a task that never suspends has
    // already set done when this line is finished.
    auto running = runner();
    // A quit sent before exec has no effect, so entering the loop for a task that is already done
    // would block for good. The flag covers that case.
    if (!done)
        loop.exec();
    // The rethrow comes after the loop has returned, so the exception passes through the caller's
    // frames and not through Qt's event dispatching, which does not support it.
    if (error)
        std::rethrow_exception(error);
}

// Captures the log lines of the server while alive.
class LogCapture {
public:
    LogCapture() {
        // The pointer is set before the handler goes in, so the first message already has a place.
        // It is one static for the whole program, so two captures must not be alive at the same
        // time: the second would take over the lines of the first.
        s_lines = &m_lines;
        // qInstallMessageHandler takes a plain function pointer, so the lambda can capture nothing
        // and has to reach the list through the static. Messages are not handed on to the previous
        // handler, so they do not show in the test output while a capture lives.
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            if (s_lines)
                s_lines->append(text);
        });
    }
    ~LogCapture() {
        // The previous handler returns before the pointer is cleared, the reverse of the
        // constructor's order.
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    // One message per line, which lets a pattern with multiline anchors pick out a single log
    // entry, as requestLogStartsWithTheLocalTime does.
    [[nodiscard]] QString all() const { return m_lines.join(QLatin1Char('\n')); }

private:
    static inline QStringList *s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous;
};

// The DNS provider's stand-in: records each call and answers with a chosen status.
class ProviderStandIn final : public RequestHandler {
public:
    QList<HttpRequest> calls;
    QList<int> statuses; // per call; 200 when the list runs out

    QCoro::Task<std::optional<HttpResponse>> handle(HttpRequest request) override {
        calls.append(request);
        // The current request is already in the list, so call number n reads entry n - 1. With
        // statuses {403} the first call is answered 403 and a second one 200.
        const int status = statuses.size() >= calls.size() ? statuses[calls.size() - 1] : 200;
        co_return HttpResponse::text(status, QStringLiteral("{}"));
    }
};

// Query pairs of a raw query, decoded.
QList<std::pair<QString, QString>> queryPairs(const QByteArray &query) {
    QList<std::pair<QString, QString>> pairs;
    // The split comes before the decoding, so an escaped & or = inside a value cannot cut a pair
    // in two.
    for (const QByteArray &pair : query.split('&')) {
        // The first = ends the key, so further ones, such as the padding of a base64 signature,
        // stay in the value.
        const qsizetype equals = pair.indexOf('=');
        pairs.append({QString::fromUtf8(QByteArray::fromPercentEncoding(pair.left(equals))),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(equals + 1)))});
    }
    return pairs;
}

// The signature as the provider computes it, written independently of the binder's code.
QString expectedSignature(const QList<std::pair<QString, QString>> &pairs, const QString &secret) {
    QStringList keys;
    QHash<QString, QString> values;
    // The signature cannot be part of the text it signs, so its pair is left out here and the
    // caller may pass the whole query.
    for (const auto &[key, value] : pairs)
        if (key != QLatin1String("Signature")) {
            keys << key;
            values.insert(key, value);
        }
    // QString compares by code unit, which puts upper case before lower case: "B" comes before
    // "a".
    std::sort(keys.begin(), keys.end());
    QByteArrayList canonical;
    for (const QString &key : keys)
        canonical << key.toUtf8().toPercentEncoding() + '=' + values[key].toUtf8().toPercentEncoding();
    // The joined pairs are encoded a second time as a whole. A blank in a value is %20 after the
    // first round and %2520 in the text to sign, and the = between key and value becomes %3D. The
    // %2F in front is the encoded path "/".
    const QByteArray toSign = "GET&%2F&" + canonical.join('&').toPercentEncoding();
    // The HMAC key is the secret with an & appended, and the raw digest is written as base64.
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(toSign, (secret + QLatin1Char('&')).toUtf8(), QCryptographicHash::Sha1)
            .toBase64());
}

HttpRequest requestWith(const QByteArray &method, const QByteArray &target,
                        const QList<std::pair<QByteArray, QByteArray>> &headers = {}) {
    HttpRequest request;
    request.method = method;
    request.target = target;
    // The first ? divides the target: "/x?auth_code=1" gives the path "/x" and the query
    // "auth_code=1". Without one the whole target is the path and the query stays empty. No bytes
    // are parsed, so tests can pair methods, targets and headers freely.
    const qsizetype question = target.indexOf('?');
    request.path = question < 0 ? target : target.left(question);
    request.query = question < 0 ? QByteArray() : target.mid(question + 1);
    for (const auto &[name, value] : headers)
        request.headers.add(name, value);
    return request;
}

// Json has no QTest text form; compare the JSON texts.
#define QCOMPARE_JSON(actual, expected)                                                                         \
    QCOMPARE(QString::fromStdString(Json(actual).dump()), QString::fromStdString(Json(expected).dump()))

// A sender who waits for each answer, as a client does: the clock moves by each delay.
QList<qint64> guessesInARow(AuthThrottle &throttle, QDateTime &now, const QString &sender,
                                   const QStringList &codes, const QString &expected) {
    QList<qint64> delays;
    for (const QString &code : codes) {
        const AuthThrottle::Verdict verdict = throttle.judge(sender, code, expected);
        // A refusal may come without a delay, so 0 cannot stand for a pass and -1 does.
        delays << (verdict.pass ? -1 : verdict.delay.count());
        // The variable is the caller's own and the throttle's clock reads it too, so the next code
        // is judged at the time at which the answer to this one arrived.
        now = now.addMSecs(verdict.delay.count());
    }
    return delays;
}

QByteArray readAllOf(const QString &path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, so the caller's check of the content fails
    // instead of the helper.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString &path, const QByteArray &bytes) {
    // mkpath creates missing parents as well and succeeds when the folder is already there, so
    // several files can be written below one new root.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A write cut short counts as a failure too, since the returned length has to match.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The bytes through gzip, one way or the other (`arguments` "-d" inflates).
QByteArray throughGzip(const QByteArray &bytes, const QStringList &arguments) {
    QProcess gzip;
    // With -c the result goes to standard output, so no file is touched. The gzip program has to
    // be on the search path; without it the result is empty and the comparison in the test fails.
    gzip.start(QStringLiteral("gzip"), arguments + QStringList{QStringLiteral("-c")});
    gzip.waitForStarted();
    gzip.write(bytes);
    // Closing the channel is what tells gzip that its input has ended. Otherwise it would go on
    // reading and the wait below would run into its time limit.
    gzip.closeWriteChannel();
    gzip.waitForFinished();
    return gzip.readAllStandardOutput();
}

// A machine with one network interface holding these addresses.
ServerPanel::AddressSource interfacesWith(QStringList ipv4, QStringList ipv6 = {}) {
    // Both lists are captured by value because the panel calls the source after this function has
    // returned. They go into a single InterfaceAddresses, which matters because whether IPv6
    // addresses are offered depends on the IPv4 addresses of the same interface.
    return [ipv4, ipv6]() -> QCoro::Task<QList<InterfaceAddresses>> { co_return QList<InterfaceAddresses>{{ipv4, ipv6}}; };
}

// The places that check a presented code.
enum class Place { Download, Api, FileRoute, Auth, LiveChannel };

// Sealing and opening use the same fixed value, so equal text under an equal key gives equal
// output. The load test relies on that when it compares an answer byte for byte with a text it
// seals itself.
const QString kIv = QStringLiteral("mkqtdzrwbhxvjnsl");

QByteArray seal(const QString &keyText, const Json &value) {
    // The value is written as JSON before it is encrypted, so a bare id is sealed with its quotes
    // and an empty Json() as the text null. Calls without parameters send the latter.
    return WireCipher(keyText, kIv).encrypt(QString::fromStdString(value.dump())).toLatin1();
}

Json open(const QString &keyText, const QByteArray &body) {
    // The key text has to be the origin under which the request was sent. The same answer cannot
    // be read with the address of the other family, even though both lead to the same server.
    return Json::parse(WireCipher(keyText, kIv).decrypt(QString::fromLatin1(body)).toStdString());
}

// A record as the app stores it: an id and both dates.
Json record(const char *id, Json fields = Json::object()) {
    Json result{{"id", id}, {"createdAt", "2024-05-01T10:00:00.000"}, {"updatedAt", "2024-05-01T10:00:00.000"}};
    // Given fields are laid over the defaults, so a test can replace the id or a date as well as
    // add a title.
    for (const auto &item : fields.items())
        result[item.key()] = item.value();
    return result;
}

Json envelope(bool success, const char *message, Json data) {
    // QCOMPARE_JSON compares written text, and Json keeps members in the order of insertion, as
    // the key check in liveChannelPushesEveryCommitUnderTheClientsOrigin shows. The order here
    // therefore has to be the server's own.
    return Json{{"success", success}, {"message", message}, {"data", std::move(data)}};
}

} // namespace

// QTest carries test data in QVariant, which has to know the type for addColumn and QFETCH to work
// with it. The macro belongs at global scope, hence its place after the namespace.
Q_DECLARE_METATYPE(Place)

class ServerTest : public QObject {
    Q_OBJECT

private:
    // The current time for servers made by makeServer. Moving it forward is how the tests let an
    // hour pass.
    QDateTime m_now;
    // Declared before m_link so that it is destroyed after it: the server goes first, then the
    // directory it was given is removed.
    std::unique_ptr<QTemporaryDir> m_dataDir;
    std::unique_ptr<testing::InProcessServer> m_link;
    QNetworkAccessManager m_network;

    LinkServer &makeServer(const QString &webRoot = QStringLiteral(PLENK_FIXTURES)) {
        // Without this reset the assignment below would build the new server first and destroy the
        // old one afterwards, leaving two on the same data directory for a moment.
        m_link.reset();
        m_link = std::make_unique<testing::InProcessServer>(m_dataDir->path());
        m_link->options().webRoot = webRoot;
        // The lambda reads m_now at each call and copies nothing, so a later change of m_now is
        // seen by a server that is already running.
        m_link->options().clock = [this] { return m_now; };
        return m_link->server();
    }
    // A running server on an OS-picked port.
    LinkServer &runningServer(const QString &password = {}) {
        LinkServer &server = makeServer();
        wait(server.start(0, password));
        // start reports a failed bind through errorEvent and returns normally, as
        // portOutOfRangeIsAFailure shows, so the state has to be asked for. QVERIFY cannot be used
        // in a function that returns a value, hence qFatal, which ends the whole run.
        if (!server.isRunning())
            qFatal("server did not start");
        return server;
    }
    QString url(const QString &path, const QString &host = QStringLiteral("127.0.0.1")) const {
        // The path goes in last because arg fills the lowest numbered marker: in "/%2e%2e/" the %2
        // would otherwise be taken for one. An IPv6 host has to come with its brackets. An empty
        // path gives the bare origin, which the tests use as key text.
        return QStringLiteral("http://%1:%2%3").arg(host).arg(m_link->server().boundPort()).arg(path);
    }

private slots:
    void init() {
        // A fixed local time, so expected values do not depend on when the tests run.
        m_now = QDateTime(QDate(2024, 5, 1), QTime(10, 0));
        m_dataDir = std::make_unique<QTemporaryDir>();
    }
    void cleanup() {
        // The server goes first, while its data directory still exists; init replaces the
        // directory only before the next test.
        m_link.reset();
        // The manager is shared by the tests and keeps connections open for reuse. Those to the
        // server just destroyed are dropped here.
        m_network.clearConnectionCache();
        // Objects handed to deleteLater would otherwise wait for a later event loop, which may
        // belong to the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // --- browser client files

    void webClientServesResources_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        // Where the expected bytes lie below the fixtures' assets folder. It stays empty in the
        // rows that end in 404, where the body is a fixed text.
        QTest::addColumn<QString>("file");
        QTest::newRow("root is index.html") << "/" << 200 << QByteArray("text/html;charset=UTF-8") << "web/index.html";
        QTest::newRow("folder gets its index") << "/docs/" << 200 << QByteArray("text/html;charset=UTF-8")
                                               << "web/docs/index.html";
        // This address leads beside the web folder and not into it, so the page can read the
        // translations of the app itself.
        QTest::newRow("app's own json asset") << "/assets/assets/locale_zh.json" << 200
                                              << QByteArray("application/json") << "locale_zh.json";
        QTest::newRow("stylesheet") << "/style.css" << 200 << QByteArray("text/css;charset=UTF-8") << "web/style.css";
        // A plus means a blank only in form data. In a path it stands for itself, while %20 is
        // decoded.
        QTest::newRow("escapes decoded, plus kept") << "/sub/a%20b+c.txt" << 200
                                                    << QByteArray("text/plain;charset=UTF-8") << "web/sub/a b+c.txt";
        QTest::newRow("unknown extension as html") << "/blob.zzz" << 200 << QByteArray("text/html;charset=UTF-8")
                                                   << "web/blob.zzz";
        QTest::newRow("missing file") << "/nothing-here" << 404 << QByteArray() << QString();
        // There is no redirect to "/docs/": without the slash the folder counts as a missing file.
        QTest::newRow("folder without slash") << "/docs" << 404 << QByteArray() << QString();
        QTest::newRow("malformed escape") << "/app%zz.js" << 404 << QByteArray() << QString();
        // The escapes decode to two steps up from the web folder. The answer is the same as for a
        // file that does not exist, so it does not tell the two apart.
        QTest::newRow("escaped dots stay inside") << "/%2e%2e/%2e%2e/tst_server.cpp" << 404 << QByteArray()
                                                  << QString();
        // The address is a route for POST alone. By GET it falls to the web client, which has no
        // such file.
        QTest::newRow("api path by GET") << "/info" << 404 << QByteArray() << QString();
    }
    void webClientServesResources() {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, file);
        runningServer();
        const Answer answer = exchange(m_network, "GET", url(path));
        QCOMPARE(answer.status, status);
        // A miss has a plain body and no file to compare with, so the row ends here.
        if (status == 404) {
            QCOMPARE(answer.body, QByteArray("not found"));
            return;
        }
        QFile expected(QStringLiteral(PLENK_FIXTURES "/assets/") + file);
        QVERIFY(expected.open(QIODevice::ReadOnly));
        const QByteArray bytes = expected.readAll();
        QCOMPARE(answer.body, bytes);
        QCOMPARE(answer.header("content-type"), contentType);
        // The tag is the bare MD5 of the file in hex, without the quotes that HTTP puts around
        // entity tags. The next test depends on this form.
        QCOMPARE(answer.header("etag"), QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
        QCOMPARE(answer.header("access-control-allow-origin"), QByteArray("*"));
    }

    void webClientRevalidatesWithTheBareTag() {
        runningServer();
        const Answer first = exchange(m_network, "GET", url("/"));
        const QByteArray tag = first.header("etag");
        // MD5 has 16 bytes, 32 characters in hex; quotes would make it 34.
        QCOMPARE(tag.size(), 32);
        const Answer same = exchange(m_network, "GET", url("/"), {}, {{"if-none-match", tag}});
        QCOMPARE(same.status, 304);
        QVERIFY(same.body.isEmpty());
        QVERIFY(!same.header("date").isEmpty());
        // The server compares the header as text, so the same tag in quotes is a different one and
        // the whole page comes back.
        const Answer quoted = exchange(m_network, "GET", url("/"), {}, {{"if-none-match", '"' + tag + '"'}});
        QCOMPARE(quoted.status, 200);
        QCOMPARE(quoted.body, first.body);
        const Answer head = exchange(m_network, "HEAD", url("/"));
        QCOMPARE(head.status, 200);
        QVERIFY(head.body.isEmpty());
        // HEAD reports the length that GET would send, although no body follows.
        QCOMPARE(head.header("content-length").toInt(), first.body.size());
    }

    // The page loads code only from the server's own files and is never framed; a tagged
    // address of the script keeps for a year, the page and anything untagged revalidate; the
    // build's gzip copy goes to a browser that accepts it, the same bytes once inflated.
    void webClientAnswersCarryThePolicyCachingAndTheCompressedCopy() {
        QTemporaryDir root;
        // 22 bytes repeated 200 times make 4,400. Such text shrinks far below the quarter, 1,100
        // bytes, that is asked of the compressed answer further down.
        const QByteArray script = QByteArray("console.log('plenk');\n").repeated(200);
        QVERIFY(writeBytes(root.filePath(QStringLiteral("assets/web/index.html")), "<script src=\"./app.js\"></script>"));
        QVERIFY(writeBytes(root.filePath(QStringLiteral("assets/web/app.js")), script));
        // The compressed copy lies beside the script under the same name with .gz added. With -n
        // the gzip header carries neither file name nor time, so the copy depends on the script
        // alone.
        QVERIFY(writeBytes(root.filePath(QStringLiteral("assets/web/app.js.gz")), throughGzip(script, {QStringLiteral("-9"), QStringLiteral("-n")})));
        // The tag is taken from the uncompressed script. It serves both as the v parameter of the
        // address and as the tag expected for the plain answer.
        const QByteArray tag = QCryptographicHash::hash(script, QCryptographicHash::Md5).toHex();
        makeServer(root.path() + QLatin1Char('/'));
        wait(m_link->server().start(0, {}));

        // Qt's network manager inflates compressed answers by itself unless the request names its
        // own Accept-Encoding. Setting it explicitly lets the test see the body as it was sent.
        const Answer page = exchange(m_network, "GET", url("/"), {}, {{"Accept-Encoding", "identity"}});
        QCOMPARE(page.header("content-security-policy"), browser_safety::kPagePolicy.toByteArray());
        QVERIFY(page.header("content-security-policy").contains("script-src 'self';"));
        QVERIFY(page.header("content-security-policy").contains("frame-ancestors 'none'"));
        QCOMPARE(page.header("cache-control"), QByteArray("no-cache"));
        QCOMPARE(page.header("referrer-policy"), QByteArray("no-referrer"));

        // The v parameter matches the content, so these bytes cannot change under this address,
        // and a browser may keep them without asking again.
        const Answer tagged = exchange(m_network, "GET", url("/app.js?v=" + tag), {}, {{"Accept-Encoding", "gzip, br"}});
        QCOMPARE(tagged.header("cache-control"), QByteArray("public, max-age=31536000, immutable"));
        QCOMPARE(tagged.header("content-encoding"), QByteArray("gzip"));
        // The body depends on what the browser accepts, and vary tells caches in between not to
        // hand the compressed copy to a client that cannot read it.
        QCOMPARE(tagged.header("vary"), QByteArray("accept-encoding"));
        QCOMPARE(throughGzip(tagged.body, {QStringLiteral("-d")}), script);
        QVERIFY(tagged.body.size() < script.size() / 4);
        // The tag sent back is the one that came with the compressed answer, so this checks that
        // revalidation works for that form of the file as well.
        const Answer again = exchange(m_network, "GET", url("/app.js?v=" + tag), {},
                                      {{"Accept-Encoding", "gzip"}, {"if-none-match", tagged.header("etag")}});
        QCOMPARE(again.status, 304);

        // A weight of q=0 means that gzip is refused although it is named, so a mere search for
        // the word would give the wrong answer here.
        const Answer plain = exchange(m_network, "GET", url("/app.js?v=" + tag), {}, {{"Accept-Encoding", "gzip;q=0, identity"}});
        QCOMPARE(plain.header("content-encoding"), QByteArray());
        QCOMPARE(plain.body, script);
        QCOMPARE(plain.header("etag"), tag);
        // An address with another build's tag names other bytes: not kept.
        const Answer stale = exchange(m_network, "GET", url("/app.js?v=0123456789abcdef0123456789abcdef"), {},
                                      {{"Accept-Encoding", "identity"}});
        QCOMPARE(stale.header("cache-control"), QByteArray("no-cache"));
        // Without a tag the address says nothing about the content, so the browser has to ask each
        // time.
        QCOMPARE(exchange(m_network, "GET", url("/app.js"), {}, {{"Accept-Encoding", "identity"}}).header("cache-control"),
                 QByteArray("no-cache"));
    }

    // Whatever answers, nothing is sniffed for another type, framed, or told where it came from.
    void everyAnswerCarriesTheBrowserSafetyHeaders_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("page") << QByteArray("GET") << "/";
        QTest::newRow("missing page") << QByteArray("GET") << "/nothing-here";
        QTest::newRow("info") << QByteArray("POST") << "/info";
        QTest::newRow("api with a wrong code") << QByteArray("POST") << "/api/n/plenk/load";
        QTest::newRow("unknown route") << QByteArray("POST") << "/nowhere";
        QTest::newRow("download refused") << QByteArray("GET") << "/uploads/t1/a.png";
        QTest::newRow("live channel without upgrade") << QByteArray("GET") << "/ws";
        QTest::newRow("options") << QByteArray("OPTIONS") << "/api/n/plenk/put";
    }
    void everyAnswerCarriesTheBrowserSafetyHeaders() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        // The wrong code goes along in every row, also to routes that do not read it. The rows
        // thus cover pages, refusals, unknown routes and OPTIONS with one request shape.
        runningServer(QStringLiteral("pw"));
        const Answer answer = exchange(m_network, method, url(path), {}, {{"auth_code", "0000"}});
        QVERIFY(answer.status != 0);
        QCOMPARE(answer.header("x-content-type-options"), QByteArray("nosniff"));
        QCOMPARE(answer.header("x-frame-options"), QByteArray("DENY"));
        QCOMPARE(answer.header("referrer-policy"), QByteArray("no-referrer"));
    }

    // --- pipeline

    void optionsAnswersOkWithCorsAndNoActivity() {
        LinkServer &server = runningServer(QStringLiteral("pw"));
        const QDateTime started = server.lastActivity();
        // The clock moves before the request, so if OPTIONS counted as activity the time read at
        // the end would be 90 seconds later than at the start.
        m_now = m_now.addSecs(90);
        const Answer answer = exchange(m_network, "OPTIONS", url("/api/n/plenk/put"));
        // A password is set and no code was sent, so this answer is given before authorisation.
        // Browsers send their preflight without the custom header and need it to succeed.
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, QByteArray("ok"));
        QCOMPARE(answer.header("access-control-allow-origin"), QByteArray("*"));
        QCOMPARE(answer.header("access-control-allow-headers"), QByteArray("*"));
        QCOMPARE(server.lastActivity(), started);
    }

    void routesAnswerInTheirOrder_data() {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("info") << QByteArray("POST") << "/info" << 200 << QByteArray("plenk 1.0.1");
        // Routes match the exact path: one slash more is an unknown address and not another
        // spelling of /info.
        QTest::newRow("info with trailing slash") << QByteArray("POST") << "/info/" << 404
                                                  << QByteArray("Route not found");
        QTest::newRow("unknown post") << QByteArray("POST") << "/nothing" << 404 << QByteArray("Route not found");
        QTest::newRow("unknown method") << QByteArray("PUT") << "/info" << 404 << QByteArray("Route not found");
        QTest::newRow("upload with trailing slash") << QByteArray("POST") << "/file/upload/" << 404
                                                    << QByteArray("Route not found");
        // The text shows who answered: the route table says "Route not found", the web client "not
        // found".
        QTest::newRow("get of info is the web client") << QByteArray("GET") << "/info" << 404
                                                       << QByteArray("not found");
    }
    void routesAnswerInTheirOrder() {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        LinkServer &server = runningServer();
        // The half minute separates the request from the start of the server, so the activity
        // check at the end can tell them apart.
        m_now = m_now.addSecs(30);
        const Answer answer = exchange(m_network, verb, url(path), "x");
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body, body);
        QCOMPARE(answer.header("access-control-allow-origin"), QByteArray("*"));
        QVERIFY(!answer.header("x-powered-by").isEmpty());
        // Everything that reaches the route table counts as activity.
        QCOMPARE(server.lastActivity(), m_now);
    }

    void requestLogMasksTheCode() {
        runningServer();
        // The capture begins after the start of the server, so it holds just the lines of the two
        // requests and whatever else happens meanwhile.
        LogCapture log;
        exchange(m_network, "GET", url("/app.js?auth_code=0123456789abcdef&download=true"));
        exchange(m_network, "POST", url("/info"), {}, {{"auth_code", "fedcba9876543210"}});
        // Only the value of the code is replaced; the name and the parameter after it stay
        // readable.
        QVERIFY2(log.all().contains("/app.js?auth_code=***&download=true"), qPrintable(log.all()));
        QVERIFY(log.all().contains("POST [200] /info"));
        QVERIFY(!log.all().contains("0123456789abcdef"));
        // The second code went in a header, and it must not appear either.
        QVERIFY(!log.all().contains("fedcba9876543210"));
    }

    // The line starts with the local wall-clock time, as QDateTime writes a local time.
    void requestLogStartsWithTheLocalTime_data() {
        QTest::addColumn<QByteArray>("zone");
        // In the POSIX form of TZ the sign is reversed: CST-8 is eight hours ahead of UTC and
        // <-03>3 is three hours behind it. One zone on each side catches a stamp in UTC as well as
        // an offset applied the wrong way round.
        QTest::newRow("east of UTC") << QByteArray("CST-8");
        QTest::newRow("west of UTC") << QByteArray("<-03>3");
    }
    void requestLogStartsWithTheLocalTime() {
        QFETCH(QByteArray, zone);
        const QByteArray previous = qgetenv("TZ");
        // Asked separately because qgetenv returns an empty value both for an empty variable and
        // for one that is not set.
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", zone);
        // A failing QVERIFY leaves the function at once. The guard puts the zone back on that path
        // too, so later tests are not run in a foreign zone.
        const auto restore = qScopeGuard([&] {
            if (hadZone)
                qputenv("TZ", previous);
            else
                qunsetenv("TZ");
        });
        runningServer();
        LogCapture log;
        // One millisecond of slack, because the stamp is written in whole milliseconds and may be
        // rounded.
        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
        exchange(m_network, "POST", url("/info"));
        const QDateTime after = QDateTime::currentDateTime();
        // The line is the time, the duration, the method, the status and the path. The anchors
        // work per line, so other messages in the capture do not disturb the match.
        static const QRegularExpression line(QStringLiteral(R"(^(\S+) [\d.]+ms POST \[200\] /info$)"),
                                             QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = line.match(log.all());
        QVERIFY2(match.hasMatch(), qPrintable(log.all()));
        const QDateTime stamp = QDateTime::fromString(match.captured(1), Qt::ISODateWithMs);
        // Text with a Z or an offset would parse to another time spec, so this shows that the
        // stamp is written as plain local time.
        QCOMPARE(stamp.timeSpec(), Qt::LocalTime);
        QVERIFY2(before <= stamp && stamp <= after,
                 qPrintable(match.captured(1) + QStringLiteral(" not within ") + before.toString(Qt::ISODateWithMs) +
                            QStringLiteral(" .. ") + after.toString(Qt::ISODateWithMs)));
    }

    void unparsableRequestAnswers400() {
        runningServer();
        // The line has neither target nor version, which a regular HTTP client could not be made
        // to send, so the bytes go out over a raw connection.
        const QByteArray answer = rawExchange(m_link->server().boundPort(), "BROKEN\r\n\r\n");
        QVERIFY(answer.startsWith("HTTP/1.1 400 Bad Request"));
        QVERIFY(answer.endsWith("Bad Request"));
    }

    // --- authorisation

    void authorisationRules_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("headerCode");
        QTest::addColumn<bool>("authorised");
        // The code is derived once from the password, and the rows differ in where it travels.
        const QByteArray code = authCodeOf(QStringLiteral("secret")).toLatin1();
        QTest::newRow("post with header") << "secret" << QByteArray("POST") << QByteArray("/x") << code << true;
        // POST reads the code from the header and GET from the query. A right code in the other
        // place counts as none.
        QTest::newRow("post with query only") << "secret" << QByteArray("POST") << "/x?auth_code=" + code
                                              << QByteArray() << false;
        QTest::newRow("get with query") << "secret" << QByteArray("GET") << "/x?auth_code=" + code << QByteArray()
                                        << true;
        QTest::newRow("get with header only") << "secret" << QByteArray("GET") << QByteArray("/x") << code << false;
        // The right code is present in both places, and the method alone decides.
        QTest::newRow("put never") << "secret" << QByteArray("PUT") << "/x?auth_code=" + code << code << false;
        QTest::newRow("upper-case code") << "secret" << QByteArray("POST") << QByteArray("/x") << code.toUpper()
                                         << false;
        QTest::newRow("missing code") << "secret" << QByteArray("POST") << QByteArray("/x") << QByteArray() << false;
        // An empty password switches the check off, even for a method that is otherwise refused.
        QTest::newRow("empty password opens all") << "" << QByteArray("PUT") << QByteArray("/x") << QByteArray()
                                                  << true;
    }
    void authorisationRules() {
        QFETCH(QString, password);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, headerCode);
        QFETCH(bool, authorised);
        QList<std::pair<QByteArray, QByteArray>> headers;
        // An empty code adds no header, so that row stands for a missing header and not for an
        // empty one. The name is in mixed case here and in lower case elsewhere in the tests, so
        // the lookup has to ignore case.
        if (!headerCode.isEmpty())
            headers.append({"Auth_Code", headerCode});
        const HttpRequest request = requestWith(method, target, headers);
        QCOMPARE(isAuthorised(request, password, authCodeOf(password)), authorised);
    }

    void guessingIsHeldBackThenBannedPerSender() {
        QDateTime now = m_now;
        // The throttle asks this function for the time, so the test moves the hour by assigning to
        // now.
        AuthThrottle throttle([&] { return now; });
        const QString right = authCodeOf(QStringLiteral("pw"));
        const QString sender = QStringLiteral("192.168.1.9");
        // Two wrong codes at once, then 1 s and 2 s, and the fifth bans.
        QCOMPARE(guessesInARow(throttle, now, sender, {"a", "b", "c", "d", "e"}, right),
                 (QList<qint64>{0, 0, 1000, 2000, 1000}));
        const QDateTime banned = now;
        // Banned: the right code is refused without counting, every other sender passes.
        QCOMPARE(guessesInARow(throttle, now, sender, {right, "f", right}, right), (QList<qint64>{1000, 1000, 1000}));
        // The refusals above did not lengthen or end the ban, and the right code among them did
        // not lift it.
        QVERIFY(throttle.isHeldBack(sender));
        // The next address in the same network has its own record, so one guesser does not lock
        // out the neighbours.
        QVERIFY(throttle.judge(QStringLiteral("192.168.1.10"), right, right).pass);
        QVERIFY(!throttle.judge(sender, std::nullopt, right).pass);
        // The ban started when the fifth code arrived, and banned was read one second later, after
        // that code's delay. It therefore ends 3,599 s after banned: at 3,598 s it still holds, at
        // 3,610 s it is over.
        now = banned.addSecs(3600 - 2);
        QVERIFY(!throttle.judge(sender, right, right).pass);
        now = banned.addSecs(3600 + 10);
        QVERIFY(throttle.judge(sender, right, right).pass);
        // The ban has run out with the record: the next mistakes start from the beginning.
        QCOMPARE(guessesInARow(throttle, now, sender, {"g", "h"}, right), (QList<qint64>{0, 0}));
    }

    void guessesAreCountedOncePerCodeAndForAWholeBanPeriod() {
        QDateTime now = m_now;
        AuthThrottle throttle([&] { return now; });
        const QString right = authCodeOf(QStringLiteral("pw"));
        const QString sender = QStringLiteral("2001:db8:1:2::/64");
        // A client that still holds an old code sends it with several requests: one failure.
        QCOMPARE(guessesInARow(throttle, now, sender, {"old", "old", "old", "old", "old", "old"}, right),
                 (QList<qint64>{0, 0, 0, 0, 0, 0}));
        // A pass does not wipe the record: the failure of "old" still counts in the next lines.
        QVERIFY(throttle.judge(sender, right, right).pass);
        // Guesses spread out below the ban threshold still add up within the hour.
        QCOMPARE(guessesInARow(throttle, now, sender, {"a", "b"}, right), (QList<qint64>{0, 1000}));
        now = now.addSecs(50 * 60);
        // 50 minutes later the three failures are still remembered. "c" is the fourth with 2 s,
        // and "d" is the fifth and brings the ban.
        QCOMPARE(guessesInARow(throttle, now, sender, {"c", "d"}, right), (QList<qint64>{2000, 1000}));
        QVERIFY(throttle.isHeldBack(sender));
        // Parallel guesses are counted on arrival, so a burst is banned as soon as a serial run.
        QDateTime frozen = m_now;
        // This clock stands still, as if all six codes had arrived at the same moment.
        AuthThrottle burst([&] { return frozen; });
        QList<qint64> delays;
        for (const char *code : {"a", "b", "c", "d", "e", "f"})
            delays << burst.judge(sender, QString::fromLatin1(code), right).delay.count();
        // Each wait begins where the previous one of this sender ends: 1 s for "c", 1 + 2 = 3 s
        // for "d", 3 + 1 = 4 s for "e", which brings the ban, and 5 s for "f". Sending in parallel
        // therefore gains no time over sending in a row.
        QCOMPARE(delays, (QList<qint64>{0, 0, 1000, 3000, 4000, 5000}));
        QVERIFY(!burst.judge(sender, right, right).pass);
    }

    void sendersAreAddressesAndIpv6Prefixes_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("sender");
        QTest::newRow("ipv4") << "192.168.1.9" << "192.168.1.9";
        // A dual-stack socket reports an IPv4 client in this form. Both spellings have to give one
        // key, or the same machine would have two records.
        QTest::newRow("ipv4 mapped") << "::ffff:127.0.0.1" << "127.0.0.1";
        // A single IPv6 customer usually holds a whole /64 and can change the lower half at will,
        // so just the upper 64 bits identify the sender.
        QTest::newRow("ipv6 host") << "2001:db8:1:2:aaaa::5" << "2001:db8:1:2::/64";
        QTest::newRow("ipv6 neighbour") << "2001:db8:1:2:ffff:1:2:3" << "2001:db8:1:2::/64";
        QTest::newRow("ipv6 next prefix") << "2001:db8:1:3::5" << "2001:db8:1:3::/64";
        QTest::newRow("loopback") << "::1" << "::/64";
    }
    void sendersAreAddressesAndIpv6Prefixes() {
        QFETCH(QString, address);
        QFETCH(QString, sender);
        // The text returned here is what judge takes as its sender.
        QCOMPARE(throttleKey(QHostAddress(address)), sender);
    }

    void aFullSenderTableForgetsTheQuietestOnly() {
        QDateTime now = m_now;
        AuthThrottle throttle([&] { return now; });
        // The loop below sends thousands of wrong codes. With a budget of 0 they do not trigger
        // the pause for the whole server, which would hide what the table does.
        throttle.setWrongCodeBudget(0); // this one sender's arithmetic
        const QString right = authCodeOf(QStringLiteral("pw"));
        const QString guesser = QStringLiteral("10.255.255.255");
        for (int i = 0; i < AuthThrottle::kMaxSenders - 1; ++i) {
            // Each sender comes a millisecond after the one before, so it is well defined which
            // has been quiet the longest.
            now = now.addMSecs(1);
            (void)throttle.judge(QHostAddress(quint32(0x0A000000 + i)).toString(), QStringLiteral("x"), right);
        }
        // The fourth guess leaves the guesser one short of a ban, with a record that can still be
        // told from a new one.
        QCOMPARE(guessesInARow(throttle, now, guesser, {"a", "b", "c", "d"}, right), (QList<qint64>{0, 0, 1000, 2000}));
        QCOMPARE(throttle.senderCount(), AuthThrottle::kMaxSenders);
        // One more sender fills the table past its size: the quietest goes, the guesser stays.
        (void)throttle.judge(QStringLiteral("172.16.0.1"), QStringLiteral("x"), right);
        QCOMPARE(throttle.senderCount(), AuthThrottle::kMaxSenders);
        // The record survived with its four failures, so this one is the fifth and brings the ban
        // with its 1 s. A forgotten guesser would have been answered without delay.
        QCOMPARE(guessesInARow(throttle, now, guesser, {"e"}, right), (QList<qint64>{1000}));
        QVERIFY(throttle.isHeldBack(guesser));
    }

    // 4,200 other senders (an IPv6 /52 holds 4,096 /64s) used to push a banned sender out of
    // the table, and its next guesses were compared again. A ban is kept until it ends.
    void aBanOutlastsAFullSenderTable() {
        QDateTime now = m_now;
        AuthThrottle throttle([&] { return now; });
        throttle.setWrongCodeBudget(0); // the table alone
        const QString right = authCodeOf(QStringLiteral("pw"));
        const QString guesser = QStringLiteral("2001:db8:0:1::/64");
        // The ban is reached first, before the other senders arrive. By age alone this record
        // would be among the first to go.
        QCOMPARE(guessesInARow(throttle, now, guesser, {"a", "b", "c", "d", "e"}, right),
                 (QList<qint64>{0, 0, 1000, 2000, 1000}));
        const QDateTime banned = now;
        // Every i gives a different /64, written in hex, and more of them than the table has
        // places.
        for (int i = 0; i < 4200; ++i) {
            now = now.addMSecs(1);
            (void)throttle.judge(QStringLiteral("2001:db8:1:%1::/64").arg(i, 0, 16), QStringLiteral("x"), right);
        }
        // The table did not grow beyond its limit, so room was made among the records without a
        // ban.
        QCOMPARE(throttle.senderCount(), AuthThrottle::kMaxSenders);
        QVERIFY(throttle.isHeldBack(guesser));
        // The right code is refused, which shows that the ban itself is still there and not just a
        // record of it.
        QVERIFY(!throttle.judge(guesser, right, right).pass);
        now = banned.addSecs(3600 + 11);
        QVERIFY(throttle.judge(guesser, right, right).pass);
    }

    // When every place of the table holds a ban, a new sender cannot be counted: it is held
    // back without its codes being compared (the right one included), until a ban ends.
    void aTableOfBansHoldsBackNewSenders() {
        QDateTime now = m_now;
        AuthThrottle throttle([&] { return now; });
        throttle.setWrongCodeBudget(0);
        const QString right = authCodeOf(QStringLiteral("pw"));
        // The clock stands still while every place gets its five wrong codes, so all the bans
        // begin at the same moment and end together.
        for (int i = 0; i < AuthThrottle::kMaxSenders; ++i) {
            const QString sender = QHostAddress(quint32(0x0A000000 + i)).toString();
            for (const char *code : {"a", "b", "c", "d", "e"})
                (void)throttle.judge(sender, QString::fromLatin1(code), right);
        }
        QCOMPARE(throttle.senderCount(), AuthThrottle::kMaxSenders);
        const QString newcomer = QStringLiteral("172.16.0.1");
        QVERIFY(throttle.isHeldBack(newcomer));
        // Until the first ban ends and frees a place.
        QCOMPARE(throttle.heldBackLeft(newcomer), std::chrono::milliseconds(std::chrono::hours(1)));
        const AuthThrottle::Verdict refused = throttle.judge(newcomer, right, right);
        QVERIFY(!refused.pass);
        // The fixed delay of a held-back sender applies, although this one has no failures of its
        // own.
        QCOMPARE(refused.delay.count(), AuthThrottle::kHeldBackDelay.count());
        QVERIFY(!throttle.judge(newcomer, QStringLiteral("wrong"), right).pass);
        // The refused codes left no record: the newcomer neither pushed out a ban nor enlarged the
        // table.
        QCOMPARE(throttle.senderCount(), AuthThrottle::kMaxSenders);
        // The bans end with their hour, and the newcomer finds a place.
        now = now.addSecs(3600 + 11);
        QVERIFY(!throttle.isHeldBack(newcomer));
        QVERIFY(throttle.judge(newcomer, right, right).pass);
        // Nothing from the time of waiting is held against the newcomer: this is its first failure
        // and comes back without delay.
        QCOMPARE(guessesInARow(throttle, now, newcomer, {"f"}, right), (QList<qint64>{0}));
    }

    // However many senders a guesser holds, the server as a whole compares at most the budget
    // of wrong codes an hour: then every sender not proven is held back for the hour, while
    // the senders whose right code passed before go on.
    void theServerWideBudgetPausesNewLogins() {
        QDateTime now = m_now;
        AuthThrottle throttle([&] { return now; });
        QList<QDateTime> pauses;
        // The listener is told when the pause will end, and the list shows how often it was
        // called.
        throttle.setPauseListener([&](const QDateTime &until) { pauses << until; });
        const QString right = authCodeOf(QStringLiteral("pw"));
        const QString device = QStringLiteral("192.168.1.5");
        // A right code marks the sender as proven, which is what exempts it from the pause later
        // on.
        QVERIFY(throttle.judge(device, right, right).pass);
        QVERIFY(throttle.isProven(device));
        // One less than the budget. Each code comes from a new address, so the limit per sender
        // does not show and the delay stays 0.
        for (int i = 0; i < AuthThrottle::kWrongCodeBudget - 1; ++i) {
            now = now.addSecs(10);
            QCOMPARE(throttle.judge(QStringLiteral("10.1.0.%1").arg(i), QStringLiteral("x"), right).delay.count(), 0);
        }
        QCOMPARE(throttle.pauseLeft().count(), 0);
        // With one wrong code left in the budget a right code still passes, and it marks this
        // sender as proven just in time.
        QVERIFY(throttle.judge(QStringLiteral("10.2.0.1"), right, right).pass);
        // The last of the budget: new logins pause for an hour.
        now = now.addSecs(10);
        (void)throttle.judge(QStringLiteral("10.1.1.1"), QStringLiteral("x"), right);
        // The time is one hour from the code that used up the budget, not from the first wrong
        // one.
        QCOMPARE(pauses, QList<QDateTime>{now.addSecs(3600)});
        QCOMPARE(throttle.pauseLeft(), std::chrono::milliseconds(std::chrono::hours(1)));
        const QString newcomer = QStringLiteral("10.3.0.1");
        QVERIFY(throttle.isHeldBack(newcomer));
        QCOMPARE(throttle.heldBackLeft(newcomer), std::chrono::milliseconds(std::chrono::hours(1)));
        // The device is asked about during the same pause as the newcomer and has nothing to wait
        // for.
        QCOMPARE(throttle.heldBackLeft(device).count(), 0);
        const AuthThrottle::Verdict refused = throttle.judge(newcomer, right, right);
        QVERIFY(!refused.pass);
        QCOMPARE(refused.delay.count(), AuthThrottle::kHeldBackDelay.count());
        // Guesses are neither compared nor counted while paused.
        for (int i = 0; i < 200; ++i)
            QVERIFY(!throttle.judge(QStringLiteral("10.4.%1.1").arg(i), QStringLiteral("y%1").arg(i), right).pass);
        // 200 more wrong codes neither started a second pause nor moved the end of the first.
        QCOMPARE(pauses.size(), 1);
        // Proven senders go on: the device, and the one that logged in before the pause.
        QVERIFY(!throttle.isHeldBack(device));
        QVERIFY(throttle.judge(device, right, right).pass);
        QVERIFY(throttle.judge(QStringLiteral("10.2.0.1"), right, right).pass);
        now = now.addSecs(3600 - 60);
        // 3,540 of the 3,600 seconds are over, so one minute is left.
        QCOMPARE(throttle.pauseLeft(), std::chrono::milliseconds(60'000));
        QVERIFY(!throttle.judge(newcomer, right, right).pass);
        // The hour has passed: logins resume, with a whole budget again.
        now = now.addSecs(61);
        // 3,601 seconds after the start of the pause it is over by one second.
        QCOMPARE(throttle.pauseLeft().count(), 0);
        QVERIFY(throttle.judge(newcomer, right, right).pass);
        for (int i = 0; i < AuthThrottle::kWrongCodeBudget - 1; ++i)
            (void)throttle.judge(QStringLiteral("10.5.0.%1").arg(i), QStringLiteral("x"), right);
        // The count began anew with the pause: one less than the budget is possible again without
        // another pause.
        QCOMPARE(throttle.pauseLeft().count(), 0);
        // A new password: nobody has proven it.
        throttle.forgetProven();
        // The exemption belongs to the old password. Without this call a device that knew it would
        // still go on during a pause.
        QVERIFY(!throttle.isProven(device));
    }

    void panelShowsTheLoginPauseWithTheTimeLeft() {
        LinkServer &server = makeServer();
        ServerPanel panel(server, nullptr);
        panel.setAddressSource(interfacesWith({"192.168.1.20"}));
        ServerConfig config;
        config.port = 0;
        config.password = QStringLiteral("pw");
        wait(panel.open(config));
        QCOMPARE(panel.loginPauseMinutes(), 0);
        QSignalSpy changes(&panel, &ServerPanel::changed);
        // The codes go straight to the server's own throttle without a request, which is enough
        // because the panel hears of the pause from there.
        for (int i = 0; i < AuthThrottle::kWrongCodeBudget; ++i)
            (void)server.authThrottle().judge(QStringLiteral("10.1.0.%1").arg(i), QStringLiteral("x"), server.authCode());
        QCOMPARE(panel.loginPauseMinutes(), 60);
        // The panel reports the start of the pause once. The wrong codes before it changed nothing
        // that is shown.
        QCOMPARE(changes.count(), 1);
        // 30 minutes and one second have passed, so 29:59 are left, which is shown as 30: minutes
        // are rounded up.
        m_now = m_now.addSecs(30 * 60 + 1);
        // The test moves the clock by hand, so the panel has to be told to look at it again.
        panel.refreshLoginPause();
        QCOMPARE(panel.loginPauseMinutes(), 30);
        m_now = m_now.addSecs(30 * 60);
        panel.refreshLoginPause();
        // Together 60 minutes and one second have passed, so the pause is over.
        QCOMPARE(panel.loginPauseMinutes(), 0);
        wait(panel.stopServer());
    }

    void originKeyFollowsTheHostHeader_data() {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QString>("key");
        QTest::newRow("ipv4 with port") << QByteArray("192.168.1.5:7790") << "http://192.168.1.5:7790";
        QTest::newRow("ipv6 in brackets") << QByteArray("[2001:db8::5]:7790") << "http://[2001:db8::5]:7790";
        // 80 is the default port of http, and a browser leaves it out of its own origin. The
        // server has to do the same, because both sides use this text as the key.
        QTest::newRow("port 80 left out") << QByteArray("box.local:80") << "http://box.local";
        QTest::newRow("ipv6 port 80 left out") << QByteArray("[::1]:80") << "http://[::1]";
        QTest::newRow("no port") << QByteArray("box.local") << "http://box.local";
        // Host names do not depend on case and browsers write them in lower case, so the server
        // folds them to arrive at the same key.
        QTest::newRow("host case folded") << QByteArray("Box.Local:8080") << "http://box.local:8080";
    }
    void originKeyFollowsTheHostHeader() {
        QFETCH(QByteArray, host);
        QFETCH(QString, key);
        QCOMPARE(originKey(requestWith("POST", "/auth", {{"Host", host}})), key);
    }

    void hostsThatNameNoHostHaveNoOrigin_data() {
        QTest::addColumn<QByteArray>("host");
        // The literal is split in two because a hex escape takes in all the hex digits that
        // follow: without the gap the c of "cher" would be read as part of \xbc.
        QTest::newRow("non-ascii") << QByteArray("b\xc3\xbc" "cher.example:7790");
        QTest::newRow("latin-1 byte") << QByteArray("caf\xe9:7790");
        QTest::newRow("user info") << QByteArray("me@box.local");
        QTest::newRow("path") << QByteArray("box.local/x");
        QTest::newRow("blank inside") << QByteArray("box local");
        QTest::newRow("port not a number") << QByteArray("box.local:77a");
        // 65,536 is one above the largest port.
        QTest::newRow("port too large") << QByteArray("box.local:65536");
        // Without brackets it cannot be told where the address ends and a port begins.
        QTest::newRow("bare ipv6") << QByteArray("::1");
        QTest::newRow("unclosed bracket") << QByteArray("[::1:7790");
        QTest::newRow("text after bracket") << QByteArray("[::1]x");
    }
    void hostsThatNameNoHostHaveNoOrigin() {
        QFETCH(QByteArray, host);
        // originKeyOf returns a value that tests false when there is no origin, so the caller can
        // answer with an error instead of deriving a key from a broken name.
        QVERIFY(!originKeyOf(requestWith("POST", "/auth", {{"Host", host}})));
    }

    // --- one throttle for every check of a code (real server, the throttle's waits recorded)

    // The server with the password "pw", an attachment to fetch, and refusals that move the
    // clock instead of waiting.
    LinkServer &guardedServer(QList<qint64> &waits) {
        // This and the next helper stand among the slots, but QTest runs just those that take no
        // arguments and return nothing, so neither is taken for a test.
        LinkServer &server = runningServer(QStringLiteral("pw"));
        QDir(m_dataDir->path()).mkpath(QStringLiteral("uploads/t1"));
        QFile file(m_dataDir->filePath(QStringLiteral("uploads/t1/a.txt")));
        // The content is 10 bytes long, so any other count means that the file is not complete.
        // present compares the download with the same word.
        if (!file.open(QIODevice::WriteOnly) || file.write("attachment") != 10)
            qFatal("cannot write the attachment");
        // The replacement notes the delay, moves m_now on by it and finishes at once. Time passes
        // for the server as if it had waited, and the test takes no longer.
        server.authThrottle().setWait([this, &waits](std::chrono::milliseconds delay) -> QCoro::Task<> {
            waits << delay.count();
            m_now = m_now.addMSecs(delay.count());
            co_return;
        });
        return server;
    }

    // Presents `code` at one place that checks codes from 127.0.0.1: "served", "refused"
    // (with that place's own refusal), or what else came back.
    QString present(Place place, const QString &code) {
        // The bare origin is both the address and the key text for the two encrypted places.
        const QString base = url({});
        const QByteArray header = code.toLatin1();
        switch (place) {
        case Place::Download: {
            const Answer answer = exchange(m_network, "GET", url("/uploads/t1/a.txt?auth_code=" + code));
            if (answer.status == 200 && answer.body == "attachment")
                return QStringLiteral("served");
            // The refusal is the answer for a missing file, so the caller does not learn whether
            // the file exists.
            return answer.status == 404 && answer.body == "not found" ? QStringLiteral("refused")
                                                                      : QString::number(answer.status) + QString::fromUtf8(answer.body);
        }
        case Place::Api:
        case Place::FileRoute: {
            const bool api = place == Place::Api;
            // The file route is asked to remove a file that no test here creates. The attachment
            // needed for the downloads therefore stays where it is.
            const Json body = api ? Json() : Json{{"path", "t9"}, {"file", "x"}, {"basePath", "uploads"}};
            const Answer answer = exchange(m_network, "POST", url(api ? "/api/n/plenk/stat" : "/file/remove"),
                                           seal(base, body), {{"auth_code", header}});
            if (answer.status != 200)
                return QString::number(answer.status) + QString::fromUtf8(answer.body);
            const Json envelope = open(base, answer.body);
            // Success is all that is asked, since the data differs between the two routes.
            if (envelope["success"] == Json(true))
                return QStringLiteral("served");
            // The variable hides the function of the same name, so the function is called through
            // the global scope. A wrong code comes back with status 200 and the reason inside the
            // encrypted answer.
            return envelope == ::envelope(false, "AuthError", false) ? QStringLiteral("refused")
                                                                     : QString::fromStdString(envelope.dump());
        }
        case Place::Auth: {
            // Here the code travels in the encrypted body, not in the header. A wrong one is a
            // successful call whose data is false.
            const Answer answer = exchange(m_network, "POST", url("/auth"), seal(base, Json(code.toStdString())));
            Json envelope = answer.status == 200 ? open(base, answer.body) : Json();
            if (envelope == ::envelope(true, "success", true))
                return QStringLiteral("served");
            // A refusal while held back says so in its message, with the seconds it lasts.
            if (envelope.is_object() && envelope["message"] == "held back" && envelope.value("retryAfter", 0) > 0)
                envelope.erase("retryAfter");
            return envelope == ::envelope(true, "success", false) || envelope == ::envelope(true, "held back", false)
                       ? QStringLiteral("refused")
                       : QString::number(answer.status) + QString::fromUtf8(answer.body);
        }
        case Place::LiveChannel: {
            LiveClient client;
            // A refused upgrade shows up as a failed open, and the HTTP status then stands in the
            // client's error text.
            if (client.open(QStringLiteral("ws://127.0.0.1:%1/ws?auth_code=%2").arg(m_link->server().boundPort()).arg(code))) {
                client.socket.close();
                return QStringLiteral("served");
            }
            return client.refusal.contains(QLatin1String("404")) ? QStringLiteral("refused") : client.refusal;
        }
        }
        return {};
    }

    void everyCodeCheckCountsAgainstOneThrottle_data() {
        QTest::addColumn<Place>("place");
        QTest::newRow("download") << Place::Download;
        QTest::newRow("api") << Place::Api;
        QTest::newRow("file route") << Place::FileRoute;
        QTest::newRow("auth") << Place::Auth;
        QTest::newRow("live channel") << Place::LiveChannel;
    }
    void everyCodeCheckCountsAgainstOneThrottle() {
        QFETCH(Place, place);
        QList<qint64> waits;
        guardedServer(waits);
        const QString right = authCodeOf(QStringLiteral("pw"));
        // This also marks the address as proven. The loop shows that a proven address is banned
        // all the same when it starts guessing.
        QCOMPARE(present(place, right), QStringLiteral("served"));
        // The codes differ from one another because a repeated one would be counted once and the
        // ban would not be reached.
        for (int i = 0; i < AuthThrottle::kBanAfter; ++i)
            QCOMPARE(present(place, authCodeOf(QStringLiteral("guess %1").arg(i))), QStringLiteral("refused"));
        // The first two refusals come without a wait and are not in the list. The third, the
        // fourth and the banning fifth make the three entries.
        QCOMPARE(waits, (QList<qint64>{1000, 2000, 1000}));

        // Banned: the right code is refused here and at every other place, each a little later.
        for (Place other : {place, Place::Download, Place::Api, Place::Auth, Place::LiveChannel})
            QCOMPARE(present(other, right), QStringLiteral("refused"));
        // Five more presentations, each held back once: the place of this row and then the four
        // fixed ones.
        QCOMPARE(waits.size(), 3 + 5);

        // Another address is served at once.
        const QByteArray fetch = "GET /uploads/t1/a.txt?auth_code=" + right.toLatin1() +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        const QByteArray other =
            rawExchange(m_link->server().boundPort(), fetch, std::chrono::seconds(5), QHostAddress(QStringLiteral("127.0.0.2")));
        QVERIFY2(other.startsWith("HTTP/1.1 200") && other.endsWith("attachment"), other.constData());
        // The other address was not made to wait: the list has not grown.
        QCOMPARE(waits.size(), 3 + 5);

        // A ban period later the address is served again.
        m_now = m_now.addSecs(3600);
        QCOMPARE(present(place, right), QStringLiteral("served"));
    }

    // A refused /auth while the address is held back says how many seconds are left, rounded
    // up, counting down with the clock; an answer that is not held back has no such field.
    void heldBackAuthSaysHowLongItLasts() {
        QList<qint64> waits;
        guardedServer(waits);
        // Takes the password and sends the code made from it, so the guesses below are wrong
        // passwords and not broken codes.
        const auto auth = [this](const char *password) {
            return call(QStringLiteral("/auth"), Json(authCodeOf(QString::fromLatin1(password)).toStdString()));
        };
        for (const char *guess : {"a", "b", "c", "d"}) {
            const Json answer = auth(guess);
            QCOMPARE_JSON(answer, envelope(true, "success", false));
        }
        // Read before the fifth guess, so this is the moment at which the ban begins.
        const QDateTime banned = m_now;
        Json answer = auth("e"); // the fifth: banned for the hour, answered a second later
        QCOMPARE_JSON(answer["message"], "held back");
        // The answer is written after its own wait of 1 s, and the remaining time is taken then:
        // 3,599 s.
        QCOMPARE_JSON(answer["retryAfter"], 3600 - 1);
        // The quarter second makes the remaining time a fraction, so the rounding can be seen.
        m_now = banned.addSecs(600).addMSecs(250);
        answer = auth("pw");
        QCOMPARE_JSON(answer["data"], false);
        QCOMPARE_JSON(answer["retryAfter"], 3600 - 600 - 1); // 2,998.75 s after its own wait
        m_now = banned.addSecs(3600 - 1);
        // One second was left on arrival and the wait uses it up, yet the answer says 1 and not 0.
        QCOMPARE_JSON(auth("pw")["retryAfter"], 1);
        m_now = banned.addSecs(3600 + 10);
        QCOMPARE_JSON(auth("pw"), envelope(true, "success", true));
        // The ban has taken the old failures with it, so this guess is an ordinary first one
        // without the extra field.
        QCOMPARE_JSON(auth("f"), envelope(true, "success", false));
    }

    void aBadHostAnswers400AfterTheCodeIsCounted_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("rightCode");
        QTest::addColumn<bool>("counted");
        // The code is judged before the host is looked at. A guess with a broken host is therefore
        // counted and cannot be repeated without end.
        QTest::newRow("api, wrong code") << QByteArray("/api/n/plenk/stat") << false << true;
        QTest::newRow("api, right code") << QByteArray("/api/n/plenk/stat") << true << false;
        QTest::newRow("file route, wrong code") << QByteArray("/file/remove") << false << true;
        QTest::newRow("migration, right code") << QByteArray("/data/migrate") << true << false;
        // /auth carries its code in the encrypted body, which cannot be opened without an origin.
        // There is no code to judge here, so nothing is counted.
        QTest::newRow("auth") << QByteArray("/auth") << true << false;
    }
    void aBadHostAnswers400AfterTheCodeIsCounted() {
        QFETCH(QByteArray, path);
        QFETCH(bool, rightCode);
        QFETCH(bool, counted);
        QList<qint64> waits;
        LinkServer &server = guardedServer(waits);
        const QByteArray code = rightCode ? authCodeOf(QStringLiteral("pw")).toLatin1() : QByteArray("0000");
        // The raw connection is needed for the bytes in the host name. The body is four characters
        // that are never decrypted, because the answer is given before that.
        const QByteArray answer =
            rawExchange(server.boundPort(),
                        "POST " + path + " HTTP/1.1\r\nHost: b\xc3\xbc" "cher.example\r\nauth_code: " + code +
                            "\r\nContent-Length: 4\r\nConnection: close\r\n\r\nAAAA");
        QVERIFY2(answer.startsWith("HTTP/1.1 400"), answer.constData());
        QVERIFY(server.isRunning());
        // A wrong code leaves a record of its sender and a right one does not, so the size of the
        // table shows whether the code was counted.
        QCOMPARE(server.authThrottle().senderCount(), counted ? 1 : 0);
    }

    // --- live channel

    void liveChannelGreetsAndAnswersOnlyExactPing_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("ipv4") << "127.0.0.1";
        QTest::newRow("ipv6") << "[::1]";
    }
    void liveChannelGreetsAndAnswersOnlyExactPing() {
        QFETCH(QString, host);
        LinkServer &server = runningServer(QStringLiteral("pw"));
        const QDateTime started = server.lastActivity();
        // Two minutes lie between the start and the messages, so any of them that counted as
        // activity would move the time read at the end.
        m_now = m_now.addSecs(120);
        LiveClient client;
        QVERIFY(client.open(QStringLiteral("ws://%1:%2/ws?auth_code=%3")
                                .arg(host)
                                .arg(server.boundPort())
                                .arg(authCodeOf(QStringLiteral("pw")))));
        // The greeting is already there when open returns, before the client has sent anything.
        QCOMPARE(client.messages, QStringList{QStringLiteral("PONG")});
        client.socket.sendTextMessage(QStringLiteral("ping"));
        client.socket.sendTextMessage(QStringLiteral("hello"));
        client.socket.sendTextMessage(QStringLiteral("PING"));
        // Answered in order: the second PONG comes after whatever "ping" and "hello" caused.
        QVERIFY(client.waitForMessages(2));
        QCOMPARE(client.messages, (QStringList{QStringLiteral("PONG"), QStringLiteral("PONG")}));
        QCOMPARE(server.sockets().size(), 1);
        // The live channel is no activity.
        QCOMPARE(server.lastActivity(), started);
    }

    void liveChannelWithoutTheCodeAnswers404_data() {
        QTest::addColumn<QString>("query");
        QTest::newRow("no code") << "";
        QTest::newRow("wrong code") << "?auth_code=0000";
    }
    void liveChannelWithoutTheCodeAnswers404() {
        QFETCH(QString, query);
        LinkServer &server = runningServer(QStringLiteral("pw"));
        LiveClient client;
        // The refusal comes as an HTTP answer to the upgrade request, so no socket is opened and
        // closed again.
        QVERIFY(!client.open(QStringLiteral("ws://127.0.0.1:%1/ws%2").arg(server.boundPort()).arg(query)));
        QVERIFY2(client.refusal.contains(QLatin1String("404")), qPrintable(client.refusal));
        QVERIFY(server.sockets().isEmpty());
        // Without upgrade headers and without the code the answer is also 404: the code is checked
        // before the handshake. With the check passed, such a request gets 400, as
        // invalidUpgradeIsAServerFailure shows.
        const QByteArray plain = rawExchange(server.boundPort(),
                                             "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QVERIFY(plain.startsWith("HTTP/1.1 404"));
        QVERIFY(plain.endsWith("not found"));
    }

    void liveChannelClosesWhenTheServerStops() {
        LinkServer &server = runningServer();
        LiveClient client;
        QVERIFY(client.open(QStringLiteral("ws://127.0.0.1:%1/ws").arg(server.boundPort())));
        // The spy is set up before the stop, since the close may reach the client while the stop
        // is still being waited for.
        QSignalSpy closed(&client.socket, &QWebSocket::disconnected);
        LogCapture log;
        wait(server.stop());
        // The signal may already have come, and wait looks out for a further one only, so the
        // count is asked first.
        QVERIFY(closed.count() == 1 || closed.wait(3000));
        QVERIFY(!server.isRunning());
        QVERIFY(log.all().contains(QLatin1String("Server closed")));
    }

    void invalidUpgradeIsAServerFailure() {
        // No password is set, so the request passes the check of the code and reaches the
        // handshake, which fails because the upgrade headers are missing.
        LinkServer &server = runningServer();
        QSignalSpy errors(&server, &LinkServer::errorEvent);
        const QByteArray answer =
            rawExchange(server.boundPort(), "GET /ws HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY2(answer.startsWith("HTTP/1.1 400"), answer.constData());
        // The error may be reported after the client has received its answer, so the check is
        // repeated for a while.
        QTRY_VERIFY(!errors.isEmpty());
        QVERIFY(server.isRunning());
    }

    // --- API

    // POSTs an encrypted body to `path` on `host` and opens the encrypted answer.
    Json call(const QString &path, const Json &data, const QString &host = QStringLiteral("127.0.0.1"),
              const QByteArray &code = {}, int *status = nullptr) {
        // Address and key text come from the same host, so they always belong together. An IPv6
        // host is given with its brackets.
        const QString base = QStringLiteral("http://%1:%2").arg(host).arg(m_link->server().boundPort());
        QList<std::pair<QByteArray, QByteArray>> headers;
        // The default argument is a null byte array and sends no header at all. An empty code that
        // is not null would still be sent, as an empty header.
        if (!code.isNull())
            headers.append({"auth_code", code});
        const Answer answer = exchange(m_network, "POST", base + path, seal(base, data), headers);
        if (status)
            *status = answer.status;
        // Answers other than 200 are plain text and not encrypted, so they are handed back as a
        // JSON string.
        if (answer.status != 200)
            return Json(answer.body.toStdString());
        return open(base, answer.body);
    }

    void authAnswersWithoutFailing_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<bool>("right");
        QTest::newRow("right code") << "secret" << authCodeOf("secret") << true;
        QTest::newRow("wrong code") << "secret" << authCodeOf("guess") << false;
        // Without a password the API is open to everyone, but /auth still compares with the code
        // of the empty password.
        QTest::newRow("empty password, its own code") << "" << authCodeOf("") << true;
        QTest::newRow("empty password, another code") << "" << authCodeOf("x") << false;
    }
    void authAnswersWithoutFailing() {
        QFETCH(QString, password);
        QFETCH(QString, candidate);
        QFETCH(bool, right);
        runningServer(password);
        int status = 0;
        const Json answer = call("/auth", Json(candidate.toStdString()), "127.0.0.1", {}, &status);
        // Whether the code is right stands in the data. Status and success are the same in both
        // cases.
        QCOMPARE(status, 200);
        QCOMPARE_JSON(answer, envelope(true, "success", right));
    }

    void unreadableBodiesAnswer500_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        // Sealed with "k" and not with the server's origin, so the body is well formed but cannot
        // be opened.
        const QByteArray notJson = WireCipher(QStringLiteral("k"), kIv).encrypt("{").toLatin1();
        QTest::newRow("auth not base64") << "/auth" << QByteArray("%%%");
        // An empty value in this column is a marker that the test replaces by a sealed body. For
        // /auth that is an object where a string is expected.
        QTest::newRow("auth not a string") << "/auth" << QByteArray();
        QTest::newRow("api under another key") << "/api/n/plenk/get" << notJson;
        // A dash stands for a body that really is empty, since the empty value already has another
        // meaning.
        QTest::newRow("api empty body") << "/api/n/plenk/get" << QByteArray("-");
        // The body can be opened and read, so the unknown action alone is the reason for the
        // failure.
        QTest::newRow("unknown action") << "/api/n/plenk/purge" << QByteArray();
        QTest::newRow("action name is case-sensitive") << "/api/n/plenk/Put" << QByteArray();
        // Deep enough to end the server on its stack if it were read.
        QTest::newRow("api nested 200000 levels") << "/api/n/other/put" << QByteArray("deep");
    }
    void unreadableBodiesAnswer500() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        runningServer();
        const QString base = url({});
        // This case has to come first, or the next one would seal an ordinary string for /auth as
        // well.
        if (body.isEmpty() && path == "/auth")
            body = seal(base, Json{{"code", 1}});
        if (body.isEmpty())
            body = seal(base, Json("id"));
        else if (body == "-")
            body.clear();
        else if (body == "deep")
            body = WireCipher(base, kIv).encryptBytes(R"({"id":"x","deep":)" + QByteArray(200000, '[') +
                                                      QByteArray(200000, ']') + '}');
        // The body is sent as raw bytes and not through call, which would seal it once more.
        const Answer answer = exchange(m_network, "POST", url(path), body);
        QCOMPARE(answer.status, 500);
        QCOMPARE(answer.body, QByteArray("Internal Server Error"));
        // A body that cannot be read fails its own request and leaves the server running.
        QVERIFY(m_link->server().isRunning());
    }

    void apiRefusesWrongCodesWithTheAuthErrorEnvelope_data() {
        QTest::addColumn<QByteArray>("code");
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("wrong") << authCodeOf("guess").toLatin1();
    }
    void apiRefusesWrongCodesWithTheAuthErrorEnvelope() {
        QFETCH(QByteArray, code);
        runningServer(QStringLiteral("secret"));
        // The refusal has to come before the data is touched, and the spy shows it: no commit is
        // published.
        QSignalSpy commits(&m_link->data(), &DataService::commitPublished);
        int status = 0;
        const Json answer = call("/api/n/plenk/put", Json{{"id", "a"}}, "127.0.0.1", code, &status);
        QCOMPARE(status, 200);
        QCOMPARE_JSON(answer, envelope(false, "AuthError", false));
        QCOMPARE(commits.count(), 0);
        // The code in the query string does not count for POST.
        const QString base = url({});
        // The right code stands in the address, where GET would read it. For POST it counts as
        // missing.
        const Answer viaQuery = exchange(m_network, "POST", base + "/api/n/plenk/stat?auth_code=" + authCodeOf("secret"),
                                         seal(base, Json()));
        QCOMPARE_JSON(open(base, viaQuery.body), envelope(false, "AuthError", false));
    }

    void apiRunsActionsUnderTheOriginOfEachFamily_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("ipv4") << "127.0.0.1";
        QTest::newRow("ipv6") << "[::1]";
    }
    void apiRunsActionsUnderTheOriginOfEachFamily() {
        QFETCH(QString, host);
        runningServer(QStringLiteral("secret"));
        const QByteArray code = authCodeOf("secret").toLatin1();
        // Before the first change there is no commit, and stat says so with an empty text.
        QCOMPARE_JSON(call("/api/n/plenk/stat", Json(), host, code), envelope(true, "success", Json{{"lastCommitId", ""}}));
        // A title outside ASCII shows that the text survives encryption, storage and the way back
        // unchanged.
        const Json task = record("t1", {{"title", "买牛奶"}});
        QCOMPARE_JSON(call("/api/n/plenk/put", task, host, code), envelope(true, "success", nullptr));
        QCOMPARE_JSON(call("/api/n/plenk/get", Json("t1"), host, code)["data"]["title"], Json("买牛奶"));
        const Json stat = call("/api/n/plenk/stat", Json(), host, code);
        // stat reports the commit of the data service itself, so a client can tell by this value
        // whether it is up to date.
        QCOMPARE_JSON(stat["data"]["lastCommitId"], Json(m_link->data().currentCommitId().toStdString()));
        QVERIFY(!m_link->data().currentCommitId().isEmpty());
        // The same body sealed for the other family's origin does not open here.
        const QString other = host == "127.0.0.1" ? QStringLiteral("http://[::1]:%1").arg(m_link->server().boundPort())
                                                   : QStringLiteral("http://127.0.0.1:%1").arg(m_link->server().boundPort());
        // Same server, same port and the right code, but the key text names the other address. The
        // body does not open, so a client has to use the very origin it connects to.
        const Answer crossed = exchange(m_network, "POST", url("/api/n/plenk/get", host), seal(other, Json("t1")),
                                        {{"auth_code", code}});
        QCOMPARE(crossed.status, 500);
    }

    // A load's answer is made on the store's thread, encrypted piece by piece: a small one is
    // kept in memory, a large one (more than 1 MiB) goes to a file beside the data that is sent
    // and removed. Either way the client gets the text ResultEnvelope::ok(records) makes.
    void loadAnswersAreTheSameWhetherKeptOrSpooled_data() {
        QTest::addColumn<int>("records");
        // Ten records of a little over 300 bytes are a few KiB, while 6,000 of them come to more
        // than 1.8 million bytes, well above the limit of 1,048,576.
        QTest::newRow("small, in memory") << 10;
        QTest::newRow("large, from a file") << 6000;
    }
    void loadAnswersAreTheSameWhetherKeptOrSpooled() {
        QFETCH(int, records);
        runningServer(QStringLiteral("secret"));
        const QByteArray code = authCodeOf("secret").toLatin1();
        Json batch = Json::array();
        // The ids r0, r1 and so on are distinct, so none replaces another and the answer has the
        // full size.
        for (int i = 0; i < records; ++i)
            batch.push_back(record(("r" + std::to_string(i)).c_str(), {{"title", std::string(300, 'x')}}));
        QCOMPARE_JSON(call("/api/n/plenk/putMany", batch, QStringLiteral("127.0.0.1"), code)["success"], Json(true));
        // The expected result is read straight from the data service, without the way through
        // HTTP.
        const ResultEnvelope expected =
            QCoro::waitFor(m_link->data().execute(DbAction::Load, QStringLiteral("plenk"), QStringLiteral("n"), nullptr));
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(m_link->server().boundPort());
        // The raw answer is kept and not opened, because the encrypted text itself is to be
        // compared.
        const Answer answer = exchange(m_network, "POST", base + QStringLiteral("/api/n/plenk/load"), seal(base, Json()),
                                       {{"auth_code", code}});
        QCOMPARE(answer.status, 200);
        // The length is announced for the spooled answer too.
        QCOMPARE(answer.header("Content-Length").toLongLong(), answer.body.size());
        QCOMPARE(answer.body, seal(base, expected.toJson()));
        // The names begin with a dot, so they are listed only with the Hidden flag. An empty list
        // shows that the file was removed after sending.
        QCOMPARE(QDir(m_dataDir->path()).entryList({QStringLiteral(".plenk-answer-*")}, QDir::Files | QDir::Hidden),
                 QStringList());
    }

    void originWithPort80LeavesThePortOut() {
        runningServer();
        const quint16 port = m_link->server().boundPort();
        // A client that reached the server as "box.local" (port 80) and spells the port out.
        const auto post = [&](const QString &keyText) {
            // The sealed value is the code of the empty password, so a body that opens is answered
            // with true.
            const QByteArray body = seal(keyText, Json(authCodeOf("").toStdString()));
            return rawExchange(port,
                               "POST /auth HTTP/1.1\r\nHost: box.local:80\r\nConnection: close\r\nContent-Length: " +
                                   QByteArray::number(body.size()) + "\r\n\r\n" + body);
        };
        // The key text contains the port that the origin leaves out, so the two sides have
        // different keys and the body cannot be read.
        const QByteArray spelled = post(QStringLiteral("http://box.local:80"));
        QVERIFY(spelled.startsWith("HTTP/1.1 500"));
        const QByteArray bare = post(QStringLiteral("http://box.local"));
        QVERIFY(bare.startsWith("HTTP/1.1 200"));
        // The body begins after the blank line. The four characters skipped are the two line ends
        // in front of it.
        const QByteArray body = bare.mid(bare.indexOf("\r\n\r\n") + 4);
        QCOMPARE_JSON(open(QStringLiteral("http://box.local"), body), envelope(true, "success", true));
    }

    void emptyPasswordOpensTheApi() {
        runningServer();
        // No code is sent at all, neither here nor in the load that follows.
        QCOMPARE_JSON(call("/api/n/category/put", record("c1")), envelope(true, "success", nullptr));
        QCOMPARE(call("/api/n/category/load", Json())["data"].size(), 1u);
    }

    void putWithoutKeyFailsWithoutCommit() {
        runningServer();
        LiveClient client;
        // The client is connected before the failing call, so it would receive a commit if one
        // were made.
        QVERIFY(client.open(QStringLiteral("ws://127.0.0.1:%1/ws").arg(m_link->server().boundPort())));
        QSignalSpy commits(&m_link->data(), &DataService::commitPublished);
        const Json answer = call("/api/n/plenk/put", Json{{"title", "no key"}});
        QCOMPARE_JSON(answer["success"], Json(false));
        // The message names the missing key, so the caller can see what was wrong with the record.
        QVERIFY(answer["message"].get<std::string>().find("key") != std::string::npos);
        QCOMPARE_JSON(answer["data"], Json());
        QCOMPARE(commits.count(), 0);
        // A failed change leaves the chain of commits where it was, here still at its empty start.
        QCOMPARE(m_link->data().currentCommitId(), QString());
        // The next change is the first commit the client sees, right after its greeting.
        call("/api/n/plenk/clear", Json());
        QVERIFY(client.waitForMessages(2));
        QCOMPARE(commits.count(), 1);
        QCOMPARE(client.messages.first(), QStringLiteral("PONG"));
        // The greeting and the commit of the clear are all there is, so the failed put has pushed
        // nothing.
        QCOMPARE(client.messages.size(), 2);
    }

    // --- live channel commits

    void liveChannelPushesEveryCommitUnderTheClientsOrigin() {
        runningServer(QStringLiteral("pw"));
        const QString code = authCodeOf("pw");
        const quint16 port = m_link->server().boundPort();
        LiveClient ipv4, ipv6;
        // Both clients use the same port and the same code and differ in the address family alone.
        QVERIFY(ipv4.open(QStringLiteral("ws://127.0.0.1:%1/ws?auth_code=%2").arg(port).arg(code)));
        QVERIFY(ipv6.open(QStringLiteral("ws://[::1]:%1/ws?auth_code=%2").arg(port).arg(code)));

        // A change of an API client, then a change made on this instance's own screens.
        const Json records = Json::array({record("a"), record("b"), record("c")});
        QCOMPARE_JSON(call("/api/remote1/plenk/putMany", records, "127.0.0.1", code.toLatin1())["success"], Json(true));
        const ResultEnvelope local = [&] {
            ResultEnvelope result;
            // The closure is a temporary, but it lives until the end of this expression, and wait
            // returns only after the task has finished. The captures therefore stay valid
            // throughout.
            wait([&]() -> QCoro::Task<> {
                result = co_await m_link->data().execute(DbAction::Delete, "plenk", "self", Json("a"));
            }());
            return result;
        }();
        QVERIFY(local.success);

        for (LiveClient *client : {&ipv4, &ipv6}) {
            // The greeting, the putMany and the delete.
            QVERIFY(client->waitForMessages(3));
            QCOMPARE(client->messages.first(), QStringLiteral("PONG"));
            const QString origin = client == &ipv4 ? QStringLiteral("http://127.0.0.1:%1").arg(port)
                                                   : QStringLiteral("http://[::1]:%1").arg(port);
            // The pushed text is sealed with the address under which this client connected, the
            // same rule as for answers over HTTP.
            const Json first = open(origin, client->messages[1].toLatin1());
            const Json second = open(origin, client->messages[2].toLatin1());
            // The first commit has no predecessor. The second names the first, so the pushed
            // commits form a chain in which a missing link can be noticed.
            QCOMPARE_JSON(first["lastCommitId"], Json(""));
            QCOMPARE_JSON(first["nodeId"], Json("remote1"));
            QCOMPARE_JSON(first["name"], Json("plenk"));
            QCOMPARE_JSON(first["action"], Json("putMany"));
            // The parameters arrive whole and unchanged, so a receiver can repeat the action on
            // its own data.
            QCOMPARE_JSON(first["params"], records);
            QCOMPARE_JSON(second["lastCommitId"], first["commitId"]);
            QCOMPARE_JSON(second["nodeId"], Json("self"));
            QCOMPARE_JSON(second["action"], Json("delete"));
            QCOMPARE_JSON(second["params"], Json("a"));
            QStringList keys;
            for (const auto &item : first.items())
                keys << QString::fromStdString(item.key());
            // The order of the members is part of what is checked, not just their presence.
            QCOMPARE(keys, (QStringList{"commitId", "lastCommitId", "nodeId", "name", "action", "params"}));
        }
        // The two origins give two keys: the texts differ.
        QVERIFY(ipv4.messages[1] != ipv6.messages[1]);
    }

    void closedClientsStopReceiving() {
        runningServer();
        LiveClient staying, leaving;
        QVERIFY(staying.open(QStringLiteral("ws://127.0.0.1:%1/ws").arg(m_link->server().boundPort())));
        QVERIFY(leaving.open(QStringLiteral("ws://127.0.0.1:%1/ws").arg(m_link->server().boundPort())));
        QSignalSpy gone(&leaving.socket, &QWebSocket::disconnected);
        leaving.socket.close();
        // close only begins the handshake. The client may see its end before or during the wait,
        // so both are accepted.
        QVERIFY(gone.count() == 1 || gone.wait(3000));
        // The server has seen it go.
        QTRY_COMPARE(std::ranges::count_if(m_link->server().sockets(), [](const auto &s) { return s && s->isOpen(); }), 1);
        call("/api/n/plenk/clear", Json());
        QVERIFY(staying.waitForMessages(2));
        // Just the greeting: the commit went to the other client alone.
        QCOMPARE(leaving.messages.size(), 1);
        // The list keeps the closed socket, which is why the check above counts the open ones
        // instead of taking its size.
        QCOMPARE(m_link->server().sockets().size(), 2);
    }

    // --- lifecycle and panel

    void bindFailureIsReportedAndShowsUnavailable() {
        QTcpServer occupant;
        // The system picks a free port and this socket holds it, so the server's own attempt on
        // the same port has to fail.
        QVERIFY(occupant.listen(QHostAddress::Any, 0));
        LinkServer &server = makeServer();
        ServerPanel panel(server, nullptr);
        panel.setAddressSource(interfacesWith({"192.168.1.20"}));
        ServerConfig config;
        config.port = occupant.serverPort();
        LogCapture log;
        wait(panel.open(config));
        QVERIFY(!server.isRunning());
        // open returns normally although the bind failed, and the failure reaches the panel as an
        // event that may come a little later.
        QTRY_VERIFY(panel.failed());
        // The panel stays visible and counts as started, so the user can see the error and close
        // it.
        QVERIFY(!panel.hidden() && !panel.starting() && panel.started());
        // The address is shown with the configured port although nothing of ours listens there.
        QCOMPARE(panel.accessUrls(), QStringList{QStringLiteral("http://192.168.1.20:%1").arg(config.port)});
        QVERIFY(log.all().contains(QLatin1String("Error: ")));
        wait(panel.stopServer());
        // Stopping works without a running server too and brings the panel back to its first
        // state, the error included.
        QVERIFY(panel.hidden() && !panel.started() && !panel.failed() && panel.accessUrls().isEmpty());
    }

    void portOutOfRangeIsAFailure() {
        LinkServer &server = makeServer();
        QSignalSpy errors(&server, &LinkServer::errorEvent);
        // 70,000 does not fit into 16 bits and would become 4,464 if it were cut down. It is
        // reported as an error instead of opening another port.
        wait(server.start(70000));
        QCOMPARE(errors.count(), 1);
        QVERIFY(!server.isRunning());
    }

    void panelOpensOnceAndReappearsFromBackground() {
        LinkServer &server = makeServer();
        ServerPanel panel(server, nullptr);
        // The text that is no address is dropped without disturbing the others on the same
        // interface.
        panel.setAddressSource(interfacesWith({"192.168.1.20", "not-an-ip"}, {"2001:db8::5"}));
        ServerConfig config;
        config.port = 0;
        QSignalSpy changes(&panel, &ServerPanel::changed);
        wait(panel.open(config));
        QVERIFY(server.isRunning());
        QVERIFY(!panel.hidden() && !panel.starting() && panel.started() && !panel.failed());
        // The address carries the port from the settings, here 0, and not the one the system
        // picked. Connections in the tests have to use boundPort.
        QCOMPARE(panel.accessUrls(), (QStringList{"http://192.168.1.20:0", "http://[2001:db8::5]:0"}));
        QVERIFY(panel.idleCheckActive());
        // Kept so that a restart could be noticed: a new start would be given a port of its own by
        // the system.
        const quint16 port = server.boundPort();

        panel.runInBackground();
        QVERIFY(panel.hidden() && panel.started());
        QVERIFY(server.isRunning());
        // The server already runs, so open just brings the panel back.
        wait(panel.open(config));
        QVERIFY(!panel.hidden());
        QCOMPARE(server.boundPort(), port); // not started again
        const int before = changes.count();
        wait(panel.open(config)); // visible: nothing happens
        QCOMPARE(changes.count(), before);

        wait(panel.stopServer());
        QVERIFY(!server.isRunning());
        // The idle check ends with the server, so it cannot act on one that has been stopped.
        QVERIFY(panel.hidden() && !panel.started() && !panel.idleCheckActive());
    }

    void idleCloseCountsWholeMinutes_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("idleSeconds");
        QTest::addColumn<bool>("stops");
        // 959 seconds are 15 whole minutes, and 15 is not more than 15. At 960 seconds it is 16
        // and the server stops, so a limit of 15 means up to one minute more.
        QTest::newRow("15:59 of 15 keeps running") << 15 << 15 * 60 + 59 << false;
        QTest::newRow("16 whole minutes of 15 stops") << 15 << 16 * 60 << true;
        // A limit of 0 switches the check off, here even after a whole day.
        QTest::newRow("never closes") << 0 << 24 * 3600 << false;
        QTest::newRow("30 is not over 30") << 30 << 30 * 60 + 30 << false;
    }
    void idleCloseCountsWholeMinutes() {
        QFETCH(int, limit);
        QFETCH(int, idleSeconds);
        QFETCH(bool, stops);
        LinkServer &server = makeServer();
        ServerPanel panel(server, nullptr);
        panel.setAddressSource(interfacesWith({"192.168.1.20"}));
        ServerConfig config;
        config.port = 0;
        config.autoCloseMinutes = limit;
        wait(panel.open(config));
        panel.runInBackground(); // the check runs in the background too
        m_now = m_now.addSecs(idleSeconds);
        // The check is called directly, since its timer runs on real time and not on m_now.
        wait(panel.checkIdle());
        QCOMPARE(server.isRunning(), !stops);
        QCOMPARE(panel.started(), !stops);
        QVERIFY(panel.hidden());
        // The rows that kept running end with an ordinary stop, so the panel does not go away over
        // a live server.
        if (!stops)
            wait(panel.stopServer());
    }

    void onlyApiRequestsKeepTheServerAwake() {
        LinkServer &server = makeServer();
        ServerPanel panel(server, nullptr);
        // One public IPv4 address and one unique-local IPv6 address: neither is of a kind that is
        // offered.
        panel.setAddressSource(interfacesWith({"8.8.4.4"}, {"fd00::7"}));
        ServerConfig config;
        config.port = 0;
        config.autoCloseMinutes = 15;
        wait(panel.open(config));
        // No address qualifies: the panel says so and offers this machine's own address.
        QVERIFY(panel.noNetworkAddress());
        QCOMPARE(panel.accessUrls(), QStringList{"http://127.0.0.1:0"});
        QVERIFY(server.isRunning());

        m_now = m_now.addSecs(10 * 60);
        // This is the last request that counts, ten minutes after the start. The idle time is
        // measured from here.
        QVERIFY(exchange(m_network, "POST", url("/info")).status == 200);
        m_now = m_now.addSecs(15 * 60);
        LiveClient client;
        // The channel is opened 15 minutes after /info. If it counted, the server would outlive
        // the second check below.
        QVERIFY(client.open(QStringLiteral("ws://127.0.0.1:%1/ws").arg(server.boundPort())));
        exchange(m_network, "OPTIONS", url("/x"));
        wait(panel.checkIdle());
        QVERIFY(server.isRunning()); // 15 minutes since /info
        // Now 16 whole minutes lie behind the last activity, which is more than 15.
        m_now = m_now.addSecs(60);
        wait(panel.checkIdle());
        QVERIFY(!server.isRunning());
        QVERIFY(!panel.started());
    }

    // --- addresses

    void accessAddressSelection_data() {
        QTest::addColumn<QList<InterfaceAddresses>>("interfaces");
        QTest::addColumn<QStringList>("addresses");
        QTest::newRow("only 192.168 of ipv4")
            << QList<InterfaceAddresses>{{{"192.168.1.20", "10.0.0.5", "172.16.0.3", "8.8.4.4"}, {}}}
            << QStringList{"192.168.1.20"};
        // An interface needs an IPv4 address of its own before its IPv6 addresses are considered.
        QTest::newRow("ipv6 alone yields nothing")
            << QList<InterfaceAddresses>{{{}, {"2001:db8::5"}}} << QStringList{};
        QTest::newRow("global ipv6 after ipv4, unique-local dropped")
            << QList<InterfaceAddresses>{{{"192.168.1.20"}, {"fd00::7", "2001:db8::5"}}}
            << QStringList{"192.168.1.20", "2001:db8::5"};
        // Such an address usually belongs to a router, so it would not lead to this machine.
        QTest::newRow("ipv6 ending in ::1 dropped")
            << QList<InterfaceAddresses>{{{"192.168.1.20"}, {"2001:db8::1"}}} << QStringList{"192.168.1.20"};
        // The scope names an interface of this machine and means nothing to another one, so it is
        // cut off and the address stays.
        QTest::newRow("scope suffix dropped")
            << QList<InterfaceAddresses>{{{"192.168.1.20"}, {"2001:db8::5%eth0"}}}
            << QStringList{"192.168.1.20", "2001:db8::5"};
        QTest::newRow("grouped by interface, duplicates kept")
            << QList<InterfaceAddresses>{{{"192.168.1.20"}, {"2001:db8::5"}},
                                         {{"10.1.1.1", "192.168.2.2"}, {"2001:db8::6"}},
                                         {{"192.168.1.20"}, {}}}
            << QStringList{"192.168.1.20", "2001:db8::5", "192.168.2.2", "2001:db8::6", "192.168.1.20"};
        QTest::newRow("ipv6 kept on an interface with any ipv4")
            << QList<InterfaceAddresses>{{{"10.0.0.5"}, {"2001:db8::5"}}} << QStringList{"2001:db8::5"};
    }
    void accessAddressSelection() {
        QFETCH(QList<InterfaceAddresses>, interfaces);
        QFETCH(QStringList, addresses);
        QCOMPARE(selectAccessAddresses(interfaces), addresses);
    }

    // What the panel shows: every private IPv4 address, 192.168 first, then 10 and 172.16-31,
    // then the IPv6 addresses a bound domain gets too.
    void shownAddressSelection_data() {
        QTest::addColumn<QList<InterfaceAddresses>>("interfaces");
        QTest::addColumn<QStringList>("addresses");
        QTest::newRow("a home network")
            << QList<InterfaceAddresses>{{{"192.168.1.20"}, {"fd00::7", "2001:db8::5"}}}
            << QStringList{"192.168.1.20", "2001:db8::5"};
        QTest::newRow("an office network on 10/8") << QList<InterfaceAddresses>{{{"10.0.0.5"}, {}}}
                                                   << QStringList{"10.0.0.5"};
        QTest::newRow("172.16 to 172.31 are private, 172.32 is not")
            << QList<InterfaceAddresses>{{{"172.32.0.1", "172.31.255.1", "172.15.0.1", "172.16.0.3"}, {}}}
            << QStringList{"172.31.255.1", "172.16.0.3"};
        QTest::newRow("ranges in order, interfaces in order within each")
            << QList<InterfaceAddresses>{{{"172.20.0.2", "10.1.1.1"}, {"2001:db8::5"}},
                                         {{"10.2.2.2", "192.168.2.2", "8.8.4.4"}, {"2001:db8::6%eth1"}},
                                         {{"192.168.1.20"}, {}}}
            << QStringList{"192.168.2.2", "192.168.1.20", "10.1.1.1", "10.2.2.2", "172.20.0.2", "2001:db8::5",
                           "2001:db8::6"};
        QTest::newRow("public ipv4 only") << QList<InterfaceAddresses>{{{"8.8.4.4"}, {}}} << QStringList{};
        QTest::newRow("ipv6 alone yields nothing") << QList<InterfaceAddresses>{{{}, {"2001:db8::5"}}} << QStringList{};
        QTest::newRow("no interface") << QList<InterfaceAddresses>{} << QStringList{};
    }
    void shownAddressSelection() {
        QFETCH(QList<InterfaceAddresses>, interfaces);
        QFETCH(QStringList, addresses);
        QCOMPARE(selectShownAddresses(interfaces), addresses);
    }

    void machineAddressesAreNeverLoopback() {
        // This looks at the interfaces of the machine that runs the test, so it checks what must
        // not appear and no particular address. Without any interface it passes too.
        for (const InterfaceAddresses &interface : listInterfaceAddresses())
            for (const QString &address : interface.ipv4 + interface.ipv6) {
                QHostAddress ip(address);
                QVERIFY(!ip.isLoopback() && !ip.isLinkLocal());
            }
    }

    // --- domain binding

    void domainBindingSendsSignedCallsInOrder() {
        ProviderStandIn provider;
        HttpServer providerServer(provider, "provider");
        // listen returns something that tests false when it has worked, hence the negation. The
        // port is picked by the system and read afterwards.
        QVERIFY(!providerServer.listen(0, QHostAddress::LocalHost));
        DdnsBinder binder(QStringLiteral("127.0.0.1:%1").arg(providerServer.port()));
        // The secret contains characters that change under percent encoding, so a leak can be
        // looked for in both spellings, and an error in how the key is built would show in the
        // signature.
        const QString secret = QStringLiteral("s3cr/et+&");
        wait(binder.bind(QStringLiteral("AKID"), secret, QStringLiteral("home.example.com"), QStringLiteral("aliyun"),
                         {QStringLiteral("192.168.1.20"), QStringLiteral("2001:db8::5")}));
        // One call removes the old records and one follows for each address, in the order in which
        // they were given.
        QCOMPARE(provider.calls.size(), 3);
        const QStringList actions{"DeleteSubDomainRecords", "AddDomainRecord", "AddDomainRecord"};
        // The delete carries no type, and looking up a missing key in the hash gives an empty
        // text.
        const QStringList types{"", "A", "AAAA"};
        QSet<QString> nonces;
        for (int i = 0; i < 3; ++i) {
            const HttpRequest &call = provider.calls[i];
            QCOMPARE(call.method, QByteArray("GET"));
            QCOMPARE(call.path, QByteArray("/"));
            QVERIFY(!call.query.contains(secret.toUtf8()) && !call.query.contains(secret.toUtf8().toPercentEncoding()));
            QVERIFY(call.query.startsWith("Signature="));
            const auto pairs = queryPairs(call.query);
            QHash<QString, QString> values;
            QStringList keys;
            for (const auto &[key, value] : pairs) {
                values.insert(key, value);
                keys << key;
            }
            // The signature is computed again from the decoded pairs as they arrived, so it covers
            // what was sent and not what the binder meant to send.
            QCOMPARE(values["Signature"], expectedSignature(pairs, secret));
            // The signature leads the query. Once it is taken away the remaining keys have to
            // stand in the order in which they were signed.
            keys.removeFirst();
            QStringList sorted = keys;
            std::sort(sorted.begin(), sorted.end());
            QCOMPARE(keys, sorted);
            QCOMPARE(values["Action"], actions[i]);
            QCOMPARE(values["Type"], types[i]);
            // The name is divided into the part to set and the domain it belongs to: "home" and
            // "example.com".
            QCOMPARE(values["RR"], QStringLiteral("home"));
            QCOMPARE(values["DomainName"], QStringLiteral("example.com"));
            QCOMPARE(values["AccessKeyId"], QStringLiteral("AKID"));
            QCOMPARE(values["Format"], QStringLiteral("JSON"));
            QCOMPARE(values["SignatureMethod"], QStringLiteral("HMAC-SHA1"));
            QCOMPARE(values["SignatureVersion"], QStringLiteral("1.0"));
            QCOMPARE(values["Version"], QStringLiteral("2015-01-09"));
            // UTC with exactly three digits for the milliseconds, the form that the signing test
            // below checks with fixed numbers.
            QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                        .match(values["Timestamp"])
                        .hasMatch());
            // The digits 0 to 9 and the letters a to n are 24 signs, so the text is a number in
            // base 24 with at most six digits.
            QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-n]{1,6}$")).match(values["SignatureNonce"]).hasMatch());
            nonces.insert(values["SignatureNonce"]);
        }
        QCOMPARE(values(provider.calls[1]).value("Value"), QStringLiteral("192.168.1.20"));
        // The set holds as many entries as there were calls, so no nonce was used twice.
        QCOMPARE(nonces.size(), 3);
    }

    void domainBindingStopsAtTheFirstFailure_data() {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<int>("calls");
        QTest::addColumn<bool>("fails");
        QTest::newRow("delete refused") << QList<int>{403} << QStringList{"192.168.1.20"} << 1 << true;
        // The delete and the first add succeed and the second add fails. The third address is
        // never sent, so the last 200 in the list is not used.
        QTest::newRow("second add refused") << QList<int>{200, 200, 500, 200}
                                            << QStringList{"192.168.1.20", "2001:db8::5", "192.168.1.21"} << 3
                                            << true;
        // A redirect is not followed: there is no second call, and the binding counts as failed.
        QTest::newRow("redirect is a failure") << QList<int>{302} << QStringList{} << 1 << true;
        QTest::newRow("no addresses: only the delete") << QList<int>{} << QStringList{} << 1 << false;
    }
    void domainBindingStopsAtTheFirstFailure() {
        QFETCH(QList<int>, statuses);
        QFETCH(QStringList, addresses);
        QFETCH(int, calls);
        QFETCH(bool, fails);
        ProviderStandIn provider;
        provider.statuses = statuses;
        HttpServer providerServer(provider, "provider");
        QVERIFY(!providerServer.listen(0, QHostAddress::LocalHost));
        DdnsBinder binder(QStringLiteral("127.0.0.1:%1").arg(providerServer.port()));
        // A failure is an exception from the task, which wait hands on to this thread. The flag
        // turns it into a value that can be compared in the rows that succeed as well.
        bool failed = false;
        try {
            wait(binder.bind("AKID", "secret", "home.example.com", "aliyun", addresses));
        } catch (const std::exception &) {
            failed = true;
        }
        QCOMPARE(failed, fails);
        QCOMPARE(provider.calls.size(), calls);
    }

    void signingPiecesFollowTheProviderRules() {
        // Letters, digits and the signs - _ . ~ stay as they are. A blank becomes %20 and not a
        // plus, and é becomes its two UTF-8 bytes.
        QCOMPARE(DdnsBinder::percentEncode(QStringLiteral("a b*/:~-_.Z9é")),
                 QByteArray("a%20b%2A%2F%3A~-_.Z9%C3%A9"));
        // The 67 milliseconds are padded to 067; otherwise they would read as 670.
        QCOMPARE(DdnsBinder::timestamp(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 67), Qt::UTC)),
                 QStringLiteral("2024-01-02T03:04:05.067Z"));
        // The map orders its keys by code unit, so "B" comes before "a". The result is the same
        // sequence that the signature covers.
        const QMap<QString, QString> parameters{{"b", "2 3"}, {"a", "1"}, {"B", "x"}};
        QCOMPARE(DdnsBinder::canonicalQuery(parameters), QByteArray("B=x&a=1&b=2%203"));
        // The %20 that is already in the query becomes %2520: the whole text is encoded again, its
        // percent signs included.
        QCOMPARE(DdnsBinder::stringToSign("B=x&a=1&b=2%203"), QByteArray("GET&%2F&B%3Dx%26a%3D1%26b%3D2%25203"));
    }

    void panelBindsTheDomainOrShowsTheToast_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("accessKey");
        QTest::addColumn<int>("calls");
        QTest::addColumn<bool>("toast");
        // Two calls: the delete and the add for the one address.
        QTest::newRow("bound") << 200 << "AKID" << 2 << false;
        QTest::newRow("refused") << 403 << "AKID" << 1 << true;
        // With a setting missing the binding is not tried and no message is shown, since nothing
        // has failed.
        QTest::newRow("a setting missing") << 200 << "" << 0 << false;
    }
    void panelBindsTheDomainOrShowsTheToast() {
        QFETCH(int, status);
        QFETCH(QString, accessKey);
        QFETCH(int, calls);
        QFETCH(bool, toast);
        ProviderStandIn provider;
        provider.statuses = {status, status};
        HttpServer providerServer(provider, "provider");
        QVERIFY(!providerServer.listen(0, QHostAddress::LocalHost));
        DdnsBinder binder(QStringLiteral("127.0.0.1:%1").arg(providerServer.port()));
        LinkServer &server = makeServer();
        ServerPanel panel(server, &binder);
        panel.setAddressSource(interfacesWith({"192.168.1.20"}));
        QSignalSpy toasts(&panel, &ServerPanel::toastRequested);
        ServerConfig config;
        config.port = 0;
        config.ddnsDomain = QStringLiteral("home.example.com");
        config.ddnsAccessKey = accessKey;
        config.ddnsAccessSecret = QStringLiteral("secret");
        wait(panel.open(config));
        QCOMPARE(provider.calls.size(), calls);
        QCOMPARE(toasts.count(), toast ? 1 : 0);
        if (toast)
            QCOMPARE(toasts.first().first().toString(), QStringLiteral("域名绑定失败"));
        // The bound name comes first because it is the one to pass on. If the binding failed or
        // was not tried, just the address remains.
        const QStringList expected = calls == 2 ? QStringList{"http://home.example.com:0", "http://192.168.1.20:0"}
                                                : QStringList{"http://192.168.1.20:0"};
        QCOMPARE(panel.accessUrls(), expected);
        // A failed binding does not stop the server, which can still be reached by its address.
        QVERIFY(server.isRunning());
        wait(panel.stopServer());
    }

    // --- plenk-server

    void headlessServerSeedsServesAndStopsCleanly() {
        const QString override = QStringLiteral("override-pw-4711");
        const QString overrideCode = authCodeOf(override);
        QString storedPassword;
        QByteArray firstLog;
        {
            // The run stands in a block of its own, so this process has ended before the next one
            // opens the same directory.
            HeadlessRun run(m_dataDir->path(), {{"PLENK_SERVER_PASSWORD", override}});
            QVERIFY2(run.waitUntilListening(), run.output().constData());
            const QString base = QStringLiteral("http://127.0.0.1:%1").arg(run.port);
            QCOMPARE(exchange(m_network, "POST", base + "/info").body, QByteArray("plenk 1.0.1"));
            // The override is in force for this run, so its code is the right one.
            const Answer auth = exchange(m_network, "POST", base + "/auth", seal(base, Json(overrideCode.toStdString())));
            QCOMPARE_JSON(open(base, auth.body), envelope(true, "success", true));
            // Seeded like the desktop app: five categories and the settings record.
            const auto load = [&](const QString &name) {
                const Answer answer = exchange(m_network, "POST", base + "/api/n/" + name + "/load", seal(base, Json()),
                                               {{"auth_code", overrideCode.toLatin1()}});
                return open(base, answer.body)["data"];
            };
            // The port may be open before the seeding has finished, so the load is repeated until
            // the records are there.
            QTRY_COMPARE(load("category").size(), 5u);
            QTRY_COMPARE(load("setting").size(), 1u);
            // The settings hold the random password and not the override, so the override was not
            // stored.
            storedPassword = QString::fromStdString(load("setting")[0]["serverPassword"].get<std::string>());
            QCOMPARE(storedPassword.size(), 6);
            // This puts the code into a request line on purpose, so that the masking in the log
            // can be checked below.
            exchange(m_network, "GET", base + "/?auth_code=" + overrideCode);
            const int code = run.stop();
            QVERIFY2(code == 0, run.output().constData());
            // Read after the stop, so the lines written while closing are included.
            firstLog = run.output();
        }
        QVERIFY2(firstLog.contains("listening on"), firstLog.constData());
        QVERIFY(firstLog.contains("GET [200] /?auth_code=***"));
        // The override was for that run only.
        {
            HeadlessRun run(m_dataDir->path(), {});
            QVERIFY2(run.waitUntilListening(), run.output().constData());
            const QString base = QStringLiteral("http://127.0.0.1:%1").arg(run.port);
            const Answer auth = exchange(m_network, "POST", base + "/auth", seal(base, Json(overrideCode.toStdString())));
            // The same code is wrong without the variable, which shows from outside that it was
            // not kept.
            QCOMPARE_JSON(open(base, auth.body), envelope(true, "success", false));
            // The password read from the settings in the first run is the one that counts now.
            const Answer stored = exchange(m_network, "POST", base + "/api/n/category/load", seal(base, Json()),
                                           {{"auth_code", authCodeOf(storedPassword).toLatin1()}});
            QCOMPARE(open(base, stored.body)["data"].size(), 5u); // not seeded twice
            const int code = run.stop();
            QVERIFY2(code == 0, run.output().constData());
            firstLog += run.output();
        }
        // Both passwords and both codes are looked for in the output of the two runs together,
        // since the code alone is enough to log in.
        for (const QString &secret : {override, overrideCode, storedPassword, authCodeOf(storedPassword)})
            QVERIFY2(!firstLog.contains(secret.toLatin1()), qPrintable(secret));
    }

    // A new user learns that a random password was set and how to set one (never the password);
    // every later start says where the password comes from. The data directory it creates and
    // every file written into it, uploads included, are its owner's alone; an existing
    // directory keeps the mode its owner gave it.
    void headlessServerSaysWhereThePasswordComesFromAndKeepsItsFilesPrivate() {
        // Two levels that do not exist yet, so the server has to create the folder and its parent
        // itself.
        const QString data = m_dataDir->filePath(QStringLiteral("new/data"));
        QByteArray log;
        {
            HeadlessRun run(data, {});
            QVERIFY2(run.waitUntilListening(), run.output().constData());
            QCOMPARE(run.stop(), 0);
            log = run.output();
        }
        QVERIFY2(log.contains("password: a random one was set for this new data; set your own with plenk-server "
                              "--data-dir " + QDir::toNativeSeparators(data).toUtf8() + " --set-password"),
                 log.constData());
        QVERIFY(QFileInfo::exists(data + QStringLiteral("/plenk.db")));
        // An empty list means that neither the directory nor anything in it gives rights to
        // others.
        QCOMPARE(openToOthers(data), QStringList());

        const QString password = QStringLiteral("given-4711");
        {
            HeadlessRun run(data, {{"PLENK_SERVER_PASSWORD", password}});
            QVERIFY2(run.waitUntilListening(), run.output().constData());
            const QString base = QStringLiteral("http://127.0.0.1:%1").arg(run.port);
            // The form is written by hand because the place of the file is described in headers of
            // the part itself: index, path, file and basePath. The file name is sent as plain
            // UTF-8.
            const QByteArray body = "--b\r\nContent-Disposition: form-data; name=\"file\"\r\nindex: 0\r\npath: t1\r\n"
                                    "file: 说明.txt\r\nbasePath: uploads\r\n\r\nhello\r\n--b--\r\n";
            const Answer upload = exchange(m_network, "POST", base + "/file/upload", body,
                                           {{"auth_code", authCodeOf(password).toLatin1()},
                                            {"Content-Type", "multipart/form-data; boundary=b"}});
            QCOMPARE_JSON(open(base, upload.body), envelope(true, "success", true));
            QCOMPARE(run.stop(), 0);
            QVERIFY2(run.output().contains("password: given for this run"), run.output().constData());
        }
        QVERIFY(QFileInfo::exists(data + QStringLiteral("/uploads/t1/说明.txt")));
        // Checked again because the upload has created new folders and a new file.
        QCOMPARE(openToOthers(data), QStringList());

        // The owner opens the directory to the group on purpose, and the next start has to leave
        // that as it is.
        QFile::setPermissions(data, QFileInfo(data).permissions() | QFile::ReadGroup | QFile::ExeGroup);
        {
            HeadlessRun run(data, {});
            QVERIFY2(run.waitUntilListening(), run.output().constData());
            QCOMPARE(run.stop(), 0);
            QVERIFY2(run.output().contains("password: stored in the settings; change it with --set-password"),
                     run.output().constData());
            QVERIFY(!run.output().contains("a random one"));
        }
        // Exactly one entry, the directory itself: its mode was kept, and the files inside are
        // still private.
        QCOMPARE(openToOthers(data), QStringList{data + QStringLiteral(" (%1)").arg(int(QFileInfo(data).permissions()), 0, 16)});
    }

    // A home server exports its tasks from a timer and another directory imports them: the same
    // file twice changes nothing, categories of the same name are the same category, and a
    // directory that is being served is never written from the side.
    void headlessExportAndImportMoveTasksBetweenDirectories() {
        const QString from = m_dataDir->filePath(QStringLiteral("from"));
        const QString to = m_dataDir->filePath(QStringLiteral("to"));
        const QString ics = m_dataDir->filePath(QStringLiteral("tasks.ics"));
        const auto run = [](const QStringList &arguments) {
            QProcess process;
            process.start(QStringLiteral(PLENK_SERVER_EXECUTABLE), arguments);
            process.waitForFinished(60000);
            const QByteArray errors = process.readAllStandardError();
            if (process.exitCode() != 0)
                qWarning().noquote() << arguments.join(u' ') << "said:" << errors;
            // Exit code, standard output and standard error are returned apart, because an export
            // to standard output must not be mixed with messages.
            return std::tuple{process.exitCode(), process.readAllStandardOutput(), errors};
        };
        {
            // The first start creates the directory with its seed data, which the exports below
            // then read.
            HeadlessRun seeding(from, {});
            QVERIFY2(seeding.waitUntilListening(), seeding.output().constData());
            // While it serves, the directory is not exported from the side.
            const auto [busy, busyOut, busyErr] = run({"--data-dir", from, "--export", ics});
            // The refusal is a plain error with a message and does not disturb the server that
            // holds the directory.
            QCOMPARE(busy, 1);
            QVERIFY2(busyErr.contains("open in another process"), busyErr.constData());
            QCOMPARE(seeding.stop(), 0);
        }
        const auto [exported, exportOut, exportErr] = run({"--data-dir", from, "--export", ics});
        QVERIFY2(exported == 0, exportErr.constData());
        const QByteArray file = readAllOf(ics);
        QVERIFY(file.startsWith("BEGIN:VCALENDAR"));
        QVERIFY(file.contains("SUMMARY:欢迎使用Orvane待办"));
        // A dash in place of a file name writes the export to standard output, where a script can
        // take it up.
        const auto [toStdout, printed, printedErr] = run({"--data-dir", from, "--export", "-"});
        QCOMPARE(toStdout, 0);
        QVERIFY2(printed.startsWith("BEGIN:VCALENDAR"), printed.left(200).constData());
        // The ending of the file name selects the format: .md gives a task list in Markdown where
        // .ics gave a calendar.
        const auto [markdown, markdownOut, markdownErr] =
            run({"--data-dir", from, "--export", m_dataDir->filePath(QStringLiteral("tasks.md"))});
        QVERIFY2(markdown == 0, markdownErr.constData());
        QVERIFY(readAllOf(m_dataDir->filePath(QStringLiteral("tasks.md"))).contains("- [ ] 欢迎使用Orvane待办"));

        // A new directory: seeded with its own guide and categories, then the other's tasks.
        const auto [imported, importOut, importErr] = run({"--data-dir", to, "--import", ics});
        QVERIFY2(imported == 0, importErr.constData());
        // The target has tasks of its own with other identities, so all eight are new. Its seeded
        // categories have the same names as those in the file, so none is added.
        QVERIFY2(importOut.contains("8 tasks added, 0 updated, 0 unchanged, 0 categories added"), importOut.constData());
        const auto [again, againOut, againErr] = run({"--data-dir", to, "--import", ics});
        QCOMPARE(again, 0);
        // The tasks are recognised by their identity and compared, so the second import finds all
        // eight as they were.
        QVERIFY2(againOut.contains("0 tasks added, 0 updated, 8 unchanged, 0 categories added"), againOut.constData());

        // The first half of the file still begins like a calendar but has lost its end, as after
        // an interrupted copy.
        QVERIFY(writeBytes(m_dataDir->filePath(QStringLiteral("broken.ics")), file.left(file.size() / 2)));
        const auto [broken, brokenOut, brokenErr] =
            run({"--data-dir", to, "--import", m_dataDir->filePath(QStringLiteral("broken.ics"))});
        // A file that is cut off is refused as a whole and not imported as far as it goes.
        QCOMPARE(broken, 1);
        QVERIFY2(brokenErr.contains("不是完整的iCalendar文件"), brokenErr.constData());
    }

    // A fresh server's random password is of no use to anyone: --set-password stores one that
    // is read from standard input (the terminal hides it), and the next start serves with it.
    // The server also says what to open in a browser, this machine when nothing else qualifies.
    void headlessServerSetsThePasswordFromItsInput() {
        QProcess setting;
        setting.setProcessChannelMode(QProcess::MergedChannels);
        // The directory holds no data yet, so the password can be set before the server has ever
        // been started.
        setting.start(QStringLiteral(PLENK_SERVER_EXECUTABLE), {"--data-dir", m_dataDir->path(), "--set-password"});
        QVERIFY(setting.waitForStarted());
        setting.write("厨房的平板\n");
        // The line is complete with its newline. Closing the channel also ends the input, so the
        // program cannot wait for more.
        setting.closeWriteChannel();
        QVERIFY(setting.waitForFinished(30000));
        const QByteArray log = setting.readAll();
        QVERIFY2(setting.exitCode() == 0, log.constData());
        QVERIFY2(log.contains("password stored"), log.constData());
        // Standard error is merged into this output, so the password appears in neither of the
        // two.
        QVERIFY(!log.contains("厨房的平板"));

        HeadlessRun run(m_dataDir->path(), {});
        QVERIFY2(run.waitUntilListening(), run.output().constData());
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(run.port);
        const Answer auth = exchange(m_network, "POST", base + "/auth",
                                     seal(base, Json(authCodeOf(QStringLiteral("厨房的平板")).toStdString())));
        QCOMPARE_JSON(open(base, auth.body), envelope(true, "success", true));
        // The addresses depend on the machine that runs the test, so just the beginning of the
        // first one is checked.
        QVERIFY2(run.output().contains("open in a browser:\n  http://"), run.output().constData());
        QCOMPARE(run.stop(), 0);

        // No input at all stores nothing.
        QProcess empty;
        empty.start(QStringLiteral(PLENK_SERVER_EXECUTABLE), {"--data-dir", m_dataDir->path(), "--set-password"});
        QVERIFY(empty.waitForStarted());
        empty.closeWriteChannel();
        QVERIFY(empty.waitForFinished(30000));
        // Input that ends without a line is an error and not an empty password, which would leave
        // the server open.
        QCOMPARE(empty.exitCode(), 1);
    }

    void headlessServerExitsWith2WhenThePortIsTaken() {
        QTcpServer occupant;
        QVERIFY(occupant.listen(QHostAddress::Any, 0));
        // A fixed port is given here, the one the other socket holds, so the process has to end by
        // itself.
        HeadlessRun run(m_dataDir->path(), {}, QString::number(occupant.serverPort()));
        QVERIFY(run.process.waitForFinished(30000));
        QVERIFY2(run.process.exitCode() == 2, run.output().constData());
        QVERIFY(run.output().contains("cannot listen on port"));
    }

private:
    // plenk-server on a data directory, on an OS-picked port unless told otherwise.
    struct HeadlessRun {
        QProcess process;
        // What has been read so far. readAll empties the process's buffer, so earlier output would
        // be lost if it were not collected.
        QByteArray log;
        // Stays 0 until waitUntilListening has found the real port in the output.
        int port = 0;

        HeadlessRun(const QString &dataDir, const QList<std::pair<QString, QString>> &environment,
                    const QString &port = QStringLiteral("0")) {
            // The variables are added to the test's own environment and do not replace it, so the
            // program still finds its libraries and settings.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const auto &[name, value] : environment)
                env.insert(name, value);
            process.setProcessEnvironment(env);
            // Both channels arrive as one text in the order of writing, so a check need not know
            // which one a message went to.
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(QStringLiteral(PLENK_SERVER_EXECUTABLE), {"--data-dir", dataDir, "--port", port});
        }
        ~HeadlessRun() {
            // A failed check leaves the test before stop is called. The process is ended here
            // then, so it does not go on holding the port and the data directory.
            if (process.state() != QProcess::NotRunning) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
        QByteArray output() {
            // New output is appended and the whole text returned, so the function can be called
            // repeatedly.
            log += process.readAll();
            return log;
        }
        bool waitUntilListening() {
            const QRegularExpression listening(QStringLiteral("listening on (\\d+)"));
            QRegularExpressionMatch match;
            const bool ended = QTest::qWaitFor([&] {
                match = listening.match(QString::fromLatin1(output()));
                // The end of the process also ends the wait, so a failed start is noticed at once
                // and not after 30 seconds.
                return match.hasMatch() || process.state() == QProcess::NotRunning;
            }, 30000);
            // A process that ended without the line counts as a failure. The caller then prints
            // the output, which holds the reason.
            if (!ended || !match.hasMatch())
                return false;
            port = match.captured(1).toInt();
            return true;
        }
        int stop() {
            process.terminate(); // SIGTERM
            // The program gets 15 seconds to close in order. If it does not finish, the result is
            // -1 and the destructor ends it.
            if (!process.waitForFinished(15000))
                return -1;
            // Fetches the lines written while shutting down.
            output();
            // An exit code has a meaning only after a normal exit, so a crash is reported as -1
            // and cannot pass for 0.
            return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        }
    };

    static QHash<QString, QString> values(const HttpRequest &call) {
        QHash<QString, QString> result;
        // If a key occurred twice the last value would stay. The pairs are already decoded.
        for (const auto &[key, value] : queryPairs(call.query))
            result.insert(key, value);
        return result;
    }
};

// Creates the application object that event loops and sockets need and runs the private slots as
// tests. The moc file follows because the class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_MAIN(ServerTest)
#include "tst_server.moc"
