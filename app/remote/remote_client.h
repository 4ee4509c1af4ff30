#pragma once

#include "protocol/db_action.h"
#include "protocol/json.h"
#include "protocol/result_envelope.h"

#include <QCoro/QCoroTask>
#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>

class QHttpMultiPart;
class QNetworkAccessManager;

namespace plenk {

Q_DECLARE_LOGGING_CATEGORY(lcRemote)

class AppConfig;

// A remote request that failed: refused or timed-out connection, an HTTP status outside
// 200-299, or an answer that does not decrypt or parse.
class RemoteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Everything this instance asks of another instance's server: one POST per call with the
// authorisation code in the "auth_code" header and (by default) the body encrypted under the key
// text of the address it goes to: the base address when one is given, else dataAddress. The
// address and code are read per call. Every request goes over one QNetworkAccessManager, made on
// first use on the event thread, so that requests to the same server reuse its connections.
class RemoteClient {
public:
    static constexpr int kConnectTimeoutMs = 2000;
    // Requests under way at once; the rest wait their turn before they are handed to the network.
    // Qt opens at most six connections to a server: a request waiting behind them must not run
    // down its connect time-out.
    static constexpr int kParallelRequests = 6;

    // The authorisation code is read from the registered RemoteCredentials at each call.
    explicit RemoteClient(const AppConfig &config);
    ~RemoteClient();
    RemoteClient(const RemoteClient &) = delete;
    RemoteClient &operator=(const RemoteClient &) = delete;

    // "custom": the decrypted ResultEnvelope of the answer.
    QCoro::Task<ResultEnvelope> requestEnvelope(QString requestPath, Json data = nullptr, QString baseAddress = {});
    // "plain": the answer's text.
    QCoro::Task<QString> requestText(QString requestPath, Json data = nullptr, QString baseAddress = {});
    // "stream": each chunk of the answer as it arrives.
    QCoro::Task<> requestStream(QString requestPath, std::function<void(const QByteArray &)> onChunk,
                                Json data = nullptr, QString baseAddress = {});
    // A multipart form sent unencrypted (file uploads); the answer is the envelope, sealed for
    // the base address (dataAddress when none is given).
    QCoro::Task<ResultEnvelope> postMultipart(QString requestPath, QHttpMultiPart *form, QString baseAddress = {});
    // A GET of an authorised address (a file), each chunk of the answer as it arrives. Nothing
    // is encrypted and no connect time-out applies; an answer outside 200-299 or a transfer
    // error throws RemoteError.
    QCoro::Task<> download(QUrl url, std::function<void(const QByteArray &)> onChunk);

    // The action on dataAddress: its data, or null for any failure but a lost authorisation,
    // which throws AppException("AuthError", "").
    QCoro::Task<Json> action(QString repositoryName, DbAction action, Json params);
    // The same action on the instance at baseAddress; every failure throws: RemoteError for the
    // transport, AppException("AuthError") or AppException with the server's message.
    QCoro::Task<Json> actionAt(QString baseAddress, QString repositoryName, DbAction action, Json params);

    // baseAddress + "/" + segments + "?auth_code=" + code; segments are inserted as they stand.
    [[nodiscard]] QString authorizedUrl(const QString &baseAddress, const QStringList &segments) const;
    // The same on dataAddress.
    [[nodiscard]] QString authorizedUrl(const QStringList &segments) const;

private:
    struct Turn;

    // Sends `form` when given, else `bytes`, once a turn among the requests under way is free.
    QCoro::Task<QByteArray> send(QString requestPath, QByteArray bytes, QHttpMultiPart *form,
                                 QString baseAddress, std::function<void(const QByteArray &)> onChunk);
    QCoro::Task<QByteArray> post(std::shared_ptr<QNetworkAccessManager> network, QUrl url, QByteArray bytes,
                                 QHttpMultiPart *form, std::function<void(const QByteArray &)> onChunk);
    // Streams the answer into onChunk; answers nothing itself.
    QCoro::Task<QByteArray> get(std::shared_ptr<QNetworkAccessManager> network, QUrl url,
                                std::function<void(const QByteArray &)> onChunk);
    // Runs one transfer in its turn (at most kParallelRequests at once) and passes the turn on;
    // a transfer that ends after the client is gone touches nothing of it.
    QCoro::Task<QByteArray> inTurn(std::function<QCoro::Task<QByteArray>()> transfer);
    [[nodiscard]] std::shared_ptr<QNetworkAccessManager> network();
    [[nodiscard]] Turn nextTurn();
    void endTurn();
    [[nodiscard]] static QString keyText(const QString &baseAddress);
    [[nodiscard]] QByteArray encryptedBody(const Json &data, const QString &key) const;
    [[nodiscard]] ResultEnvelope decodeEnvelope(const QByteArray &text, const QString &key) const;

    [[nodiscard]] static QString authCode();

    const AppConfig &m_config;
    // Shared with the requests under way, which keep it while the client goes.
    std::shared_ptr<QNetworkAccessManager> m_network;
    int m_running = 0;
    std::deque<std::coroutine_handle<>> m_waiting;
    // Expires with the client: a request that ends after it touches none of its members.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace plenk
