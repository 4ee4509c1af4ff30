/*
 * Exercises the program from small helpers up to a full start, in Qt Test slots that need no
 * shared setup beyond init(). The early tests call one class or function at a time, using
 * temporary directories and fixture folders for files. The later ones build a session scope or run
 * Startup::start on a real QQuickView, then drive restarts and a quit through the event loop.
 * Context, texts and services are process-wide, so init() clears the first two before each test
 * and cleanup() shuts the started program down after it. Results that arrive asynchronously are
 * polled with the QTRY macros, which keep events running while they wait.
 */
#include "core/app_exception.h"
#include "core/app_info.h"
#include "core/asset_bundle.h"
#include "core/data_directory.h"
#include "core/guarded_zone.h"
#include "core/preference_store.h"
#include "core/process_context.h"
#include "core/restart_scope.h"
#include "core/service_registry.h"
#include "shell/startup.h"
#include "core/text_resources.h"
#include "domain/data_service.h"
#include "domain/main_controller.h"

#include <QCoro/QCoroTimer>
#include <QJsonArray>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <set>

using namespace plenk;

namespace {

// The type is taken by value so that the coroutine frame owns its copy. Callers pass a temporary
// that is gone by the time the timer fires, and a reference would dangle after the suspension.
QCoro::Task<> failLater(QString type) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(1);
    // Suspending here makes the throw happen later, from the event loop, when the caller has
    // already returned and no try block of its own could catch it.
    co_await timer;
    throw AppException(type, QStringLiteral("refused"));
}

} // namespace

// Qt Test runs the private slots in declaration order. A slot with a companion ending in _data
// runs once per row of that table, and init() and cleanup() surround each row, not just each slot.
class CoreTest : public QObject {
    Q_OBJECT

private slots:
    // Both classes keep static state, so without these resets a data directory or language set by
    // one test would still be in force in the next.
    void init() {
        ProcessContext::resetForTesting();
        TextResources::resetForTesting();
    }
    // Also runs after tests that never called Startup::start, and after a failed check has left a
    // test early, so shutdown() has to cope with nothing having been started.
    void cleanup() { Startup::shutdown(); }

    // Base 24 uses the digits 0-9 and a-n. Since 24^5 is 7,962,624 and 24^6 is 191,102,976, any
    // value below 100,000,000 fits in six digits, and small values give shorter ids.
    void nodeIdIsBase24BelowLimitAndSpread() {
        const QRegularExpression form(QStringLiteral("^[0-9a-n]{1,6}$"));
        std::set<QString> seen;
        quint64 smallest = UINT64_MAX, largest = 0;
        for (int i = 0; i < 20000; ++i) {
            const QString id = makeNodeId();
            QVERIFY2(form.match(id).hasMatch(), qPrintable(id));
            bool ok = false;
            const quint64 value = id.toULongLong(&ok, 24);
            QVERIFY(ok);
            QVERIFY(value < 100000000);
            smallest = std::min(smallest, value);
            largest = std::max(largest, value);
            seen.insert(id);
        }
        // Random ids may repeat: 20,000 draws from 100,000,000 values give about two duplicates on
        // average (20000² / 2 / 10⁸). The bound tolerates up to nine, so the test does not demand
        // uniqueness.
        QVERIFY(seen.size() > 19990);
        // The lowest and highest one percent of the range must both be hit. With 20,000 even draws
        // each should receive about 200 values, so a miss means the ids are not spread over the
        // range.
        QVERIFY(smallest < 1000000);
        QVERIFY(largest > 99000000);
    }

    void isRemote_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("remote");
        QTest::newRow("http") << "http://192.168.1.4:7790" << true;
        QTest::newRow("https") << "https://todo.example.org" << true;
        // The scheme is compared with case, so this row pins down that an upper-case scheme is
        // treated as local rather than normalised.
        QTest::newRow("capital scheme counts as local") << "HTTP://192.168.1.4:7790" << false;
        QTest::newRow("local file") << "file:///home/u/.local/share/com.orvane/plenk" << false;
        QTest::newRow("too short") << "htt" << false;
        QTest::newRow("empty") << "" << false;
    }
    void isRemote() {
        QFETCH(QString, address);
        QFETCH(bool, remote);
        QCOMPARE(isRemoteAddress(address), remote);
    }

    void preferencesStoreOneMemberJsonText() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.ini"));
        {
            PreferenceStore store(path);
            store.writePreference(QStringLiteral("viewRatio"), 300.5);
            store.writePreference(QStringLiteral("history"), QJsonArray{QStringLiteral("http://a")});
            QCOMPARE(store.storedText(QStringLiteral("viewRatio")), QStringLiteral("{\"viewRatio\":300.5}"));
        }
        PreferenceStore reopened(path);
        QCOMPARE(reopened.readPreference(QStringLiteral("viewRatio")).toDouble(), 300.5);
        QCOMPARE(reopened.readPreference(QStringLiteral("history")).toArray().first().toString(),
                 QStringLiteral("http://a"));
        // Reading through plain QSettings fixes the stored format itself: the entry's key appears
        // again as the single member of the JSON object in its value.
        QCOMPARE(QSettings(path, QSettings::IniFormat).value(QStringLiteral("viewRatio")).toString(),
                 QStringLiteral("{\"viewRatio\":300.5}"));
    }

    void missingPreferenceYieldsDefaultUnchanged() {
        QTemporaryDir dir;
        PreferenceStore store(dir.filePath(QStringLiteral("preferences.ini")));
        // The default looks like JSON but is a string, and it must come back as that string, not
        // parsed into an empty array. Without a default, a missing key gives a null value.
        const QJsonValue value = store.readPreference(QStringLiteral("history"), QStringLiteral("[]"));
        QVERIFY(value.isString());
        QCOMPARE(value.toString(), QStringLiteral("[]"));
        QVERIFY(store.readPreference(QStringLiteral("viewRatio")).isNull());
    }

    void registeringATypeTwiceFails() {
        ServiceRegistry registry;
        registry.add(std::make_unique<AppInfo>(QString()));
        QVERIFY_THROWS_EXCEPTION(std::logic_error, registry.add(std::make_unique<AppInfo>(QString())));
        // The refused second add must leave the registry usable. A type that was not registered is
        // reported by find() as a null pointer.
        QCOMPARE(registry.get<AppInfo>().name(), QStringLiteral("plenk"));
        QVERIFY(registry.find<RestartScope>() == nullptr);
    }

    void appInfoIdentity() {
        // The display name is one text in every language, whether or not the texts are loaded.
        TextResources::resetForTesting();
        AssetBundle assets;
        TextResources::load(assets, QStringLiteral("en_US.UTF-8"));
        QCOMPARE(TextResources::language(), QStringLiteral("en"));
        // Runs on every way out of the test, including the early return of a failed QCOMPARE, so
        // the English texts do not outlive it.
        const auto plain = qScopeGuard([] { TextResources::resetForTesting(); });
        const AppInfo info(QStringLiteral("京ICP备00000000号"));
        QCOMPARE(info.applicationId(), QStringLiteral("com.orvane.plenk"));
        QCOMPARE(info.displayName(), QStringLiteral("Orvane待办"));
        // The release's version, the one the package and the Windows resource carry.
        QCOMPARE(info.version(), QStringLiteral(PLENK_PROJECT_VERSION));
        QCOMPARE(info.filingNumber(), QStringLiteral("京ICP备00000000号"));
    }

    void localeChoice_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("chosen");
        const QString zhCN = QStringLiteral("assets/locale_zh_CN.json");
        const QString zh = QStringLiteral("assets/locale_zh.json");
        QTest::newRow("full name wins") << QStringList{zh, zhCN} << "zh_CN.UTF-8" << zhCN;
        // There is no file for zh_TW, so the part after the underscore is dropped and the zh file
        // is taken.
        QTest::newRow("language fallback") << QStringList{zh} << "zh_TW" << zh;
        QTest::newRow("no fitting file") << QStringList{zh, zhCN} << "en_US.UTF-8" << QString();
        QTest::newRow("language only locale") << QStringList{zh} << "zh" << zh;
    }
    void localeChoice() {
        QFETCH(QStringList, files);
        QFETCH(QString, locale);
        QFETCH(QString, chosen);
        // A result without a choice is turned into an empty string, which is how the table writes
        // "no fitting file".
        QCOMPARE(TextResources::chooseLocaleAsset(files, locale).value_or(QString()), chosen);
    }

    void trMapsKnownTextsAndLeavesOthers() {
        // Relies on init() having cleared the texts: with nothing loaded, a text is returned as it
        // was passed in.
        QCOMPARE(TextResources::tr(QStringLiteral("全部待办")), QStringLiteral("全部待办")); // before loading
        AssetBundle assets(QStringLiteral(PLENK_FIXTURES "/locales"));
        TextResources::load(assets, QStringLiteral("zh_CN.UTF-8"));
        QCOMPARE(TextResources::tr(QStringLiteral("全部待办")), QStringLiteral("所有待办"));
        QCOMPARE(TextResources::tr(QStringLiteral("收集箱")), QStringLiteral("收集箱"));
    }

    // The locale files the app ships: an English system speaks English, every other one the
    // language the texts are written in.
    void shippedLocalesFollowTheSystem_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("all");
        QTest::newRow("en_US.UTF-8") << "en_US.UTF-8" << "en" << "All";
        QTest::newRow("en_GB") << "en_GB" << "en" << "All";
        QTest::newRow("zh_CN.UTF-8") << "zh_CN.UTF-8" << "zh" << "全部待办";
        QTest::newRow("zh_TW.UTF-8") << "zh_TW.UTF-8" << "zh" << "全部待办";
        QTest::newRow("C.UTF-8") << "C.UTF-8" << "zh" << "全部待办";
        QTest::newRow("fr_FR.UTF-8") << "fr_FR.UTF-8" << "zh" << "全部待办";
        QTest::newRow("empty") << "" << "zh" << "全部待办";
    }
    void shippedLocalesFollowTheSystem() {
        QFETCH(QString, locale);
        AssetBundle assets;
        TextResources::load(assets, locale);
        // QTEST compares with the column of that name in the current row, so these two columns
        // need no QFETCH.
        QTEST(TextResources::language(), "language");
        QTEST(TextResources::tr(QStringLiteral("全部待办")), "all");
    }

    void malformedLocaleFileStopsTheStart() {
        AssetBundle assets(QStringLiteral(PLENK_FIXTURES "/malformed"));
        QVERIFY_THROWS_EXCEPTION(StartError, TextResources::load(assets, QStringLiteral("zh_CN")));
        // Second case: the manifest is valid JSON, but an array where an object is expected. That
        // must end in the same StartError as the malformed fixture.
        QTemporaryDir dir;
        QFile manifest(dir.filePath(QStringLiteral("AssetManifest.json")));
        QVERIFY(manifest.open(QIODevice::WriteOnly));
        manifest.write("[\"assets/locale_zh.json\"]");
        // Closing flushes the text to disk, and the bundle must not read the manifest before that.
        manifest.close();
        AssetBundle notAnObject(dir.path());
        QVERIFY_THROWS_EXCEPTION(StartError, TextResources::load(notAnObject, QStringLiteral("zh_CN")));
    }

    void assetsOnceReadStayInMemory() {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("a.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("first");
        file.close();
        AssetBundle assets(dir.path());
        QCOMPARE(assets.loadString(QStringLiteral("a.txt")).value(), QStringLiteral("first"));
        // With the file gone, the second read can only succeed from memory. A name that was never
        // read and does not exist gives an empty result instead.
        QVERIFY(file.remove());
        QCOMPARE(assets.loadString(QStringLiteral("a.txt")).value(), QStringLiteral("first"));
        QVERIFY(!assets.loadString(QStringLiteral("missing.txt")));
    }

    void dataDirectoryFromArgumentOrEnvironment() {
        QTemporaryDir dir;
        const QString nested = dir.filePath(QStringLiteral("a/b/c"));
        QCOMPARE(resolveDataDirectory({QStringLiteral("--data-dir"), nested}).value(), nested);
        // None of a, a/b and a/b/c existed before the call, so resolving also creates the missing
        // parent directories.
        QVERIFY(QFileInfo(nested).isDir());
        const QString other = dir.filePath(QStringLiteral("env"));
        // The variable applies to the whole process, so it is removed again below before other
        // cases and tests resolve a directory.
        qputenv("PLENK_DATA_DIR", other.toUtf8());
        QCOMPARE(resolveDataDirectory({}).value(), other);
        // With both sources present the argument wins over the environment. This also covers the
        // spelling with an equals sign in a single argument.
        QCOMPARE(resolveDataDirectory({QStringLiteral("--data-dir=") + nested}).value(), nested);
        qunsetenv("PLENK_DATA_DIR");
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // A directory cannot be created beneath a regular file, which gives a dependable failure
        // on any platform without touching permissions.
        QVERIFY(!resolveDataDirectory({QStringLiteral("--data-dir"), blocker.fileName() + QStringLiteral("/x")}));
    }

    void unawaitedCoroutineErrorsReachTheGuardedZone() {
        // The spies must exist before the coroutines run, since a QSignalSpy records only what is
        // emitted after its construction.
        QSignalSpy auth(&GuardedZone::instance(), &GuardedZone::authErrorRaised);
        QSignalSpy dropped(&GuardedZone::instance(), &GuardedZone::errorDropped);
        runDetached(failLater(QStringLiteral("AuthError")));
        runDetached(failLater(QStringLiteral("AppException")));
        // An AuthError has its own signal, other types go to errorDropped. A count of one on each
        // side shows that neither error was reported twice or on both.
        QTRY_COMPARE(auth.count(), 1);
        QTRY_COMPARE(dropped.count(), 1);
        QCOMPARE(dropped.first().first().toString(), QStringLiteral("AppException: Type:AppException, Message:refused"));
    }

    void restartKeepsNodeIdAndRebuildsBelowTheScope() {
        QTemporaryDir dir;
        ProcessContext::fix(dir.path());
        const QString node = ProcessContext::nodeId();
        const QString local = ProcessContext::localAddress();
        int made = 0;
        // The factory counts its calls, so the test can tell how many sessions were really built.
        RestartScope scope([&made] {
            ++made;
            return new QObject;
        });
        QObject *first = scope.session();
        QCOMPARE(scope.session(), first);
        QStringList order;
        // The hooks are registered in the opposite order to the one expected below. Each notes the
        // data address it sees, which reveals when the address changes relative to both.
        scope.addAddressHook([&] { order << QStringLiteral("address:") + ProcessContext::dataAddress(); });
        scope.addRebuildHook([&] { order << QStringLiteral("rebuild:") + ProcessContext::dataAddress(); });

        // The old session's saves leave while dataAddress is still theirs.
        scope.restart(QStringLiteral("http://10.0.0.2:7790"));
        QCOMPARE(ProcessContext::dataAddress(), QStringLiteral("http://10.0.0.2:7790"));
        // Rebuild hooks run before address hooks, and both still see the old address; the new one
        // is in place once restart() has returned.
        QCOMPARE(order, QStringList({QStringLiteral("rebuild:") + local, QStringLiteral("address:") + local}));
        scope.restart(local);
        // A restart without an address keeps the current one but still counts, hence generation 3
        // after three calls.
        scope.restart(std::nullopt);
        QCOMPARE(ProcessContext::dataAddress(), local);
        QCOMPARE(scope.generation(), 3);
        QVERIFY(scope.session() != first);
        // Three restarts cost just one further factory call, so a session is built when it is
        // asked for and not by each restart.
        QCOMPARE(made, 2);
        QCOMPARE(ProcessContext::nodeId(), node);
        QCOMPARE(ProcessContext::localAddress(), local);
    }

    void startupShowsHomeWindow() {
        QTemporaryDir dir;
        QQuickView view;
        // A size unlike the expected one, so that the check for 1080 by 800 proves that start()
        // resized the window.
        view.setGeometry(10, 10, 1280, 720);
        Startup::start(view, {.arguments = {QStringLiteral("--data-dir"), dir.path()}});
        QCOMPARE(view.minimumSize(), QSize(750, 600));
        QCOMPARE(view.size(), QSize(1080, 800));
        QVERIFY(ProcessContext::dataAddress().startsWith(QStringLiteral("file:///")));
        QCOMPARE(ProcessContext::dataAddress(), ProcessContext::localAddress());
        QCOMPARE(service<AppInfo>().displayName(), QStringLiteral("Orvane待办"));

        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The home view appears once the page frame has run the home-view initialisation.
        QQuickItem *home = nullptr;
        // The inner parentheses let the macro take the assignment as its condition. It is repeated
        // on each poll until the item is found, and the pointer then remains for use below.
        QTRY_VERIFY((home = view.rootObject()->findChild<QQuickItem *>(QStringLiteral("homePage"))));
        const QString node = ProcessContext::nodeId();

        // QPointer becomes null when the item is destroyed, which proves the old page is really
        // gone. The raw pointer must not be used after the restart.
        const QPointer<QQuickItem> old(home);
        service<RestartScope>().restart(std::nullopt);
        QTRY_VERIFY(old.isNull());
        QTRY_VERIFY(view.rootObject()->findChild<QQuickItem *>(QStringLiteral("homePage")));
        QCOMPARE(ProcessContext::nodeId(), node);

        // Writes a picture only when the variable names a directory. That directory must already
        // exist, because QImage::save does not create it.
        if (const QString out = qEnvironmentVariable("PLENK_SCREENSHOT_DIR"); !out.isEmpty()) {
            const QImage image = view.grabWindow();
            QVERIFY(image.save(out + QStringLiteral("/home-empty.png")));
        }
    }

    // An edit younger than the save delay is written when the session is rebuilt and when the
    // app quits, so neither loses it (nor leaves a half-seeded database behind).
    void pendingSavesSurviveRestartAndQuit() {
        QTemporaryDir dir;
        QQuickView view;
        Startup::start(view, {.arguments = {QStringLiteral("--data-dir"), dir.path()}});
        // Looks the controller up anew on each call, because a restart replaces the session and a
        // kept pointer would refer to the old one.
        const auto controller = [] { return MainController::ofSession(service<RestartScope>().session()); };
        // Reads the titles through the data service instead of the hub, so an edit that exists
        // only in the session's memory does not count as saved.
        const auto storedTitles = [] {
            const auto result = QCoro::waitFor(service<DataService>().execute(DbAction::Load, QStringLiteral("plenk"),
                                                                             QStringLiteral("test"), nullptr));
            QStringList titles;
            for (const Json &map : result.data)
                titles << toQString(map["title"]);
            return titles;
        };
        // The page frame runs the home-view initialisation.
        QTRY_VERIFY(controller()->ready());
        // The seeding's saves (five categories and the settings) wait for the save delay too;
        // on a loaded machine some may be written before this line, so their count is not
        // fixed here: the restart below must not seed a second time either way.
        QVERIFY(controller()->hub().pendingSaveCount() <= 6);

        TaskPtr task = controller()->hub().tasks().front();
        task->title = QStringLiteral("重启前的修改");
        controller()->saveTask(task);
        QVERIFY(controller()->hub().pendingSaveCount() >= 1); // the edit, younger than the delay
        service<RestartScope>().restart(std::nullopt);
        QTRY_VERIFY(storedTitles().contains(QStringLiteral("重启前的修改")));

        QTRY_VERIFY(controller()->ready());
        QCOMPARE(controller()->hub().categories().size(), 5u); // the flushed seeding: no second one
        // The task has to be fetched again from the new session's hub; the earlier pointer belongs
        // to the session before the restart.
        task = controller()->hub().tasks().front();
        task->title = QStringLiteral("退出前的修改");
        controller()->saveTask(task);
        // quit() has no effect before the event loop runs, so it is queued to fire as soon as
        // exec() starts, right behind the edit.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        QTRY_VERIFY(storedTitles().contains(QStringLiteral("退出前的修改")));
        // The temporary directory is deleted when this function returns, before cleanup() shuts
        // the services down, so the database has to be closed here first.
        QCoro::waitFor(service<DataService>().closeConnections());
        QCoreApplication::processEvents();
    }

    // The old session's loads answer after it is gone: its work stops, the new one loads.
    void restartWhileLoadingIsSafe() {
        QTemporaryDir dir;
        QQuickView view;
        Startup::start(view, {.arguments = {QStringLiteral("--data-dir"), dir.path()}});
        view.show();
        const auto controller = [] { return MainController::ofSession(service<RestartScope>().session()); };
        QTRY_VERIFY(controller()->ready());
        for (int i = 0; i < 3; ++i) {
            // Lets the new session begin its work before the next restart cuts it off, so the
            // three rounds interrupt loading and not merely an idle session.
            QCoreApplication::processEvents();
            service<RestartScope>().restart(std::nullopt);
        }
        QTRY_VERIFY(controller()->ready());
        // Eight is the number of seeded tasks. An interrupted session that seeded again, or a late
        // answer added to the new hub, would change the count.
        QCOMPARE(controller()->hub().tasks().size(), 8u);
        QCoro::waitFor(service<DataService>().closeConnections());
        QCoreApplication::processEvents();
    }

    void startWithoutDataDirectoryFails() {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QQuickView view;
        // Written out with try and catch because the message is checked as well as the type. QFAIL
        // is reached only if start() returns normally.
        try {
            Startup::start(view, {.arguments = {QStringLiteral("--data-dir"), blocker.fileName() + "/x"}});
            QFAIL("start went on without a data directory");
        } catch (const StartError &error) {
            QCOMPARE(error.message(), QStringLiteral("Unable to get application support directory"));
        }
    }
};

// Supplies main() with the application object that the timers, windows and qApp above depend on.
// The moc include after it is needed because the Q_OBJECT class is declared in a .cpp and not in a
// header.
QTEST_MAIN(CoreTest)
#include "tst_core.moc"
