#include "server/api_routes.h"

#include "core/app_info.h"
#include "domain/data_service.h"
#include "protocol/db_action.h"
#include "protocol/result_envelope.h"
#include "server/authorisation.h"
#include "server/link_server.h"
#include "server/request_origin.h"
#include "store/wire_cipher.h"

#include <stdexcept>

namespace plenk {

namespace {

// The request body: Base64 cipher text under the request's origin, holding a JSON text. Any
// failure throws and so answers 500.
Json readEncryptedBody(const HttpRequest &request, const WireCipher &cipher) {
    const QByteArray plain = cipher.decryptBytes(request.body);
    return parseJson(std::string_view(plain.constData(), size_t(plain.size())));
}

HttpResponse encryptedAnswer(const WireCipher &cipher, const ResultEnvelope &envelope) {
    const std::string text = envelope.toJson().dump();
    return HttpResponse::bytes(200, cipher.encryptBytes(QByteArrayView(text.data(), qsizetype(text.size()))),
                               QByteArrayLiteral("text/plain; charset=utf-8"));
}

ResultEnvelope authErrorEnvelope() { return ResultEnvelope{false, QStringLiteral("AuthError"), Json(false)}; }

// [rfc7230] 5.4: a Host header that names no host.
HttpResponse badRequest() { return HttpResponse::text(400, QStringLiteral("Bad Request")); }

} // namespace

ApiRoutes::ApiRoutes(LinkServer &server)
    : m_server(server), m_webClient(server.options().webRoot), m_files(server) {
    const auto bindRoute = [this](auto method) {
        return [this, method](const HttpRequest &request, const RouteParams &params) {
            return (this->*method)(request, params);
        };
    };
    m_table.add("POST", "/info", bindRoute(&ApiRoutes::info));
    m_table.add("POST", "/auth", bindRoute(&ApiRoutes::auth));
    m_table.add("POST", "/file/upload", [this](const HttpRequest &request, const RouteParams &) {
        return m_files.upload(request);
    });
    m_table.add("POST", "/data/migrate", [this](const HttpRequest &request, const RouteParams &) {
        return m_files.migrate(request);
    });
    m_table.add("POST", "/file/remove", [this](const HttpRequest &request, const RouteParams &) {
        return m_files.remove(request);
    });
    m_table.add("POST", "/api/<nodeId>/<name>/<action>", bindRoute(&ApiRoutes::api));
    m_table.add("GET", "/<path|.*>", bindRoute(&ApiRoutes::webClient));
}

QCoro::Task<HttpResponse> ApiRoutes::info(const HttpRequest &, const RouteParams &) {
    // The client compares the name and the major version with its own.
    static const QString text = [] {
        const AppInfo info{QString()};
        return info.name() + QLatin1Char(' ') + info.version();
    }();
    co_return HttpResponse::text(200, text);
}

QCoro::Task<HttpResponse> ApiRoutes::auth(const HttpRequest &request, const RouteParams &) {
    // The candidate travels encrypted under the origin, so a bad origin leaves nothing to check.
    const std::optional<QString> origin = originKeyOf(request);
    if (!origin)
        co_return badRequest();
    const WireCipher cipher(*origin, m_server.options().cipherIvText);
    const Json candidate = readEncryptedBody(request, cipher);
    if (!candidate.is_string())
        throw std::invalid_argument("auth expects the code as a JSON string");
    // A wrong code is an answer, not an error: success true, data false. The server's code is
    // that of its password even when the password is empty. A refusal while the sender is held
    // back, or that starts a ban, says so in the message, so that a person who typed the right
    // password is not told it is wrong; clients that only read data see false as before.
    AuthThrottle &throttle = m_server.authThrottle();
    const QString sender = throttleKey(request.peerAddress);
    const bool heldBefore = throttle.isHeldBack(sender);
    const bool right =
        co_await throttle.admit(sender, QString::fromStdString(candidate.get<std::string>()), m_server.authCode());
    ResultEnvelope answer = ResultEnvelope::ok(Json(right));
    if (!right && (heldBefore || throttle.isHeldBack(sender)))
        answer.message = QString::fromLatin1(kHeldBackMessage);
    co_return encryptedAnswer(cipher, answer);
}

QCoro::Task<HttpResponse> ApiRoutes::api(const HttpRequest &request, const RouteParams &params) {
    // The code first: a guess counts whatever else is wrong with the request.
    const bool admitted = co_await checkRequestCode(m_server, request);
    const std::optional<QString> origin = originKeyOf(request);
    if (!origin)
        co_return badRequest();
    const WireCipher cipher(*origin, m_server.options().cipherIvText);
    if (!admitted)
        co_return encryptedAnswer(cipher, authErrorEnvelope());
    const auto action = findDbAction(params.value(QStringLiteral("action")));
    if (!action)
        throw std::invalid_argument("unknown action: " + params.value(QStringLiteral("action")).toStdString());
    Json parameters = readEncryptedBody(request, cipher);
    DataService *data = m_server.options().data;
    if (!data)
        throw std::runtime_error("no data service");
    const ResultEnvelope envelope = co_await data->execute(*action, params.value(QStringLiteral("name")),
                                                           params.value(QStringLiteral("nodeId")),
                                                           std::move(parameters));
    co_return encryptedAnswer(cipher, envelope);
}

QCoro::Task<HttpResponse> ApiRoutes::webClient(const HttpRequest &request, const RouteParams &params) {
    co_return m_webClient.serve(request, params.raw(QStringLiteral("path")));
}

} // namespace plenk
