// The settings page on the real QML scene offscreen: its rows, the server panel and the
// domain binding, data management (backup, import) and the calendar export and import.
// Set PLENK_SCREENSHOT_DIR to keep the rendered PNGs.

#include "../support/app_scene.h"

#include "core/app_exception.h"
#include "domain/category_palette.h"
#include "remote/remote_credentials.h"
#include "server/link_devices.h"
#include "server/link_sessions.h"
#include "server/link_server.h"
#include "ui/data_jobs.h"
#include "ui/dialog_service.h"
#include "ui/job_progress.h"
#include "ui/server_link.h"
#include "server/authorisation.h"
#include "ui/theme.h"

#include <QAction>
#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <thread>

using namespace plenk;
using testing::findItem;
using testing::findItemWith;
using testing::shown;
using testing::readAll;

class ScreenSettingsTest : public testing::AppScene {
    Q_OBJECT

private slots:
    void cleanup() {
        endScene();
        m_dir.reset();
    }

    // The server panel takes the keyboard while it shows: keys meant for the list below do
    // nothing there, Tab goes round the panel's buttons and Enter presses one; the list has
    // the keyboard back once the panel is gone.
    void serverPanelHoldsTheKeyboard() {
        startScene();
        QVERIFY(serveOnAFreePort({QStringLiteral("192.168.1.5")}) > 0);
        const TaskPtr welcome = taskTitled(QStringLiteral("欢迎使用Orvane待办"));
        selectByKeys(welcome);
        click(item(QStringLiteral("serverStatusIcon"))); // the list keeps the keyboard meanwhile
        QTRY_VERIFY(item(QStringLiteral("accessUrl")));
        QVERIFY(testing::settle(m_view.get()));

        pressKeys(QStringLiteral("Space Delete Ctrl+P Down Escape"));
        QVERIFY(testing::settle(m_view.get()));
        QVERIFY(!welcome->done && welcome->onTop);
        QVERIFY(!item(QStringLiteral("modalCard")));
        QVERIFY(shown(item(QStringLiteral("serverOverlay"))));
        pressKeys(QStringLiteral("Tab"));
        QTRY_VERIFY(item(QStringLiteral("serverStop"))->hasActiveFocus());
        pressKeys(QStringLiteral("Tab"));
        QTRY_VERIFY(item(QStringLiteral("serverBackground"))->hasActiveFocus());
        pressKeys(QStringLiteral("Return")); // "后台运行"
        QTRY_VERIFY(!shown(item(QStringLiteral("serverOverlay"))));
        QVERIFY(service<LinkServer>().isRunning());
        QTRY_VERIFY(item(QStringLiteral("taskList"))->hasActiveFocus());
        QCOMPARE(keyTaskId(), welcome->id);
    }

    // "更多设置": the right column's only page in the wide layout (no back button), pushed with
    // one in a narrow window; the display switches and the sort order change the main list at
    // once, "取消" changes nothing.
    void settingsPageChangesTheListAtOnce() {
        startScene();
        HomeViewModel &home = *session();
        const TaskPtr welcome = taskTitled(QStringLiteral("欢迎使用Orvane待办"));
        const TaskPtr guide = taskTitled(QStringLiteral("使用指南"));
        QTRY_VERIFY(rowOf(guide)); // a chain row, shown while "显示详细" is on
        QQuickItem *page = openSettings();
        QVERIFY(!shown(findItem(page, QStringLiteral("backButton"))));
        QCOMPARE(findItemWith(page, "text", QStringLiteral("关于Orvane待办"))->property("text").toString(), QStringLiteral("关于Orvane待办"));
        QCOMPARE(findItem(findItem(page, QStringLiteral("sortOrderRow")), QStringLiteral("settingsValueText"))->property("text").toString(),
                 QStringLiteral("创建时间"));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("settings-local"));

        click(findItem(page, QStringLiteral("detailViewSwitch")));
        QTRY_VERIFY(!home.detailView());
        QVERIFY(!home.records().setting()->detailView);
        QTRY_VERIFY(!rowOf(guide));
        QVERIFY(rowOf(welcome));
        click(findItem(page, QStringLiteral("groupViewSwitch")));
        QTRY_VERIFY(!home.records().setting()->groupView);

        // The whole row is the target: its title, and its empty middle, which shows the press.
        QQuickItem *sortRow = findItem(page, QStringLiteral("sortOrderRow"));
        click(sortRow, QPointF(Theme::units(24), sortRow->height() / 2));
        QTRY_VERIFY(item(QStringLiteral("choiceList")));
        QVERIFY(testing::settle(m_view.get()));
        click(findItemWith(item(QStringLiteral("choiceList")), "text", QStringLiteral("更新时间")));
        click(item(QStringLiteral("modalCancel")));
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));
        QCOMPARE(home.orderType(), QStringLiteral("createdAt"));
        const QPoint middle = sortRow->mapToScene(QPointF(sortRow->width() / 2, sortRow->height() / 2)).toPoint();
        QTest::mousePress(m_view.get(), Qt::LeftButton, {}, middle);
        QTRY_VERIFY(findItem(sortRow, QStringLiteral("settingsRowHighlight"))->property("color").value<QColor>().alpha() > 0);
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("settings-row-pressed"));
        QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, middle);
        QTRY_VERIFY(item(QStringLiteral("choiceList")));
        QVERIFY(testing::settle(m_view.get()));
        click(findItemWith(item(QStringLiteral("choiceList")), "text", QStringLiteral("更新时间")));
        click(item(QStringLiteral("modalOk")));
        QTRY_COMPARE(home.records().setting()->orderType, QStringLiteral("updatedAt"));
        QTRY_COMPARE(findItem(findItem(page, QStringLiteral("sortOrderRow")), QStringLiteral("settingsValueText"))->property("text").toString(),
                     QStringLiteral("更新时间"));

        m_view->resize(440, 760);
        QTRY_VERIFY(session()->compactLayout());
        QVERIFY(testing::settle(m_view.get()));
        chooseFromMainMenu(QStringLiteral("更多设置"));
        QQuickItem *root = item(QStringLiteral("rootNavigator"));
        QTRY_COMPARE(root->property("depth").toInt(), 2);
        QTRY_VERIFY(!root->property("busy").toBool());
        const auto *top = qvariant_cast<QQuickItem *>(root->property("currentItem"));
        QTRY_VERIFY(shown(findItem(const_cast<QQuickItem *>(top), QStringLiteral("backButton"))));
        click(findItem(const_cast<QQuickItem *>(top), QStringLiteral("backButton")));
        QTRY_COMPARE(root->property("depth").toInt(), 1);
    }

    // The "Orvane互联" and "域名绑定" rows: a fresh installation's values, secrets masked as
    // exactly "****", a port text that is no integer leaving the port, an empty port field
    // keeping "确定" off, the idle-close choice marked and saved.
    void serverSettingsRows() {
        startScene();
        MainController &records = session()->records();
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{6}$")).match(records.setting()->serverPassword).hasMatch());
        QQuickItem *page = openSettings();
        const auto row = [page](const char *name) { return findItem(page, QString::fromLatin1(name)); };
        QCOMPARE(valueOf(row("portRow")), QStringLiteral("7790"));
        QCOMPARE(valueOf(row("passwordRow")), QStringLiteral("****"));
        QCOMPARE(valueOf(row("autoCloseRow")), QStringLiteral("15分钟"));
        QCOMPARE(valueOf(row("providerRow")), QStringLiteral("阿里云"));
        QCOMPARE(valueOf(row("accessKeyRow")), QString());
        saveShot(QStringLiteral("settings-server"));

        const auto openRow = [this, &row](const char *name) {
            click(findItem(row(name), QStringLiteral("settingsValue")));
            QTRY_VERIFY(item(QStringLiteral("modalCard")));
            QVERIFY(testing::settle(m_view.get()));
        };
        const auto replaceText = [this](const QString &text) { retype(QStringLiteral("textInputField"), text); };
        // Letters leave the port; an empty field keeps "确定" off; a number is taken.
        openRow("portRow");
        QCOMPARE(item(QStringLiteral("textInputField"))->property("placeholderText").toString(), QStringLiteral("0~65535"));
        replaceText(QStringLiteral("abc"));
        click(item(QStringLiteral("modalOk")));
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));
        QCOMPARE(records.setting()->serverPort, 7790);
        openRow("portRow");
        item(QStringLiteral("textInputField"))->setProperty("text", QString());
        QTRY_VERIFY(!item(QStringLiteral("modalOk"))->isEnabled());
        replaceText(QStringLiteral("8123"));
        QTRY_VERIFY(item(QStringLiteral("modalOk"))->isEnabled());
        click(item(QStringLiteral("modalOk")));
        QTRY_COMPARE(records.setting()->serverPort, 8123);
        QTRY_COMPARE(valueOf(row("portRow")), QStringLiteral("8123"));

        // The password: hidden behind "*" until the eye shows it; any length shows "****".
        openRow("passwordRow");
        QQuickItem *field = item(QStringLiteral("textInputField"));
        QCOMPARE(field->property("echoMode").toInt(), 2 /* TextInput.Password */);
        click(item(QStringLiteral("revealSecret")));
        QTRY_COMPARE(field->property("echoMode").toInt(), 0 /* TextInput.Normal */);
        replaceText(QStringLiteral("a-much-longer-password"));
        click(item(QStringLiteral("modalOk")));
        QTRY_COMPARE(records.setting()->serverPassword, QStringLiteral("a-much-longer-password"));
        QCOMPARE(valueOf(row("passwordRow")), QStringLiteral("****"));
        openRow("passwordRow");
        item(QStringLiteral("textInputField"))->setProperty("text", QString());
        QVERIFY(item(QStringLiteral("modalOk"))->isEnabled()); // an empty password is allowed
        click(item(QStringLiteral("modalOk")));
        QTRY_VERIFY(records.setting()->serverPassword.isEmpty());
        QTRY_COMPARE(valueOf(row("passwordRow")), QString());

        // The idle-close choice starts on the current value.
        openRow("autoCloseRow");
        QQuickItem *choices = item(QStringLiteral("choiceList"));
        QVERIFY(findItemWith(findItemWith(choices, "text", QStringLiteral("15分钟"))->parentItem(), "checked", true));
        click(findItemWith(choices, "text", QStringLiteral("1小时")));
        click(item(QStringLiteral("modalOk")));
        QTRY_COMPARE(records.setting()->serverAutoClose, 60);
        QTRY_COMPARE(valueOf(row("autoCloseRow")), QStringLiteral("1小时"));
    }

    // "已连接的设备" follows the server live: an empty list says so; a login over the secure link
    // while the page is open adds its device at once; a device's handshake moves it to the top
    // (newest use first). Removing one (from the keyboard, a confirm first) ends its session,
    // and its next handshake is refused. Rendered wide and narrow, light and dark.
    void connectedDevicesFollowLoginsAndRemoval() {
        startScene();
        LinkServer &server = service<LinkServer>();
        QCoro::waitFor(server.start(0, QStringLiteral("secret")));
        QVERIFY(server.isRunning());
        const auto stop = qScopeGuard([&server] { QCoro::waitFor(server.stop()); });
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(server.boundPort());
        QQuickItem *page = openSettings();
        showRow(page, QStringLiteral("deviceSettings"));
        QVERIFY(shown(findItem(page, QStringLiteral("noDevices"))));
        QVERIFY(deviceRows(page).isEmpty());
        saveShot(QStringLiteral("settings-devices-empty"));

        RemoteClient &client = service<RemoteClient>();
        RemoteCredentials &credentials = service<RemoteCredentials>();
        const QString code = RemoteCredentials::codeForPassword(QStringLiteral("secret"));
        const auto loginAs = [&](const QString &name) {
            return QCoro::waitFor(client.loginOverLink(address, code, name)).outcome;
        };
        QCOMPARE(loginAs(QStringLiteral("书房的笔记本")), RemoteClient::LinkLogin::Accepted);
        const auto study = credentials.linkDevice(address);
        QVERIFY(study);
        QTRY_COMPARE(deviceRows(page), QStringList{QStringLiteral("书房的笔记本")});
        QVERIFY(!shown(findItem(page, QStringLiteral("noDevices"))));
        QQuickItem *row = findItem(page, QStringLiteral("deviceRow"));
        QVERIFY(row->property("description").toString().startsWith(QStringLiteral("上次使用 今天 ")));
        QCOMPARE(findItem(row, QStringLiteral("removeDevice"))->property("label").toString(),
                 QStringLiteral("移除设备：书房的笔记本"));
        QCOMPARE(loginAs(QStringLiteral("客厅的平板")), RemoteClient::LinkLogin::Accepted);
        QTRY_COMPARE(deviceRows(page), (QStringList{QStringLiteral("客厅的平板"), QStringLiteral("书房的笔记本")}));
        // The study's laptop comes back with its own key: a handshake of that device.
        credentials.setLinkDevice(address, study);
        server.linkSessions().clear();
        QVERIFY(failureOfAction(address).isEmpty());
        QTRY_COMPARE(deviceRows(page), (QStringList{QStringLiteral("书房的笔记本"), QStringLiteral("客厅的平板")}));
        showRow(page, QStringLiteral("deviceSettings"));
        saveShot(QStringLiteral("settings-devices"));

        // Tab from the switch above reaches the first remove button; Enter asks first.
        findItem(page, QStringLiteral("secureOnlySwitch"))->forceActiveFocus(Qt::TabFocusReason);
        pressKey(Qt::Key_Tab);
        QQuickItem *remove = findItem(deviceRow(page, QStringLiteral("书房的笔记本")), QStringLiteral("removeDevice"));
        QTRY_VERIFY(remove->hasActiveFocus());
        pressKey(Qt::Key_Return);
        QTRY_VERIFY(item(QStringLiteral("modalCard")));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("settings-devices-confirm-remove"));
        click(item(QStringLiteral("modalCancel")));
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));
        QCOMPARE(server.linkDevices().devices().size(), 2);
        showRow(page, QStringLiteral("deviceSettings"));
        click(findItem(deviceRow(page, QStringLiteral("书房的笔记本")), QStringLiteral("removeDevice")));
        QTRY_VERIFY(item(QStringLiteral("modalCard")));
        click(item(QStringLiteral("modalOk")));
        QTRY_COMPARE(deviceRows(page), QStringList{QStringLiteral("客厅的平板")});
        QVERIFY(!server.linkDevices().find(study->id));
        // Its open session ended with it; the handshake that follows is refused.
        QCOMPARE(failureOfAction(address), AppException(QStringLiteral("AuthError"), {}).toString());
        QVERIFY(!credentials.linkDevice(address));

        session()->setAppearance(QStringLiteral("dark"));
        QTRY_COMPARE(m_view->color(), Theme::darkPalette().page);
        showRow(page, QStringLiteral("deviceSettings"));
        saveShot(QStringLiteral("dark_settings-devices"));
        session()->setAppearance(QStringLiteral("system"));
        QTRY_COMPARE(m_view->color(), Theme::lightPalette().page);
        m_view->resize(440, 760);
        QVERIFY(testing::settle(m_view.get()));
        page = openSettings();
        showRow(page, QStringLiteral("deviceSettings"));
        saveShot(QStringLiteral("settings-devices-narrow"));
    }

    // "仅允许安全连接": stored in the settings record, taken by the running server at once (the
    // code that worked a moment ago is refused), shown on the server panel, switched from the
    // keyboard (Space on, Enter off), and read again when the server starts.
    void secureOnlySwitchRefusesTheCodeAtOnce() {
        startScene();
        const quint16 port = serveOnAFreePort({QStringLiteral("192.168.1.5")});
        QVERIFY(port > 0);
        LinkServer &server = service<LinkServer>();
        click(item(QStringLiteral("serverStatusIcon")));
        QTRY_VERIFY(item(QStringLiteral("accessUrl")));
        QCOMPARE(item(QStringLiteral("serverLinkMode"))->property("text").toString(),
                 QStringLiteral("连接方式：安全连接与旧式连接"));
        click(item(QStringLiteral("serverBackground")));
        QTRY_VERIFY(!shown(item(QStringLiteral("serverOverlay"))));
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(port);
        service<RemoteCredentials>().setAuthCode(RemoteCredentials::codeForPassword(session()->records().setting()->serverPassword));
        QCOMPARE(failureOfAction(address), QString());

        QQuickItem *page = openSettings();
        QQuickItem *toggle = findItem(page, QStringLiteral("secureOnlySwitch"));
        QCOMPARE(toggle->property("text").toString(), QStringLiteral("仅允许安全连接")); // its name for screen readers
        QVERIFY(!toggle->property("checked").toBool());
        findItem(page, QStringLiteral("autoCloseRow"))->forceActiveFocus(Qt::TabFocusReason);
        pressKey(Qt::Key_Tab);
        QTRY_VERIFY(toggle->hasActiveFocus());
        pressKey(Qt::Key_Space);
        QTRY_VERIFY(session()->records().setting()->serverSecureOnly);
        QVERIFY(server.secureOnly());
        QCOMPARE(failureOfAction(address), AppException(QStringLiteral("AuthError"), {}).toString());
        QTRY_VERIFY(toggle->property("checked").toBool());
        saveShot(QStringLiteral("settings-secure-only"));
        click(item(QStringLiteral("serverStatusIcon")));
        QTRY_VERIFY(shown(item(QStringLiteral("serverOverlay"))));
        QCOMPARE(item(QStringLiteral("serverLinkMode"))->property("text").toString(), QStringLiteral("连接方式：仅安全连接"));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("server-panel-secure-only"));
        // Started again, the server reads the switch from the settings record.
        click(item(QStringLiteral("serverStop")));
        QTRY_VERIFY(!server.isRunning());
        server.setSecureOnly(false);
        click(item(QStringLiteral("serverStatusIcon")));
        QTRY_VERIFY(item(QStringLiteral("accessUrl")));
        QVERIFY(server.secureOnly());
        click(item(QStringLiteral("serverBackground")));
        QTRY_VERIFY(!shown(item(QStringLiteral("serverOverlay"))));

        toggle->forceActiveFocus(Qt::TabFocusReason);
        pressKey(Qt::Key_Return);
        QTRY_VERIFY(!session()->records().setting()->serverSecureOnly);
        QVERIFY(!server.secureOnly());
        QCOMPARE(failureOfAction(address), QString());
        QVERIFY(!service<ServerLink>().secureOnly());
        click(item(QStringLiteral("serverStatusIcon")));
        QTRY_VERIFY(shown(item(QStringLiteral("serverOverlay"))));
        click(item(QStringLiteral("serverStop")));
        QTRY_VERIFY(!server.isRunning());
    }

    // The secure link's settings and panel line in English, narrow and dark.
    void rendersSecureLinkSettingsInEnglish() {
        startScene({440, 760}, {}, QStringLiteral("en_US.UTF-8"));
        LinkServer &server = service<LinkServer>();
        QCoro::waitFor(server.start(0, QStringLiteral("secret")));
        const auto stop = qScopeGuard([&server] { QCoro::waitFor(server.stop()); });
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(server.boundPort());
        QCOMPARE(QCoro::waitFor(service<RemoteClient>().loginOverLink(address, RemoteCredentials::codeForPassword(QStringLiteral("secret")),
                                                                      QStringLiteral("Study laptop")))
                     .outcome,
                 RemoteClient::LinkLogin::Accepted);
        QQuickItem *page = openSettings();
        QTRY_COMPARE(deviceRows(page), QStringList{QStringLiteral("Study laptop")});
        showRow(page, QStringLiteral("deviceSettings"));
        QCOMPARE(interfaceTextFaults().join(QLatin1Char('|')), QString());
        QVERIFY(findItemWith(page, "text", QStringLiteral("Connected devices")));
        saveShot(QStringLiteral("en_settings-devices-narrow"));
        session()->setAppearance(QStringLiteral("dark"));
        QTRY_COMPARE(m_view->color(), Theme::darkPalette().page);
        saveShot(QStringLiteral("en_dark_settings-devices-narrow"));
        session()->setAppearance(QStringLiteral("system"));
        QTRY_COMPARE(m_view->color(), Theme::lightPalette().page);
    }

    // The status icon starts the server with the stored settings: the panel goes from starting
    // to ready with its addresses, a real HTTP client reaches the server, "后台运行" hides the
    // panel with the icon blue, "关闭服务" stops the server and the icon goes back to grey.
    void statusIconStartsTheServer() {
        startScene();
        // The addresses of a machine on a home network.
        const quint16 port = serveOnAFreePort({QStringLiteral("192.168.1.5")});
        QVERIFY(port > 0);
        QQuickItem *icon = item(QStringLiteral("serverStatusIcon"));
        QVERIFY(shown(icon));
        const QColor idle = icon->property("color").value<QColor>();
        // The panel says it is starting until the machine's addresses are known.
        QAction addressesKnown;
        service<ServerPanel>().setAddressSource([&addressesKnown]() -> QCoro::Task<QList<InterfaceAddresses>> {
            co_await qCoro(&addressesKnown, &QAction::triggered);
            co_return QList<InterfaceAddresses>{{{QStringLiteral("192.168.1.5")}, {}}};
        });
        click(icon);
        QTRY_VERIFY(shown(item(QStringLiteral("serverPanel"))));
        QTRY_VERIFY(shown(item(QStringLiteral("serverStarting"))));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("server-panel-starting"));
        addressesKnown.trigger();
        QTRY_VERIFY(item(QStringLiteral("accessUrl")));
        service<ServerPanel>().setAddressSource(interfaceWith({QStringLiteral("192.168.1.5")}));
        QCOMPARE(findItemWith(item(QStringLiteral("accessUrl")), "text", QStringLiteral("http://192.168.1.5:%1").arg(port))->property("text").toString(),
                 QStringLiteral("http://192.168.1.5:%1").arg(port));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("server-panel-ready"));
        LinkServer &server = service<LinkServer>();
        QTRY_VERIFY(server.isRunning());
        // Too many wrong codes from all senders together: the panel says that new logins are
        // paused, and for how long.
        QVERIFY(!shown(item(QStringLiteral("serverLoginsPaused"))));
        for (int i = 0; i < AuthThrottle::kWrongCodeBudget; ++i)
            (void)server.authThrottle().judge(QStringLiteral("10.9.0.%1").arg(i), QStringLiteral("x"), server.authCode());
        QTRY_VERIFY(shown(item(QStringLiteral("serverLoginsPaused"))));
        QCOMPARE(item(QStringLiteral("serverLoginsPaused"))->property("text").toString(),
                 QStringLiteral("检测到大量错误密码尝试，新登录已暂停（60分钟后恢复）"));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("server-panel-logins-paused"));

        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/info").arg(port)));
        std::unique_ptr<QNetworkReply> reply(network.post(request, QByteArray()));
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QVERIFY(reply->readAll().startsWith("plenk"));

        click(item(QStringLiteral("copyAccessUrl")));
        QTRY_COMPARE(service<DialogService>().property("toastText").toString(), QStringLiteral("已复制到剪贴板"));
        QVERIFY(service<DialogService>().property("toastAtTop").toBool());
        click(item(QStringLiteral("serverBackground")));
        QTRY_VERIFY(!shown(item(QStringLiteral("serverOverlay"))));
        QCOMPARE(icon->property("color").value<QColor>(), Theme::serverOn());
        emit server.errorEvent(QStringLiteral("accept failed")); // an error of the running server
        QTRY_COMPARE(icon->property("color").value<QColor>(), Theme::serverFailed());

        click(icon);
        QTRY_VERIFY(shown(item(QStringLiteral("serverOverlay"))));
        QVERIFY(shown(item(QStringLiteral("serverUnavailable"))));
        QVERIFY(!shown(item(QStringLiteral("serverBackground"))));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("server-panel-unavailable"));
        click(item(QStringLiteral("serverStop")));
        QTRY_VERIFY(!server.isRunning());
        QTRY_VERIFY(!shown(item(QStringLiteral("serverOverlay"))));
        QTRY_COMPARE(icon->property("color").value<QColor>(), idle);

        // Running again, then a switch to another instance's data: the server stops and the
        // panel forgets it.
        click(icon);
        QTRY_VERIFY(service<ServerPanel>().started() && server.isRunning());
        service<RestartScope>().restart(QStringLiteral("http://127.0.0.1:1"));
        QVERIFY(!server.isRunning());
        QTRY_VERIFY(!service<ServerPanel>().started());
        QVERIFY(!shown(item(QStringLiteral("serverOverlay"))));
        // Back on the local data: the icon is grey.
        service<RestartScope>().restart(ProcessContext::localAddress());
        QTRY_VERIFY(session() && session()->ready());
        QTRY_VERIFY(item(QStringLiteral("serverStatusIcon")));
        QCOMPARE(item(QStringLiteral("serverStatusIcon"))->property("color").value<QColor>(), idle);
    }

    // An office network's address is shown like a home network's; with no network address
    // the panel says so and still offers this computer's own address.
    void serverPanelShowsOfficeAddressesOrSaysThereIsNone() {
        startScene();
        const quint16 port = serveOnAFreePort({QStringLiteral("10.0.0.5")});
        QVERIFY(port > 0);
        click(item(QStringLiteral("serverStatusIcon")));
        QTRY_VERIFY(item(QStringLiteral("accessUrl")));
        QVERIFY(findItemWith(item(QStringLiteral("accessUrl")), "text", QStringLiteral("http://10.0.0.5:%1").arg(port)));
        QVERIFY(!shown(item(QStringLiteral("serverNoAddress"))));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("server-panel-office-network"));
        click(item(QStringLiteral("serverStop")));
        QTRY_VERIFY(!service<LinkServer>().isRunning());

        service<ServerPanel>().setAddressSource(interfaceWith({QStringLiteral("203.0.113.7")}));
        click(item(QStringLiteral("serverStatusIcon")));
        QTRY_VERIFY(shown(item(QStringLiteral("serverNoAddress"))));
        QTRY_VERIFY(item(QStringLiteral("accessUrl")));
        QVERIFY(findItemWith(item(QStringLiteral("accessUrl")), "text", QStringLiteral("http://127.0.0.1:%1").arg(port)));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("server-panel-no-address"));
        click(item(QStringLiteral("serverStop")));
        QTRY_VERIFY(!service<LinkServer>().isRunning());
    }

    // A domain binding that fails leaves the server running and says so at the top.
    void failedDomainBindingIsToldAtTheTop() {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 nobody = closed.serverPort();
        closed.close();
        startScene({1080, 800}, "[plenk]\nddnsEndpoint=127.0.0.1:" + QByteArray::number(nobody) + "\n");
        QVERIFY(serveOnAFreePort({QStringLiteral("192.168.1.9"), QStringLiteral("2408:8207::5")}) > 0);
        MainController &records = session()->records();
        const SettingPtr setting = records.setting();
        setting->ddnsAccessKey = QStringLiteral("key");
        setting->ddnsAccessSecret = QStringLiteral("secret");
        setting->ddnsDomain = QStringLiteral("todo.example.com");
        records.saveSetting(setting);
        click(item(QStringLiteral("serverStatusIcon")));
        QTRY_VERIFY(service<LinkServer>().isRunning());
        QTRY_COMPARE(service<DialogService>().toastText(), QStringLiteral("域名绑定失败"));
        QVERIFY(service<DialogService>().toastAtTop());
        QTRY_VERIFY(service<ServerPanel>().started());
        QVERIFY(!service<ServerPanel>().accessUrls().join(' ').contains(QStringLiteral("todo.example.com")));
        QTRY_VERIFY(shown(item(QStringLiteral("serverBackground"))));
        QVERIFY(testing::settle(m_view.get()));
        click(item(QStringLiteral("serverStop")));
        QTRY_VERIFY(!service<LinkServer>().isRunning());
    }

    // With the server in the background, the idle check stops it once the whole idle minutes
    // exceed the stored limit: the panel is closed and the icon grey again.
    void idleCloseStopsTheServer() {
        startScene();
        QVERIFY(serveOnAFreePort({}) > 0);
        ServerPanel &panel = service<ServerPanel>();
        panel.setIdleCheckInterval(std::chrono::milliseconds(20));
        QQuickItem *icon = item(QStringLiteral("serverStatusIcon"));
        const QColor idle = icon->property("color").value<QColor>();
        click(icon);
        LinkServer &server = service<LinkServer>();
        QTRY_VERIFY(server.isRunning());
        QTRY_VERIFY(shown(item(QStringLiteral("serverBackground"))));
        QVERIFY(testing::settle(m_view.get()));
        click(item(QStringLiteral("serverBackground")));
        QTRY_VERIFY(!shown(item(QStringLiteral("serverOverlay"))));

        // 15 minutes idle is not over the limit of 15; 16 is.
        const QDateTime start = server.lastActivity();
        server.setClock([start] { return start.addSecs(15 * 60 + 30); });
        // A check that has run to its end has decided (beside those the timer runs).
        QCoro::waitFor(panel.checkIdle());
        QVERIFY(server.isRunning());
        server.setClock([start] { return start.addSecs(16 * 60 + 1); });
        QTRY_VERIFY(!server.isRunning());
        QTRY_VERIFY(!panel.started());
        QTRY_COMPARE(icon->property("color").value<QColor>(), idle);
        QVERIFY(!shown(item(QStringLiteral("serverOverlay"))));
    }

    // The "数据管理" rows on local data: a backup inside the progress dialog, which stays its
    // minimum time, into the Downloads folder; a file that is no archive, refused with its
    // reason and the data left as it was; the backup imported back, and the interface rebuilt
    // on it 2 seconds after the toast.
    void dataManagementBacksUpAndImports() {
        QTemporaryDir config;
        QTemporaryDir downloads;
        const auto restoreConfig = useDownloadsFolder(config, downloads);
        startScene();
        QVERIFY(session()->addTaskTitled(QStringLiteral("备份前的事项")));
        QTRY_VERIFY(taskTitled(QStringLiteral("备份前的事项")));
        QQuickItem *page = openSettings();
        QVERIFY(shown(findItem(page, QStringLiteral("importRow"))));
        QVERIFY(shown(findItem(page, QStringLiteral("backupRow"))));
        QVERIFY(!shown(findItem(page, QStringLiteral("migrateRow"))));
        QCOMPARE(valueOf(findItem(page, QStringLiteral("backupRow"))), QStringLiteral("备份"));

        QElapsedTimer shownFor;
        click(findItem(findItem(page, QStringLiteral("backupRow")), QStringLiteral("settingsValue")));
        shownFor.start();
        QTRY_VERIFY(item(QStringLiteral("progressText")));
        QCOMPARE(item(QStringLiteral("progressText"))->property("text").toString(), QStringLiteral("正在备份中，请稍候"));
        // Neither Escape nor a tap outside closes it.
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        click(m_view->contentItem(), {5, 5});
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("settings-progress-dialog"));
        QVERIFY(item(QStringLiteral("progressText")));
        QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("modalCard")), 10000);
        QVERIFY2(shownFor.elapsed() >= 2900, qPrintable(QString::number(shownFor.elapsed())));
        QTRY_COMPARE(service<DialogService>().toastText(), QStringLiteral("已备份到下载文件夹"));
        const QStringList archives = QDir(downloads.path()).entryList({QStringLiteral("*.zip")});
        QCOMPARE(archives.size(), 1);
        const QString archive = downloads.filePath(archives.first());

        // "导入" asks the system's open-file dialog; cancelling it does nothing.
        click(findItem(findItem(page, QStringLiteral("importRow")), QStringLiteral("settingsValue")));
        auto *picker = page->findChild<QObject *>(QStringLiteral("archivePicker"));
        QVERIFY(picker);
        QTRY_VERIFY(picker->property("visible").toBool());
        QCOMPARE(picker->property("currentFolder").toUrl(), QUrl::fromLocalFile(downloads.path()));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("settings-import-picker"));
        QMetaObject::invokeMethod(picker, "reject");
        QTRY_VERIFY(!picker->property("visible").toBool());
        QVERIFY(!item(QStringLiteral("progressText")));

        // A file that is no archive: the failure says why; nothing is rebuilt or lost.
        QVERIFY(session()->addTaskTitled(QStringLiteral("备份后的事项")));
        QTRY_VERIFY(taskTitled(QStringLiteral("备份后的事项")));
        session()->records().hub().flushPendingSaves();
        const QString notAnArchive = downloads.filePath(QStringLiteral("notes.txt"));
        QVERIFY(testing::writeFile(notAnArchive, "just some notes"));
        const int generation = service<RestartScope>().generation();
        QMetaObject::invokeMethod(page, "importFile", Q_ARG(QUrl, QUrl::fromLocalFile(notAnArchive)));
        QTRY_VERIFY(item(QStringLiteral("progressText")));
        QCOMPARE(item(QStringLiteral("progressText"))->property("text").toString(), QStringLiteral("正在导入中，请稍候"));
        QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("modalCard")), 10000);
        QTRY_COMPARE(service<DialogService>().toastText(),
                     QStringLiteral("数据导入失败，请稍候重试\n所选文件不是备份文件"));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("settings-import-failed"));
        QCOMPARE(service<RestartScope>().generation(), generation);
        QVERIFY(taskTitled(QStringLiteral("备份后的事项")));
        QVERIFY(session()->addTaskTitled(QStringLiteral("失败后仍可保存")));
        QTRY_VERIFY(taskTitled(QStringLiteral("失败后仍可保存")));

        // The backup imported: the interface comes back on the data of the backup.
        QMetaObject::invokeMethod(page, "importFile", Q_ARG(QUrl, QUrl::fromLocalFile(archive)));
        QTRY_VERIFY(item(QStringLiteral("progressText")));
        QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("modalCard")), 10000);
        QTRY_COMPARE(service<DialogService>().toastText(), QStringLiteral("数据导入完成, 正在载入中"));
        QCOMPARE(service<RestartScope>().generation(), generation);
        QTRY_VERIFY_WITH_TIMEOUT(service<RestartScope>().generation() > generation, 5000);
        QTRY_VERIFY(session() && session()->ready());
        QVERIFY(taskTitled(QStringLiteral("备份前的事项")));
        QVERIFY(!taskTitled(QStringLiteral("备份后的事项")));
        QVERIFY(!taskTitled(QStringLiteral("失败后仍可保存")));
    }

    // Every task and category of the session, by id: what an import or its undo is compared by.
    [[nodiscard]] static std::pair<std::vector<Task>, std::vector<Category>> storedRecords() {
        std::vector<Task> tasks;
        std::vector<Category> categories;
        for (const TaskPtr &task : session()->records().hub().tasks()) tasks.push_back(*task);
        for (const CategoryPtr &category : session()->records().hub().categories()) categories.push_back(*category);
        std::sort(tasks.begin(), tasks.end(), [](const Task &a, const Task &b) { return a.id < b.id; });
        std::sort(categories.begin(), categories.end(), [](const Category &a, const Category &b) { return a.id < b.id; });
        return {tasks, categories};
    }
    // Scrolls the settings page until the row is on screen.
    void showRow(QQuickItem *page, const QString &row) {
        QQuickItem *flick = findItem(page, QStringLiteral("settingsFlickable"));
        QQuickItem *target = findItem(page, row);
        QVERIFY(flick && target);
        const qreal bottom = target->mapToItem(flick->property("contentItem").value<QQuickItem *>(), QPointF(0, target->height())).y();
        flick->setProperty("contentY", std::max<qreal>(0, bottom - flick->height() + 16));
        QVERIFY(testing::settle(m_view.get()));
    }
    // The text of the import preview's count of that line.
    [[nodiscard]] QString previewCount(const QString &line) const {
        return findItem(item(line), QStringLiteral("previewCount"))->property("text").toString();
    }

    // "导出为 iCalendar / Markdown": the choice of the whole data or one category, the save
    // dialog, the file in the format of its name or of the dialog's file type. The whole data's
    // file, imported after everything was deleted, brings back every task, tree, category,
    // order, pin, done state and time exactly; the rows work from the keyboard.
    void calendarExportRestoresWipedData() {
        QTemporaryDir out;
        startScene();
        MainController &records = session()->records();
        const CategoryPtr work = records.addCategory(QStringLiteral("工作, 项目"), CategoryPalette::colors[3]);
        auto report = std::make_shared<Task>(Task::make(QStringLiteral("写周报；含“引号”")));
        report->content = QStringLiteral("第一行\n第二行, 带逗号; 和反斜杠 \\");
        records.addTask(report, work->id);
        QVERIFY(records.addSubTask(report, QStringLiteral("收集数据")));
        records.toggleDone(records.addSubTask(report, QStringLiteral("画图表")));
        records.togglePinned(report);
        QTRY_VERIFY(rowOf(report));
        records.hub().flushPendingSaves();
        const auto before = storedRecords();

        QQuickItem *page = openSettings();
        for (const char *row : {"exportTasksRow", "importCalendarRow"}) QVERIFY(shown(findItem(page, QLatin1String(row))));
        saveShot(QStringLiteral("settings-calendar-rows"));
        // A change of layout closes the page of the right column: it is opened again.
        m_view->resize(440, 760);
        QVERIFY(testing::settle(m_view.get()));
        page = openSettings();
        showRow(page, QStringLiteral("importCalendarRow"));
        saveShot(QStringLiteral("settings-calendar-rows-narrow"));
        m_view->resize(1080, 800);
        QVERIFY(testing::settle(m_view.get()));
        // Wide again, the page pushed in the narrow layout stays on top.
        QTRY_VERIFY(page = shownItem(QStringLiteral("settingsPage")));

        // One category, from the keyboard: the row, the choice (Down, Enter), the save dialog.
        findItem(page, QStringLiteral("exportTasksRow"))->forceActiveFocus();
        pressKey(Qt::Key_Return);
        QTRY_VERIFY(item(QStringLiteral("choiceList")));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("settings-export-choice"));
        QCOMPARE(dialogChoice(QStringLiteral("choiceList")), QString());
        const QVariantList choices = DataJobs().exportChoices();
        const int workAt = int(std::find_if(choices.begin(), choices.end(), [&](const QVariant &c) {
                                   return c.toMap().value(QStringLiteral("value")).toString() == work->id;
                               }) - choices.begin());
        QVERIFY(workAt < choices.size());
        for (int i = 0; i < workAt; ++i) pressKey(Qt::Key_Down);
        pressKey(Qt::Key_Return);
        auto *picker = page->findChild<QObject *>(QStringLiteral("exportPicker"));
        QTRY_VERIFY(picker->property("visible").toBool());
        QMetaObject::invokeMethod(picker, "reject");
        QTRY_VERIFY(!picker->property("visible").toBool());
        QCOMPARE(page->property("exportCategory").toString(), work->id);
        // No suffix: the dialog's file type (1, Markdown) gives it.
        QMetaObject::invokeMethod(page, "exportFile", Q_ARG(QUrl, QUrl::fromLocalFile(out.filePath(QStringLiteral("工作")))),
                                  Q_ARG(int, 1));
        QTRY_VERIFY(item(QStringLiteral("progressText")));
        QCOMPARE(item(QStringLiteral("progressText"))->property("text").toString(), QStringLiteral("正在导出中，请稍候"));
        QTRY_COMPARE_WITH_TIMEOUT(service<DialogService>().toastText(), QStringLiteral("已导出到工作.md"), 10000);
        QCOMPARE(readAll(out.filePath(QStringLiteral("工作.md"))),
                 QByteArray("## 工作, 项目\n\n- [ ] 写周报；含“引号”\n  - [ ] 收集数据\n  - [x] 画图表\n\n"));

        // The whole data as iCalendar: the ".ics" of the name wins over the file type.
        page->setProperty("exportCategory", QString());
        const QString file = out.filePath(QStringLiteral("全部.ics"));
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));
        QMetaObject::invokeMethod(page, "exportFile", Q_ARG(QUrl, QUrl::fromLocalFile(file)), Q_ARG(int, 1));
        QTRY_COMPARE_WITH_TIMEOUT(service<DialogService>().toastText(), QStringLiteral("已导出到全部.ics"), 10000);
        QVERIFY(readAll(file).startsWith("BEGIN:VCALENDAR\r\n"));

        // Wiped: every task and category deleted.
        QCoro::waitFor(records.hub().removeMany(std::vector<TaskPtr>(records.hub().tasks())));
        QCoro::waitFor(records.hub().removeMany(std::vector<CategoryPtr>(records.hub().categories())));
        QVERIFY(storedRecords().first.empty() && storedRecords().second.empty());

        findItem(page, QStringLiteral("importCalendarRow"))->forceActiveFocus();
        pressKey(Qt::Key_Space);
        auto *calendarPicker = page->findChild<QObject *>(QStringLiteral("calendarPicker"));
        QTRY_VERIFY(calendarPicker->property("visible").toBool());
        QMetaObject::invokeMethod(calendarPicker, "reject");
        QTRY_VERIFY(!calendarPicker->property("visible").toBool());
        QMetaObject::invokeMethod(page, "importCalendarFile", Q_ARG(QUrl, QUrl::fromLocalFile(file)));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("importPreview")), 10000);
        QCOMPARE(previewCount(QStringLiteral("previewAdded")), QString::number(before.first.size()));
        QCOMPARE(previewCount(QStringLiteral("previewCategories")), QString::number(before.second.size()));
        QVERIFY(testing::settle(m_view.get()));
        pressKey(Qt::Key_Return);
        QTRY_COMPARE(service<DialogService>().toastText(), QStringLiteral("已导入%1项").arg(before.first.size()));
        QCOMPARE(storedRecords(), before);
        // What the store holds too: a new session reads it back the same.
        records.hub().flushPendingSaves();
        QCoro::waitFor(records.hub().writePending());
        restartSession();
        QCOMPARE(storedRecords(), before);
    }

    // "从 iCalendar 导入": the preview says what the file adds, updates, leaves and skips before
    // anything is written; "导入" writes it as one change that Ctrl+Z takes back whole (new
    // records gone, updated ones as they were). A damaged file says why and changes nothing.
    void calendarImportPreviewUndoAndDamagedFile() {
        QTemporaryDir out;
        startScene();
        MainController &records = session()->records();
        QVERIFY(session()->addTaskTitled(QStringLiteral("旧任务甲")));
        QVERIFY(session()->addTaskTitled(QStringLiteral("旧任务乙")));
        QTRY_VERIFY(taskTitled(QStringLiteral("旧任务甲")) && taskTitled(QStringLiteral("旧任务乙")));
        records.hub().flushPendingSaves();
        const QString older = taskTitled(QStringLiteral("旧任务甲"))->id;
        const QString newer = taskTitled(QStringLiteral("旧任务乙"))->id;
        const auto before = storedRecords();

        const QString file = out.filePath(QStringLiteral("其他程序.ics"));
        QVERIFY(testing::writeFile(file, QStringLiteral(
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//App//EN\r\n"
            "BEGIN:VTODO\r\nUID:new-1\r\nDTSTAMP:20240301T080000Z\r\nSUMMARY:新来的任务\r\nCATEGORIES:读书\r\nEND:VTODO\r\n"
            "BEGIN:VTODO\r\nUID:new-2\r\nDTSTAMP:20240301T080000Z\r\nSUMMARY:它的子任务\r\nRELATED-TO:new-1\r\nEND:VTODO\r\n"
            "BEGIN:VTODO\r\nUID:%1\r\nDTSTAMP:20240301T080000Z\r\nSUMMARY:旧任务甲（改过）\r\nLAST-MODIFIED:20990101T000000Z\r\n"
            "STATUS:COMPLETED\r\nEND:VTODO\r\n"
            "BEGIN:VTODO\r\nUID:%2\r\nDTSTAMP:20240301T080000Z\r\nSUMMARY:旧任务乙（旧版）\r\nLAST-MODIFIED:20000101T000000Z\r\nEND:VTODO\r\n"
            "BEGIN:VEVENT\r\nUID:meeting\r\nDTSTAMP:20240301T080000Z\r\nDTSTART:20240302T090000Z\r\nSUMMARY:会议\r\nEND:VEVENT\r\n"
            "END:VCALENDAR\r\n").arg(older, newer).toUtf8()));

        QQuickItem *page = openSettings();
        QMetaObject::invokeMethod(page, "importCalendarFile", Q_ARG(QUrl, QUrl::fromLocalFile(file)));
        QTRY_VERIFY(item(QStringLiteral("progressText")));
        QCOMPARE(item(QStringLiteral("progressText"))->property("text").toString(), QStringLiteral("正在读取文件，请稍候"));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("importPreview")), 10000);
        const std::pair<const char *, const char *> counts[] = {{"previewAdded", "2"}, {"previewUpdated", "1"},
                                                               {"previewCategories", "1"}, {"previewUnchanged", "1"},
                                                               {"previewSkipped", "1"}};
        for (const auto &[line, count] : counts) QCOMPARE(previewCount(QLatin1String(line)), QLatin1String(count));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("import-preview"));
        // Nothing is written before "导入"; "取消" leaves the data as it is.
        QCOMPARE(storedRecords(), before);
        click(item(QStringLiteral("modalCancel")));
        QTRY_VERIFY(!item(QStringLiteral("importPreview")));
        QVERIFY(testing::settle(m_view.get()));
        QCOMPARE(storedRecords(), before);

        // Narrow, from the keyboard: Enter imports.
        m_view->resize(440, 760);
        QVERIFY(testing::settle(m_view.get()));
        page = openSettings();
        QMetaObject::invokeMethod(page, "importCalendarFile", Q_ARG(QUrl, QUrl::fromLocalFile(file)));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("importPreview")), 10000);
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("import-preview-narrow"));
        pressKey(Qt::Key_Return);
        QTRY_COMPARE(service<DialogService>().toastText(), QStringLiteral("已导入3项"));
        QCOMPARE(service<DialogService>().toastAction(), QStringLiteral("撤销"));
        QVERIFY(taskTitled(QStringLiteral("它的子任务")));
        QCOMPARE(taskTitled(QStringLiteral("它的子任务"))->pid, taskTitled(QStringLiteral("新来的任务"))->id);
        QVERIFY(records.taskById(older)->done);
        QCOMPARE(records.taskById(newer)->title, QStringLiteral("旧任务乙"));
        QCOMPARE(storedRecords().second.size(), before.second.size() + 1);

        // The list after the import, narrow (back from the page) and wide.
        click(findItem(page, QStringLiteral("backButton")));
        QTRY_VERIFY(rowOf(taskTitled(QStringLiteral("新来的任务"))));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("import-result-narrow"));
        m_view->resize(1080, 800);
        QVERIFY(testing::settle(m_view.get()));
        QTRY_VERIFY(rowOf(taskTitled(QStringLiteral("新来的任务"))));
        saveShot(QStringLiteral("import-result"));

        // Ctrl+Z takes the whole import back, and the store holds what was there before.
        item(QStringLiteral("taskList"))->forceActiveFocus();
        pressKey(Qt::Key_Z, Qt::ControlModifier);
        QTRY_COMPARE(service<DialogService>().toastText(), QStringLiteral("已撤销"));
        QTRY_COMPARE(storedRecords(), before);
        QCoro::waitFor(records.hub().writePending());
        restartSession();
        QCOMPARE(storedRecords(), before);

        // Cut off in the middle: the reason, no preview, nothing written.
        const QByteArray whole = readAll(file);
        QVERIFY(testing::writeFile(file, whole.left(whole.indexOf("BEGIN:VEVENT"))));
        page = openSettings();
        QMetaObject::invokeMethod(page, "importCalendarFile", Q_ARG(QUrl, QUrl::fromLocalFile(file)));
        QTRY_COMPARE_WITH_TIMEOUT(service<DialogService>().toastText(), QStringLiteral("导入失败\n不是完整的iCalendar文件"), 10000);
        QVERIFY(!item(QStringLiteral("importPreview")));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("import-damaged-file"));
        QCOMPARE(storedRecords(), before);
    }

    // A job that takes longer than a moment gets a bar with the share its thread reports; the
    // job's end, and nothing before it, closes the dialog with the job's answer.
    void progressDialogShowsHowFarALongJobIs() {
        startScene();
        JobProgress progress(nullptr);
        // The job ends when the gate is triggered.
        QAction gate;
        const auto job = [&gate]() -> QCoro::Task<bool> {
            co_await qCoro(&gate, &QAction::triggered);
            co_return true;
        };
        QCoro::Task<std::optional<bool>> run =
            service<DialogService>().runWithProgress(QStringLiteral("正在导入中，请稍候"), &progress, job);
        QTRY_VERIFY(item(QStringLiteral("progressText")));
        QVERIFY(!shown(item(QStringLiteral("progressBar"))));
        std::thread([report = progress.reporter()] {
            report(0.2);
            report(0.375);
        }).join();
        QTRY_COMPARE(progress.percent(), 37);
        QTRY_VERIFY(shown(item(QStringLiteral("progressBar"))));
        QCOMPARE(findItemWith(item(QStringLiteral("progressBar")), "text", QStringLiteral("37%"))->property("text").toString(),
                 QStringLiteral("37%"));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("progress-dialog-long-job"));
        gate.trigger();
        QTRY_VERIFY(!item(QStringLiteral("progressText")));
        QCOMPARE(QCoro::waitFor(std::move(run)), std::optional<bool>(true));
    }
};

QTEST_MAIN(ScreenSettingsTest)
#include "tst_screen_settings.moc"
