#include "server/request_log.h"

#include "server/server_context.h"

#include <QDateTime>

namespace plenk {

QString RequestLog::localTimeNow() {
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

void RequestLog::write(const HttpRequest &request, int status, qint64 nanoseconds) {
    qCInfo(lcServer).noquote() << localTimeNow() << QStringLiteral("%1ms").arg(double(nanoseconds) / 1e6, 0, 'f', 3)
                               << QString::fromLatin1(request.method) << QStringLiteral("[%1]").arg(status)
                               << QString::fromUtf8(RequestLog::maskedTarget(request));
}

QByteArray RequestLog::maskedTarget(const HttpRequest &request) {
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

} // namespace plenk
