/*
 * Turns a route name and its loose arguments into a RouteBuild: the page, its frame and its
 * animation. routeArguments brings whatever the caller holds to a plain map, and buildRoute reads
 * that map for nested routes. No state is kept between calls.
 */
#include "ui/route_table.h"

#include <QJSValue>

namespace plenk {

QVariantMap routeArguments(const QVariant &arguments) {
    if (arguments.typeId() == QMetaType::QVariantMap) return arguments.toMap();
    // A JavaScript object may arrive still wrapped as a QJSValue.
    if (arguments.metaType() == QMetaType::fromType<QJSValue>()) {
        const auto value = arguments.value<QJSValue>();
        // Arrays and functions are objects in JavaScript too, so both are ruled out here and end
        // as the empty map.
        if (value.isObject() && !value.isArray() && !value.isCallable()) return value.toVariant().toMap();
    }
    return {};
}

RouteBuild buildRoute(const QString &name, const QVariantMap &arguments, NavigatorKind kind) {
    // Root routes never read "animate", so a bad value there cannot throw; an unknown name gives
    // Home.
    if (kind == NavigatorKind::Root) {
        if (name == QLatin1String("/login")) return {RoutePage::Login, false, false};
        if (name == QLatin1String("/plenk")) return {RoutePage::TaskDetail, true, true};
        if (name == QLatin1String("/setting")) return {RoutePage::Settings, true, true};
        return {RoutePage::Home, true, true};
    }

    bool animated = true;
    if (const auto it = arguments.constFind(QStringLiteral("animate")); it != arguments.cend()) {
        // No conversion is tried: {animate: 1} throws instead of counting as true. typeName() is
        // null for an invalid variant, which std::string cannot be built from, hence the fallback
        // word.
        if (it->typeId() != QMetaType::Bool)
            throw RouteError("route argument \"animate\" must be a bool, got " +
                             std::string(it->typeName() ? it->typeName() : "nothing"));
        animated = it->toBool();
    }
    RoutePage page = RoutePage::EmptyDetail;
    if (name == QLatin1String("/plenk"))
        page = RoutePage::TaskDetail;
    else if (name == QLatin1String("/setting"))
        page = RoutePage::Settings;
    return {page, false, animated};
}

QString routePageName(RoutePage page) {
    switch (page) {
    case RoutePage::Home:
        return QStringLiteral("home");
    case RoutePage::TaskDetail:
        return QStringLiteral("taskDetail");
    case RoutePage::Settings:
        return QStringLiteral("settings");
    case RoutePage::Login:
        return QStringLiteral("login");
    case RoutePage::EmptyDetail:
        return QStringLiteral("emptyDetail");
    }
    return QStringLiteral("home");
}

} // namespace plenk
