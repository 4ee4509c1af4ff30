#include "server/api_pipeline.h"

#include "server/link_server.h"

#include <QElapsedTimer>

namespace plenk {

namespace {

void addCorsHeaders(HttpResponse &response) {
    // A header the route set itself keeps its value.
    response.headers.setDefault(QByteArrayLiteral("Access-Control-Allow-Origin"), QByteArrayLiteral("*"));
    response.headers.setDefault(QByteArrayLiteral("Access-Control-Allow-Headers"), QByteArrayLiteral("*"));
}

} // namespace

QString ApiPipeline::localTimeNow() {
    // Every conversion to local time makes Qt look the time zone up again (tzset: a stat of
    // the zone file), about 7 % of the CPU time of a small request. The offset is looked up
    // once a second instead: zone changes and daylight-saving switches fall on whole seconds.
    const QDateTime utc = QDateTime::currentDateTimeUtc();
    const qint64 second = utc.toSecsSinceEpoch();
    if (second != m_offsetSecond) {
        m_offsetSecond = second;
        m_offsetSeconds = QDateTime::fromSecsSinceEpoch(second, Qt::LocalTime).offsetFromUtc();
    }
    // The local wall-clock time, written as QDateTime writes a local time: without an offset.
    const QDateTime local = utc.addSecs(m_offsetSeconds);
    return local.date().toString(Qt::ISODate) + QLatin1Char('T') + local.time().toString(Qt::ISODateWithMs);
}

void ApiPipeline::logRequest(const HttpRequest &request, int status, qint64 nanoseconds) {
    qCInfo(lcServer).noquote() << localTimeNow() << QStringLiteral("%1ms").arg(double(nanoseconds) / 1e6, 0, 'f', 3)
                               << QString::fromLatin1(request.method) << QStringLiteral("[%1]").arg(status)
                               << QString::fromUtf8(ApiPipeline::maskedTarget(request));
}

QByteArray ApiPipeline::maskedTarget(const HttpRequest &request) {
    if (request.query.isEmpty())
        return request.path;
    QByteArrayList pairs = request.query.split('&');
    for (QByteArray &pair : pairs) {
        const qsizetype equals = pair.indexOf('=');
        const QByteArray key = QByteArray::fromPercentEncoding(equals < 0 ? pair : pair.left(equals));
        if (key == "auth_code")
            pair = "auth_code=***";
    }
    return request.path + '?' + pairs.join('&');
}

QCoro::Task<HttpResponse> ApiPipeline::handle(const HttpRequest &request) {
    QElapsedTimer clock;
    clock.start();
    try {
        HttpResponse response = co_await route(request);
        logRequest(request, response.status, clock.nsecsElapsed());
        co_return response;
    } catch (...) {
        logRequest(request, 500, clock.nsecsElapsed());
        throw;
    }
}

QCoro::Task<HttpResponse> ApiPipeline::route(const HttpRequest &request) {
    if (request.method == "OPTIONS") {
        HttpResponse response = HttpResponse::text(200, QStringLiteral("ok"));
        addCorsHeaders(response);
        co_return response;
    }
    m_server.touch();
    HttpResponse response;
    if (const auto match = m_routes.match(request))
        response = co_await (*match->handler)(request, match->params);
    else
        response = HttpResponse::text(404, QStringLiteral("Route not found"));
    addCorsHeaders(response);
    co_return response;
}

} // namespace plenk
