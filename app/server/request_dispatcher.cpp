#include "server/request_dispatcher.h"

#include "protocol/link_crypto.h"
#include "server/authorisation.h"
#include "server/browser_safety.h"
#include "server/link_server.h"
#include "server/request_origin.h"

#include <QDir>
#include <QFileInfo>

namespace plenk {

RequestDispatcher::RequestDispatcher(LinkServer &server)
    : m_server(server), m_liveChannel(server), m_dataFiles(server), m_routes(server),
      m_pipeline(server, m_routes.table()),
      m_link(server, [this](HttpRequest inner) { return answerInner(std::move(inner)); }) {}

RequestDispatcher::~RequestDispatcher() = default;

namespace {

bool hasToken(const QByteArray &value, QByteArrayView token) {
    for (const QByteArray &piece : value.split(','))
        if (piece.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// [rfc6455] 4.2.1: what makes a request an opening handshake; anything else on /ws is answered
// over HTTP rather than handed to the live channel.
bool isUpgradeRequest(const HttpRequest &head) {
    return head.method == "GET" && head.version == 11 && hasToken(head.headers.value("Upgrade"), "websocket") &&
           hasToken(head.headers.value("Connection"), "upgrade") && head.headers.contains("Sec-WebSocket-Key") &&
           head.headers.contains("Sec-WebSocket-Version");
}

// The POST routes that check the code in the header before they read the body.
bool needsCode(const QByteArray &path) {
    if (path == "/file/upload" || path == "/file/remove" || path == "/data/migrate")
        return true;
    // /api/<nodeId>/<name>/<action>: three non-empty segments.
    if (!path.startsWith("/api/"))
        return false;
    const QByteArrayList segments = path.sliced(5).split('/');
    return segments.size() == 3 && !segments.contains(QByteArray());
}

} // namespace

std::optional<quint64> RequestDispatcher::bodyLimit(const HttpRequest &head) {
    // An upload chunk: the client sends about 1 MiB at a time, a small file whole.
    static constexpr quint64 kMaxUploadBodyBytes = HttpLimits::kMaxBodyBytes;
    // An encrypted API body: the parameters of one action, a batch of whole records at most.
    static constexpr quint64 kMaxApiBodyBytes = 16 * 1024 * 1024; // 16 MiB
    // /info, /auth (a code), /data/migrate, the browser client's files and everything else.
    static constexpr quint64 kMaxSmallBodyBytes = 8 * 1024; // 8 KiB
    if (LinkRoutes::isLinkPath(head.path))
        return m_link.bodyLimit(head);
    if (head.method != "POST" || !needsCode(head.path))
        return kMaxSmallBodyBytes;
    // A wrong code, a sender held back by the throttle, or any code while only the secure link
    // is allowed: the route refuses without a body.
    if (m_server.secureOnly() || !isAuthorised(head, m_server.password(), m_server.authCode()) ||
        (!m_server.password().isEmpty() && m_server.authThrottle().isHeldBack(throttleKey(head.peerAddress))))
        return std::nullopt;
    if (head.path == "/file/upload")
        return kMaxUploadBodyBytes;
    if (head.path == "/data/migrate")
        return kMaxSmallBodyBytes;
    return kMaxApiBodyBytes;
}

bool RequestDispatcher::takesSocket(const HttpRequest &head) {
    // Decided when the header ends, so nothing is counted here: a refused upgrade reads on
    // and meets the full check in refuseLiveChannel.
    if (head.path != "/ws" || !isUpgradeRequest(head) || !originKeyOf(head))
        return false;
    if (head.hasQueryValue(u"session")) {
        m_sealedUpgrade = judgeSealedUpgrade(head);
        return m_sealedUpgrade.has_value();
    }
    if (m_server.secureOnly())
        return false;
    if (m_server.password().isEmpty())
        return true;
    return isAuthorised(head, m_server.password(), m_server.authCode()) &&
           !m_server.authThrottle().isHeldBack(throttleKey(head.peerAddress));
}

std::optional<RequestDispatcher::SealedUpgrade> RequestDispatcher::judgeSealedUpgrade(const HttpRequest &head) {
    const QString id = head.queryValue(u"session");
    bool isNumber = false;
    const quint64 n = head.queryValue(u"n").toULongLong(&isNumber);
    const auto tag = link::fromB64(head.queryValue(u"tag").toLatin1());
    LinkSessions::Session *session = m_server.linkSessions().find(id);
    if (!session || !isNumber || !tag || !link::equalInConstantTime(*tag, session->keys.liveTag(n)) ||
        !LinkSessions::takeCounter(*session, n))
        return std::nullopt;
    return SealedUpgrade{id, n, session->keys.live};
}

QString RequestDispatcher::spoolDirectory(const HttpRequest &head) {
    if (head.path == "/link/call" && !m_link.spoolsBody(head))
        return {};
    if (head.method != "POST" || (head.path != "/file/upload" && head.path != "/link/call"))
        return {};
    // Beside the data, so that a large upload does not fill a temporary folder kept in memory.
    const QString data = m_server.options().dataDirectory;
    return !data.isEmpty() && QFileInfo(data).isDir() ? data : QDir::tempPath();
}

void RequestDispatcher::adoptSocket(QTcpSocket *socket, const HttpRequest &head) {
    if (auto sealed = std::exchange(m_sealedUpgrade, std::nullopt)) {
        m_liveChannel.acceptSealed(socket, head, sealed->session, sealed->counter, sealed->liveKey);
        return;
    }
    m_liveChannel.accept(socket, head);
}

QCoro::Task<HttpResponse> RequestDispatcher::answerInner(HttpRequest request) {
    HttpResponse response = co_await m_dataFiles.handle(request);
    if (response.status != 404 && response.status != 405)
        co_return response;
    co_return co_await m_pipeline.handle(request);
}

QCoro::Task<std::optional<HttpResponse>> RequestDispatcher::handle(HttpRequest request) {
    HttpResponse response = co_await answer(request);
    browser_safety::addToEveryAnswer(response.headers);
    co_return response;
}

QCoro::Task<HttpResponse> RequestDispatcher::answer(const HttpRequest &request) {
    try {
        if (request.path == "/ws")
            co_return co_await refuseLiveChannel(request);
        if (LinkRoutes::isLinkPath(request.path))
            co_return co_await m_link.handle(request);
        HttpResponse response = co_await m_dataFiles.handle(request);
        if (response.status != 404 && response.status != 405)
            co_return response;
        co_return co_await m_pipeline.handle(request);
    } catch (const std::exception &error) {
        qCWarning(lcServer).noquote() << "request failed:" << QString::fromUtf8(ApiPipeline::maskedTarget(request))
                                      << error.what();
    } catch (...) {
        qCWarning(lcServer).noquote() << "request failed:" << QString::fromUtf8(ApiPipeline::maskedTarget(request));
    }
    co_return HttpResponse::text(500, QStringLiteral("Internal Server Error"));
}

QCoro::Task<HttpResponse> RequestDispatcher::refuseLiveChannel(const HttpRequest &request) {
    // An upgrade of the secure link that was refused at its header: like a wrong code.
    if (request.hasQueryValue(u"session"))
        co_return HttpResponse::text(404, QStringLiteral("not found"));
    const bool admitted = co_await checkRequestCode(m_server, request);
    if (!admitted)
        co_return HttpResponse::text(404, QStringLiteral("not found"));
    if (!originKeyOf(request))
        co_return HttpResponse::text(400, QStringLiteral("Bad Request"));
    // A right code on a valid upgrade was only refused at its header because its sender
    // was held back then; the client tries again later.
    if (isUpgradeRequest(request))
        co_return HttpResponse::text(404, QStringLiteral("not found"));
    m_server.reportError(QStringLiteral("WebSocketException: not a WebSocket upgrade request"));
    co_return HttpResponse::text(400, QStringLiteral("Bad Request"));
}

} // namespace plenk
