#pragma once

#include "server/http/http_request.h"

#include <QByteArray>
#include <QString>

namespace plenk {

// The console line of every API request: local time, duration, method, status and target,
// with the authorisation code masked.
class RequestLog {
public:
    void write(const HttpRequest &request, int status, qint64 nanoseconds);

    // The request target with the value of every "auth_code" query parameter masked.
    [[nodiscard]] static QByteArray maskedTarget(const HttpRequest &request);

private:
    [[nodiscard]] QString localTimeNow();

    // The UTC offset of local time during the second m_offsetSecond (seconds since the epoch).
    qint64 m_offsetSecond = -1;
    int m_offsetSeconds = 0;
};

} // namespace plenk
