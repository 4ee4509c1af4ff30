/*
 * Checks argument decoding and the instance key by direct calls, then runs the built application
 * itself as child processes. Those process tests work alike: each start gets a temporary data
 * directory, the offscreen platform and a logging rule, and the test waits for a known text on the
 * child's standard error before its next step. Signals, exit codes and the stored records then
 * show how the application behaved.
 */
#include "command_line.h"
#include "single_instance.h"

#include "core/app_config.h"
#include "domain/data_service.h"

#include <QCoro/QCoroTask>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace plenk::runner;

class RunnerTest : public QObject {
    Q_OBJECT

private slots:
    void argumentsConvertOrBecomeEmpty_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QByteArray("--data-dir") << QStringLiteral("--data-dir");
        QTest::newRow("chinese") << QByteArray("待办") << QStringLiteral("待办");
        // The literal is split because b is a hex digit: written as one string, the escape would
        // read \xffb. The byte 0xff occurs nowhere in valid UTF-8.
        QTest::newRow("invalid byte") << QByteArray("a\xff" "b") << QString();
        // These three bytes would decode to U+D800, a surrogate, which UTF-8 does not allow.
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void argumentsConvertOrBecomeEmpty() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        // QString compares null and empty as equal, so this does not tell a failed decode from an
        // empty argument.
        QCOMPARE(decodeArgument(bytes), text);
    }

    void instanceKeyDependsOnDataDirectory() {
        QCOMPARE(SingleInstance::keyFor(QStringLiteral("/tmp/a")), SingleInstance::keyFor(QStringLiteral("/tmp/a/")));
        QVERIFY(SingleInstance::keyFor(QStringLiteral("/tmp/a")) != SingleInstance::keyFor(QStringLiteral("/tmp/b")));
    }

    // Two real starts on one data directory: the second asks the first to come forward and
    // ends with 1; a start on another directory runs beside them.
    void secondStartBringsFirstForwardAndExits() {
        QTemporaryDir dir, other;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("plenk.runner.info=true"));
        auto start = [&](QProcess &process, const QString &path) {
            process.setProcessEnvironment(env);
            process.start(QStringLiteral(PLENK_BINARY), {QStringLiteral("--data-dir"), path});
            QVERIFY(process.waitForStarted());
        };
        QProcess first, second, beside;
        QByteArray firstLog;
        // Each read drains the pipe, so the output is collected in firstLog; a text that arrives
        // in two pieces, or along with an earlier one, is still found.
        const auto firstSaid = [&](const char *text) {
            firstLog += first.readAllStandardError();
            return firstLog.contains(text);
        };
        start(first, dir.path());
        QTRY_VERIFY2_WITH_TIMEOUT(firstSaid("window shown"), firstLog.constData(), 20000);

        start(second, dir.path());
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 1);
        QTRY_VERIFY2_WITH_TIMEOUT(firstSaid("brought forward"), firstLog.constData(), 10000);
        QCOMPARE(first.state(), QProcess::Running);

        start(beside, other.path());
        // Here a timeout is the success: a start that gave way, as the second did, would have
        // ended within the 1.5 seconds.
        QVERIFY(!beside.waitForFinished(1500));
        QCOMPARE(beside.state(), QProcess::Running);

        // Ended by request and waited for, because the QProcess destructor kills a child that is
        // still running.
        for (QProcess *p : {&first, &beside}) {
            p->terminate();
            QVERIFY(p->waitForFinished(20000));
        }
    }

    // A logout sends SIGTERM: the first run's categories and settings, still in their delayed
    // save when the signal comes, are in the file after the app ended normally.
    void stopSignalWritesPendingSavesFirst() {
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("plenk.domain.controller.info=true"));
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(PLENK_BINARY), {QStringLiteral("--data-dir"), dir.path()});
        QVERIFY(app.waitForStarted());
        QByteArray log;
        QTRY_VERIFY2_WITH_TIMEOUT((log += app.readAllStandardError()).contains("first run: seeded"), log.constData(),
                                  20000);
        app.terminate(); // SIGTERM, within the 300 ms of the delayed saves
        QVERIFY(app.waitForFinished(20000));
        // Checked before the exit code, which means something only after a normal exit; a process
        // killed by an unhandled SIGTERM reports CrashExit.
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);

        const plenk::AppConfig config(dir.path());
        plenk::DataService data(dir.path(), config);
        // A failed load gives -1, so it cannot pass for an empty table, which gives 0.
        const auto count = [&](const char *name) {
            const auto loaded = QCoro::waitFor(
                data.execute(plenk::DbAction::Load, QString::fromLatin1(name), QStringLiteral("test"), nullptr));
            return loaded.success ? int(loaded.data.size()) : -1;
        };
        QCOMPARE(count("category"), 5);
        QCOMPARE(count("setting"), 1);
        QCOMPARE(count("plenk"), 8);
    }
};

// The test process needs an event loop but no GUI; the windows belong to the child processes.
QTEST_GUILESS_MAIN(RunnerTest)
#include "tst_runner.moc"
