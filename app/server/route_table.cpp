#include "server/route_table.h"

#include <stdexcept>

namespace plenk {

void RouteParams::insert(const QString &name, const QByteArray &raw) {
    m_raw.insert(name, raw);
    m_values.insert(name, QString::fromUtf8(QByteArray::fromPercentEncoding(raw)));
}

void RouteTable::add(QByteArray method, const QByteArray &pattern, RouteHandler handler) {
    if (!pattern.startsWith('/'))
        throw std::logic_error("route pattern must start with /: " + pattern.toStdString());
    Route route{std::move(method), {}, std::move(handler)};
    const QByteArrayList pieces = pattern.mid(1).split('/');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QByteArray &piece = pieces[i];
        Segment segment;
        if (piece.startsWith('<') && piece.endsWith('>')) {
            QByteArray inner = piece.mid(1, piece.size() - 2);
            if (inner.endsWith("|.*")) {
                if (i != pieces.size() - 1)
                    throw std::logic_error("a rest parameter must end the pattern: " + pattern.toStdString());
                inner.chop(3);
                segment.rest = true;
            }
            if (inner.isEmpty())
                throw std::logic_error("unnamed route parameter: " + pattern.toStdString());
            segment.parameter = QString::fromLatin1(inner);
        } else {
            segment.literal = piece;
        }
        route.segments.append(segment);
    }
    m_routes.append(std::move(route));
}

bool RouteTable::matchPath(const Route &route, const QByteArray &path, RouteParams &params) {
    if (!path.startsWith('/'))
        return false;
    const QByteArray rest = path.mid(1);
    qsizetype position = 0;
    for (qsizetype i = 0; i < route.segments.size(); ++i) {
        const Segment &segment = route.segments[i];
        if (segment.rest) {
            params.insert(segment.parameter, rest.mid(position));
            return true;
        }
        if (position > rest.size())
            return false;
        qsizetype end = rest.indexOf('/', position);
        if (end < 0)
            end = rest.size();
        const QByteArray piece = rest.mid(position, end - position);
        const bool last = i == route.segments.size() - 1;
        if (last != (end == rest.size()))
            return false;
        if (segment.parameter.isEmpty()) {
            if (piece != segment.literal)
                return false;
        } else {
            if (piece.isEmpty())
                return false;
            params.insert(segment.parameter, piece);
        }
        position = end + 1;
    }
    return true;
}

std::optional<RouteTable::Match> RouteTable::match(const HttpRequest &request) const {
    for (const Route &route : m_routes) {
        if (route.method != request.method && !(route.method == "GET" && request.method == "HEAD"))
            continue;
        RouteParams params;
        if (matchPath(route, request.path, params))
            return Match{&route.handler, std::move(params)};
    }
    return std::nullopt;
}

} // namespace plenk
