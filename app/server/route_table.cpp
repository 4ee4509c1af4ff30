/*
 * Splits route patterns into segments and finds the first entry, in the order of adding, that fits
 * a request's reach, method and path. Because the first fit wins, a catch-all pattern has to be
 * added after the routes it would otherwise hide. A match carries the index after its entry, so
 * that a caller can resume the search when a route passes the request on. It also points into the
 * table, so no entry may be added while a match is in use.
 */
#include "server/route_table.h"

#include <stdexcept>

namespace plenk {

// The path is split before it is decoded, so an encoded slash (%2F) stays inside one parameter.
void RouteParams::insert(const QString &name, const QByteArray &raw) {
    m_raw.insert(name, raw);
    m_values.insert(name, QString::fromUtf8(QByteArray::fromPercentEncoding(raw)));
}

void RouteTable::add(Route route) {
    Entry entry{std::move(route), {}};
    if (entry.route.pathTest) {
        m_entries.append(std::move(entry));
        return;
    }
    const QByteArray &pattern = entry.route.pattern;
    if (!pattern.startsWith('/'))
        throw std::logic_error("route pattern must start with /: " + pattern.toStdString());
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
            // matchPath() tells a literal by its empty parameter name, so an unnamed parameter
            // would be taken for one.
            if (inner.isEmpty())
                throw std::logic_error("unnamed route parameter: " + pattern.toStdString());
            segment.parameter = QString::fromLatin1(inner);
        } else {
            segment.literal = piece;
        }
        entry.segments.append(segment);
    }
    m_entries.append(std::move(entry));
}

bool RouteTable::matchPath(const Entry &entry, const QByteArray &path, RouteParams &params) {
    if (entry.route.pathTest)
        return entry.route.pathTest(path);
    const QList<Segment> &segments = entry.segments;
    if (!path.startsWith('/'))
        return false;
    const QByteArray rest = path.mid(1);
    qsizetype position = 0;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const Segment &segment = segments[i];
        // Takes all that is left, slashes included and possibly nothing: "/" fits "/<path|.*>"
        // with an empty value.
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
        const bool last = i == segments.size() - 1;
        // The last segment must meet the last piece: against "/info", the path "/info/" has end =
        // 4 but rest.size() = 5, so it fails.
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

std::optional<RouteTable::Match> RouteTable::match(const HttpRequest &request, Reach origin, qsizetype from) const {
    for (qsizetype i = from; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries[i];
        const Route &route = entry.route;
        if (route.reach != Reach::Everywhere && route.reach != origin)
            continue;
        if (route.method != "*" && route.method != request.method &&
            !(route.method == "GET" && request.method == "HEAD"))
            continue;
        // Fresh for each entry, since a failed match may already have stored some parameters.
        RouteParams params;
        if (matchPath(entry, request.path, params))
            return Match{&route, i + 1, std::move(params)};
    }
    return std::nullopt;
}

} // namespace plenk
