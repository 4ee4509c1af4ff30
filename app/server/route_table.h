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

// Who may use a route. The dispatcher applies it, never the route's handler.
enum class Access {
    Public,
    // The password's code (or a sealed call of the secure link), judged twice: when the head
    // is complete, a refused request sends no body (its answer cannot depend on one); when the
    // request is whole, the throttle counts the code and the route's refusal answers.
    Code,
    // The same code, judged only when the request is whole: the refusal must look like a
    // place where nothing is, so the body is read and the connection kept as for any answer.
    CodeUnseen,
    // A session of the secure link, named by the query's "session": a request for a session
    // the server does not know sends no body and gets the route's refusal.
    Session,
};

// Where a route is reached from: plain requests, the sealed calls of the secure link, or both.
enum class Reach { Plain, Sealed, Everywhere };

// How a route's body is kept while it arrives.
enum class BodySpool {
    Memory,
    // Written to a file beside the data (an upload).
    File,
    // Written to a file when it is larger than an API call's parameters, or of unknown size.
    FileWhenLarge,
};

// What surrounds a handler's answer.
enum class AnswerSteps {
    // The answer as the handler makes it.
    None,
    // The API's: logged (the code masked), CORS headers, counted as activity.
    Api,
    // A CORS preflight's: logged, CORS headers.
    Preflight,
};

// A route's answer; nothing for "no such thing here": the later routes answer the request as
// if this one were not there (the data files, served in front of the browser client's files).
using RouteHandler = std::function<QCoro::Task<std::optional<HttpResponse>>(const HttpRequest &, const RouteParams &)>;
// The answer to a request that the route's access refuses; none: refused like a place where
// nothing is (the later routes answer).
using RouteRefusal = std::function<HttpResponse(const HttpRequest &)>;

// Everything the server knows of one route, in one place.
struct Route {
    // An HTTP method, or "*" for any. A GET route also answers HEAD.
    QByteArray method;
    // Literal segments and parameters: "<name>" matches one non-empty segment, "<name|.*>" the
    // rest of the path ("/" included, possibly empty). Paths match exactly: "/a/" is not "/a".
    QByteArray pattern;
    // Instead of a pattern: a test of the raw path (the data files, known by their decoded
    // segments).
    std::function<bool(QByteArrayView path)> pathTest;
    Access access = Access::Public;
    RouteRefusal refusal;
    // The largest body the route reads; the connection's own limit applies as well.
    quint64 bodyLimit = 0;
    BodySpool spool = BodySpool::Memory;
    // A valid upgrade that passes the access leaves HTTP (the live channel).
    bool takesSocket = false;
    AnswerSteps steps = AnswerSteps::None;
    Reach reach = Reach::Plain;
    RouteHandler handler;
};

// The routes in the order added; the first that matches a request answers it.
class RouteTable {
public:
    // Throws std::logic_error for a malformed pattern, so a bad table fails at start.
    void add(Route route);

    struct Match {
        const Route *route = nullptr;
        // Where the search for a later route goes on.
        qsizetype index = 0;
        RouteParams params;
    };
    // The first route from `from` on that a request from `origin` (Plain or Sealed) reaches.
    [[nodiscard]] std::optional<Match> match(const HttpRequest &request, Reach origin, qsizetype from = 0) const;

private:
    struct Segment {
        QByteArray literal;
        QString parameter;
        bool rest = false;
    };
    struct Entry {
        Route route;
        QList<Segment> segments;
    };
    static bool matchPath(const Entry &entry, const QByteArray &path, RouteParams &params);

    QList<Entry> m_entries;
};

} // namespace plenk
