#pragma once

#include "server/http/http_request.h"
#include "server/http/http_response.h"

#include <QCoro/QCoroTask>

namespace plenk {

class LinkServer;

// First handler of every request (except the live channel): serves any file under the data
// directory to an authorised caller. Its 404 and 405 answers let the request go on to the
// ApiPipeline. Until attachments are served it lets every request go on.
class DataFileHandler {
public:
    explicit DataFileHandler(LinkServer &server) : m_server(server) {}

    QCoro::Task<HttpResponse> handle(const HttpRequest &request);

private:
    LinkServer &m_server;
};

} // namespace plenk
