#pragma once

#include "ui/route_table.h"

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QJSEngine>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <coroutine>
#include <functional>
#include <vector>

class QQmlEngine;

namespace plenk {

class GuardedZone;

struct NavigateOptions {
    bool replaceAll = false;
    bool root = false;
};

// One route that was opened; completes when its page is closed (popped, replaced, or gone
// with its navigator). `co_await watch` gives the page's result.
class RouteWatch final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RouteWatch)

public:
    struct Awaiter {
        RouteWatch *watch;
        [[nodiscard]] bool await_ready() const noexcept { return watch->m_finished; }
        void await_suspend(std::coroutine_handle<> waiter) { watch->m_waiters.push_back(waiter); }
        [[nodiscard]] QVariant await_resume() const { return watch->m_result; }
    };

    explicit RouteWatch(QObject *parent)
        : QObject(parent) {}
    ~RouteWatch() override;

    void track(QQuickItem *navigator, QQuickItem *page);
    void setResult(const QVariant &result) { m_result = result; }
    [[nodiscard]] QQuickItem *page() const;
    [[nodiscard]] QQuickItem *navigator() const;
    // Resumes the waiting code at once (the watch is still there for it), then goes.
    void finish();

    [[nodiscard]] Awaiter operator co_await() { return {this}; }

private:
    void resumeWaiters();

    QPointer<QQuickItem> m_navigator;
    QPointer<QQuickItem> m_page;
    QVariant m_result;
    std::vector<std::coroutine_handle<>> m_waiters;
    bool m_finished = false;
};

// The two navigators of the interface and the named routes on them: the root navigator of the
// application and the nested one in the home view's right-hand pane (mounted only while the
// home view shows two columns). Also runs the home-view initialisation for the page frame and
// routes back requests.
class NavigationService final : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Navigation)
    QML_SINGLETON
    Q_DISABLE_COPY_MOVE(NavigationService)
    Q_PROPERTY(int rootKey READ rootKey NOTIFY keysChanged)
    Q_PROPERTY(int nestedKey READ nestedKey NOTIFY keysChanged)
    Q_PROPERTY(bool nestedMounted READ nestedMounted NOTIFY nestedMountedChanged)

public:
    // The data layer's part of the home-view initialisation, run once per session object (again
    // after one that failed).
    using HomeInitialisation = std::function<QCoro::Task<>(QObject *session)>;

    // "AuthError"s that reach the guarded zone open the login route.
    explicit NavigationService(GuardedZone &zone);
    ~NavigationService() override;

    [[nodiscard]] int rootKey() const { return m_rootKey; }
    [[nodiscard]] int nestedKey() const { return m_nestedKey; }
    [[nodiscard]] bool nestedMounted() const { return !m_nested.isNull(); }
    [[nodiscard]] QQuickItem *rootNavigator() const { return m_root; }
    [[nodiscard]] QQuickItem *nestedNavigator() const { return m_nested; }

    // Opens the route; completes with the page's result when it is closed. A route that
    // cannot be built (non-bool "animate" on the nested navigator) throws RouteError.
    QCoro::Task<QVariant> navigate(const QString &name, const QVariant &arguments = {},
                                   NavigateOptions options = {});
    // navigate for QML: Navigation.go("/plenk", {id: id, animate: false}, {replaceAll: true}).
    // A route that cannot be built throws a JavaScript error.
    Q_INVOKABLE QCoro::QmlTask go(const QString &name, const QVariant &arguments = {},
                                  const QVariantMap &options = {});

    // Gives both navigators new keys: the next build makes them anew with empty stacks, and
    // until then every route goes to the root navigator once it exists.
    void reset();

    // Closes the top page of the root navigator with a result, if it has more than one.
    Q_INVOKABLE bool pop(const QVariant &result = {});

    // A back request (Escape, the platform back key): pops the root navigator's top page, or,
    // when only the home view is left, hands the request to it.
    Q_INVOKABLE void requestBack();

    // Navigators announce themselves when built and leave when destroyed.
    Q_INVOKABLE void attachNavigator(QQuickItem *navigator, bool nested);
    Q_INVOKABLE void detachNavigator(QQuickItem *navigator);

    void setHomeInitialisation(HomeInitialisation initialisation);
    // Called by the page frame: runs the home-view initialisation once for this session.
    Q_INVOKABLE void initialiseHome(QObject *session);

    void openLogin();

    static NavigationService *create(QQmlEngine *, QJSEngine *);

signals:
    void keysChanged();
    void nestedMountedChanged();
    // A back request that the root navigator did not take (only the home view is shown).
    void homeBackRequested();

private:
    struct Pending {
        QString name;
        QVariantMap arguments;
        bool replaceAll;
        QPointer<RouteWatch> watch;
    };

    RouteWatch *open(const QString &name, const QVariant &arguments, NavigateOptions options);
    void pushOn(QQuickItem *navigator, const RouteBuild &build, const QVariantMap &arguments, bool replaceAll,
                RouteWatch *watch);

    QPointer<QQuickItem> m_root;
    QPointer<QQuickItem> m_nested;
    int m_rootKey = 1;
    int m_nestedKey = 1;
    std::vector<Pending> m_pending;
    HomeInitialisation m_homeInitialisation;
    QPointer<QObject> m_initialisedSession;
    // The engine that took this singleton, for errors thrown back into JavaScript.
    QPointer<QJSEngine> m_engine;
};

} // namespace plenk
