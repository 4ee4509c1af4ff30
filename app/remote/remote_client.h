#pragma once

#include "protocol/db_action.h"
#include "protocol/link_crypto.h"
#include "protocol/link_frames.h"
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
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

namespace plenk {

Q_DECLARE_LOGGING_CATEGORY(lcRemote)

class AppConfig;
class RemoteCredentials;

// A remote request that failed: refused or timed-out connection, an HTTP status outside
// 200-299, or an answer that does not decrypt or parse.
class RemoteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A secure session that the server would not even judge: too many wrong codes came from this
// address (HTTP 429), and it is held back until retryAfter seconds have passed (when it says).
class LinkHeldBack : public RemoteError {
public:
    explicit LinkHeldBack(std::optional<qint64> retryAfter)
        : RemoteError("the server holds this address back"), m_retryAfter(retryAfter) {}
    [[nodiscard]] std::optional<qint64> retryAfter() const { return m_retryAfter; }

private:
    std::optional<qint64> m_retryAfter;
};

// Everything this instance asks of another instance's server. At an address that once opened a
// secure session (RemoteCredentials::linkSeen) every request is a sealed call of the secure link
// (docs/protocol.md), under a session opened with this device's key, opened anew once when the
// server no longer knows it; the code is never sent there. Elsewhere: one POST per call with the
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
    // A multipart form (`contentType` names its boundary) sent without the address's encryption
    // (file uploads); the answer is the envelope, sealed for the base address (dataAddress when
    // none is given).
    QCoro::Task<ResultEnvelope> postForm(QString requestPath, QByteArray form, QByteArray contentType,
                                         QString baseAddress = {});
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
    // At a secure link's address, without the code: the path a sealed call names.
    [[nodiscard]] QString authorizedUrl(const QString &baseAddress, const QStringList &segments) const;
    // The same on dataAddress.
    [[nodiscard]] QString authorizedUrl(const QStringList &segments) const;

    // Whether requests to the address (dataAddress when empty) go over the secure link.
    [[nodiscard]] bool usesLink(const QString &baseAddress = {}) const;

    enum class LinkLogin { NotOffered, Accepted, WrongPassword, HeldBack, DowngradeRefused };
    struct LinkLoginAnswer {
        LinkLogin outcome = LinkLogin::NotOffered;
        std::optional<qint64> retryAfter;
    };
    // The login at an address that offers the secure link: the password handshake, then this
    // device registered under `deviceName`; its id and key are stored instead of the code and the
    // address is remembered. NotOffered: the address does not offer the link and never did (the
    // code path is the caller's); DowngradeRefused: it did once. Throws when a request fails.
    QCoro::Task<LinkLoginAnswer> loginOverLink(QString baseAddress, QString code, QString deviceName);

    // A new session at the address with this device's key, in place of any open one. Throws
    // LinkHeldBack when the server holds this address back, AppException("AuthError") when the
    // key is no longer accepted, RemoteError otherwise.
    QCoro::Task<> openLinkSession(QString baseAddress);

    // What a live channel over the link opens with: the address (with a fresh counter and its
    // tag) and the channel's sealing.
    struct LiveTicket {
        QUrl url;
        std::shared_ptr<link::LiveSealing> sealing;
    };
    // `fresh`: the session is opened anew first (the server refused the last ticket). Throws
    // AppException("AuthError") when the device is no longer accepted, RemoteError otherwise.
    QCoro::Task<LiveTicket> liveTicket(QString baseAddress, bool fresh);

private:
    struct Turn;
    struct Answer {
        int status = 0;
        QByteArray body;
    };
    struct LinkSession {
        QString id;
        link::SessionKeys keys;
        quint64 counter = 0;
    };
    enum class Handshake { Opened, Refused, HeldBack };
    struct HandshakeResult {
        Handshake outcome = Handshake::Refused;
        std::optional<qint64> retryAfter;
        std::shared_ptr<LinkSession> session;
    };

    // Sends `form` when given, else `bytes`, once a turn among the requests under way is free.
    // At a secure link's address the body goes sealed and unencrypted: `bytes` are then the
    // plain body and `contentType` its type.
    QCoro::Task<QByteArray> send(QString requestPath, QByteArray bytes, QByteArray contentType, QString baseAddress,
                                 std::function<void(const QByteArray &)> onChunk);
    QCoro::Task<Answer> post(std::shared_ptr<QNetworkAccessManager> network, QUrl url, QByteArray bytes,
                             QByteArray contentType, QByteArray code, std::function<void(const QByteArray &)> onChunk,
                             bool get);
    // Runs one transfer in its turn (at most kParallelRequests at once) and passes the turn on;
    // a transfer that ends after the client is gone touches nothing of it.
    QCoro::Task<Answer> inTurn(std::function<QCoro::Task<Answer>()> transfer);
    [[nodiscard]] std::shared_ptr<QNetworkAccessManager> network();
    // One request in its turn, with the code in its header unless `code` is empty; every
    // status is an answer, a transfer failure throws.
    QCoro::Task<Answer> transfer(QUrl url, QByteArray bytes, QByteArray contentType, QByteArray code,
                                 std::function<void(const QByteArray &)> onChunk, bool get = false);
    // The node an address's offer names; nullopt when it offers no link.
    QCoro::Task<std::optional<QString>> linkOffer(QString address);
    QCoro::Task<HandshakeResult> handshake(QString address, QString node, QByteArray secret, QString device);
    // The open session of the address, or a new one with the device key when there is none or
    // the current one is `stale`.
    QCoro::Task<std::shared_ptr<LinkSession>> linkSession(QString address, std::shared_ptr<LinkSession> stale);
    // A sealed call: the route's answer body (or each piece to onChunk); an answer outside
    // 200-299 throws RemoteError.
    QCoro::Task<QByteArray> sealedCall(QString address, link::CallHead head, QByteArray body,
                                       std::function<void(const QByteArray &)> onChunk);
    [[nodiscard]] Turn nextTurn();
    void endTurn();
    [[nodiscard]] static QString keyText(const QString &baseAddress);
    [[nodiscard]] QByteArray encryptedBody(const Json &data, const QString &key) const;
    [[nodiscard]] QByteArray requestBody(const Json &data, const QString &key) const;
    // `key` empty: the text is plain (a sealed call's answer).
    [[nodiscard]] ResultEnvelope decodeEnvelope(const QByteArray &text, const QString &key) const;
    [[nodiscard]] static RemoteCredentials &credentials();

    [[nodiscard]] static QString authCode();

    const AppConfig &m_config;
    // Shared with the requests under way, which keep it while the client goes.
    std::shared_ptr<QNetworkAccessManager> m_network;
    int m_running = 0;
    std::deque<std::coroutine_handle<>> m_waiting;
    // Expires with the client: a request that ends after it touches none of its members.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
    // The open secure session per address (its key text).
    std::map<QString, std::shared_ptr<LinkSession>> m_sessions;
};

} // namespace plenk
