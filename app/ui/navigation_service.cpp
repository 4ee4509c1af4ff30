/*
 * Opens pages on a root or a nested navigator and lets callers await their closing. open() builds
 * the route, makes a RouteWatch and pushes the page; when the page is destroyed or its navigator
 * detaches, the watch finishes and resumes whoever waits on it. navigate() reaches this from
 * coroutines, go() from QML. Routes opened while there is no root navigator wait in m_pending
 * until attachNavigator() pushes them. The service also opens the login page on an authentication
 * error and starts the home initialisation for a new session.
 */
#include "ui/navigation_service.h"

#include "core/guarded_zone.h"
#include "core/service_registry.h"

#include <QJSEngine>
#include <QQmlEngine>
#include <QQuickItem>

namespace plenk {

Q_LOGGING_CATEGORY(lcNavigation, "plenk.navigation")

namespace {

QCoro::Task<QVariant> awaitClosed(QPointer<RouteWatch> watch) {
    if (!watch) co_return QVariant();
    co_return co_await *watch;
}

QCoro::Task<QVariant> nothing() {
    co_return QVariant();
}

// A missing navigator counts as depth 0, so pop() needs no null check of its own before it
// compares.
int depthOf(const QQuickItem *navigator) {
    return navigator ? navigator->property("depth").toInt() : 0;
}

} // namespace

RouteWatch::~RouteWatch() {
    // A watch that goes away unfinished (process end) still releases whoever awaits it.
    if (!m_finished) {
        m_finished = true;
        resumeWaiters();
    }
}

void RouteWatch::track(QQuickItem *navigator, QQuickItem *page) {
    m_navigator = navigator;
    m_page = page;
    // Pages die inside their navigator's own bookkeeping; the awaiting code goes on after it.
    connect(page, &QObject::destroyed, this, &RouteWatch::finish, Qt::QueuedConnection);
}

QQuickItem *RouteWatch::page() const {
    return m_page;
}

QQuickItem *RouteWatch::navigator() const {
    return m_navigator;
}

void RouteWatch::resumeWaiters() {
    // The list is emptied before anyone resumes, so resumed code that touches m_waiters cannot
    // disturb this loop.
    for (std::coroutine_handle<> waiter : std::exchange(m_waiters, {}))
        waiter.resume();
}

void RouteWatch::finish() {
    // Page destruction, a detached navigator and a failed push can all lead here; only the first
    // call counts.
    if (m_finished) return;
    m_finished = true;
    resumeWaiters();
    // Deletion is deferred because callers still hold the pointer, such as the loop in
    // detachNavigator().
    deleteLater();
}

NavigationService::NavigationService(GuardedZone &zone) {
    connect(&zone, &GuardedZone::authErrorRaised, this, &NavigationService::openLogin);
}

NavigationService::~NavigationService() {
    // Open routes release their awaiting callers while this service is still whole.
    qDeleteAll(findChildren<RouteWatch *>(Qt::FindDirectChildrenOnly));
}

void NavigationService::openLogin() {
    // The service is a parameter, not a capture: the lambda object dies with this statement, while
    // the coroutine's parameters live on in its frame.
    runDetached([](NavigationService *self) -> QCoro::Task<> {
        co_await self->navigate(QStringLiteral("/login"), {}, {.replaceAll = true, .root = true});
    }(this));
}

QCoro::Task<QVariant> NavigationService::navigate(const QString &name, const QVariant &arguments,
                                                  NavigateOptions options) {
    QPointer<RouteWatch> watch = open(name, arguments, options);
    co_return co_await awaitClosed(watch);
}

QCoro::QmlTask NavigationService::go(const QString &name, const QVariant &arguments,
                                     const QVariantMap &options) {
    // This function is no coroutine, so a RouteError from open() is caught here at once and can be
    // raised in the calling JavaScript. In navigate() it surfaces when the task is awaited.
    try {
        RouteWatch *watch = open(name, arguments,
                                 {.replaceAll = options.value(QStringLiteral("replaceAll")).toBool(),
                                  .root = options.value(QStringLiteral("root")).toBool()});
        return awaitClosed(watch);
    } catch (const RouteError &error) {
        if (m_engine)
            m_engine->throwError(QJSValue::TypeError, QString::fromUtf8(error.what()));
        else
            qCWarning(lcNavigation) << error.what();
        return nothing();
    }
}

RouteWatch *NavigationService::open(const QString &name, const QVariant &arguments, NavigateOptions options) {
    const QVariantMap args = routeArguments(arguments);
    // Without the nested navigator every route goes to the root one, and replaceAll is moot.
    const bool onRoot = options.root || !m_nested;
    // With replaceAll alone and no nested navigator, the page is added on top of the root stack;
    // replaceAll together with root still replaces it.
    const bool replaceAll = options.replaceAll && (options.root || m_nested);
    const NavigatorKind kind = onRoot ? NavigatorKind::Root : NavigatorKind::Nested;
    const RouteBuild build = buildRoute(name, args, kind); // throws before anything moves

    // Being a child of the service is what lets pop(), detachNavigator() and the destructor find
    // the watch.
    auto *watch = new RouteWatch(this);
    QQuickItem *navigator = onRoot ? m_root.data() : m_nested.data();
    // Only the root navigator can be null here, since a missing nested one has already set onRoot.
    if (!navigator) {
        // Between reset() and the next build: the route opens on the new root navigator.
        qCDebug(lcNavigation) << "no root navigator yet; route kept for it:" << name;
        m_pending.push_back({name, args, replaceAll, watch});
        return watch;
    }
    try {
        pushOn(navigator, build, args, replaceAll, watch);
    } catch (...) {
        // No page will ever finish this watch, so it is finished by hand before the error goes on
        // to the caller.
        watch->finish();
        throw;
    }
    return watch;
}

void NavigationService::pushOn(QQuickItem *navigator, const RouteBuild &build, const QVariantMap &arguments,
                               bool replaceAll, RouteWatch *watch) {
    QVariant pushed;
    // Navigator.qml's pushRoute(page, framed, arguments, replaceAll, animated).
    const bool invoked = QMetaObject::invokeMethod(
        navigator, "pushRoute", Q_RETURN_ARG(QVariant, pushed), Q_ARG(QVariant, routePageName(build.page)),
        Q_ARG(QVariant, build.framed), Q_ARG(QVariant, arguments), Q_ARG(QVariant, replaceAll),
        Q_ARG(QVariant, build.animated));
    // The cast gives null when the QML function returned no item, which counts as a failure just
    // like a call that did not go through.
    auto *page = qvariant_cast<QQuickItem *>(pushed);
    if (!invoked || !page)
        throw RouteError("the navigator could not build the page " + routePageName(build.page).toStdString());
    watch->track(navigator, page);
}

void NavigationService::reset() {
    ++m_rootKey;
    ++m_nestedKey;
    const bool hadNested = !m_nested.isNull();
    // Both pointers are cleared before the signals, so a route opened by a handler is queued
    // instead of landing on an old navigator.
    m_root.clear();
    m_nested.clear();
    emit keysChanged();
    if (hadNested) emit nestedMountedChanged();
}

bool NavigationService::pop(const QVariant &result) {
    // The bottom page stays: at depth 2 one page goes, at depth 1 or 0 the call returns false.
    if (depthOf(m_root) <= 1) return false;
    const auto *top = qvariant_cast<QQuickItem *>(m_root->property("currentItem"));
    for (RouteWatch *watch : findChildren<RouteWatch *>(Qt::FindDirectChildrenOnly)) {
        // The result must be stored before popRoute, because the page's destruction finishes the
        // watch.
        if (top && watch->page() == top) watch->setResult(result);
    }
    QMetaObject::invokeMethod(m_root, "popRoute");
    return true;
}

void NavigationService::requestBack() {
    if (pop()) return;
    emit homeBackRequested();
}

void NavigationService::attachNavigator(QQuickItem *navigator, bool nested) {
    if (!navigator) return;
    if (nested) {
        m_nested = navigator;
        emit nestedMountedChanged();
        return;
    }
    m_root = navigator;
    std::vector<Pending> pending;
    // Swapped out first, so code run during the pushes may queue further routes without changing
    // the vector being walked.
    pending.swap(m_pending);
    for (const Pending &route : pending) {
        if (!route.watch) continue;
        try {
            pushOn(navigator, buildRoute(route.name, route.arguments, NavigatorKind::Root), route.arguments,
                   route.replaceAll, route.watch);
        } catch (const RouteError &error) {
            // open() returned long ago, so nobody is left to catch this; the watch is finished to
            // release its waiters, and the remaining routes still open.
            qCWarning(lcNavigation) << error.what();
            route.watch->finish();
        }
    }
}

void NavigationService::detachNavigator(QQuickItem *navigator) {
    if (!navigator) return;
    if (m_nested == navigator) {
        m_nested.clear();
        emit nestedMountedChanged();
    }
    // Compared first, because a new root may already be attached when the old one detaches.
    // Cleared before the watches finish, so resumed code cannot push onto the leaving navigator.
    if (m_root == navigator) m_root.clear();
    // Its routes close now, while the engine still runs the JavaScript that may await them.
    for (RouteWatch *watch : findChildren<RouteWatch *>(Qt::FindDirectChildrenOnly)) {
        if (watch->navigator() == navigator) watch->finish();
    }
}

void NavigationService::setHomeInitialisation(HomeInitialisation initialisation) {
    m_homeInitialisation = std::move(initialisation);
}

void NavigationService::initialiseHome(QObject *session) {
    if (!session || m_initialisedSession == session) return;
    // Marked before the run starts, so showing the home view again meanwhile does not start a
    // second one.
    m_initialisedSession = session;
    if (!m_homeInitialisation) return;
    runDetached(
        [](QPointer<NavigationService> self, QPointer<QObject> session, QCoro::Task<> run) -> QCoro::Task<> {
            // Service and session may both go while the run is suspended, hence the guarded
            // pointers. The session is forgotten only if it is still the current one, so a late
            // failure leaves a newer session's mark alone.
            try {
                co_await std::move(run);
            } catch (...) {
                // An initialisation that failed (a refused code) runs again when the home view is
                // shown next for the same session, as after the login.
                if (self && session && self->m_initialisedSession == session)
                    self->m_initialisedSession.clear();
                throw;
            }
        }(this, session, m_homeInitialisation(session)));
}

NavigationService *NavigationService::create(QQmlEngine *, QJSEngine *engine) {
    auto *navigation = &service<NavigationService>();
    navigation->m_engine = engine;
    // The instance belongs to the service registry; C++ ownership keeps the QML engine from
    // deleting it.
    QQmlEngine::setObjectOwnership(navigation, QQmlEngine::CppOwnership);
    return navigation;
}

} // namespace plenk
