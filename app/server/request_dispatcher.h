#pragma once

#include "server/api_routes.h"
#include "server/data_file_handler.h"
#include "server/file_routes.h"
#include "server/http/request_handler.h"
#include "server/link_routes.h"
#include "server/live_channel.h"
#include "server/request_log.h"
#include "server/route_table.h"

namespace plenk {

class ServerContext;

// Where every request of the listener goes. The route table (in the constructor) is the one
// place that describes a route: its method and path, who may use it, the body it may send,
// whether it leaves HTTP, and whether a sealed call of the secure link reaches it. A request
// is matched once, when its head is complete; access, body limit and throttle are applied
// from its entry, before the route's handler runs. An error that escapes becomes 500
// "Internal Server Error".
class RequestDispatcher final : public RequestHandler {
public:
    explicit RequestDispatcher(ServerContext &server);
    ~RequestDispatcher() override;

    void readHead(HttpRequest &head) override;
    QCoro::Task<std::optional<HttpResponse>> handle(HttpRequest request) override;
    bool takesSocket(const HttpRequest &head) override;
    void adoptSocket(QTcpSocket *socket, const HttpRequest &head) override;
    // A route that needs a code and is not given the right one reads no body: its answer does
    // not depend on it. Otherwise each route has the limit its bodies need.
    std::optional<quint64> bodyLimit(const HttpRequest &head) override;
    // An upload's body goes to a file beside the data as it arrives, never held in memory.
    QString spoolDirectory(const HttpRequest &head) override;

private:
    void addRoutes();
    // The route a request matched when its head was complete (matched now if it came another way).
    [[nodiscard]] std::optional<RouteTable::Match> matchOf(const HttpRequest &request, Reach origin) const;
    // Whether the head alone lets the route read a body.
    [[nodiscard]] bool headAdmits(const Route &route, const HttpRequest &head);
    // Whether the head's code would pass, judged without counting it.
    [[nodiscard]] bool codeAtHead(const HttpRequest &head);
    QCoro::Task<bool> admits(const Route &route, const HttpRequest &request);
    // The answer before the headers every answer carries.
    QCoro::Task<HttpResponse> answer(const HttpRequest &request, Reach origin);
    // The route's answer after its access; nothing when it passes the request on.
    QCoro::Task<std::optional<HttpResponse>> run(const Route &route, const HttpRequest &request,
                                                 const RouteParams &params);
    // The same through the API's steps (a route's or none's, the "Route not found").
    QCoro::Task<HttpResponse> runAsApi(const Route *route, const HttpRequest &request, const RouteParams &params);
    // A sealed call's inner request, reaching the routes a sealed call may reach.
    QCoro::Task<HttpResponse> answerSealed(HttpRequest request);
    QCoro::Task<HttpResponse> refuseLiveChannel(const HttpRequest &request);
    // The session, counter and live key of an upgrade of the secure link whose tag is right
    // (its counter is taken); nothing otherwise.
    struct SealedUpgrade {
        QString session;
        quint64 counter = 0;
        QByteArray liveKey;
    };
    std::optional<SealedUpgrade> judgeSealedUpgrade(const HttpRequest &head);

    ServerContext &m_server;
    LiveChannel m_liveChannel;
    DataFileHandler m_dataFiles;
    ApiRoutes m_api;
    FileRoutes m_files;
    RequestLog m_log;
    LinkRoutes m_link;
    RouteTable m_routes;
    // Judged when the upgrade's header ended, adopted right after.
    std::optional<SealedUpgrade> m_sealedUpgrade;
};

} // namespace plenk
