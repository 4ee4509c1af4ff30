#pragma once

#include "server/http/http_request.h"
#include "server/http/http_response.h"

#include <QByteArrayList>
#include <QHash>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace plenk {

// The path parameters a route matched, by name, percent-decoded.
class RouteParams {
public:
    [[nodiscard]] QString value(const QString &name) const { return m_values.value(name); }
    // The parameter as it stood in the path, still encoded.
    [[nodiscard]] QByteArray raw(const QString &name) const { return m_raw.value(name); }
    void insert(const QString &name, const QByteArray &raw);

private:
    QHash<QString, QString> m_values;
    QHash<QString, QByteArray> m_raw;
};

using RouteHandler = std::function<QCoro::Task<HttpResponse>(const HttpRequest &, const RouteParams &)>;

// Method + path pattern -> handler, matched in the order added. A pattern is made of literal
// segments and parameters: "<name>" matches one non-empty segment, "<name|.*>" the rest of
// the path ("/" included, possibly empty). Paths match exactly: "/a/" is not "/a". A GET route
// also answers HEAD.
class RouteTable {
public:
    // Throws std::logic_error for a malformed pattern, so a bad table fails at start.
    void add(QByteArray method, const QByteArray &pattern, RouteHandler handler);

    struct Match {
        const RouteHandler *handler;
        RouteParams params;
    };
    [[nodiscard]] std::optional<Match> match(const HttpRequest &request) const;

private:
    struct Segment {
        QByteArray literal;
        QString parameter;
        bool rest = false;
    };
    struct Route {
        QByteArray method;
        QList<Segment> segments;
        RouteHandler handler;
    };
    static bool matchPath(const Route &route, const QByteArray &path, RouteParams &params);

    QList<Route> m_routes;
};

} // namespace plenk
