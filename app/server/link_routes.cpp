/*
 * Serves the sealed link: a key exchange in two steps, then encrypted calls that run through the
 * ordinary dispatcher. hello() derives keys from the password or a device's hash and parks them as
 * a handshake; confirm() checks the client's tag and opens the session under the same id; call()
 * decrypts a request, dispatches it and seals the answer. Sessions live in LinkSessions and may
 * vanish during a co_await, so call() copies what it needs and looks the session up again.
 * registerDevice() is reached through such a call and issues the key a device can later use in
 * hello().
 */
#include "server/link_routes.h"

#include "core/background_job.h"
#include "protocol/json.h"
#include "protocol/link_crypto.h"
#include "protocol/link_frames.h"
#include "server/authorisation.h"
#include "server/link_devices.h"
#include "server/link_sessions.h"
#include "server/request_origin.h"
#include "server/sealed_answer.h"
#include "server/server_context.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QtEndian>

#include <chrono>

namespace plenk {

namespace {

using link::kCallPrefixSize;
using link::kSessionIdSize;


HttpResponse jsonAnswer(int status, const Json &json) {
    return HttpResponse::bytes(status, QByteArray::fromStdString(json.dump()), QByteArrayLiteral("application/json"));
}

HttpResponse refused(int status, const char *error) { return jsonAnswer(status, {{"error", error}}); }

std::optional<Json> readJsonObject(const HttpRequest &request) {
    // The size is checked before the body is copied and parsed. Too long, not JSON and not an
    // object all give the same empty result.
    if (quint64(request.body.size()) > LinkRoutes::kMaxHandshakeBytes)
        return std::nullopt;
    Json json = Json::parse(request.body.toStdString(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    return json;
}

std::optional<QByteArray> b64Field(const Json &json, const char *key, qsizetype size) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        return std::nullopt;
    auto bytes = link::fromB64(QByteArray::fromStdString(it->get<std::string>()));
    // Only the exact length passes, so the exchange below can count on full-sized ids, shares and
    // tags.
    if (!bytes || bytes->size() != size)
        return std::nullopt;
    return bytes;
}

qint64 retryAfterSeconds(const AuthThrottle &throttle, const QString &sender) {
    // Rounds up, so 1.2 seconds left is reported as 2. The minimum of 1 covers a hold that runs
    // out between the caller's check and this one.
    const auto left = std::chrono::ceil<std::chrono::seconds>(throttle.heldBackLeft(sender));
    return std::max<qint64>(1, left.count());
}

// A call's frames opened: its head and its body, in memory or in a file beside the data.
struct OpenedCall {
    // False by default, so that `return {}` in openCall() means a refused call.
    bool ok = false;
    link::CallHead head;
    QByteArray body;
    QString bodyFile;
    qint64 bodyFileSize = 0;
};

// Held by value, so that a background job can open frames without touching the session, which may
// end meanwhile.
struct CallKeys {
    QByteArray key;
    QByteArray prefix;
    QByteArray sessionId;
    quint64 n = 0;
};

// Reads frames from `source` one piece at a time; the body goes to a file in `spoolDirectory`
// when one is given. Nothing is kept of a call that does not open whole.
OpenedCall openCall(QIODevice &source, const CallKeys &keys, const QString &spoolDirectory) {
    OpenedCall call;
    link::FrameOpener opener(keys.key, keys.prefix, keys.n, keys.sessionId, link::Stream::Call);
    std::unique_ptr<QTemporaryFile> file;
    QByteArray pending;
    bool headRead = false;
    // The head may be spread over several frames, so plaintext gathers in `pending` until
    // readCallHead() finds it whole. What is then left in `pending` is the start of the body and
    // goes on as such.
    const auto take = [&](QByteArray plaintext) {
        if (!headRead) {
            pending += plaintext;
            auto head = link::readCallHead(pending);
            if (!head)
                return;
            call.head = std::move(*head);
            headRead = true;
            plaintext = std::exchange(pending, QByteArray());
        }
        if (file) {
            // A short write, as on a full disk, is the server's failure and not the client's: a
            // runtime_error passes the invalid_argument handler below and leaves openCall()
            // instead of becoming a refusal.
            if (file->write(plaintext) != plaintext.size())
                throw std::runtime_error("a sealed call's body cannot be written");
        } else {
            call.body += plaintext;
        }
    };
    if (!spoolDirectory.isEmpty()) {
        // Until setAutoRemove(false) below, the file is deleted with this object, so each early
        // return and exception cleans up after itself.
        file = std::make_unique<QTemporaryFile>(QDir(spoolDirectory).filePath(QStringLiteral(".plenk-upload-XXXXXX")));
        if (!file->open())
            throw std::runtime_error("a sealed call's body cannot be written");
    }
    try {
        while (true) {
            // Pieces need not line up with frames. The inner loop takes each frame that is
            // complete and stops at NeedMore; an empty read ends the outer loop.
            const QByteArray piece = source.read(link::kMaxFrameCiphertext + 4);
            if (!piece.isEmpty())
                opener.push(piece);
            for (auto step = opener.next(); step.status != link::FrameOpener::Status::NeedMore; step = opener.next()) {
                if (step.status == link::FrameOpener::Status::Refused)
                    return {};
                take(std::move(step.plaintext));
            }
            if (piece.isEmpty())
                break;
        }
    } catch (const std::invalid_argument &) {
        return {}; // a head line that is none
    }
    // Input that stops before the last frame is refused even when every frame so far opened, so a
    // truncated body is not taken for a whole one.
    if (!opener.finished() || !headRead)
        return {};
    call.ok = true;
    if (file) {
        // From here the file outlives this function, and call() has to delete it or hand it on in
        // the inner request.
        file->setAutoRemove(false);
        call.bodyFile = file->fileName();
        call.bodyFileSize = file->size();
    }
    return call;
}

// The inner request as the routes know it: the outer's sender and Host, the head's method,
// target and type, authorised by the session.
HttpRequest innerRequest(const HttpRequest &outer, OpenedCall &call) {
    HttpRequest inner;
    inner.method = call.head.method.toLatin1();
    inner.target = call.head.path.toUtf8();
    // Split at the first question mark: "/a?b?c" gives the path "/a" and the query "b?c".
    const qsizetype question = inner.target.indexOf('?');
    inner.path = question < 0 ? inner.target : inner.target.left(question);
    inner.query = question < 0 ? QByteArray() : inner.target.mid(question + 1);
    // Of the outer headers only Host is carried over. Others, such as a cookie, do not reach the
    // inner route.
    if (outer.headers.contains("Host"))
        inner.headers.add("Host", outer.headers.value("Host"));
    if (!call.head.type.isEmpty())
        inner.headers.add("Content-Type", call.head.type.toUtf8());
    inner.version = outer.version;
    inner.peerAddress = outer.peerAddress;
    inner.peerPort = outer.peerPort;
    inner.localAddress = outer.localAddress;
    inner.localPort = outer.localPort;
    inner.sealed = true;
    if (!call.bodyFile.isEmpty())
        inner.spooledBody = std::make_shared<const SpooledBody>(call.bodyFile, call.bodyFileSize);
    else
        inner.body = std::move(call.body);
    return inner;
}

link::AnswerHead answerHeadOf(const HttpResponse &response) {
    link::AnswerHead head;
    head.status = response.status;
    for (const auto &[name, value] : response.headers) {
        // The type has a field of its own in the head. Headers starting with "Access-Control-" are
        // left out; the rest travel sealed under lower-case names.
        if (name.compare("Content-Type", Qt::CaseInsensitive) == 0)
            head.type = QString::fromUtf8(value);
        else if (!name.startsWith("Access-Control-"))
            head.headers.emplace_back(QString::fromLatin1(name).toLower(), QString::fromUtf8(value));
    }
    return head;
}

} // namespace

LinkRoutes::LinkRoutes(ServerContext &server, Dispatch dispatch) : m_server(server), m_dispatch(std::move(dispatch)) {}

// One answer for an unknown id, a session that ended during the call and a prefix that names
// another session, so the client cannot tell them apart.
HttpResponse LinkRoutes::unknownSession() { return refused(401, "unknown session"); }

// The node id goes into the channel id in hello(), so both ends must use the same one.
QCoro::Task<HttpResponse> LinkRoutes::info(const HttpRequest &) {
    co_return jsonAnswer(200, {{"version", 1}, {"node", toStd(m_server.nodeId())}, {"secureOnly", m_server.secureOnly()}});
}

QCoro::Task<HttpResponse> LinkRoutes::hello(const HttpRequest &request) {
    AuthThrottle &throttle = m_server.authThrottle();
    const QString sender = throttleKey(request.peerAddress);
    // Comes first, so that a sender held back costs no parsing and no key exchange.
    if (throttle.isHeldBack(sender))
        co_return jsonAnswer(429, {{"error", "held back"}, {"retryAfter", retryAfterSeconds(throttle, sender)}});
    const std::optional<QString> origin = originKeyOf(request);
    const std::optional<Json> body = readJsonObject(request);
    if (!origin || !body)
        co_return refused(400, "refused");
    const auto sid = b64Field(*body, "sid", link::kSidSize);
    const auto ya = b64Field(*body, "ya", link::kShareSize);
    QString device;
    // A missing device, or one that is not a string, leaves the id empty, which selects the
    // password below.
    if (const auto it = body->find("device"); it != body->end() && it->is_string())
        device = toQString(*it);
    if (!sid || !ya)
        co_return refused(400, "refused");
    // A device the server does not know gets a secret nobody holds: it fails at confirmation
    // like a wrong key, so that the answer does not tell which devices exist.
    QByteArray secret;
    if (device.isEmpty())
        secret = link::passwordSecret(m_server.authCode().toLatin1());
    else if (const LinkDevices::Device *known = m_server.linkDevices().find(device))
        secret = known->keyHash;
    else
        secret = link::randomBytes(32);
    // Ties the exchange to this node, the origin and the device id. If the client used other
    // values, the two ends derive different keys and confirm() refuses its tag.
    const QByteArray ci = link::channelId(m_server.nodeId().toUtf8(), origin->toUtf8(), device.toUtf8());
    const auto own = link::cpaceStart(secret, ci, *sid);
    // Either step may yield nothing. `isk` is set only when `own` is, so the one test below also
    // covers the use of own->share.
    const auto isk = own ? link::cpaceFinish(*own, false, *ya, *sid) : std::nullopt;
    if (!isk)
        co_return refused(400, "refused");
    // Nothing is proven yet: the keys wait as a handshake until confirm() sees the client's tag,
    // and call() needs a session that confirm() has opened.
    const QString session = m_server.linkSessions().addHandshake(
        {*sid, device, link::SessionKeys::derive(*isk, *sid), QDateTime()});
    co_return jsonAnswer(200, {{"session", toStd(session)}, {"yb", link::toB64(own->share).toStdString()}});
}

QCoro::Task<HttpResponse> LinkRoutes::confirm(const HttpRequest &request) {
    const std::optional<Json> body = readJsonObject(request);
    if (!body)
        co_return refused(403, "refused");
    const auto sessionField = body->find("session");
    const auto ta = b64Field(*body, "ta", link::kTagSize);
    if (sessionField == body->end() || !sessionField->is_string())
        co_return refused(403, "refused");
    const QString session = toQString(*sessionField);
    auto handshake = m_server.linkSessions().takeHandshake(session);
    if (!handshake)
        co_return refused(403, "refused");
    AuthThrottle &throttle = m_server.authThrottle();
    const QString sender = throttleKey(request.peerAddress);
    const QString code = m_server.authCode();
    // A missing or malformed tag does not return early. It makes `right` false and goes through
    // the throttle as a failed guess.
    const bool right = ta && link::equalInConstantTime(*ta, handshake->keys.clientTag(handshake->sid));
    // One guess per handshake, counted as a wrong code of its sender. Each failure presents a
    // text of its own (the handshake's session id), so that none is taken for a repetition.
    // Named: GCC 12 destroys a temporary of a co_await expression twice.
    const QString presented = right ? code : QStringLiteral("link ") + session;
    const bool admitted = co_await throttle.admit(sender, presented, code);
    if (!admitted) {
        // retryAfter is added only when the sender is held back now; otherwise it may start a new
        // handshake at once.
        Json answer = {{"error", "refused"}};
        if (throttle.isHeldBack(sender))
            answer["retryAfter"] = retryAfterSeconds(throttle, sender);
        co_return jsonAnswer(403, answer);
    }
    // Computed before the handshake is moved into open(), and sent only once the client has been
    // admitted, so a wrong guess gets no server tag to test passwords against.
    const QByteArray tb = handshake->keys.serverTag(handshake->sid);
    if (!handshake->device.isEmpty())
        m_server.linkDevices().touch(handshake->device, m_server.now());
    m_server.linkSessions().open(session, std::move(*handshake));
    co_return jsonAnswer(200, {{"tb", link::toB64(tb).toStdString()}});
}

QCoro::Task<HttpResponse> LinkRoutes::call(const HttpRequest &request) {
    const QString id = request.queryValue(u"session");
    LinkSessions::Session *session = m_server.linkSessions().find(id);
    if (!session)
        co_return unknownSession();
    std::unique_ptr<QIODevice> source;
    if (request.spooledBody) {
        source = std::make_unique<QFile>(request.spooledBody->path);
    } else {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(request.body);
        source = std::move(buffer);
    }
    if (!source->open(QIODevice::ReadOnly))
        throw std::runtime_error("a sealed call cannot be read");
    const QByteArray prefix = source->read(kCallPrefixSize);
    // The prefix holds the session id, then the counter n in big-endian order. The id must match
    // the one in the query.
    if (prefix.size() != kCallPrefixSize || prefix.left(kSessionIdSize) != id.toLatin1())
        co_return unknownSession();
    const quint64 n = qFromBigEndian<quint64>(prefix.constData() + kSessionIdSize);
    // Tried on a copy: a replayed n is refused before any decryption, yet a call that fails to
    // open does not use its number up. If a forged call with n = 9 is refused, the real call 9 can
    // still come.
    if (LinkSessions::Session probe = *session; !LinkSessions::takeCounter(probe, n))
        co_return refused(409, "replayed");

    const CallKeys keys{session->keys.clientToServer, session->keys.clientPrefix, id.toLatin1(), n};
    const QString device = session->device;
    OpenedCall opened;
    // A body already spooled to disk is opened in a background job and its plaintext spooled
    // again; one in memory is opened right here.
    if (request.spooledBody) {
        QString directory = m_server.options().dataDirectory;
        if (directory.isEmpty() || !QDir(directory).exists())
            directory = QDir::tempPath();
        // Shared, because a lambda that captures a unique_ptr cannot be copied, and so that the
        // source lives as long as the job.
        auto file = std::shared_ptr<QIODevice>(std::move(source));
        const auto job = [file, keys, directory] { return openCall(*file, keys, directory); };
        opened = co_await runInBackground(job);
    } else {
        opened = openCall(*source, keys, {});
    }
    if (!opened.ok)
        co_return refused(400, "refused");
    // The session may have ended, or the counter been taken, while the frames were opened.
    session = m_server.linkSessions().find(id);
    // Now the counter is taken for real. When two copies of one call are opened at the same time,
    // the first to get here wins and the other gets 409.
    if (!session || !LinkSessions::takeCounter(*session, n)) {
        // No inner request owns the decrypted file yet, so it has to be deleted by hand.
        if (!opened.bodyFile.isEmpty())
            QFile::remove(opened.bodyFile);
        co_return session ? refused(409, "replayed") : unknownSession();
    }
    // Copied once more, because the session may end while the inner route runs and the answer must
    // still be sealed.
    const link::SessionKeys sessionKeys = session->keys;

    HttpRequest inner = innerRequest(request, opened);
    inner.sealedBy = device;
    // Read before `inner` is moved away. The answer to HEAD is the sealed head alone, even when
    // the route returned a stream.
    const bool noBody = inner.method == "HEAD";
    HttpResponse response = co_await dispatchInner(std::move(inner));

    const QByteArray head = link::writeAnswerHead(answerHeadOf(response));
    // The answer reuses the call's n, but with the server's own key and prefix and the Answer
    // stream, which keeps it apart from the call.
    link::FrameSealer sealer(sessionKeys.serverToClient, sessionKeys.serverPrefix, n, id.toLatin1(),
                             link::Stream::Answer);
    // An answer already in memory (an envelope, a refusal) goes sealed whole, with its length
    // and in one write: most calls are such, and the stream's device and chunked framing cost
    // them more than the sealing. A file or an archive is sealed as it is sent.
    if (noBody || !response.stream) {
        const QByteArray plain = noBody ? head : head + response.body;
        QByteArray sealed;
        // Runs until the final frame is sealed, not until the data runs out. Text of two and a
        // half frames gives three, the last one flagged; exactly two frames' worth flags the
        // second and adds no empty third.
        for (qsizetype at = 0; !sealer.finished();) {
            const qsizetype size = std::min(plain.size() - at, link::kFramePlaintext);
            sealed += sealer.seal(QByteArrayView(plain).sliced(at, size), at + size == plain.size());
            at += size;
        }
        // The outer status is 200 whatever the route answered; the real status is in the sealed
        // head.
        co_return HttpResponse::bytes(200, std::move(sealed), "application/octet-stream");
    }
    auto answer = std::make_unique<SealedAnswer>(std::move(sealer), head, response.body, std::move(response.stream));
    HttpResponse outer = HttpResponse::streamed(200, std::move(answer));
    outer.headers.add("Content-Type", "application/octet-stream");
    co_return outer;
}

QCoro::Task<HttpResponse> LinkRoutes::dispatchInner(HttpRequest inner) {
    // A failure of the inner route is its answer, sealed like any other.
    const QByteArray path = inner.path;
    try {
        // The co_await has to stand inside the try, since the route's exceptions surface when the
        // task is awaited. `path` was copied beforehand because `inner` is moved here.
        co_return co_await m_dispatch(std::move(inner));
    } catch (const std::exception &error) {
        qCWarning(lcServer).noquote() << "sealed call failed:" << QString::fromUtf8(path) << error.what();
    }
    co_return HttpResponse::text(500, QStringLiteral("Internal Server Error"));
}

QCoro::Task<HttpResponse> LinkRoutes::registerDevice(const HttpRequest &request) {
    // Only a holder of the password may add a device; a device cannot make more of itself.
    if (!request.sealed || !request.sealedBy.isEmpty())
        co_return refused(403, "refused");
    const Json json = Json::parse(request.body.toStdString(), nullptr, false);
    const auto name = json.is_object() ? json.find("name") : json.end();
    if (!json.is_object() || name == json.end() || !name->is_string())
        co_return refused(400, "refused");
    // add() throws when the list cannot be written, and dispatchInner() turns that into a 500, so
    // no client receives a key that was not stored.
    const LinkDevices::Issued issued = m_server.linkDevices().add(toQString(*name), m_server.now());
    // The one time the key leaves the server, and inside a sealed answer, since requests that did
    // not come through call() were refused above.
    co_return jsonAnswer(200, {{"id", toStd(issued.id)}, {"key", link::toB64(issued.key).toStdString()}});
}

} // namespace plenk
