#include "remote/remote_client.h"

#include "core/app_config.h"
#include "core/app_exception.h"
#include "core/process_context.h"
#include "core/service_registry.h"
#include "remote/remote_credentials.h"
#include "store/wire_cipher.h"

#include <QCoro/QCoroNetworkReply>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace plenk {

Q_LOGGING_CATEGORY(lcRemote, "plenk.remote")

RemoteClient::RemoteClient(const AppConfig &config) : m_config(config) {}

RemoteClient::~RemoteClient() = default;

QString RemoteClient::authCode() { return service<RemoteCredentials>().authCode(); }

QString RemoteClient::keyText(const QString &baseAddress) {
    // The server opens a body under the address it was reached at: a request to another base
    // address than dataAddress (the /info check before connecting) is sealed for that address.
    // dataAddress may be the local file address, whose text is no usable key at all.
    return baseAddress.isEmpty() ? ProcessContext::dataAddress() : baseAddress;
}

QByteArray RemoteClient::encryptedBody(const Json &data, const QString &key) const {
    const WireCipher cipher(key, m_config);
    return cipher.encryptBytes(QByteArray::fromStdString(data.dump()));
}

ResultEnvelope RemoteClient::decodeEnvelope(const QByteArray &text, const QString &key) const {
    try {
        const WireCipher cipher(key, m_config);
        const Json json = parseJson(cipher.decryptBytes(text).toStdString());
        if (!json.is_object() || !json.contains("success") || !json["success"].is_boolean() ||
            !json.contains("message") || !json["message"].is_string())
            throw RemoteError("the answer is not a result envelope");
        return ResultEnvelope::fromJson(json);
    } catch (const RemoteError &) {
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
        if (client->m_running >= kParallelRequests)
            return false;
        ++client->m_running;
        return true;
    }
    void await_suspend(std::coroutine_handle<> waiting) { client->m_waiting.push_back(waiting); }
    void await_resume() const noexcept {}
};

RemoteClient::Turn RemoteClient::nextTurn() { return Turn{this}; }

void RemoteClient::endTurn() {
    if (m_waiting.empty()) {
        --m_running;
        return;
    }
    // The turn passes on as it is: m_running stays.
    const std::coroutine_handle<> next = m_waiting.front();
    m_waiting.pop_front();
    next.resume();
}

std::shared_ptr<QNetworkAccessManager> RemoteClient::network() {
    // Made on first use, on the event thread that runs every request.
    if (!m_network)
        m_network = std::make_shared<QNetworkAccessManager>();
    return m_network;
}

QCoro::Task<QByteArray> RemoteClient::send(QString requestPath, QByteArray bytes, QHttpMultiPart *form, QString baseAddress,
                                           std::function<void(const QByteArray &)> onChunk) {
    if (baseAddress.isEmpty() && isRemote())
        baseAddress = ProcessContext::dataAddress();
    QUrl url(requestPath.startsWith(QLatin1String("http")) ? requestPath : baseAddress + requestPath);
    std::function<QCoro::Task<QByteArray>()> transfer = [this, url = std::move(url), bytes = std::move(bytes), form,
                                                         onChunk = std::move(onChunk)]() mutable {
        return post(network(), std::move(url), std::move(bytes), form, std::move(onChunk));
    };
    co_return co_await inTurn(std::move(transfer));
}

QCoro::Task<QByteArray> RemoteClient::inTurn(std::function<QCoro::Task<QByteArray>()> transfer) {
    co_await nextTurn();
    const std::weak_ptr<int> alive = m_lifetime;
    std::exception_ptr failure;
    QByteArray answer;
    try {
        answer = co_await transfer();
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired())
        throw RemoteError("the remote client ended while a transfer was under way");
    endTurn();
    if (failure)
        std::rethrow_exception(failure);
    co_return answer;
}

QCoro::Task<QByteArray> RemoteClient::post(std::shared_ptr<QNetworkAccessManager> network, QUrl url, QByteArray bytes,
                                           QHttpMultiPart *form, std::function<void(const QByteArray &)> onChunk) {
    QNetworkRequest request(url);
    request.setRawHeader("auth_code", authCode().toUtf8());
    std::unique_ptr<QNetworkReply> reply;
    if (form) {
        reply.reset(network->post(request, form));
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain; charset=utf-8"));
        reply.reset(network->post(request, bytes));
    }

    // The time-out covers getting the connection up, not the transfer: it ends with the first
    // sign that the request reached the server.
    bool timedOut = false;
    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    QObject::connect(&connectTimer, &QTimer::timeout, reply.get(), [&] {
        timedOut = true;
        reply->abort();
    });
    const auto connected = [&connectTimer] { connectTimer.stop(); };
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &connectTimer, connected);
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &connectTimer,
                     [connected](qint64 sent, qint64) { if (sent > 0) connected(); });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &connectTimer, connected);
    connectTimer.start(kConnectTimeoutMs);
    if (onChunk) {
        QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] { onChunk(reply->readAll()); });
    }

    co_await reply.get();

    if (timedOut)
        throw RemoteError("no connection within the connect time-out: " + url.toString().toStdString());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError && (status < 200 || status > 299))
        throw RemoteError(reply->errorString().toStdString());
    if (status < 200 || status > 299)
        throw RemoteError("HTTP status " + std::to_string(status));
    QByteArray rest = reply->readAll();
    if (onChunk) {
        if (!rest.isEmpty())
            onChunk(rest);
        co_return QByteArray();
    }
    co_return rest;
}

QCoro::Task<> RemoteClient::download(QUrl url, std::function<void(const QByteArray &)> onChunk) {
    std::function<QCoro::Task<QByteArray>()> transfer = [this, url = std::move(url), onChunk = std::move(onChunk)]() mutable {
        return get(network(), std::move(url), std::move(onChunk));
    };
    co_await inTurn(std::move(transfer));
}

QCoro::Task<QByteArray> RemoteClient::get(std::shared_ptr<QNetworkAccessManager> network, QUrl url,
                                          std::function<void(const QByteArray &)> onChunk) {
    std::unique_ptr<QNetworkReply> reply(network->get(QNetworkRequest(url)));
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(),
                     [&onChunk, raw = reply.get()] { onChunk(raw->readAll()); });
    co_await reply.get();
    onChunk(reply->readAll());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299)
        throw RemoteError("HTTP " + std::to_string(status) + ": " + reply->errorString().toStdString());
    co_return QByteArray();
}

QCoro::Task<ResultEnvelope> RemoteClient::requestEnvelope(QString requestPath, Json data,
                                                          QString baseAddress) {
    const QString key = keyText(baseAddress);
    QByteArray body = encryptedBody(data, key);
    const QByteArray text =
        co_await send(std::move(requestPath), std::move(body), nullptr, std::move(baseAddress), {});
    co_return decodeEnvelope(text, key);
}

QCoro::Task<QString> RemoteClient::requestText(QString requestPath, Json data, QString baseAddress) {
    QByteArray body = encryptedBody(data, keyText(baseAddress));
    const QByteArray text =
        co_await send(std::move(requestPath), std::move(body), nullptr, std::move(baseAddress), {});
    co_return QString::fromUtf8(text);
}

QCoro::Task<> RemoteClient::requestStream(QString requestPath,
                                          std::function<void(const QByteArray &)> onChunk, Json data,
                                          QString baseAddress) {
    QByteArray body = encryptedBody(data, keyText(baseAddress));
    co_await send(std::move(requestPath), std::move(body), nullptr, std::move(baseAddress),
                  std::move(onChunk));
}

QCoro::Task<ResultEnvelope> RemoteClient::postMultipart(QString requestPath, QHttpMultiPart *form, QString baseAddress) {
    const QString key = keyText(baseAddress);
    const QByteArray text = co_await send(std::move(requestPath), QByteArray(), form, std::move(baseAddress), {});
    co_return decodeEnvelope(text, key);
}

QCoro::Task<Json> RemoteClient::actionAt(QString baseAddress, QString repositoryName, DbAction action,
                                         Json params) {
    const QString path = QStringLiteral("/api/") + ProcessContext::nodeId() + QLatin1Char('/') + repositoryName +
                         QLatin1Char('/') + dbActionName(action);
    const ResultEnvelope envelope = co_await requestEnvelope(path, std::move(params), std::move(baseAddress));
    if (envelope.success)
        co_return envelope.data;
    if (envelope.message == QLatin1String("AuthError"))
        throw AppException(QStringLiteral("AuthError"), QString());
    throw AppException(QStringLiteral("AppException"), QStringLiteral("%1 refused: %2").arg(path, envelope.message));
}

QCoro::Task<Json> RemoteClient::action(QString repositoryName, DbAction action, Json params) {
    const QString what = repositoryName + QLatin1Char('/') + dbActionName(action);
    try {
        co_return co_await actionAt(ProcessContext::dataAddress(), std::move(repositoryName), action, std::move(params));
    } catch (const AppException &e) {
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
    return baseAddress + QLatin1Char('/') + segments.join(QLatin1Char('/')) + QStringLiteral("?auth_code=") + authCode();
}

QString RemoteClient::authorizedUrl(const QStringList &segments) const {
    return authorizedUrl(ProcessContext::dataAddress(), segments);
}

} // namespace plenk
