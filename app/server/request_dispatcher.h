#pragma once

#include "server/api_pipeline.h"
#include "server/api_routes.h"
#include "server/data_file_handler.h"
#include "server/http/request_handler.h"
#include "server/link_routes.h"
#include "server/live_channel.h"

namespace plenk {

class LinkServer;

// Where every request of the listener goes: "/ws" to the live channel, everything else through
// the cascade of the DataFileHandler (its 404 and 405 fall through) and the ApiPipeline. An
// error that escapes becomes 500 "Internal Server Error".
class RequestDispatcher final : public RequestHandler {
public:
    explicit RequestDispatcher(LinkServer &server);
    ~RequestDispatcher() override;

    QCoro::Task<std::optional<HttpResponse>> handle(HttpRequest request) override;
    bool takesSocket(const HttpRequest &head) override;
    void adoptSocket(QTcpSocket *socket, const HttpRequest &head) override;
    // A route that needs a code and is not given the right one reads no body: its answer does
    // not depend on it. Otherwise each route has the limit its bodies need.
    std::optional<quint64> bodyLimit(const HttpRequest &head) override;
    // An upload's body goes to a file beside the data as it arrives, never held in memory.
    QString spoolDirectory(const HttpRequest &head) override;


private:
    // The answer before the headers every answer carries.
    QCoro::Task<HttpResponse> answer(const HttpRequest &request);
    QCoro::Task<HttpResponse> refuseLiveChannel(const HttpRequest &request);
    // A sealed call's inner request: the data files, then the route table.
    QCoro::Task<HttpResponse> answerInner(HttpRequest request);
    // The session, counter and live key of an upgrade of the secure link whose tag is right
    // (its counter is taken); nothing otherwise.
    struct SealedUpgrade {
        QString session;
        quint64 counter = 0;
        QByteArray liveKey;
    };
    std::optional<SealedUpgrade> judgeSealedUpgrade(const HttpRequest &head);

    LinkServer &m_server;
    LiveChannel m_liveChannel;
    DataFileHandler m_dataFiles;
    ApiRoutes m_routes;
    ApiPipeline m_pipeline;
    LinkRoutes m_link;
    // Judged when the upgrade's header ended, adopted right after.
    std::optional<SealedUpgrade> m_sealedUpgrade;
};

} // namespace plenk
