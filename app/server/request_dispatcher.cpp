#include "server/request_dispatcher.h"

#include "protocol/link_crypto.h"
#include "server/authorisation.h"
#include "server/browser_safety.h"
#include "server/link_sessions.h"
#include "server/request_origin.h"
#include "server/server_context.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

namespace plenk {

namespace {

// An upload chunk: the client sends about 1 MiB at a time, a small file whole.
constexpr quint64 kMaxUploadBodyBytes = HttpLimits::kMaxBodyBytes;
// An encrypted API body: the parameters of one action, a batch of whole records at most.
constexpr quint64 kMaxApiBodyBytes = 16 * 1024 * 1024; // 16 MiB
// /info, /auth (a code), /data/migrate, the browser client's files and everything else.
constexpr quint64 kMaxSmallBodyBytes = 8 * 1024; // 8 KiB
// A body of unknown size, or larger than this, is written to a file (BodySpool::FileWhenLarge).
constexpr quint64 kInMemoryBodyBytes = 1024 * 1024;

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

HttpResponse routeNotFound() { return HttpResponse::text(404, QStringLiteral("Route not found")); }

void addCorsHeaders(HttpResponse &response) {
    // A header the route set itself keeps its value.
    response.headers.setDefault(QByteArrayLiteral("Access-Control-Allow-Origin"), QByteArrayLiteral("*"));
    response.headers.setDefault(QByteArrayLiteral("Access-Control-Allow-Headers"), QByteArrayLiteral("*"));
}

// The answer of a handler that always makes one. Named coroutines rather than coroutine
// lambdas, whose captures would have to outlive every call.
QCoro::Task<std::optional<HttpResponse>> always(QCoro::Task<HttpResponse> answer) { co_return co_await answer; }

QCoro::Task<std::optional<HttpResponse>> fixedAnswer(int status, QString text) {
    co_return HttpResponse::text(status, text);
}

} // namespace

RequestDispatcher::RequestDispatcher(ServerContext &server)
    : m_server(server), m_liveChannel(server), m_dataFiles(server), m_api(server), m_files(server),
      m_link(server, [this](HttpRequest inner) { return answerSealed(std::move(inner)); }) {
    addRoutes();
}

RequestDispatcher::~RequestDispatcher() = default;

void RequestDispatcher::addRoutes() {
    const auto refusedByCode = [this](const HttpRequest &request) { return m_api.refusal(request); };

    // The live channel: a valid upgrade leaves HTTP; anything else on /ws is answered here.
    m_routes.add({.method = "*",
                  .pattern = "/ws",
                  .access = Access::CodeUnseen,
                  .refusal = [](const HttpRequest &) { return HttpResponse::text(404, QStringLiteral("not found")); },
                  .bodyLimit = kMaxSmallBodyBytes,
                  .takesSocket = true,
                  .handler = [this](const HttpRequest &r, const RouteParams &) { return always(refuseLiveChannel(r)); }});

    // The secure link's handshake and its sealed calls (docs/protocol.md, "The secure link").
    const auto linkStep = [this](const char *path, auto step) {
        m_routes.add({.method = "POST",
                      .pattern = path,
                      .bodyLimit = LinkRoutes::kMaxHandshakeBytes,
                      .handler = [this, step](const HttpRequest &r, const RouteParams &) {
                          return always((m_link.*step)(r));
                      }});
    };
    linkStep("/link/info", &LinkRoutes::info);
    linkStep("/link/hello", &LinkRoutes::hello);
    linkStep("/link/confirm", &LinkRoutes::confirm);
    m_routes.add({.method = "POST",
                  .pattern = "/link/call",
                  .access = Access::Session,
                  .refusal = [](const HttpRequest &) { return LinkRoutes::unknownSession(); },
                  .bodyLimit = LinkRoutes::kMaxCallBytes,
                  .spool = BodySpool::FileWhenLarge,
                  .handler = [this](const HttpRequest &r, const RouteParams &) { return always(m_link.call(r)); }});
    for (const char *path : {"/link/info", "/link/hello", "/link/confirm", "/link/call"})
        m_routes.add({.method = "*",
                      .pattern = path,
                      .bodyLimit = LinkRoutes::kMaxHandshakeBytes,
                      .handler = [](const HttpRequest &, const RouteParams &) {
                          return fixedAnswer(404, QStringLiteral("Route not found"));
                      }});

    // The data files (the database, the attachments), served as a static file server does, in
    // front of the browser client's files: a missing file or a refused code goes on to them, so
    // that a wrong code reads like a missing file. Any method reaches them directly; a sealed
    // call downloads (GET, HEAD).
    const auto dataFiles = [this](QByteArray method, Reach reach) {
        m_routes.add({.method = std::move(method),
                      .pathTest = &DataFileHandler::isServedPath,
                      .access = Access::CodeUnseen,
                      .bodyLimit = kMaxSmallBodyBytes,
                      .reach = reach,
                      .handler = [this](const HttpRequest &request, const RouteParams &) {
                          return m_dataFiles.serve(request);
                      }});
    };
    dataFiles("*", Reach::Plain);
    dataFiles("GET", Reach::Sealed);

    // The API: a CORS preflight for any path, then the routes the clients call.
    m_routes.add({.method = "OPTIONS",
                  .pattern = "/<path|.*>",
                  .bodyLimit = kMaxSmallBodyBytes,
                  .steps = AnswerSteps::Preflight,
                  .handler = [](const HttpRequest &, const RouteParams &) {
                      return fixedAnswer(200, QStringLiteral("ok"));
                  }});
    m_routes.add({.method = "POST",
                  .pattern = "/info",
                  .bodyLimit = kMaxSmallBodyBytes,
                  .steps = AnswerSteps::Api,
                  .handler = [this](const HttpRequest &r, const RouteParams &) { return always(m_api.info(r)); }});
    m_routes.add({.method = "POST",
                  .pattern = "/auth",
                  .bodyLimit = kMaxSmallBodyBytes,
                  .steps = AnswerSteps::Api,
                  .handler = [this](const HttpRequest &r, const RouteParams &) { return always(m_api.auth(r)); }});
    m_routes.add({.method = "POST",
                  .pattern = "/file/upload",
                  .access = Access::Code,
                  .refusal = refusedByCode,
                  .bodyLimit = kMaxUploadBodyBytes,
                  .spool = BodySpool::File,
                  .steps = AnswerSteps::Api,
                  .reach = Reach::Everywhere,
                  .handler = [this](const HttpRequest &r, const RouteParams &) { return always(m_files.upload(r)); }});
    m_routes.add({.method = "POST",
                  .pattern = "/data/migrate",
                  .access = Access::Code,
                  .refusal = refusedByCode,
                  .bodyLimit = kMaxSmallBodyBytes,
                  .steps = AnswerSteps::Api,
                  .reach = Reach::Everywhere,
                  .handler = [this](const HttpRequest &r, const RouteParams &) { return always(m_files.migrate(r)); }});
    m_routes.add({.method = "POST",
                  .pattern = "/file/remove",
                  .access = Access::Code,
                  .refusal = refusedByCode,
                  .bodyLimit = kMaxApiBodyBytes,
                  .steps = AnswerSteps::Api,
                  .reach = Reach::Everywhere,
                  .handler = [this](const HttpRequest &r, const RouteParams &) { return always(m_files.remove(r)); }});
    m_routes.add({.method = "POST",
                  .pattern = "/api/<nodeId>/<name>/<action>",
                  .access = Access::Code,
                  .refusal = refusedByCode,
                  .bodyLimit = kMaxApiBodyBytes,
                  .steps = AnswerSteps::Api,
                  .reach = Reach::Everywhere,
                  .handler = [this](const HttpRequest &r, const RouteParams &p) { return always(m_api.api(r, p)); }});
    // Only a sealed call registers a device: the session tells who asks.
    m_routes.add({.method = "POST",
                  .pattern = "/link/device",
                  .access = Access::Code,
                  .refusal = refusedByCode,
                  .reach = Reach::Sealed,
                  .handler = [this](const HttpRequest &r, const RouteParams &) {
                      return always(m_link.registerDevice(r));
                  }});
    // The browser client's files: everything else a browser asks for.
    m_routes.add({.method = "GET",
                  .pattern = "/<path|.*>",
                  .bodyLimit = kMaxSmallBodyBytes,
                  .steps = AnswerSteps::Api,
                  .handler = [this](const HttpRequest &r, const RouteParams &p) {
                      return always(m_api.webClient(r, p));
                  }});
}

std::optional<RouteTable::Match> RequestDispatcher::matchOf(const HttpRequest &request, Reach origin) const {
    if (const auto *matched = std::any_cast<std::optional<RouteTable::Match>>(&request.route))
        return *matched;
    return m_routes.match(request, origin);
}

void RequestDispatcher::readHead(HttpRequest &head) { head.route = m_routes.match(head, Reach::Plain); }

bool RequestDispatcher::headAdmits(const Route &route, const HttpRequest &head) {
    switch (route.access) {
    case Access::Public:
    case Access::CodeUnseen:
        return true;
    case Access::Session:
        return m_server.linkSessions().contains(head.queryValue(u"session"));
    case Access::Code:
        return codeAtHead(head);
    }
    return false;
}

bool RequestDispatcher::codeAtHead(const HttpRequest &head) {
    // A wrong code, a sender held back by the throttle, or any code while only the secure link
    // is allowed. Nothing is counted here.
    return !m_server.secureOnly() &&
           (m_server.password().isEmpty() || (isAuthorised(head, m_server.password(), m_server.authCode()) &&
                                              !m_server.authThrottle().isHeldBack(throttleKey(head.peerAddress))));
}

QCoro::Task<bool> RequestDispatcher::admits(const Route &route, const HttpRequest &request) {
    switch (route.access) {
    case Access::Public:
        co_return true;
    case Access::Session:
        co_return m_server.linkSessions().contains(request.queryValue(u"session"));
    case Access::Code:
    case Access::CodeUnseen:
        // An upgrade of the secure link that is answered over HTTP was refused at its header:
        // its session, not a code, was judged.
        if (route.takesSocket && request.hasQueryValue(u"session"))
            co_return false;
        co_return co_await checkRequestCode(m_server, request);
    }
    co_return false;
}

std::optional<quint64> RequestDispatcher::bodyLimit(const HttpRequest &head) {
    const auto match = matchOf(head, Reach::Plain);
    if (!match)
        return kMaxSmallBodyBytes;
    if (!headAdmits(*match->route, head))
        return std::nullopt;
    return match->route->bodyLimit;
}

bool RequestDispatcher::takesSocket(const HttpRequest &head) {
    // Decided when the header ends, so nothing is counted here: a refused upgrade reads on
    // and meets the full check in refuseLiveChannel.
    const auto match = matchOf(head, Reach::Plain);
    if (!match || !match->route->takesSocket || !isUpgradeRequest(head) || !originKeyOf(head))
        return false;
    if (head.hasQueryValue(u"session")) {
        m_sealedUpgrade = judgeSealedUpgrade(head);
        return m_sealedUpgrade.has_value();
    }
    return match->route->access == Access::Public || codeAtHead(head);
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
    const auto match = matchOf(head, Reach::Plain);
    if (!match || match->route->spool == BodySpool::Memory)
        return {};
    if (match->route->spool == BodySpool::FileWhenLarge) {
        bool known = false;
        const quint64 length = head.headers.value("Content-Length").toULongLong(&known);
        if (known && length <= kInMemoryBodyBytes)
            return {};
    }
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

QCoro::Task<std::optional<HttpResponse>> RequestDispatcher::handle(HttpRequest request) {
    HttpResponse response;
    try {
        response = co_await answer(request, Reach::Plain);
    } catch (const std::exception &error) {
        qCWarning(lcServer).noquote() << "request failed:" << QString::fromUtf8(RequestLog::maskedTarget(request))
                                      << error.what();
        response = HttpResponse::text(500, QStringLiteral("Internal Server Error"));
    } catch (...) {
        qCWarning(lcServer).noquote() << "request failed:" << QString::fromUtf8(RequestLog::maskedTarget(request));
        response = HttpResponse::text(500, QStringLiteral("Internal Server Error"));
    }
    browser_safety::addToEveryAnswer(response.headers);
    co_return response;
}

QCoro::Task<HttpResponse> RequestDispatcher::answerSealed(HttpRequest request) {
    // Matched here, not at a head: the request came out of a sealed call's frames.
    auto match = m_routes.match(request, Reach::Sealed);
    if (!match)
        co_return routeNotFound();
    request.route = std::move(match);
    co_return co_await answer(request, Reach::Sealed);
}

QCoro::Task<HttpResponse> RequestDispatcher::answer(const HttpRequest &request, Reach origin) {
    std::optional<RouteTable::Match> match = matchOf(request, origin);
    // A route that passes the request on leaves it to the routes after it, as a plain
    // request would find them.
    for (;;) {
        if (!match) {
            // Named: GCC 12 destroys a temporary of a co_await expression twice.
            const RouteParams none;
            co_return co_await runAsApi(nullptr, request, none);
        }
        if (match->route->steps != AnswerSteps::None)
            co_return co_await runAsApi(match->route, request, match->params);
        std::optional<HttpResponse> response = co_await run(*match->route, request, match->params);
        if (response)
            co_return std::move(*response);
        match = m_routes.match(request, Reach::Plain, match->index);
    }
}

QCoro::Task<std::optional<HttpResponse>> RequestDispatcher::run(const Route &route, const HttpRequest &request,
                                                               const RouteParams &params) {
    const bool admitted = co_await admits(route, request);
    if (!admitted) {
        if (!route.refusal)
            co_return std::nullopt;
        co_return route.refusal(request);
    }
    // Named, and awaited apart from the co_return: GCC 12 resumed a finished frame otherwise.
    std::optional<HttpResponse> response = co_await route.handler(request, params);
    co_return std::move(response);
}

QCoro::Task<HttpResponse> RequestDispatcher::runAsApi(const Route *route, const HttpRequest &request,
                                                      const RouteParams &params) {
    QElapsedTimer clock;
    clock.start();
    try {
        if (!route || route->steps == AnswerSteps::Api)
            m_server.touch();
        std::optional<HttpResponse> response;
        if (route)
            response = co_await run(*route, request, params);
        if (!response)
            response = routeNotFound();
        addCorsHeaders(*response);
        m_log.write(request, response->status, clock.nsecsElapsed());
        co_return std::move(*response);
    } catch (...) {
        m_log.write(request, 500, clock.nsecsElapsed());
        throw;
    }
}

QCoro::Task<HttpResponse> RequestDispatcher::refuseLiveChannel(const HttpRequest &request) {
    // The code was right (Access::CodeUnseen).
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
