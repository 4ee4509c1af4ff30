#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <stdexcept>

namespace plenk {

// Which of the two navigators a route is opened on.
enum class NavigatorKind { Root, Nested };

// What a route name opens. The screens map each page to their QML component.
enum class RoutePage { Home, TaskDetail, Settings, Login, EmptyDetail };

struct RouteBuild {
    RoutePage page = RoutePage::Home;
    // Wrapped in the page frame (every root page except the login screen).
    bool framed = true;
    bool animated = true;
};

// A route that cannot be built, e.g. an "animate" argument that is not a bool.
class RouteError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Route arguments that are not a map count as an empty map.
[[nodiscard]] QVariantMap routeArguments(const QVariant &arguments);

// The route table: "/plenk", "/setting", "/login" and everything else ("/" included).
// Throws RouteError for a nested route whose "animate" is present but not a bool.
[[nodiscard]] RouteBuild buildRoute(const QString &name, const QVariantMap &arguments, NavigatorKind kind);

[[nodiscard]] QString routePageName(RoutePage page);

} // namespace plenk
