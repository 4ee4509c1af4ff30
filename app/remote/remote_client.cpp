/*
 * Carries requests to another instance's server over one of two routes, chosen per address by
 * usesLink. The request methods build a body and hand it to send, which either posts it with the
 * authorisation code or passes it to sealedCall. Both routes end in transfer, where inTurn holds
 * back requests beyond the limit and post talks to Qt's network classes. Sealed calls take their
 * session from m_sessions, which linkSession and loginOverLink fill after a handshake. Statuses
 * travel upwards as plain answers until checkStatus or a handshake step judges them, and the
 * coroutines share the members without a lock, on one event thread.
 */
#include "remote/remote_client.h"

#include "core/app_config.h"
#include "core/app_exception.h"
#include "core/process_context.h"
#include "core/service_registry.h"
#include "protocol/link_client.h"
#include "remote/live_connection.h"
#include "remote/remote_credentials.h"
#include "store/wire_cipher.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace plenk {

Q_LOGGING_CATEGORY(lcRemote, "plenk.remote")

namespace {

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// Kept apart from transfer, which hands back any status as an answer, so that the link steps can
// first react to 404, 429, 403 or 401 and only then reject the rest.
void checkStatus(int status) {
    if (!isSuccess(status))
        throw RemoteError("HTTP status " + std::to_string(status));
}

std::optional<qint64> retryAfterOf(const QByteArray &body) {
    // With exceptions switched off, an unparsable body becomes a discarded value, which is no
    // object and so ends as nullopt below.
    const Json json = Json::parse(body.toStdString(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    const auto it = json.find("retryAfter");
    // Only a whole number counts: {"retryAfter": 30} gives 30, while "30" in quotes or 1.5 is
    // treated as if the server had named no time.
    if (it == json.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<qint64>();
}

// Built outside the coroutines: GCC 12 miscompiles braced JSON initialisers inside one.
QByteArray deviceRequest(const QString &name) {
    Json json = Json::object();
    json["name"] = name.toStdString();
    return QByteArray::fromStdString(json.dump());
}

// Checks presence and type of both fields before reading them, so a malformed answer gives nullopt
// instead of a JSON exception. The caller turns nullopt into its own error.
std::optional<RemoteCredentials::LinkDevice> deviceOf(const QByteArray &answer) {
    const Json json = Json::parse(answer.toStdString(), nullptr, false);
    if (!json.is_object() || !json.contains("id") || !json["id"].is_string() || !json.contains("key") ||
        !json["key"].is_string())
        return std::nullopt;
    const auto key = link::fromB64(QByteArray::fromStdString(json["key"].get<std::string>()));
    // A key of another length is rejected here, before it can be stored and fail in some later
    // handshake.
    if (!key || key->size() != link::kDeviceKeySize)
        return std::nullopt;
    return RemoteCredentials::LinkDevice{QString::fromStdString(json["id"].get<std::string>()), *key};
}

// The path and query a request line carries.
QString innerPath(const QUrl &url) {
    // Both parts stay percent-encoded, so the sealed head names the same path that the URL would
    // have put on an open request line.
    QString path = url.path(QUrl::FullyEncoded);
    if (url.hasQuery())
        path += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    return path;
}

} // namespace

// The configuration is kept by reference and must outlive the client.
RemoteClient::RemoteClient(const AppConfig &config) : m_config(config) {}

RemoteClient::~RemoteClient() = default;

QString RemoteClient::authCode() { return service<RemoteCredentials>().authCode(); }

RemoteCredentials &RemoteClient::credentials() { return service<RemoteCredentials>(); }

QString RemoteClient::keyText(const QString &baseAddress) {
    // The server opens a body under the address it was reached at: a request to another base
    // address than dataAddress (the /info check before connecting) is sealed for that address.
    // dataAddress may be the local file address, whose text is no usable key at all.
    return baseAddress.isEmpty() ? ProcessContext::dataAddress() : baseAddress;
}

// Goes through keyText, so an empty address asks about dataAddress, and the lookup uses the same
// text that the sessions and devices are filed under.
bool RemoteClient::usesLink(const QString &baseAddress) const { return credentials().linkSeen(keyText(baseAddress)); }

QByteArray RemoteClient::encryptedBody(const Json &data, const QString &key) const {
    const WireCipher cipher(key, m_config);
    return cipher.encryptBytes(QByteArray::fromStdString(data.dump()));
}

QByteArray RemoteClient::requestBody(const Json &data, const QString &key) const {
    // A sealed call carries the parameters as plain JSON.
    return usesLink(key) ? QByteArray::fromStdString(data.dump()) : encryptedBody(data, key);
}

// Turns an answer into an envelope, or throws RemoteError for whatever goes wrong on the way:
// decryption, parsing or a missing field. Callers thus have one exception type to expect from a
// bad answer.
ResultEnvelope RemoteClient::decodeEnvelope(const QByteArray &text, const QString &key) const {
    try {
        const Json json =
            parseJson(key.isEmpty() ? text.toStdString() : WireCipher(key, m_config).decryptBytes(text).toStdString());
        // The fields are checked by type first, so that valid JSON of another shape gets a clear
        // message of its own.
        if (!json.is_object() || !json.contains("success") || !json["success"].is_boolean() ||
            !json.contains("message") || !json["message"].is_string())
            throw RemoteError("the answer is not a result envelope");
        return ResultEnvelope::fromJson(json);
    } catch (const RemoteError &) {
        // RemoteError is itself a std::exception. Without this handler the one thrown above would
        // fall into the next and be wrapped in a second message.
        throw;
    } catch (const std::exception &e) {
        throw RemoteError(std::string("the answer does not decode: ") + e.what());
    }
}

// Ready at once while fewer than kParallelRequests are under way; else the request waits until
// endTurn hands it the turn of one that ended.
struct RemoteClient::Turn {
    RemoteClient *client;

    [[nodiscard]] bool await_ready() const noexcept {
        // The count goes up here, without suspending, so a request that finds room owns its turn
        // before any other coroutine can look at m_running.
        if (client->m_running >= kParallelRequests)
            return false;
        ++client->m_running;
        return true;
    }
    // Waiters join at the back and endTurn takes from the front, so turns are given in the order
    // they were asked for.
    void await_suspend(std::coroutine_handle<> waiting) { client->m_waiting.push_back(waiting); }
    void await_resume() const noexcept {}
};

RemoteClient::Turn RemoteClient::nextTurn() { return Turn{this}; }

// Gives up one turn. With six running and one waiting, the waiter takes over and m_running stays
// 6; with none waiting it drops to 5. Each turn got from nextTurn must be ended once, or the limit
// shrinks for good.
void RemoteClient::endTurn() {
    if (m_waiting.empty()) {
        --m_running;
        return;
    }
    // The turn passes on as it is: m_running stays.
    const std::coroutine_handle<> next = m_waiting.front();
    // Removed before resuming, because resume() runs the waiting coroutine right here, and that
    // may queue or end turns itself. Nothing touches the members after resume() for the same
    // reason.
    m_waiting.pop_front();
    next.resume();
}

std::shared_ptr<QNetworkAccessManager> RemoteClient::network() {
    // Made on first use, on the event thread that runs every request.
    if (!m_network)
        m_network = std::make_shared<QNetworkAccessManager>();
    // Handed out as a shared copy, so a request in post keeps the manager alive even when the
    // client is destroyed first.
    return m_network;
}

QCoro::Task<QByteArray> RemoteClient::send(QString requestPath, QByteArray bytes, QByteArray contentType,
                                           QString baseAddress, std::function<void(const QByteArray &)> onChunk) {
    // Resolved before the URL is built, since a relative path needs a real base address in front
    // of it.
    if (baseAddress.isEmpty() && isRemote())
        baseAddress = ProcessContext::dataAddress();
    // A path beginning with "http" is taken as a complete URL and gets no base address. On a link
    // address its path and query are still sealed for baseAddress.
    const bool absolute = requestPath.startsWith(QLatin1String("http"));
    QUrl url(absolute ? requestPath : baseAddress + requestPath);
    if (usesLink(baseAddress)) {
        // The public check goes as it is, without the code; everything else is sealed.
        if (!absolute && requestPath == QLatin1String("/info")) {
            const Answer answer = co_await transfer(std::move(url), std::move(bytes), std::move(contentType), {},
                                                    std::move(onChunk));
            // The answer comes back unsealed here, which fits requestEnvelope: for a link address
            // it decodes the text without a key.
            checkStatus(answer.status);
            co_return answer.body;
        }
        link::CallHead head{QStringLiteral("POST"), innerPath(url), QString::fromLatin1(contentType)};
        co_return co_await sealedCall(keyText(baseAddress), std::move(head), std::move(bytes), std::move(onChunk));
    }
    const Answer answer =
        co_await transfer(std::move(url), std::move(bytes), std::move(contentType), authCode().toUtf8(), std::move(onChunk));
    checkStatus(answer.status);
    co_return answer.body;
}

QCoro::Task<RemoteClient::Answer> RemoteClient::transfer(QUrl url, QByteArray bytes, QByteArray contentType,
                                                         QByteArray code, std::function<void(const QByteArray &)> onChunk,
                                                         bool get) {
    // The request is packed up to be started later, when inTurn has a turn for it. The captures
    // are moved out when it runs, so it can run only once. The lambda is no coroutine itself: post
    // takes its arguments by value, so nothing refers back to the captures.
    std::function<QCoro::Task<Answer>()> run = [this, url = std::move(url), bytes = std::move(bytes),
                                                contentType = std::move(contentType), code = std::move(code),
                                                onChunk = std::move(onChunk), get]() mutable {
        return post(network(), std::move(url), std::move(bytes), std::move(contentType), std::move(code),
                    std::move(onChunk), get);
    };
    co_return co_await inTurn(std::move(run));
}

// Waits for a turn, runs the transfer and passes the turn on, whether the transfer succeeded or
// threw.
QCoro::Task<RemoteClient::Answer> RemoteClient::inTurn(std::function<QCoro::Task<Answer>()> transfer) {
    co_await nextTurn();
    // A weak reference to m_lifetime, which the client alone holds. It is taken before the
    // transfer, while the client still exists, and tells afterwards whether the members may be
    // used.
    const std::weak_ptr<int> alive = m_lifetime;
    std::exception_ptr failure;
    Answer answer;
    try {
        answer = co_await transfer();
    } catch (...) {
        // The exception is held back so that endTurn runs first; otherwise a failed transfer would
        // keep its turn for ever.
        failure = std::current_exception();
    }
    // With the client gone there is no count or queue left to update. Throwing also stops the
    // callers above, such as linkSession, from going on to touch m_sessions.
    if (alive.expired())
        throw RemoteError("the remote client ended while a transfer was under way");
    endTurn();
    if (failure)
        std::rethrow_exception(failure);
    co_return answer;
}

// Uses no member of the client, only its arguments, so it can run to its end after the client is
// destroyed. The reply is a local and is destroyed before the manager it came from, which is held
// as an argument.
QCoro::Task<RemoteClient::Answer> RemoteClient::post(std::shared_ptr<QNetworkAccessManager> network, QUrl url,
                                                     QByteArray bytes, QByteArray contentType, QByteArray code,
                                                     std::function<void(const QByteArray &)> onChunk, bool get) {
    QNetworkRequest request(url);
    if (!code.isEmpty())
        request.setRawHeader("auth_code", code);
    std::unique_ptr<QNetworkReply> reply;
    if (get) {
        reply.reset(network->get(request));
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          contentType.isEmpty() ? QByteArrayLiteral("text/plain; charset=utf-8") : contentType);
        reply.reset(network->post(request, bytes));
    }

    // The time-out covers getting the connection up, not the transfer: it ends with the first
    // sign that the request reached the server. A download waits as long as it takes.
    bool timedOut = false;
    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    QObject::connect(&connectTimer, &QTimer::timeout, reply.get(), [&] {
        // Set before abort(), because abort() makes the reply finish and the code after the
        // co_await relies on the flag to tell a time-out from other failures.
        timedOut = true;
        reply->abort();
    });
    const auto connected = [&connectTimer] { connectTimer.stop(); };
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &connectTimer, connected);
    // A progress report of 0 bytes proves no connection, so only a positive count stops the timer.
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &connectTimer,
                     [connected](qint64 sent, qint64) { if (sent > 0) connected(); });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &connectTimer, connected);
    // A GET never starts the timer, so downloads have no connect time-out.
    if (!get)
        connectTimer.start(kConnectTimeoutMs);
    if (onChunk) {
        // Each signal drains the reply, so the readAll() after the wait finds only what no signal
        // has delivered yet.
        QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] { onChunk(reply->readAll()); });
    }

    co_await reply.get();

    if (timedOut)
        throw RemoteError("no connection within the connect time-out: " + url.toString().toStdString());
    // The attribute is missing when no HTTP answer came, and then reads as 0. Qt also reports an
    // error for statuses such as 404, so the error alone does not decide: 404 is returned as an
    // answer, while 0, or 200 with a broken transfer, throws.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A transfer broken off after a good status is a failure too.
    if (status == 0 || (reply->error() != QNetworkReply::NoError && isSuccess(status)))
        throw RemoteError("HTTP " + std::to_string(status) + ": " + reply->errorString().toStdString());
    QByteArray rest = reply->readAll();
    if (onChunk) {
        // The pieces have gone to onChunk, so the answer carries only the status and an empty
        // body.
        if (!rest.isEmpty())
            onChunk(rest);
        co_return Answer{status, {}};
    }
    co_return Answer{status, std::move(rest)};
}

QCoro::Task<> RemoteClient::download(QUrl url, std::function<void(const QByteArray &)> onChunk) {
    // Cut down to scheme and authority, because links and sessions are looked up by the bare
    // server address and a file's URL would match none of them.
    const QString address = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    if (usesLink(address)) {
        link::CallHead head{QStringLiteral("GET"), innerPath(url), QString()};
        co_await sealedCall(address, std::move(head), QByteArray(), std::move(onChunk));
        co_return;
    }
    // No code is passed for the header: on this route the URL from authorizedUrl already has it in
    // its query.
    const Answer answer = co_await transfer(std::move(url), {}, {}, {}, std::move(onChunk), true);
    checkStatus(answer.status);
}

QCoro::Task<ResultEnvelope> RemoteClient::requestEnvelope(QString requestPath, Json data,
                                                          QString baseAddress) {
    // Read before baseAddress is moved into send, since the answer needs the same key.
    const QString key = keyText(baseAddress);
    // Decided once, so that the answer is decoded in the same way as the body was built: plain for
    // a sealed call, under the address's key otherwise.
    const bool sealed = usesLink(key);
    QByteArray body = requestBody(data, key);
    const QByteArray text = co_await send(std::move(requestPath), std::move(body),
                                          sealed ? QByteArrayLiteral("application/json") : QByteArray(),
                                          std::move(baseAddress), {});
    co_return decodeEnvelope(text, sealed ? QString() : key);
}

QCoro::Task<QString> RemoteClient::requestText(QString requestPath, Json data, QString baseAddress) {
    QByteArray body = requestBody(data, keyText(baseAddress));
    // The text is returned as it arrives; unlike an envelope, it is not decrypted here.
    const QByteArray text = co_await send(std::move(requestPath), std::move(body), {}, std::move(baseAddress), {});
    co_return QString::fromUtf8(text);
}

QCoro::Task<> RemoteClient::requestStream(QString requestPath,
                                          std::function<void(const QByteArray &)> onChunk, Json data,
                                          QString baseAddress) {
    QByteArray body = requestBody(data, keyText(baseAddress));
    co_await send(std::move(requestPath), std::move(body), {}, std::move(baseAddress), std::move(onChunk));
}

QCoro::Task<ResultEnvelope> RemoteClient::postForm(QString requestPath, QByteArray form, QByteArray contentType,
                                                   QString baseAddress) {
    const QString key = keyText(baseAddress);
    const bool sealed = usesLink(key);
    const QByteArray text =
        co_await send(std::move(requestPath), std::move(form), std::move(contentType), std::move(baseAddress), {});
    co_return decodeEnvelope(text, sealed ? QString() : key);
}

QCoro::Task<Json> RemoteClient::actionAt(QString baseAddress, QString repositoryName, DbAction action,
                                         Json params) {
    // For node n1 and repository Users the path is /api/n1/Users/ followed by the action's name.
    // It is copied into the request, as the error text below needs it again.
    const QString path = QStringLiteral("/api/") + ProcessContext::nodeId() + QLatin1Char('/') + repositoryName +
                         QLatin1Char('/') + dbActionName(action);
    const ResultEnvelope envelope = co_await requestEnvelope(path, std::move(params), std::move(baseAddress));
    if (envelope.success)
        co_return envelope.data;
    // A lost authorisation arrives as an envelope message, not as an HTTP status, and gets its own
    // exception so that action can tell it from other refusals.
    if (envelope.message == QLatin1String("AuthError"))
        throw AppException(QStringLiteral("AuthError"), QString());
    throw AppException(QStringLiteral("AppException"), QStringLiteral("%1 refused: %2").arg(path, envelope.message));
}

QCoro::Task<Json> RemoteClient::action(QString repositoryName, DbAction action, Json params) {
    // Put together first, because repositoryName is moved away in the call and the log lines still
    // need it.
    const QString what = repositoryName + QLatin1Char('/') + dbActionName(action);
    try {
        co_return co_await actionAt(ProcessContext::dataAddress(), std::move(repositoryName), action, std::move(params));
    } catch (const AppException &e) {
        // Covers both an envelope that says AuthError and the AuthError linkSession throws when
        // this device has no usable key.
        if (e.isAuthError())
            throw;
        qCWarning(lcRemote).noquote() << "remote" << what << "failed:" << e.toString();
    } catch (const std::exception &e) {
        // Any failure but a lost authorisation ends the request quietly for its caller.
        qCWarning(lcRemote).noquote() << "remote" << what << "failed:" << e.what();
    }
    co_return Json(nullptr);
}

QString RemoteClient::authorizedUrl(const QString &baseAddress, const QStringList &segments) const {
    const QString url = baseAddress + QLatin1Char('/') + segments.join(QLatin1Char('/'));
    return usesLink(baseAddress) ? url : url + QStringLiteral("?auth_code=") + authCode();
}

QString RemoteClient::authorizedUrl(const QStringList &segments) const {
    return authorizedUrl(ProcessContext::dataAddress(), segments);
}

// ---- the secure link ----

QCoro::Task<std::optional<QString>> RemoteClient::linkOffer(QString address) {
    const Answer answer = co_await transfer(QUrl(address + QStringLiteral("/link/info")), {},
                                            QByteArrayLiteral("application/json"), {}, {});
    // Only a server without the link says so with 404; any other failure (one starting or going
    // away) is the connection's, to be tried again, never a reason to ask for the login.
    if (answer.status == 404)
        co_return std::nullopt;
    checkStatus(answer.status);
    const Json json = Json::parse(answer.body.toStdString(), nullptr, false);
    // A missing version reads as 0. Anything but version 1 with a node name counts as no offer,
    // just like a 404.
    if (!json.is_object() || json.value("version", 0) != 1 || !json.contains("node") || !json["node"].is_string())
        co_return std::nullopt;
    co_return QString::fromStdString(json["node"].get<std::string>());
}

// Runs the two rounds, hello and confirm, with a secret that is either derived from the password
// (device empty) or from the device key (device is its id). Being refused or held back is returned
// as an outcome; other failures throw.
QCoro::Task<RemoteClient::HandshakeResult> RemoteClient::handshake(QString address, QString node, QByteArray secret,
                                                                   QString device) {
    link::ClientHandshake handshake(secret, node, address, device);
    const QByteArray json = QByteArrayLiteral("application/json");
    const Answer hello =
        co_await transfer(QUrl(address + QStringLiteral("/link/hello")), handshake.helloBody(), json, {}, {});
    if (hello.status == 429)
        co_return HandshakeResult{Handshake::HeldBack, retryAfterOf(hello.body), nullptr};
    checkStatus(hello.status);
    const std::optional<QByteArray> confirmBody = handshake.confirmBody(hello.body);
    if (!confirmBody)
        throw RemoteError("the server's handshake answer is unusable");
    const Answer confirm = co_await transfer(QUrl(address + QStringLiteral("/link/confirm")), *confirmBody, json, {}, {});
    if (confirm.status == 403) {
        // A 403 has two meanings, told apart by its body: with {"retryAfter": 30} the address is
        // held back for 30 seconds, without the field the secret was refused.
        const std::optional<qint64> retryAfter = retryAfterOf(confirm.body);
        co_return HandshakeResult{retryAfter ? Handshake::HeldBack : Handshake::Refused, retryAfter, nullptr};
    }
    checkStatus(confirm.status);
    // Nothing is sealed for a server that did not prove it holds the same secret.
    if (!handshake.verify(confirm.body))
        throw RemoteError("the server did not confirm the handshake");
    // The counter starts at 0 and is raised before each use, so the first call goes out as number
    // 1.
    auto session = std::make_shared<LinkSession>(LinkSession{handshake.session(), handshake.keys(), 0});
    co_return HandshakeResult{Handshake::Opened, std::nullopt, std::move(session)};
}

QCoro::Task<std::shared_ptr<RemoteClient::LinkSession>> RemoteClient::linkSession(QString address,
                                                                                  std::shared_ptr<LinkSession> stale) {
    // Compared by pointer. If two calls fail on session A, the first opens B; the second, passing
    // A as stale, finds B here and needs no handshake of its own. A null stale accepts whichever
    // session is open.
    if (const auto it = m_sessions.find(address); it != m_sessions.end() && it->second && it->second != stale)
        co_return it->second;
    const std::optional<RemoteCredentials::LinkDevice> device = credentials().linkDevice(address);
    // Without a device (or without the offer) only the login can go on: it opens with the
    // password, or refuses the downgrade.
    if (!device)
        throw AppException(QStringLiteral("AuthError"), QString());
    const std::optional<QString> node = co_await linkOffer(address);
    if (!node)
        throw AppException(QStringLiteral("AuthError"), QString());
    const HandshakeResult result = co_await handshake(address, *node, link::deviceSecret(device->key), device->id);
    switch (result.outcome) {
    case Handshake::Opened:
        break;
    case Handshake::HeldBack:
        throw LinkHeldBack(result.retryAfter);
    case Handshake::Refused:
        // The device was removed (or the password changed): its key opens nothing any more.
        credentials().setLinkDevice(address, std::nullopt);
        throw AppException(QStringLiteral("AuthError"), QString());
    }
    // Another call may have opened one meanwhile; the newest serves from now on.
    m_sessions[address] = result.session;
    co_return result.session;
}

QCoro::Task<QByteArray> RemoteClient::sealedCall(QString address, link::CallHead head, QByteArray body,
                                                 std::function<void(const QByteArray &)> onChunk) {
    std::shared_ptr<LinkSession> session = co_await linkSession(address, nullptr);
    for (int attempt = 0;; ++attempt) {
        // Raised before the first wait, so calls running side by side on one session get different
        // numbers. Sealing and reader both use this n, which ties the answer to its call.
        const quint64 n = ++session->counter;
        QByteArray call = link::sealCall(session->keys, session->id, n, head, body);
        link::AnswerReader reader(session->keys, session->id, n);
        bool broken = false;
        QByteArray collected;
        // Every byte goes through the reader: a refusal of the link itself (plain JSON) does not
        // open as frames and reaches nobody.
        const std::function<void(const QByteArray &)> feed = [&](const QByteArray &bytes) {
            // After one failed push the rest of the answer is dropped, as the frames that follow
            // cannot be read on their own.
            if (broken)
                return;
            if (!reader.push(bytes)) {
                broken = true;
                return;
            }
            // The body of an answer outside 200-299 never reaches onChunk or collected; the status
            // is reported once the transfer has ended.
            if (!reader.head() || !isSuccess(reader.head()->status))
                return;
            const QByteArray piece = reader.takeBody();
            if (piece.isEmpty())
                return;
            if (onChunk)
                onChunk(piece);
            else
                collected += piece;
        };
        QUrl url(address + QStringLiteral("/link/call"));
        url.setQuery(QStringLiteral("session=") + session->id);
        const Answer answer =
            co_await transfer(std::move(url), std::move(call), QByteArrayLiteral("application/octet-stream"), {}, feed);
        // Tested before broken, because a plain 401 also fails to open as frames and would
        // otherwise look like a damaged answer. A second 401 falls through to the error below, so
        // there are at most two attempts, each sealed anew.
        if (answer.status == 401 && attempt == 0) {
            // The server forgot the session (a restart, twelve hours unused): a new one, once.
            session = co_await linkSession(address, session);
            continue;
        }
        if (answer.status != 200)
            throw RemoteError("the secure link refused the call: HTTP " + std::to_string(answer.status));
        // finished() catches an answer cut short, whose frames opened well as far as they came.
        if (broken || !reader.finished())
            throw RemoteError("the sealed answer does not open");
        // The 200 above is the link's own status; the route's status is inside the sealed head and
        // is judged separately.
        checkStatus(reader.head()->status);
        co_return collected;
    }
}

QCoro::Task<RemoteClient::LinkLoginAnswer> RemoteClient::loginOverLink(QString baseAddress, QString code,
                                                                       QString deviceName) {
    const QString address = keyText(baseAddress);
    const std::optional<QString> node = co_await linkOffer(address);
    // The address's past decides: one that has used the link before must not fall back to sending
    // the code.
    if (!node)
        co_return LinkLoginAnswer{credentials().linkSeen(address) ? LinkLogin::DowngradeRefused : LinkLogin::NotOffered, {}};
    const HandshakeResult result = co_await handshake(address, *node, link::passwordSecret(code.toLatin1()), {});
    if (result.outcome == Handshake::Refused)
        co_return LinkLoginAnswer{LinkLogin::WrongPassword, {}};
    if (result.outcome == Handshake::HeldBack)
        co_return LinkLoginAnswer{LinkLogin::HeldBack, result.retryAfter};
    // Stored before the device is registered: sealedCall gets its session through linkSession,
    // which without this entry would ask for a device key that does not exist yet.
    m_sessions[address] = result.session;
    credentials().rememberLink(address);

    const QByteArray answer = co_await sealedCall(
        address, link::CallHead{QStringLiteral("POST"), QStringLiteral("/link/device"), QStringLiteral("application/json")},
        deviceRequest(deviceName), {});
    const std::optional<RemoteCredentials::LinkDevice> device = deviceOf(answer);
    if (!device)
        throw RemoteError("the server's device answer is unusable");
    // The device is stored before the code is cleared, and an unusable answer throws above, so the
    // code is not given up without a key to replace it.
    credentials().setLinkDevice(address, device);
    // The device key replaces the code: nothing that opens the server for others stays here.
    if (!credentials().authCode().isEmpty())
        credentials().setAuthCode(QString());
    co_return LinkLoginAnswer{LinkLogin::Accepted, {}};
}

QCoro::Task<> RemoteClient::openLinkSession(QString baseAddress) {
    const QString address = keyText(baseAddress);
    std::shared_ptr<LinkSession> current;
    if (const auto it = m_sessions.find(address); it != m_sessions.end())
        current = it->second;
    // Naming the open session as stale forces a handshake; with none open, null leads to the same
    // result.
    co_await linkSession(address, current);
}

QCoro::Task<RemoteClient::LiveTicket> RemoteClient::liveTicket(QString baseAddress, bool fresh) {
    const QString address = keyText(baseAddress);
    std::shared_ptr<LinkSession> stale;
    // Only a fresh ticket marks the session as stale; otherwise the open one is used again.
    if (const auto it = m_sessions.find(address); fresh && it != m_sessions.end())
        stale = it->second;
    const std::shared_ptr<LinkSession> session = co_await linkSession(address, stale);
    // Drawn from the same counter as sealed calls, so a ticket and a call never share a number.
    // The tag in the address and the channel's sealing are both made for this n.
    const quint64 n = ++session->counter;
    // Base64url and digits: nothing to encode.
    const QUrl ws = LiveConnection::channelUrl(address, QStringLiteral("session=%1&n=%2&tag=%3")
                                                            .arg(session->id)
                                                            .arg(n)
                                                            .arg(QString::fromLatin1(link::toB64(session->keys.liveTag(n)))));
    co_return LiveTicket{ws, std::make_shared<link::LiveSealing>(session->keys.live, n, false)};
}

} // namespace plenk
