#include "server/api_routes.h"

#include "core/app_info.h"
#include "server/link_server.h"

namespace plenk {

ApiRoutes::ApiRoutes(LinkServer &server) : m_server(server), m_webClient(server.options().webRoot) {
    const auto bindRoute = [this](auto method) {
        return [this, method](const HttpRequest &request, const RouteParams &params) {
            return (this->*method)(request, params);
        };
    };
    m_table.add("POST", "/info", bindRoute(&ApiRoutes::info));
    // The file routes arrive with attachments; until then they answer like an unknown route.
    m_table.add("POST", "/file/upload", bindRoute(&ApiRoutes::notYetServed));
    m_table.add("POST", "/data/migrate", bindRoute(&ApiRoutes::notYetServed));
    m_table.add("POST", "/file/remove", bindRoute(&ApiRoutes::notYetServed));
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

QCoro::Task<HttpResponse> ApiRoutes::notYetServed(const HttpRequest &, const RouteParams &) {
    co_return HttpResponse::text(404, QStringLiteral("Route not found"));
}

QCoro::Task<HttpResponse> ApiRoutes::webClient(const HttpRequest &request, const RouteParams &params) {
    co_return m_webClient.serve(request, params.raw(QStringLiteral("path")));
}

} // namespace plenk
