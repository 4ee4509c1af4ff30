// Another instance's data on the real QML scene offscreen: connecting, the login page and the
// connection banner, the files of a task over the link, the migration home, and two processes
// working live together (the serving one is plenk-server in a process of its own).
// Set PLENK_SCREENSHOT_DIR to keep the rendered PNGs.

#include "../support/app_scene.h"
#include "../support/other_instance.h"
#include "../support/server_process.h"

#include "ui/dialog_service.h"
#include "ui/remote_session_actions.h"
#include "remote/remote_client.h"
#include "remote/remote_credentials.h"
#include "server/authorisation.h"

using namespace plenk;
using testing::findItem;
using testing::findItemWith;
using testing::shown;

class ScreenRemoteTest : public testing::AppScene {
    Q_OBJECT

private slots:
    void cleanup() {
        endScene();
        m_dir.reset();
    }

    // On another instance's data only the migration row shows. It asks first; a migration
    // the other instance refuses (a code it does not take) says so and stays there; one that
    // goes through brings the other instance's data here and returns to it 2 seconds after its
    // toast.
    void migrationBringsTheRemoteDataHome() {
        startScene();
        QVERIFY(session()->addTaskTitled(QStringLiteral("本地的事项")));
        QTRY_VERIFY(taskTitled(QStringLiteral("本地的事项")));
        testing::OtherInstance other;
        service<RestartScope>().restart(other.address());
        QTRY_VERIFY(session() && session()->ready());
        QTRY_VERIFY(item(QStringLiteral("taskList")));
        QVERIFY(session()->addTaskTitled(QStringLiteral("远程的事项")));
        QTRY_VERIFY(other.titles().contains(QStringLiteral("远程的事项")));
        QQuickItem *page = openSettings();
        QTRY_VERIFY(shown(findItem(page, QStringLiteral("migrateRow"))));
        QVERIFY(!shown(findItem(page, QStringLiteral("importRow"))));
        QVERIFY(!shown(findItem(page, QStringLiteral("backupRow"))));
        // This instance's server is not the one in use: no devices, no switch.
        QVERIFY(!shown(findItem(page, QStringLiteral("deviceSettings"))));
        QVERIFY(!shown(findItem(page, QStringLiteral("secureOnlyRow"))));
        saveShot(QStringLiteral("settings-remote"));

        const auto migrate = [&](bool confirm) {
            click(findItem(findItem(page, QStringLiteral("migrateRow")), QStringLiteral("settingsValue")));
            QTRY_VERIFY(item(QStringLiteral("confirmMessage")));
            QCOMPARE(item(QStringLiteral("confirmMessage"))->property("text").toString(),
                     QStringLiteral("重要：迁移远程数据到本地，将覆盖本地原有数据！"));
            QVERIFY(testing::settle(m_view.get()));
            click(item(confirm ? QStringLiteral("modalOk") : QStringLiteral("modalCancel")));
            if (!confirm)
                return;
            QTRY_VERIFY(item(QStringLiteral("progressText")));
            QCOMPARE(item(QStringLiteral("progressText"))->property("text").toString(), QStringLiteral("正在迁移中，请稍候"));
            QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("progressText")), 10000);
        };
        migrate(false);
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));
        QVERIFY(!item(QStringLiteral("progressText")));

        // A code the other instance does not take: its refusal is no archive.
        const int generation = service<RestartScope>().generation();
        RemoteCredentials &credentials = service<RemoteCredentials>();
        const QString rightCode = credentials.authCode();
        credentials.setAuthCode(RemoteCredentials::codeForPassword(QStringLiteral("wrong")));
        migrate(true);
        QTRY_COMPARE(service<DialogService>().toastText(), QStringLiteral("数据迁移失败，请稍候重试"));
        QCOMPARE(ProcessContext::dataAddress(), other.address());
        QVERIFY(taskTitled(QStringLiteral("远程的事项")));

        credentials.setAuthCode(rightCode);
        migrate(true);
        QTRY_COMPARE(service<DialogService>().toastText(), QStringLiteral("数据迁移成功, 正在载入中"));
        QCOMPARE(service<RestartScope>().generation(), generation);
        QTRY_VERIFY_WITH_TIMEOUT(service<RestartScope>().generation() > generation, 5000);
        QCOMPARE(ProcessContext::dataAddress(), ProcessContext::localAddress());
        QTRY_VERIFY(session() && session()->ready());
        QTRY_VERIFY(taskTitled(QStringLiteral("远程的事项")));
        QVERIFY(!taskTitled(QStringLiteral("本地的事项")));
    }

    // From this instance's own data to another's and back: the connect dialog's checks and
    // history, the login screen (wrong, right, and held back after too many wrong codes), the
    // header's disconnect button, the recent address, and the banner while the other instance
    // is away.
    void connectLoginBannerAndBack() {
        // The dialog closing while it lists a recent address warned of a row without a parent.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("ConnectDialog\\.qml")));
        startScene();
        testing::OtherInstance other;
        other.server().authThrottle().setWait([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });
        service<RemoteCredentials>().setAuthCode(QString());
        QTRY_VERIFY(session()->records().taskById(taskTitled(QStringLiteral("欢迎使用Orvane待办"))->id));
        QVERIFY(session()->addTaskTitled(QStringLiteral("本地的事项")));

        const auto openConnectDialog = [this] {
            chooseFromMainMenu(QStringLiteral("Orvane互联"));
            QTRY_VERIFY(item(QStringLiteral("addressField")));
            QTRY_VERIFY(item(QStringLiteral("addressField"))->hasActiveFocus());
            QVERIFY(testing::settle(m_view.get()));
            // Still there once the menu has faded (it gave the keyboard back to where it was).
            QVERIFY(item(QStringLiteral("addressField"))->hasActiveFocus());
        };
        const auto confirmAddress = [this](const QString &text) {
            retype(QStringLiteral("addressField"), text);
            click(item(QStringLiteral("modalOk")));
        };
        openConnectDialog();
        QVERIFY(!item(QStringLiteral("modalOk"))->isEnabled());
        QVERIFY(!findItemWith(item(QStringLiteral("modalCard")), "text", QStringLiteral("最近打开"))->isVisible());
        confirmAddress(QStringLiteral("http://host#part"));
        QTRY_COMPARE(service<DialogService>().toastText(), QStringLiteral("不是有效的远程连接地址"));
        QVERIFY(!service<DialogService>().toastAtTop());
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QString nobody = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
        confirmAddress(nobody);
        QTRY_COMPARE(service<DialogService>().toastText(), QStringLiteral("服务不可达，请确认服务已开启"));
        QVERIFY(service<DialogService>().toastAtTop());
        QVERIFY(item(QStringLiteral("addressField")));
        QCOMPARE(RemoteSessionActions::history(), QStringList());

        // Typed without the scheme and with a slash: stored completed; the other instance
        // wants its password.
        confirmAddress(other.address().mid(7) + QLatin1Char('/'));
        QTRY_VERIFY(item(QStringLiteral("loginPage")));
        QCOMPARE(ProcessContext::dataAddress(), other.address());
        QCOMPARE(RemoteSessionActions::history(), QStringList{other.address()});
        QQuickItem *password = item(QStringLiteral("passwordField"));
        QTRY_VERIFY(password->hasActiveFocus());
        QCOMPARE(password->property("echoMode").toInt(), 2 /* TextInput.Password */);
        QVERIFY(!item(QStringLiteral("loginButton"))->isEnabled());
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("login-page"));
        typeText(QStringLiteral("wrong"));
        click(item(QStringLiteral("loginButton")));
        QTRY_COMPARE(service<DialogService>().toastText(), QStringLiteral("密码不正确"));
        QVERIFY(service<DialogService>().toastAtTop());
        password->setProperty("text", QString());
        typeText(QStringLiteral("secret"));
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QTRY_VERIFY(item(QStringLiteral("taskList")));
        QTRY_VERIFY(session()->ready());
        // The other instance offers the secure link: a device key is kept for it, never the code.
        QVERIFY(service<RemoteCredentials>().authCode().isEmpty());
        QVERIFY(service<RemoteCredentials>().linkDevice(other.address()));
        QVERIFY(!taskTitled(QStringLiteral("本地的事项")));
        QVERIFY(!shown(item(QStringLiteral("serverStatusIcon"))));

        // The banner while the other instance is away, gone when it is back.
        QVERIFY(!shown(item(QStringLiteral("connectionBanner"))));
        other.stop();
        QTRY_VERIFY_WITH_TIMEOUT(shown(item(QStringLiteral("connectionBanner"))), 15000);
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("connection-banner"));
        other.start();
        QTRY_VERIFY_WITH_TIMEOUT(!shown(item(QStringLiteral("connectionBanner"))), 15000);

        // The header's button asks, then goes home.
        click(item(QStringLiteral("disconnectButton")));
        QTRY_VERIFY(item(QStringLiteral("confirmMessage")));
        QCOMPARE(item(QStringLiteral("confirmMessage"))->property("text").toString(), QStringLiteral("断开当前链接?"));
        QVERIFY(testing::settle(m_view.get()));
        click(item(QStringLiteral("modalOk")));
        QTRY_COMPARE(ProcessContext::dataAddress(), ProcessContext::localAddress());
        QTRY_VERIFY(session() && session()->ready());
        QTRY_VERIFY(taskTitled(QStringLiteral("本地的事项")));

        // The recent address connects as it is, with the code kept: no login this time.
        openConnectDialog();
        QQuickItem *recent = item(QStringLiteral("recentAddress_0"));
        QVERIFY(recent);
        QCOMPARE(findItem(recent, QStringLiteral("recentAddressText"))->property("text").toString(), other.address());
        saveShot(QStringLiteral("connect-dialog"));
        click(recent, {20, recent->height() / 2});
        QTRY_COMPARE(ProcessContext::dataAddress(), other.address());
        QTRY_VERIFY(session() && session()->ready());
        QTRY_VERIFY(item(QStringLiteral("taskList")));
        QCOMPARE(RemoteSessionActions::history(), QStringList{other.address()});

        // The banner's "关闭连接" goes home at once.
        other.stop();
        QTRY_VERIFY_WITH_TIMEOUT(shown(item(QStringLiteral("connectionBanner"))), 15000);
        click(item(QStringLiteral("closeConnection")));
        QTRY_COMPARE(ProcessContext::dataAddress(), ProcessContext::localAddress());
        QTRY_VERIFY(session() && session()->ready());
        QTRY_VERIFY(!shown(item(QStringLiteral("connectionBanner"))));

        // After too many wrong codes from this address even the right password is refused,
        // and the screen says so rather than calling it wrong.
        other.start();
        AuthThrottle &throttle = other.server().authThrottle();
        for (int i = 0; i < AuthThrottle::kBanAfter; ++i)
            (void)throttle.judge(throttleKey(QHostAddress::LocalHost), QStringLiteral("guess%1").arg(i), QStringLiteral("x"));
        // With this device's key kept, the recent address says so too, as the login does, and
        // nothing switches.
        openConnectDialog();
        click(item(QStringLiteral("recentAddress_0")), {20, 20});
        QTRY_COMPARE(service<DialogService>().toastText(), QStringLiteral("尝试次数过多，请在60分钟后再试"));
        QVERIFY(service<DialogService>().toastAtTop());
        QCOMPARE(ProcessContext::dataAddress(), ProcessContext::localAddress());
        QVERIFY(service<RemoteCredentials>().linkDevice(other.address()));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("connect-dialog-held-back"));
        click(item(QStringLiteral("modalCancel")));
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));
        QVERIFY(!item(QStringLiteral("loginPage")));
        service<DialogService>().showToast(QString());
        service<RemoteCredentials>().setAuthCode(QString());
        service<RemoteCredentials>().setLinkDevice(other.address(), std::nullopt); // to the login page
        openConnectDialog();
        click(item(QStringLiteral("recentAddress_0")), {20, 20});
        QTRY_VERIFY(item(QStringLiteral("loginPage")));
        QTRY_VERIFY(item(QStringLiteral("passwordField"))->hasActiveFocus());
        typeText(QStringLiteral("secret"));
        click(item(QStringLiteral("loginButton")));
        // The ban has just begun: an hour, rounded up to whole minutes.
        QTRY_COMPARE(service<DialogService>().toastText(), QStringLiteral("尝试次数过多，请在60分钟后再试"));
        QVERIFY(item(QStringLiteral("loginPage")));
        QTRY_VERIFY(shown(item(QStringLiteral("toast"))));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("login-page-held-back"));

        // Off the login page to this instance's own data: Escape, and the back button.
        const auto backHome = [this] {
            QTRY_COMPARE(ProcessContext::dataAddress(), ProcessContext::localAddress());
            QTRY_VERIFY(session() && session()->ready());
            QTRY_VERIFY(item(QStringLiteral("taskList")));
            QVERIFY(!item(QStringLiteral("loginPage")));
            QVERIFY(taskTitled(QStringLiteral("本地的事项")));
        };
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        backHome();
        openConnectDialog();
        click(item(QStringLiteral("recentAddress_0")), {20, 20});
        QTRY_VERIFY(item(QStringLiteral("loginPage")));
        QTRY_VERIFY(item(QStringLiteral("passwordField"))->hasActiveFocus());
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("login-page-back"));
        click(item(QStringLiteral("loginBack")));
        backHome();

        // The history's remove button.
        service<RestartScope>().restart(ProcessContext::localAddress());
        QTRY_VERIFY(session() && session()->ready());
        QTRY_VERIFY(item(QStringLiteral("taskList")));
        openConnectDialog();
        click(findItem(item(QStringLiteral("recentAddress_0")), QStringLiteral("removeRecent")));
        QTRY_VERIFY(!item(QStringLiteral("recentAddress_0")));
        QVERIFY(!findItemWith(item(QStringLiteral("modalCard")), "text", QStringLiteral("最近打开"))->isVisible());
        QCOMPARE(RemoteSessionActions::history(), QStringList());
        click(item(QStringLiteral("modalCancel")));
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));
    }

    // The same on another instance's data: a file of several chunks uploads with its
    // percentage on the cover and lands in the other instance's folder; it downloads back, and
    // its delete removes it there.
    void attachmentsOnRemoteData() {
        QTemporaryDir config;
        QTemporaryDir downloads;
        const auto restoreConfig = useDownloadsFolder(config, downloads);
        startScene();
        testing::OtherInstance other;
        service<RestartScope>().restart(other.address());
        QTRY_VERIFY(session() && session()->ready());
        QTRY_VERIFY(item(QStringLiteral("taskList")));
        QVERIFY(session()->addTaskTitled(QStringLiteral("远程附件")));
        QTRY_VERIFY(taskTitled(QStringLiteral("远程附件")));
        const TaskPtr task = taskTitled(QStringLiteral("远程附件"));
        session()->records().hub().flushPendingSaves();

        QTemporaryDir picked;
        const QString big = picked.filePath(QStringLiteral("照片.bin"));
        QByteArray bytes(6 * 1024 * 1024 + 123, Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(QRandomGenerator::global()->generate());
        QVERIFY(testing::writeFile(big, bytes));

        QQuickItem *page = openTaskPage(task);
        chooseFromPageMenu(page, QStringLiteral("附件管理"));
        QTRY_VERIFY(item(QStringLiteral("attachmentArea")));
        QVERIFY(testing::settle(m_view.get()));
        click(item(QStringLiteral("uploadButton")));
        pickFile(page, big);
        QTRY_VERIFY(shown(item(QStringLiteral("uploadProgressText"))));
        QVERIFY(item(QStringLiteral("uploadProgressText"))->property("text").toString().startsWith(QStringLiteral("正在上传中")));
        saveShot(QStringLiteral("attachments-uploading"));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("attachmentRow_照片.bin")), 30000);
        QTRY_VERIFY(!shown(item(QStringLiteral("uploadCover"))));
        const QString stored = other.dataDirectory() + QStringLiteral("/uploads/%1/照片.bin").arg(task->id);
        QTRY_COMPARE(testing::readAll(stored).size(), bytes.size());
        QCOMPARE(testing::readAll(stored), bytes);
        QTRY_VERIFY(other.titles().contains(QStringLiteral("远程附件")));

        click(findItem(item(QStringLiteral("attachmentRow_照片.bin")), QStringLiteral("downloadAttachment")));
        QTRY_COMPARE_WITH_TIMEOUT(service<DialogService>().toastText(), QStringLiteral("已保存到下载文件夹"), 15000);
        QCOMPARE(testing::readAll(downloads.filePath(QStringLiteral("照片.bin"))), bytes);

        auto *attachments = page->findChild<QObject *>(QStringLiteral("taskAttachments"));
        QMetaObject::invokeMethod(attachments, "remove", Q_ARG(QString, QStringLiteral("照片.bin")));
        QTRY_VERIFY(!QFileInfo::exists(stored));
        QTRY_VERIFY(task->attachments.isEmpty());
        QTRY_VERIFY(shown(item(QStringLiteral("attachmentsEmpty"))));
        click(item(QStringLiteral("closeAttachments")));
        QTRY_VERIFY(!item(QStringLiteral("attachmentArea")));
        service<RestartScope>().restart(ProcessContext::localAddress());
        QTRY_VERIFY(session() && session()->ready());
    }

    // Two instances on one machine, each a process of its own: plenk-server serves its data
    // directory, and this desktop connects and logs in through its screens. Edits made here
    // are stored there, edits made there by another device appear here live, a file attached
    // here is served there, the banner follows the serving process going and coming back, and
    // "关闭连接" returns to this desktop's own data.
    void twoProcessesWorkLiveTogether() {
        QTemporaryDir serverDir;
        testing::ServerProcess serving(serverDir.path());
        const quint16 port = serving.start(0);
        QVERIFY2(port != 0, serving.log().constData());
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(port);
        startScene();
        service<RemoteCredentials>().setAuthCode(QString());

        chooseFromMainMenu(QStringLiteral("Orvane互联"));
        QTRY_VERIFY(item(QStringLiteral("addressField")));
        QTRY_VERIFY(item(QStringLiteral("addressField"))->hasActiveFocus());
        typeText(QStringLiteral("127.0.0.1:%1").arg(port));
        click(item(QStringLiteral("modalOk")));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("loginPage")), 10000);
        QTRY_VERIFY(item(QStringLiteral("passwordField"))->hasActiveFocus());
        typeText(QStringLiteral("secret"));
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(session() && session()->ready() && item(QStringLiteral("taskList")), 10000);

        const auto serverTitles = [] {
            QStringList titles;
            for (const Json &task : QCoro::waitFor(service<RemoteClient>().action(QStringLiteral("plenk"), DbAction::Load, nullptr)))
                titles << toQString(task["title"]);
            return titles;
        };
        QVERIFY(session()->addTaskTitled(QStringLiteral("这台电脑的事项")));
        QTRY_VERIFY(serverTitles().contains(QStringLiteral("这台电脑的事项")));
        const Task other = Task::make(QStringLiteral("另一台设备的事项"));
        QVERIFY(QCoro::waitFor(service<RemoteClient>().requestEnvelope(QStringLiteral("/api/othernode/plenk/put"), other.toJson())).success);
        QTRY_VERIFY(taskTitled(QStringLiteral("另一台设备的事项")));
        QTRY_VERIFY(rowOf(taskTitled(QStringLiteral("另一台设备的事项"))));

        // A file attached here is what the other side opens.
        QTemporaryDir picked;
        const QString file = picked.filePath(QStringLiteral("清单.txt"));
        QVERIFY(testing::writeFile(file, "牛奶、面包"));
        const TaskPtr mine = taskTitled(QStringLiteral("这台电脑的事项"));
        QQuickItem *page = openTaskPage(mine);
        chooseFromPageMenu(page, QStringLiteral("上传附件"));
        pickFile(page, file);
        QTRY_VERIFY(shown(findItem(page, QStringLiteral("attachmentChip_清单.txt"))));
        QTRY_COMPARE(testing::readAll(serverDir.filePath(QStringLiteral("uploads/%1/清单.txt").arg(mine->id))),
                     QByteArray("牛奶、面包"));
        // Fetched as this device fetches it (over the secure link the serving process offers).
        const QUrl served(service<RemoteClient>().authorizedUrl(
            address, {QStringLiteral("uploads"), mine->id, QStringLiteral("清单.txt")}));
        QByteArray fetched;
        QCoro::waitFor(service<RemoteClient>().download(served, [&fetched](const QByteArray &chunk) { fetched += chunk; }));
        QCOMPARE(fetched, QByteArray("牛奶、面包"));

        // The serving process goes and comes back on its port.
        serving.stop();
        QTRY_VERIFY_WITH_TIMEOUT(shown(item(QStringLiteral("connectionBanner"))), 15000);
        QCOMPARE(serving.start(port), port);
        QTRY_VERIFY_WITH_TIMEOUT(!shown(item(QStringLiteral("connectionBanner"))), 15000);
        QTRY_VERIFY(taskTitled(QStringLiteral("另一台设备的事项")));

        serving.stop();
        QTRY_VERIFY_WITH_TIMEOUT(shown(item(QStringLiteral("connectionBanner"))), 15000);
        click(item(QStringLiteral("closeConnection")));
        QTRY_COMPARE(ProcessContext::dataAddress(), ProcessContext::localAddress());
        QTRY_VERIFY(session() && session()->ready());
        QTRY_VERIFY(!shown(item(QStringLiteral("connectionBanner"))));
        QVERIFY(!taskTitled(QStringLiteral("这台电脑的事项")));
    }
};

QTEST_MAIN(ScreenRemoteTest)
#include "tst_screen_remote.moc"
