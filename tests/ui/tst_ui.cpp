// The interface shell on the real QML engine, offscreen: navigation, the dialog kit, the
// theme and the back request. Set PLENK_SCREENSHOT_DIR to keep the rendered PNGs.
#include "../support/app_scene.h"
#include "core/app_exception.h"
#include "ui/back_exit_guard.h"
#include "core/guarded_zone.h"
#include "ui/navigation_service.h"
#include "core/process_context.h"
#include "core/restart_scope.h"
#include "ui/route_table.h"
#include "core/service_registry.h"
#include "shell/startup.h"
#include "core/text_resources.h"
#include "domain/data_service.h"
#include "ui/split_rules.h"
#include "ui/dialog_service.h"
#include "ui/home_view_model.h"
#include "ui/theme.h"
#include "domain/category_palette.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QPalette>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRawFont>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <memory>

using namespace plenk;
using testing::findItem;

// QTest columns and QFETCH carry these enums inside QVariant, which needs them declared as
// metatypes. The macro has to stand at global scope and before the first use in the class below.
Q_DECLARE_METATYPE(plenk::NavigatorKind)
Q_DECLARE_METATYPE(plenk::RoutePage)

namespace {

// A navigator that holds only its base page reads 1. A missing property reads 0. The pointer is
// not checked, so a caller has to know that the navigator exists.
int depthOf(const QQuickItem *navigator) {
    return navigator->property("depth").toInt();
}

// Null when the property holds no item. Callers dereference the result at once, so they check the
// depth first.
QQuickItem *topOf(const QQuickItem *navigator) {
    return qvariant_cast<QQuickItem *>(navigator->property("currentItem"));
}

// Turns the exception a task may end with into a value that QVERIFY can read. A task that
// completes normally gives false, and an exception of another type passes on to whoever awaits
// this one. The task is taken by value so that the coroutine frame owns it while it is suspended.
QCoro::Task<bool> failsWithRouteError(QCoro::Task<QVariant> task) {
    try {
        co_await std::move(task);
    } catch (const RouteError &) {
        co_return true;
    }
    co_return false;
}


} // namespace

// Qt Test runs the private slots in order of declaration and wraps init() and cleanup() around
// every data row, so each row gets a scene of its own while the data directory is shared by the
// whole run. A slot ending in _data fills the rows for the slot it is named after.
class UiTest : public testing::AppScene {
    Q_OBJECT

private:
    // The navigators are looked up by object name on each call and not kept, because a restart
    // replaces the tree and a narrow window removes the nested one. The result is then the current
    // item, or null when there is none.
    [[nodiscard]] QQuickItem *rootNavigator() const { return item(QStringLiteral("rootNavigator")); }
    [[nodiscard]] QQuickItem *nestedNavigator() const { return item(QStringLiteral("nestedNavigator")); }
    static NavigationService &navigation() { return service<NavigationService>(); }
    static DialogService &dialogs() { return service<DialogService>(); }

    // An object made from QML text in the window's engine, shown above the home view.
    QObject *makeQml(const QByteArray &qml) {
        // The component may go at the end of this function, since the object it creates does not
        // depend on it. The URL gives the inline text a base for relative paths and a name in
        // error messages.
        QQmlComponent component(m_view->engine());
        component.setData(qml, QUrl(QStringLiteral("qrc:/test/Inline.qml")));
        QObject *object = component.create();
        // Broken QML gives null with the reason in the log, so callers verify the result before
        // using it.
        if (!object) qWarning().noquote() << component.errorString();
        if (auto *visual = qobject_cast<QQuickItem *>(object))
            visual->setParentItem(item(QStringLiteral("homePage")));
        // The object parent is separate from the visual parent set above, which only decides where
        // an item is drawn and gets input. Callers also hold the object in a unique_ptr. That
        // deletes it at the end of the test, which takes it off the view's child list, so it is
        // not deleted twice.
        if (object) object->setParent(m_view.get());
        return object;
    }

private slots:
    // One data directory for the whole run: it is seeded once.
    void initTestCase() { m_dir = std::make_unique<QTemporaryDir>(); }
    // Destroying the QTemporaryDir deletes the directory, so this has to come after the last scene
    // has ended.
    void cleanupTestCase() { m_dir.reset(); }

    // A check that fails here keeps the test function from running, so the tests can rely on a
    // root navigator and a loaded home page.
    void init() {
        useLocale({});
        openScene(m_dir->path());
        QVERIFY(rootNavigator());
        QTRY_VERIFY(item(QStringLiteral("homePage"))); // the session has loaded its data
    }

    // The session's loading and every write land before the services go.
    void cleanup() { endScene(); }

    // Each row gives the input of buildRoute() and the three fields expected back. The two
    // "/plenk" rows with animate false show the difference between the navigators: on root the
    // page is still animated, on nested it is not.
    void routeTable_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<NavigatorKind>("kind");
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<RoutePage>("page");
        QTest::addColumn<bool>("framed");
        QTest::addColumn<bool>("animated");
        const auto root = NavigatorKind::Root;
        const auto nested = NavigatorKind::Nested;
        // An invalid QVariant stands for a call without arguments. routeArguments() has to turn it
        // into an empty map, just as it does for the plain string in the last row.
        const QVariant none;
        const QVariant still(QVariantMap{{QStringLiteral("animate"), false}});
        QTest::newRow("login without frame or animation")
            << "/login" << root << none << RoutePage::Login << false << false;
        QTest::newRow("task on root, framed")
            << "/plenk" << root << still << RoutePage::TaskDetail << true << true;
        QTest::newRow("settings on root")
            << "/setting" << root << none << RoutePage::Settings << true << true;
        QTest::newRow("slash is home") << "/" << root << none << RoutePage::Home << true << true;
        QTest::newRow("unknown is home") << "/nowhere" << root << none << RoutePage::Home << true << true;
        QTest::newRow("nested task, animate false")
            << "/plenk" << nested << still << RoutePage::TaskDetail << false << false;
        QTest::newRow("nested settings, animate missing")
            << "/setting" << nested << none << RoutePage::Settings << false << true;
        QTest::newRow("nested unknown is empty detail")
            << "/" << nested << none << RoutePage::EmptyDetail << false << true;
        // The nested navigator knows the task and the settings, and any other name gives the empty
        // detail page. On root an unknown name gives the home page instead.
        QTest::newRow("nested login is any other name")
            << "/login" << nested << none << RoutePage::EmptyDetail << false << true;
        QTest::newRow("arguments not a map count as empty")
            << "/plenk" << nested << QVariant(QStringLiteral("x")) << RoutePage::TaskDetail << false << true;
    }

    void routeTable() {
        QFETCH(QString, name);
        QFETCH(NavigatorKind, kind);
        QFETCH(QVariant, arguments);
        // The raw variant passes through routeArguments() first, so a value that is not a map is
        // dealt with before buildRoute() looks for animate.
        const RouteBuild build = buildRoute(name, routeArguments(arguments), kind);
        QTEST(build.page, "page");
        QTEST(build.framed, "framed");
        QTEST(build.animated, "animated");
    }

    // QVariant::toBool() would read each of these three values as false. The rows therefore fail
    // if the strict type check is ever replaced by a plain conversion.
    void nonBoolAnimateIsAnErrorOfThePush_data() {
        QTest::addColumn<QVariant>("animate");
        QTest::newRow("text") << QVariant(QStringLiteral("false"));
        QTest::newRow("number") << QVariant(0);
        QTest::newRow("null") << QVariant::fromValue(nullptr);
    }

    void nonBoolAnimateIsAnErrorOfThePush() {
        QFETCH(QVariant, animate);
        // Without the nested navigator the route would go to root, where animate is not looked at,
        // and the push below would succeed.
        QVERIFY(navigation().nestedMounted());
        const QVariantMap arguments{{QStringLiteral("animate"), animate}};
        QVERIFY_THROWS_EXCEPTION(RouteError,
                                 (void)buildRoute(QStringLiteral("/plenk"), arguments, NavigatorKind::Nested));
        // The error has to travel inside the task and come out when it is awaited. If navigate()
        // threw directly, the exception would arise while the argument is evaluated and escape
        // failsWithRouteError().
        QVERIFY(
            QCoro::waitFor(failsWithRouteError(navigation().navigate(QStringLiteral("/plenk"), arguments))));
        // A refused push leaves the stack as it was, with only the base page.
        QCOMPARE(depthOf(nestedNavigator()), 1);
        // On the root navigator the argument plays no part.
        QVERIFY(buildRoute(QStringLiteral("/plenk"), arguments, NavigatorKind::Root).animated);
    }

    void qmlNavigationReportsBadAnimateAsJavaScriptError() {
        // The function returns the message of the caught error, or an empty text when the push
        // went through, so one return value tells both cases apart.
        std::unique_ptr<QObject> probe(makeQml(R"(
            import QtQuick
            import Plenk
            QtObject {
                function attempt(animate) {
                    try { Navigation.go("/plenk", {animate: animate}); return ""; }
                    catch (e) { return e.message; }
                }
            })"));
        QVERIFY(probe);
        QVariant message;
        // Untyped QML parameters and return values are QVariant on the C++ side, so both have to
        // be passed as such for the method to be found. The call is direct within one thread, and
        // message is filled when it returns.
        QMetaObject::invokeMethod(probe.get(), "attempt", Q_RETURN_ARG(QVariant, message),
                                  Q_ARG(QVariant, QStringLiteral("no")));
        QVERIFY2(message.toString().contains(QStringLiteral("animate")), qPrintable(message.toString()));
        QMetaObject::invokeMethod(probe.get(), "attempt", Q_RETURN_ARG(QVariant, message),
                                  Q_ARG(QVariant, false));
        QCOMPARE(message.toString(), QString());
        // The base page and the one accepted push make 2. A page left behind by the refused
        // attempt would make it 3.
        QCOMPARE(depthOf(nestedNavigator()), 2);
        QVERIFY(!nestedNavigator()->property("busy").toBool()); // animate false: no transition
    }

    void routesGoToTheNestedNavigatorWhileItIsMounted() {
        QVERIFY(navigation().nestedMounted());
        QQuickItem *nested = nestedNavigator();
        // navigate() has pushed the page by the time it returns, so the depth can be read without
        // waiting. The task stays open until the page is closed.
        auto first = navigation().navigate(QStringLiteral("/plenk"),
                                           QVariantMap{{QStringLiteral("id"), QStringLiteral("a")}});
        QCOMPARE(depthOf(nested), 2);

        QVERIFY(nested->property("busy").toBool()); // animated by default
        QCOMPARE(depthOf(rootNavigator()), 1);
        // replaceAll drops the base page as well as the first route, so the depth goes from 2 to 1
        // and the new page is alone on the stack.
        auto second =
            navigation().navigate(QStringLiteral("/setting"), QVariantMap{{QStringLiteral("animate"), false}},
                                  {.replaceAll = true});
        QCOMPARE(depthOf(nested), 1);
        QCOMPARE(topOf(nested)->objectName(), QStringLiteral("settingsPage"));
        QVERIFY(QTest::qWaitFor([&] { return first.isReady(); })); // the replaced route closed

        // root asked: the root navigator, even with the nested one mounted.
        auto third = navigation().navigate(QStringLiteral("/setting"), {}, {.root = true});
        // The home page stays below the new one, which makes 2. The nested stack plays no part in
        // this push.
        QCOMPARE(depthOf(rootNavigator()), 2);
        // Root wraps a framed route in a page frame, so the route is recognised by the frame's
        // page property. The nested navigator showed the bare page above, under its own object
        // name.
        QCOMPARE(topOf(rootNavigator())->objectName(), QStringLiteral("pageFrame"));
        QCOMPARE(topOf(rootNavigator())->property("page").toString(), QStringLiteral("settings"));
        QTRY_VERIFY(!rootNavigator()->property("busy").toBool());
        // The nested navigator is down to a single page, so this pop closes the top page of root.
        // The value given here becomes the result of the task that opened that page.
        QVERIFY(navigation().pop(QStringLiteral("done")));
        QCOMPARE(QCoro::waitFor(third), QVariant(QStringLiteral("done")));
    }

    void routesGoToTheRootNavigatorWhenTheHomeViewIsNarrow() {
        // One pixel below the threshold has to give a single column. At the end the window is set
        // to the threshold itself and the nested navigator returns, so the limit belongs to the
        // wide layout.
        m_view->resize(int(split::kTwoColumnsFrom) - 1, 700);
        QTRY_VERIFY(!navigation().nestedMounted());
        QVERIFY(!nestedNavigator());
        // replaceAll has no effect without the nested navigator and without root.
        auto task = navigation().navigate(QStringLiteral("/plenk"),
                                          QVariantMap{{QStringLiteral("id"), QStringLiteral("a")}},
                                          {.replaceAll = true});
        // If replaceAll had been honoured here, the home page would be gone and the depth would be
        // 1.
        QCOMPARE(depthOf(rootNavigator()), 2);
        QCOMPARE(topOf(rootNavigator())->property("page").toString(), QStringLiteral("taskDetail"));
        QTRY_VERIFY(!rootNavigator()->property("busy").toBool());

        // With root asked for as well, replaceAll does clear the root stack. The task page goes
        // with it, which completes its task.
        navigation().navigate(QStringLiteral("/"), {}, {.replaceAll = true, .root = true});
        QCOMPARE(depthOf(rootNavigator()), 1);
        QVERIFY(QTest::qWaitFor([&] { return task.isReady(); }));

        m_view->resize(int(split::kTwoColumnsFrom), 700);
        QTRY_VERIFY(navigation().nestedMounted());
    }

    void afterResetRoutesWaitForTheNewRootNavigator() {
        const int key = navigation().rootKey();
        // The reset takes effect at once for the service, which moves to a new root key and drops
        // the nested navigator. The old items are still in the window, which is why
        // nestedNavigator() can still be read below.
        navigation().reset();
        QCOMPARE(navigation().rootKey(), key + 1);
        QVERIFY(!navigation().nestedMounted());
        // No navigator is registered at this moment, so the route is held back until one is.
        auto task = navigation().navigate(QStringLiteral("/plenk"),
                                          QVariantMap{{QStringLiteral("id"), QStringLiteral("a")}});
        QCOMPARE(depthOf(nestedNavigator()), 1); // the old tree is left alone

        // The restart builds the new tree, and its root navigator picks up the waiting route. The
        // home page and the task page make the depth of 2.
        service<RestartScope>().restart(std::nullopt);
        // The lookup may give null between the old tree and the new one, so each try checks it
        // before reading the depth.
        QTRY_VERIFY(rootNavigator() && depthOf(rootNavigator()) == 2);
        QCOMPARE(topOf(rootNavigator())->property("page").toString(), QStringLiteral("taskDetail"));
        QTRY_VERIFY(navigation().nestedMounted()); // the new home view brought its own
    }

    void restartWithAddressResetsTheNavigators() {
        const int key = navigation().nestedKey();
        auto task = navigation().navigate(QStringLiteral("/plenk"));
        // No reset() is called in this test. A restart that carries an address advances the
        // navigator keys by itself, and the next line reads the change without waiting.
        service<RestartScope>().restart(ProcessContext::localAddress());
        QCOMPARE(navigation().nestedKey(), key + 1);
        QTRY_VERIFY(task.isReady()); // the old page went with the old tree
        QTRY_VERIFY(rootNavigator() && navigation().nestedMounted());
        // The page opened before the restart is not carried over into the new tree.
        QCOMPARE(depthOf(nestedNavigator()), 1);
    }

    void authErrorOpensLoginReplacingTheStack() {
        // A page above home makes the replacement visible: the depth falls from 2 to 1 when the
        // login page takes over the whole stack.
        auto task = navigation().navigate(QStringLiteral("/setting"), {}, {.root = true});
        QCOMPARE(depthOf(rootNavigator()), 2);

        QSignalSpy raised(&GuardedZone::instance(), &GuardedZone::authErrorRaised);
        // Both halves hand in the same exception class, and only its first argument differs. This
        // one is an ordinary error and must not lead to the login page.
        GuardedZone::instance().handle(
            std::make_exception_ptr(AppException(QStringLiteral("AppException"), QStringLiteral("x"))));
        // The zone raises through the event queue: once a call queued after it has run, a
        // login it would have asked for is asked for.
        bool drained = false;
        QMetaObject::invokeMethod(this, [&drained] { drained = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(drained);
        // Proving that nothing happened needs a fixed point in time, which the drained flag gives.
        // Without it both checks would pass simply by running too early.
        QCOMPARE(raised.count(), 0);
        QCOMPARE(depthOf(rootNavigator()), 2);

        GuardedZone::instance().handle(
            std::make_exception_ptr(AppException(QStringLiteral("AuthError"), QStringLiteral("refused"))));
        QTRY_COMPARE(depthOf(rootNavigator()), 1);
        QCOMPARE(topOf(rootNavigator())->objectName(), QStringLiteral("loginPage"));
        QVERIFY(!rootNavigator()->property("busy").toBool()); // without animation
        QVERIFY(!navigation().nestedMounted());               // the home view is gone
        QVERIFY(QTest::qWaitFor([&] { return task.isReady(); }));
    }

    // Each row lists the times of the requests and the outcome expected for each, so both lists
    // need the same length.
    void backRequests_data() {
        QTest::addColumn<QList<qint64>>("times"); // microseconds
        QTest::addColumn<QList<int>>("outcomes");
        using O = BackExitGuard::Outcome;
        QTest::newRow("1.5 s apart closes")
            << QList<qint64>{0, 1500000} << QList<int>{int(O::NoticeShown), int(O::Exit)};
        // The late second request only clears the first and does not count as a new one. The third
        // comes 0.1 s after it and still gets the notice, where a guard that had started over at
        // 2.5 s would exit.
        QTest::newRow("2.5 s apart forgets, third starts over")
            << QList<qint64>{0, 2500000, 2600000}
            << QList<int>{int(O::NoticeShown), int(O::Forgotten), int(O::NoticeShown)};
        // The start at 10 shows that the difference counts and not the absolute time: 2000009 - 10
        // = 1999999, just inside the limit.
        QTest::newRow("1999999 us still closes")
            << QList<qint64>{10, 2000009} << QList<int>{int(O::NoticeShown), int(O::Exit)};
        // 2000010 - 10 = 2000000, so a gap of exactly two seconds is already outside.
        QTest::newRow("2000000 us is too late")
            << QList<qint64>{10, 2000010} << QList<int>{int(O::NoticeShown), int(O::Forgotten)};
    }

    void backRequests() {
        QFETCH(QList<qint64>, times);
        QFETCH(QList<int>, outcomes);
        qsizetype tick = 0;
        // The guard's clock reads the entry that tick points to. The loop below therefore moves
        // time forward simply by counting, and no real waiting is needed.
        BackExitGuard guard([&] { return times.at(tick); });
        QSignalSpy notices(&guard, &BackExitGuard::noticeRequested);
        QSignalSpy exits(&guard, &BackExitGuard::exitRequested);
        // This request must leave no trace in the guard. If it counted as a first one, the first
        // request of the loop would come at the same time and give Exit where each row expects
        // NoticeShown.
        QCOMPARE(guard.request(true), BackExitGuard::Outcome::Ignored); // carried out already
        for (tick = 0; tick < times.size(); ++tick)
            QCOMPARE(int(guard.request()), outcomes.at(tick));
        // The signals have to match the outcomes one to one, with none for Ignored or Forgotten.
        // The row with three requests gives two notices and no exit.
        QCOMPARE(notices.count(), outcomes.count(int(BackExitGuard::Outcome::NoticeShown)));
        QCOMPARE(exits.count(), outcomes.count(int(BackExitGuard::Outcome::Exit)));
    }

    void escapePopsPagesThenAsksTwiceBeforeClosing() {
        auto task = navigation().navigate(QStringLiteral("/setting"), {}, {.root = true});
        QTRY_VERIFY(!rootNavigator()->property("busy").toBool());
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        QCOMPARE(depthOf(rootNavigator()), 1);
        // A back request that closes a page is used up by that. It must not also start the
        // countdown for leaving the app.
        QVERIFY(!dialogs().toastShown());
        QTRY_VERIFY(!rootNavigator()->property("busy").toBool());

        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        QVERIFY(dialogs().toastShown());
        QCOMPARE(dialogs().toastText(), QStringLiteral("再按一次退出"));
        QVERIFY(m_view->isVisible());
        // The first press was Escape and this one is the Back key, which shows that both count as
        // the same request. It has to follow within the two seconds of the guard, so no slow step
        // belongs between the two presses.
        QTest::keyClick(m_view.get(), Qt::Key_Back);
        QTRY_VERIFY(!m_view->isVisible());
    }

    void confirmDialogAnswers_data() {
        QTest::addColumn<QString>("press"); // object name, or empty for Escape
        // Three answers are needed because the dialog returns an optional bool: cancelling is a
        // definite false, while the back key gives no value.
        QTest::addColumn<int>("answer");    // 1 true, 0 false, -1 nothing
        QTest::newRow("确定") << "modalOk" << 1;
        QTest::newRow("取消") << "modalCancel" << 0;
        QTest::newRow("back key") << "" << -1;
    }

    void confirmDialogAnswers() {
        QFETCH(QString, press);
        QFETCH(int, answer);
        int okRuns = 0;
        // The dialog is open when confirm() returns, so the modal count can be read at once. The
        // callback only counts, to show later that it runs for the confirming button alone.
        auto task =
            dialogs().confirm(TextResources::tr(QStringLiteral("确认删除此事项？")), [&okRuns] { ++okRuns; });
        QCOMPARE(dialogs().modalCount(), 1);
        QVERIFY(testing::settle(m_view.get()));
        QCOMPARE(item(QStringLiteral("confirmMessage"))->property("text").toString(),
                 QStringLiteral("确认删除此事项？"));
        // Not dismissible: a tap on the barrier changes nothing.
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(dialogs().modalCount(), 1);

        if (press.isEmpty())
            QTest::keyClick(m_view.get(), Qt::Key_Escape);
        else
            click(item(press));
        // The answer has to be there directly after the press, so this checks without waiting.
        QVERIFY(task.isReady());
        const std::optional<bool> result = QCoro::waitFor(task);
        QCOMPARE(result.has_value() ? int(*result) : -1, answer);
        QCOMPARE(okRuns, answer == 1 ? 1 : 0);
        QCOMPARE(dialogs().modalCount(), 0);
        // The modal count is already 0 here, but the card itself may stay on the scene a little
        // longer, so its removal is waited for.
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));
        QVERIFY(!dialogs().toastShown()); // the back key went to the dialog, not the home view
    }

    void qmlAwaitsModalResults() {
        // The answer starts as "pending", so a promise that has not been settled cannot be
        // mistaken for one that gave true, false or nothing.
        std::unique_ptr<QObject> probe(makeQml(R"(
            import QtQuick
            import Plenk
            QtObject {
                property var answer: "pending"
                property int okRuns: 0
                function ask() {
                    Dialogs.openConfirm("要继续吗？", () => okRuns++).then(value => answer = value);
                }
            })"));
        QVERIFY(probe);
        QMetaObject::invokeMethod(probe.get(), "ask");
        QVERIFY(testing::settle(m_view.get()));
        click(item(QStringLiteral("modalOk")));
        // A JavaScript promise runs its handlers after the code that settled it has finished, so
        // the answer is waited for.
        QTRY_COMPARE(probe->property("answer"), QVariant(true));
        QCOMPARE(probe->property("okRuns").toInt(), 1);
    }

    void showModalCompletesWithTheClosingValue() {
        // The same component is shown twice, and it is declared before both tasks so that it
        // outlives them.
        QQmlComponent component(m_view->engine());
        component.setData(R"(
            import QtQuick
            import Plenk
            ModalSheet {
                id: sheet
                title: "挑一个数"
                position: ModalPosition.Center
                onOk: sheet.close(42)
                Item { width: 10; height: 30 }
            })",
                          QUrl(QStringLiteral("qrc:/test/Sheet.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        auto task = dialogs().showModal(&component);
        QVERIFY(testing::settle(m_view.get()));
        const QQuickItem *card = item(QStringLiteral("modalCard"));
        QVERIFY(card);
        // One unit is 0.882 pixels, so 414 units are about 365.1 pixels.
        QCOMPARE(card->width(), Theme::units(414));
        QCOMPARE(card->y(), (m_view->height() - card->height()) / 2);
        click(item(QStringLiteral("modalOk")));
        // The number passed to close() in the QML text comes back unchanged as the result of the
        // task.
        QCOMPARE(QCoro::waitFor(task), QVariant(42));

        // A restart takes open modals away; their callers get no value.
        auto pending = dialogs().showModal(&component);
        service<RestartScope>().restart(std::nullopt);
        QTRY_VERIFY(pending.isReady());
        // The interrupted caller gets an invalid QVariant and no exception, so code that awaits a
        // modal has to be ready for an empty result.
        QVERIFY(!QCoro::waitFor(pending).isValid());
    }

    void textInputConfirmFollowsTheField_data() {
        QTest::addColumn<bool>("allowEmpty");
        QTest::newRow("empty not allowed") << false;
        QTest::newRow("allowEmpty") << true;
    }

    void textInputConfirmFollowsTheField() {
        QFETCH(bool, allowEmpty);
        // The field starts empty in both rows, so the state of the confirm button at the start
        // depends on allowEmpty alone.
        auto task = dialogs().inputText({.title = QStringLiteral("新增分类"),
                                         .initialText = {},
                                         .hint = QStringLiteral("分类名称"),
                                         .allowEmpty = allowEmpty});
        QVERIFY(testing::settle(m_view.get()));
        QQuickItem *field = item(QStringLiteral("textInputField"));
        QQuickItem *ok = item(QStringLiteral("modalOk"));
        // The field takes the focus by itself, which lets the typing below reach it without a
        // click.
        QVERIFY(field->hasActiveFocus());
        QCOMPARE(ok->isEnabled(), allowEmpty);
        QCOMPARE(ok->opacity(), allowEmpty ? 1.0 : 0.4);
        typeText(QStringLiteral("买"));
        QVERIFY(ok->isEnabled());
        // Deleting the only character has to bring the button back to its starting state, so the
        // rule is applied on each change and not just when the dialog opens.
        QTest::keyClick(m_view.get(), Qt::Key_Backspace);
        QCOMPARE(ok->isEnabled(), allowEmpty);
        typeText(QStringLiteral(" 菜 "));
        click(ok);
        // The spaces around the character come back too. The dialog does not trim, and a caller
        // that wants a trimmed name has to do it.
        QCOMPARE(QCoro::waitFor(task), std::optional<QString>(QStringLiteral(" 菜 ")));
    }

    // A row is 44 units high and the list grows up to five rows: 2 * 44 = 88, 4 * 44 = 176, 5 * 44
    // = 220. With seven options it stays at 220 and scrolls.
    void choiceDialogHeights_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<qreal>("units");
        QTest::newRow("2 options") << 2 << 88.0;
        QTest::newRow("4 options") << 4 << 176.0;
        QTest::newRow("5 options") << 5 << 220.0;
        QTest::newRow("7 options scroll") << 7 << 220.0;
    }

    void choiceDialogHeights() {
        QFETCH(int, count);
        QFETCH(qreal, units);
        // The current value is 1 and the tap below picks 0, so the result shows that the tap was
        // taken and not just the preset value confirmed.
        ChoiceParams params{.title = QStringLiteral("排序"), .currentValue = 1, .options = {}};
        for (int i = 0; i < count; ++i)
            params.options.append({QStringLiteral("选项%1").arg(i), i});
        auto task = dialogs().choose(params);
        QVERIFY(testing::settle(m_view.get()));
        QQuickItem *list = item(QStringLiteral("choiceList"));
        QCOMPARE(list->height(), Theme::units(units));
        // The extra pixel absorbs rounding, so a list that fits exactly does not count as
        // scrolling.
        QCOMPARE(list->property("contentHeight").toReal() > list->height() + 1, count > 5);

        // Row 0 is the second 44-unit row's neighbour; choose it and confirm.
        const QPointF firstRow = list->mapToScene(QPointF(list->width() / 2, Theme::units(22)));
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, firstRow.toPoint());
        click(item(QStringLiteral("modalOk")));
        // The outer optional tells whether something was chosen, and the QVariant inside holds the
        // value of the option, not its label.
        QCOMPARE(QCoro::waitFor(task), std::optional<QVariant>(QVariant(0)));
    }

    void choiceKeepsTheCurrentValueAndTellsCancelApart() {
        // Confirming without a tap returns the current value. It is false on purpose: a caller
        // that tested the value itself, and not the optional around it, would take it for a
        // cancelled dialog.
        auto task =
            dialogs().choose({.title = QStringLiteral("开关"),
                              .currentValue = false,
                              .options = {{QStringLiteral("开"), true}, {QStringLiteral("关"), false}}});
        QVERIFY(testing::settle(m_view.get()));
        click(item(QStringLiteral("modalOk")));
        QCOMPARE(QCoro::waitFor(task),
                 std::optional<QVariant>(QVariant(false))); // a chosen false, not "取消"
        auto cancelled = dialogs().choose({.title = QStringLiteral("开关"),
                                           .currentValue = false,
                                           .options = {{QStringLiteral("开"), true}}});
        QVERIFY(testing::settle(m_view.get()));
        click(item(QStringLiteral("modalCancel")));
        QCOMPARE(QCoro::waitFor(cancelled), std::nullopt);
    }

    void popupMenuIsWidestLabelPlus32Units() {
        // Each entry writes its own word into ran, so the test can tell which action was run. The
        // button stands well away from the left edge because the menu opens to the left of its
        // right-hand side.
        std::unique_ptr<QObject> button(makeQml(R"(
            import QtQuick
            import Plenk
            PopupMenuButton {
                property string ran
                x: 600; y: 100
                icon: "more"
                entries: [
                    {label: "Orvane互联", action: () => ran = "link"},
                    {label: "批量操作", action: () => ran = "batch"},
                    {label: "更多设置", action: () => ran = "settings"}
                ]
            })"));
        QVERIFY(button);
        auto *anchor = qobject_cast<QQuickItem *>(button.get());
        click(anchor);
        QVERIFY(testing::settle(m_view.get()));
        QQuickItem *menu = item(QStringLiteral("popupMenu"));
        QVERIFY(menu);
        // The expected width is measured with the theme's font at run time, since the width of a
        // label depends on the fonts installed. The 32 units of padding add about 28.2 pixels.
        const QFontMetricsF metrics(Theme::styleFont(15));
        qreal widest = 0;
        for (const char *label : {"Orvane互联", "批量操作", "更多设置"})
            widest = std::max(widest, metrics.horizontalAdvance(QString::fromUtf8(label)));
        QVERIFY2(qAbs(menu->width() - (widest + Theme::units(32))) < 1.0,
                 qPrintable(QStringLiteral("%1 vs %2").arg(menu->width()).arg(widest + Theme::units(32))));
        // Three entries of 40 units each, about 105.8 pixels.
        QCOMPARE(menu->height(), 3 * Theme::units(40));
        saveShot(QStringLiteral("popup-menu"));
        // The menu hangs from the lower right corner of the button. Its right edge lies 8 units,
        // about 7.1 pixels, to the left of that corner and its top the same distance below it.
        const QPointF corner = anchor->mapToScene(QPointF(anchor->width(), anchor->height()));
        const QRectF placed = menu->mapRectToScene(QRectF(0, 0, menu->width(), menu->height()));
        // Scene geometry is single precision.
        QVERIFY(qAbs(placed.right() - (corner.x() - Theme::units(8))) < 0.01);
        QVERIFY(qAbs(placed.top() - (corner.y() + Theme::units(8))) < 0.01);

        // The second row spans 40 to 80 units, so 60 is its middle.
        const QPointF secondRow = menu->mapToScene(QPointF(menu->width() / 2, Theme::units(60)));
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, secondRow.toPoint());
        QTRY_COMPARE(button->property("ran").toString(), QStringLiteral("batch"));
        // An open menu counts as a modal, so a count of 0 shows that choosing an entry has also
        // closed it.
        QCOMPARE(dialogs().modalCount(), 0);

        // A tap outside closes it and runs nothing.
        button->setProperty("ran", QString());
        click(anchor);
        QVERIFY(testing::settle(m_view.get()));
        // This point lies far to the left of the menu and below it.
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, QPoint(20, 500));
        QTRY_COMPARE(dialogs().modalCount(), 0);
        QCOMPARE(button->property("ran").toString(), QString());
    }

    void toastLastsTwoSecondsAndNeverBlocksInput() {
        // This area fills the home page beneath the toast and counts the taps that get through.
        std::unique_ptr<QObject> under(makeQml(R"(
            import QtQuick
            MouseArea { property int taps: 0; anchors.fill: parent; onClicked: taps++ })"));
        QVERIFY(under);
        QElapsedTimer clock;
        // The clock starts before the toast does, so the time measured is never shorter than the
        // time the toast was shown.
        clock.start();
        dialogs().showToast(QStringLiteral("已复制"));
        QQuickItem *toast = item(QStringLiteral("toast"));
        QTRY_VERIFY(toast->isVisible());
        QVERIFY(toast->y() > m_view->height() / 2); // bottom centre by default
        QCOMPARE(toast->x() + toast->width() / 2, m_view->width() / 2.0);
        click(toast);
        // The click was aimed at the toast itself and still reached the area beneath, so a plain
        // toast takes no input.
        QCOMPARE(under->property("taps").toInt(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!dialogs().toastShown(), 3000);
        // The 50 ms of slack allow for a timer that fires slightly early.
        QVERIFY(clock.elapsed() >= DialogService::kToastMilliseconds - 50);
        // The service drops its flag first and the item may take a little longer to vanish, so the
        // two are waited for one after the other.
        QTRY_VERIFY(!toast->isVisible());

        dialogs().showToast(QStringLiteral("已复制"), DialogService::Top);
        QTRY_VERIFY(toast->isVisible());
        QVERIFY(toast->y() < m_view->height() / 2);
    }

    // A toast with an action lasts longer and takes a press only on its action; a plain toast
    // that replaces it takes the action away.
    void actionToastRunsItsActionOnceAndOnlyThere() {
        std::unique_ptr<QObject> under(makeQml(R"(
            import QtQuick
            MouseArea { property int taps: 0; anchors.fill: parent; onClicked: taps++ })"));
        QVERIFY(under);
        // The counter is shared by all three action toasts below. It reaches 1 with the click and
        // has to stay there to the end.
        int actions = 0;
        dialogs().showActionToast(QStringLiteral("已删除"), QStringLiteral("撤销"), [&actions] { ++actions; });
        QQuickItem *toast = item(QStringLiteral("toast"));
        QQuickItem *action = item(QStringLiteral("toastAction"));
        QTRY_VERIFY(toast->isVisible() && action->isVisible());
        QVERIFY(toast->y() > m_view->height() / 2);
        // The text beside the action lets taps through to what lies under it.
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {},
                          toast->mapToScene(QPointF(toast->height() / 2 + 2, toast->height() / 2)).toPoint());
        // The tap landed two pixels beyond half the toast's height from its left edge, which is on
        // the text and away from the action.
        QCOMPARE(under->property("taps").toInt(), 1);
        QCOMPARE(actions, 0);
        click(action);
        QCOMPARE(actions, 1);
        QCOMPARE(under->property("taps").toInt(), 1);
        QVERIFY(!dialogs().toastShown());
        // The click has already used up the action, so triggering it again from code does nothing.
        dialogs().triggerToastAction();
        QCOMPARE(actions, 1);

        QElapsedTimer clock;
        clock.start();
        dialogs().showActionToast(QStringLiteral("已删除"), QStringLiteral("撤销"), [&actions] { ++actions; });
        QTRY_VERIFY_WITH_TIMEOUT(!dialogs().toastShown(), DialogService::kActionToastMilliseconds + 1000);
        QVERIFY(clock.elapsed() >= DialogService::kActionToastMilliseconds - 50);
        // A toast that runs out takes its action with it, so a late trigger finds nothing to run.
        dialogs().triggerToastAction();
        QCOMPARE(actions, 1);

        dialogs().showActionToast(QStringLiteral("已删除"), QStringLiteral("撤销"), [&actions] { ++actions; });
        dialogs().showToast(QStringLiteral("已复制"));
        // The plain toast clears the label as well as the callback. Otherwise the old action could
        // still be run from under the new text.
        QCOMPARE(dialogs().toastAction(), QString());
        dialogs().triggerToastAction();
        QCOMPARE(actions, 1);
    }

    void homeInitialisationRunsOncePerSession() {
        int runs = 0;
        // The session made in init() has already been initialised, so this replacement first takes
        // effect at the restart below. It still calls initialize(), because the wait for ready()
        // further down depends on the data being loaded.
        navigation().setHomeInitialisation([&runs](QObject *session) -> QCoro::Task<> {
            ++runs;
            co_await qobject_cast<HomeViewModel *>(session)->initialize();
        });
        service<RestartScope>().restart(std::nullopt);
        QTRY_COMPARE(runs, 1);
        auto task = navigation().navigate(QStringLiteral("/setting"), {}, {.root = true}); // a second frame
        // Opening another page in the same session must not initialise it again.
        QCOMPARE(runs, 1);
        // A restart while the session still loads is the data layer's own case; wait it out.
        QTRY_VERIFY(qobject_cast<HomeViewModel *>(service<RestartScope>().session())->ready());
        service<RestartScope>().restart(std::nullopt);
        // The second restart makes a new session, which is initialised once more: one run for each
        // session.
        QTRY_COMPARE(runs, 2);
    }

    void themeScalesUnitsAndRendersChinese() {
        // The scale is 0.882, so 100 units give 88.2 pixels.
        QCOMPARE(Theme::units(100), 88.2);
        QCOMPARE(Theme::primary().rgba(), 0xFF6576E7u);
        QCOMPARE(Theme::text(), QColor::fromHslF(0, 0, 0.1));
        QCOMPARE(Theme::styleFont(20, true).weight(), QFont::Medium);
        // Font sizes are rounded to whole pixels: 20 * 0.882 = 17.64, which gives 18.
        QCOMPARE(Theme::styleFont(20).pixelSize(), qRound(20 * 0.882));
        // The checks above hold on any machine. Those below depend on an installed font, so they
        // are skipped without it and do not fail.
        if (!QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK SC")))
            QSKIP("Noto Sans CJK SC is not installed");
        // The glyph runs tell which font was really used after any fallback, while a QFont only
        // repeats the family that was asked for. The text has to be laid out first, or there are
        // no runs to look at.
        QTextLayout layout(QStringLiteral("全部待办"), Theme::styleFont(15));
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        QVERIFY(!runs.isEmpty());
        for (const QGlyphRun &run : runs)
            QCOMPARE(run.rawFont().familyName().toLower(), QStringLiteral("noto sans cjk sc"));
    }

    // Every pair of colours the screens draw, in both appearances, read at WCAG's thresholds:
    // 4.5:1 for text, 3:1 for icons and control outlines; on the plain surfaces and on the row
    // tints (each category colour at 30 % over the card).
    void everyColourPairReadsInBothAppearances_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void everyColourPairReadsInBothAppearances() {
        QFETCH(bool, dark);
        // Both palettes are read directly, so the test does not depend on the appearance that is
        // active at the moment.
        const Theme::Palette &p = dark ? Theme::darkPalette() : Theme::lightPalette();
        // One colour drawn on another with the lowest contrast allowed. The name only serves the
        // failure message.
        struct Pair {
            const char *what;
            QColor front;
            QColor back;
            double least;
        };
        constexpr double text = 4.5;
        constexpr double icon = 3.0;
        std::vector<Pair> pairs;
        // The surface name only labels the list for the reader. The cast at the end of the loop
        // keeps the compiler from warning about an unused variable.
        for (const auto &[surface, back] : {std::pair{"card", p.card}, {"page", p.page}, {"pane", p.pane}}) {
            pairs.push_back({"text", p.text, back, text});
            pairs.push_back({"secondary text", p.darkGrey, back, text});
            pairs.push_back({"placeholder and date", p.grey, back, text});
            pairs.push_back({"primary text", p.primaryText, back, text});
            pairs.push_back({"danger text", p.danger, back, text});
            pairs.push_back({"primary icon and focus ring", p.primary, back, icon});
            pairs.push_back({"icon", p.grey, back, icon});
            (void)surface;
        }
        pairs.push_back({"text of a done sub-task", p.text, p.doneCard, text});
        pairs.push_back({"button text", p.onPrimary, p.primaryFill, text});
        // The toast is translucent, and a contrast ratio needs opaque colours. It is therefore
        // blended over the page with its own alpha first.
        pairs.push_back({"toast", p.onToast, Theme::over(p.toast, p.page, p.toast.alphaF()), text});
        pairs.push_back({"toast action", p.toastAction, Theme::over(p.toast, p.page, p.toast.alphaF()), text});
        for (const QColor &fill : {p.primary, p.successFill, p.moveFill, p.dangerFill})
            pairs.push_back({"icon on an action", p.onAction, fill, icon});
        pairs.push_back({"check mark", p.onPrimary, p.primary, icon});
        pairs.push_back({"server on", p.serverOn, p.page, icon});
        pairs.push_back({"server failed", p.serverFailed, p.page, icon});
        // The category colours are stored as 64-bit integers, so each is narrowed to the 32 bits
        // of a QRgb before use.
        for (const qint64 argb : CategoryPalette::colors) {
            const QColor category = QColor::fromRgba(QRgb(argb));
            const QColor tint = Theme::rowTint(category, dark);
            pairs.push_back({"title on a tint", p.text, tint, text});
            pairs.push_back({"secondary text on a tint", p.darkGrey, tint, text});
            pairs.push_back({"search match on a tint", p.primaryText, tint, text});
            pairs.push_back({"pin on a tint", p.primaryText, tint, icon});
            // The ring is drawn in a colour derived from the category for each appearance, not in
            // the category colour itself. It is checked against both the tint and the plain card.
            pairs.push_back({"progress ring on a tint", Theme::ringColor(category, dark), tint, icon});
            pairs.push_back({"progress ring on a card", Theme::ringColor(category, dark), p.card, icon});
        }
        // Failures are collected and reported together, so one run names each pair that falls
        // short, with its ratio.
        QStringList below;
        for (const Pair &pair : pairs) {
            const double ratio = Theme::contrast(pair.front, pair.back);
            // A ratio exactly at the threshold passes.
            if (ratio < pair.least)
                below << QStringLiteral("%1: %2 on %3 is %4:1").arg(QLatin1String(pair.what), pair.front.name(),
                                                                 pair.back.name()).arg(ratio, 0, 'f', 2);
        }
        QVERIFY2(below.isEmpty(), qPrintable(below.join(QStringLiteral("; "))));
    }

    // The appearance follows the settings record, and "system" follows the platform live.
    void appearanceFollowsTheSettingAndThePlatform() {
        // This theme belongs to the test alone, but Theme::palette() is static and shows its
        // changes, as the check on the page colour below relies on.
        Theme theme(false);
        QSignalSpy changed(&theme, &Theme::paletteChanged);
        QVERIFY(!theme.dark());
        theme.setAppearance(QStringLiteral("dark"));
        QVERIFY(theme.dark());
        QCOMPARE(Theme::palette().page, Theme::darkPalette().page);
        theme.setAppearance(QStringLiteral("nonsense")); // an unknown one follows the system
        QCOMPARE(theme.appearance(), QStringLiteral("system"));
        QVERIFY(!theme.dark());
        // One change to dark and one back to light. The test counts on the platform being light
        // when it starts.
        QCOMPARE(changed.count(), 2);
        // Whether the platform counts as dark is steered here through the window colour of the
        // application palette.
        QPalette darkWindow = QGuiApplication::palette();
        darkWindow.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
        // The palette belongs to the whole application, so it is kept and put back for the tests
        // that follow.
        const QPalette before = QGuiApplication::palette();
        QGuiApplication::setPalette(darkWindow);
        // No setter is called this time. The theme has to notice the new palette by itself, so the
        // change is waited for.
        QTRY_VERIFY(theme.dark());
        QGuiApplication::setPalette(before);
        QTRY_VERIFY(!theme.dark());
        QCOMPARE(Theme::palette().page, Theme::lightPalette().page);
    }

    // Shows each kind of dialog and a toast in turn for the screenshots. The only checks are that
    // each one settles and that the dialogs close.
    void rendersDialogsOverTheHomeView() {
        auto confirm = dialogs().confirm(TextResources::tr(QStringLiteral("确认删除此事项？")));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("dialog-confirm"));
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        // The card has to be gone before the next dialog opens. Otherwise a later lookup by the
        // same object name could find the old card.
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));

        auto input = dialogs().inputText({.title = QStringLiteral("重命名"),
                                          .initialText = QStringLiteral("买菜"),
                                          .hint = QStringLiteral("请输入名称")});
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("dialog-text-input"));
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));

        // The current value matches the first option, so the picture shows a list with one row
        // already selected.
        ChoiceParams params{.title = QStringLiteral("选择排序方式"),
                            .currentValue = QStringLiteral("updated"),
                            .options = {}};
        params.options = {{QStringLiteral("按更新时间"), QStringLiteral("updated")},
                          {QStringLiteral("按创建时间"), QStringLiteral("created")},
                          {QStringLiteral("按标题"), QStringLiteral("title")}};
        auto choice = dialogs().choose(params);
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("dialog-choice"));
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));

        dialogs().showToast(TextResources::tr(QStringLiteral("再按一次退出")));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("toast-home"));
    }
};

// QTEST_MAIN supplies main() with an application object and an event loop. The moc file is
// included below it because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(UiTest)
#include "tst_ui.moc"
