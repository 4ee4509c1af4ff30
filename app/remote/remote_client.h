#pragma once

#include "protocol/db_action.h"
#include "protocol/json.h"
#include "protocol/result_envelope.h"

#include <QCoro/QCoroTask>
#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

class QHttpMultiPart;

namespace plenk {

Q_DECLARE_LOGGING_CATEGORY(lcRemote)

class AppConfig;

// A remote request that failed: refused or timed-out connection, an HTTP status outside
// 200-299, or an answer that does not decrypt or parse.
class RemoteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Everything this instance asks of another instance's server: one POST per call, on a client
// of its own, with the authorisation code in the "auth_code" header and (by default) the body
// encrypted under the key text of the address it goes to: the base address when one is given,
// else dataAddress. Stateless: the address and code are read per call.
class RemoteClient {
public:
    static constexpr int kConnectTimeoutMs = 2000;

    // The authorisation code is read from the registered RemoteCredentials at each call.
    explicit RemoteClient(const AppConfig &config);

    // "custom": the decrypted ResultEnvelope of the answer.
    QCoro::Task<ResultEnvelope> requestEnvelope(QString requestPath, Json data = nullptr, QString baseAddress = {});
    // "plain": the answer's text.
    QCoro::Task<QString> requestText(QString requestPath, Json data = nullptr, QString baseAddress = {});
    // "json": the answer parsed as JSON.
    QCoro::Task<Json> requestJson(QString requestPath, Json data = nullptr, QString baseAddress = {});
    // "bytes": the answer's bytes.
    QCoro::Task<QByteArray> requestBytes(QString requestPath, Json data = nullptr, QString baseAddress = {});
    // "stream": each chunk of the answer as it arrives.
    QCoro::Task<> requestStream(QString requestPath, std::function<void(const QByteArray &)> onChunk,
                                Json data = nullptr, QString baseAddress = {});
    // A multipart form sent unencrypted (file uploads); the answer is the envelope.
    QCoro::Task<ResultEnvelope> postMultipart(QString requestPath, QHttpMultiPart *form);

    // The remote branch of `request`: the action's data, or null for any failure but a lost
    // authorisation, which throws AppException("AuthError", "").
    QCoro::Task<Json> action(QString repositoryName, DbAction action, Json params);
    // The same action on the instance at baseAddress; every failure throws: RemoteError for the
    // transport, AppException("AuthError") or AppException with the server's message.
    QCoro::Task<Json> actionAt(QString baseAddress, QString repositoryName, DbAction action, Json params);

    // dataAddress + "/" + segments + "?auth_code=" + code; segments are inserted as they stand.
    [[nodiscard]] QString authorizedUrl(const QStringList &segments) const;

private:
    // Sends `form` when given, else `bytes`.
    QCoro::Task<QByteArray> send(QString requestPath, QByteArray bytes, QHttpMultiPart *form,
                                 QString baseAddress, std::function<void(const QByteArray &)> onChunk);
    [[nodiscard]] static QString keyText(const QString &baseAddress);
    [[nodiscard]] QByteArray encryptedBody(const Json &data, const QString &key) const;
    [[nodiscard]] ResultEnvelope decodeEnvelope(const QByteArray &text, const QString &key) const;

    [[nodiscard]] static QString authCode();

    const AppConfig &m_config;
};

} // namespace plenk
