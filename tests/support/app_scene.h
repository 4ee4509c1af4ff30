#pragma once

// The desktop app's scene offscreen for tests that drive its screens: the services and the
// window as the desktop's start makes them on a temporary data directory, and the user's hands
// (clicks, keys, typing as an input method commits it, the menus, the file picker) with lookups
// of the items the screens name. A test class derives from AppScene and ends each case with
// endScene(). Set PLENK_SCREENSHOT_DIR to keep the PNGs of saveShot.

#include "scene.h"
#include "local_environment.h"

#include "attachments/attachment_service.h"
#include "core/app_info.h"
#include "core/asset_bundle.h"
#include "core/process_context.h"
#include "core/restart_scope.h"
#include "core/service_registry.h"
#include "core/text_resources.h"
#include "domain/built_in_categories.h"
#include "domain/data_service.h"
#include "remote/remote_client.h"
#include "server/server_panel.h"
#include "shell/startup.h"
#include "ui/home_view_model.h"
#include "ui/task_attachments.h"
#include "ui/task_list_model.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QInputMethodEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace plenk::testing {

inline bool shown(const QQuickItem *item) { return item && item->isVisible() && item->opacity() > 0; }

class AppScene : public QObject {
protected:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QQuickView> m_view;

    [[nodiscard]] QQuickItem *item(const QString &name) const { return findItem(m_view->contentItem(), name); }
    // The item of that name that is on screen, where hidden ones share the name (the buttons a
    // sheet without its own footer keeps hidden).
    [[nodiscard]] QQuickItem *shownItem(const QString &name) const {
        for (QQuickItem *candidate : m_view->contentItem()->findChildren<QQuickItem *>(name))
            if (candidate->isVisible())
                return candidate;
        return nullptr;
    }
    // The session object: the home view-model with its records.
    [[nodiscard]] static HomeViewModel *session() {
        return qobject_cast<HomeViewModel *>(service<RestartScope>().session());
    }
    // The user categories of the pane by name, top to bottom, and the pane's tile of one.
    [[nodiscard]] static QStringList userCategoryNames() {
        QStringList names;
        for (const CategoryPtr &category : session()->records().paneCategories())
            if (!isBuiltInCategory(category->id)) names << category->name;
        return names;
    }
    [[nodiscard]] QQuickItem *categoryTile(const QString &name) const {
        return findItemWith(item(QStringLiteral("userCategories")), "name", name);
    }
    [[nodiscard]] QQuickItem *rowOf(const TaskPtr &task) const { return item(QStringLiteral("taskRow_") + task->id); }
    [[nodiscard]] static TaskPtr taskTitled(const QString &title) {
        for (const TaskPtr &task : session()->records().hub().tasks()) {
            if (task->title == title) return task;
        }
        return nullptr;
    }

    // The desktop app's window on the data directory, shown; size: the window's, or the size
    // the start gives it when not valid. The session may still be loading.
    void openScene(const QString &dataDirectory, QSize size = {}) {
        ProcessContext::resetForTesting();
        TaskAttachments::resetPickFolderForTesting();
        m_view = std::make_unique<QQuickView>();
        Startup::start(*m_view, {.arguments = {QStringLiteral("--data-dir"), dataDirectory}});
        if (size.isValid()) {
            m_view->setMinimumSize({0, 0});
            m_view->resize(size);
        }
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    }

    // The scene on a new data directory, its session ready. configIni: the installation's
    // config.ini in the data directory, when given; localeName: the system locale whose texts
    // the interface speaks, else the texts as written.
    void startScene(QSize size = {1080, 800}, const QByteArray &configIni = {}, const QString &localeName = {}) {
        useLocale(localeName);
        m_dir = std::make_unique<QTemporaryDir>();
        if (!configIni.isEmpty())
            QVERIFY(testing::writeFile(m_dir->filePath(QStringLiteral("config.ini")), configIni));
        openScene(m_dir->path(), size);
        if (QTest::currentTestFailed()) return;
        QTRY_VERIFY(item(QStringLiteral("homePage")));
        QTRY_VERIFY(session()->ready());
        QTRY_VERIFY(item(QStringLiteral("taskList")));
    }

    // A new session on the same data: the home view is built anew and reads "viewRatio".
    void restartSession() {
        const QPointer<QQuickItem> old = item(QStringLiteral("homePage"));
        service<RestartScope>().restart(std::nullopt);
        QTRY_VERIFY(!old);
        QTRY_VERIFY(session() && session()->ready());
        QTRY_VERIFY(item(QStringLiteral("taskList")));
    }

    void click(QQuickItem *target, QPointF at = {-1, -1}) {
        QVERIFY(target);
        if (at.x() < 0) at = QPointF(target->width() / 2, target->height() / 2);
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, target->mapToScene(at).toPoint());
    }

    // Slides a row to the left far enough to reveal all of its actions.
    void revealActions(QQuickItem *row) {
        QVERIFY(row);
        const QPoint start = row->mapToScene(QPointF(row->width() - 30, row->height() / 2)).toPoint();
        QTest::mousePress(m_view.get(), Qt::LeftButton, {}, start);
        for (int dx = 10; dx <= 300; dx += 10)
            QTest::mouseMove(m_view.get(), start - QPoint(dx, 0), 5);
        QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, start - QPoint(300, 0), 5);
        QTRY_VERIFY(shown(findItem(row, QStringLiteral("deleteAction"))));
        QVERIFY(testing::settle(m_view.get()));
    }

    // Typed as an input method commits it, so Chinese arrives as it would from a real IME.
    void typeText(const QString &text) {
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QGuiApplication::sendEvent(m_view->activeFocusItem(), &commit);
    }
    // Empties the field of that name and types `text` into it.
    void retype(const QString &fieldName, const QString &text) {
        QQuickItem *field = item(fieldName);
        QVERIFY(field);
        field->setProperty("text", QString());
        field->forceActiveFocus();
        typeText(text);
    }

    // The page on top of the navigator that shows task pages: the right column's, or the root
    // one in the narrow layout (inside its page frame).
    [[nodiscard]] QQuickItem *topPage() const {
        QQuickItem *navigator = item(QStringLiteral("nestedNavigator"));
        if (!navigator || !navigator->isVisible()) navigator = item(QStringLiteral("rootNavigator"));
        const auto *top = navigator ? qvariant_cast<QQuickItem *>(navigator->property("currentItem")) : nullptr;
        return top ? findItem(const_cast<QQuickItem *>(top), QStringLiteral("taskDetailPage")) : nullptr;
    }
    [[nodiscard]] QObject *detailOf(QQuickItem *page) const {
        return page ? qvariant_cast<QObject *>(page->property("detail")) : nullptr;
    }
    // Opens the task's page from its row and waits until it shows the task.
    QQuickItem *openTaskPage(const TaskPtr &task) {
        [&] { QTRY_VERIFY(rowOf(task)); click(rowOf(task)); }();
        QQuickItem *page = nullptr;
        [&] {
            QTRY_VERIFY((page = topPage()) && page->property("taskId").toString() == task->id);
            QTRY_VERIFY(findItem(page, QStringLiteral("titleField")));
            // The navigator's transition is over (it takes no input before).
            QTRY_COMPARE(page->property("stackStatus").toInt(), 3 /* StackView.Active */);
            QVERIFY(testing::settle(m_view.get()));
        }();
        return page;
    }
    [[nodiscard]] QQuickItem *subtaskRow(QQuickItem *page, const TaskPtr &task) const {
        return findItem(page, QStringLiteral("subtaskRow_") + task->id);
    }

    // Picks an entry of the list pane's main menu.
    void chooseFromMainMenu(const QString &label) {
        // The shown one: a change of layout may leave the old header's on its way out.
        QTRY_VERIFY(shownItem(QStringLiteral("mainMenu")));
        click(shownItem(QStringLiteral("mainMenu")));
        QTRY_VERIFY(item(QStringLiteral("popupMenu")));
        QVERIFY(testing::settle(m_view.get()));
        click(findItemWith(item(QStringLiteral("popupMenu")), "text", label));
    }
    // "更多设置" from the main menu; answers the page.
    QQuickItem *openSettings() {
        [&] {
            chooseFromMainMenu(TextResources::tr(QStringLiteral("更多设置")));
            QTRY_VERIFY(item(QStringLiteral("settingsPage")));
            QVERIFY(testing::settle(m_view.get()));
        }();
        return item(QStringLiteral("settingsPage"));
    }
    // The stored server port becomes one that is free now, and the server panel offers these
    // machine addresses; answers the port.
    static quint16 serveOnAFreePort(const QStringList &addresses) {
        // Below the system's range for outgoing connections: the many client sockets of the
        // suites running beside this one cannot take it between this probe and the start.
        quint16 port = 0;
        for (int tries = 0; tries < 200 && port == 0; ++tries) {
            QTcpServer probe;
            const auto candidate = quint16(20000 + QRandomGenerator::global()->bounded(12000));
            if (probe.listen(QHostAddress::Any, candidate)) port = candidate;
        }
        if (port == 0) return 0;
        MainController &records = session()->records();
        const SettingPtr setting = records.setting();
        setting->serverPort = port;
        records.saveSetting(setting);
        service<ServerPanel>().setAddressSource(interfaceWith(addresses));
        return port;
    }
    // A machine with one network interface holding these addresses (IPv6 ones have a colon).
    static ServerPanel::AddressSource interfaceWith(const QStringList &addresses) {
        InterfaceAddresses interface;
        for (const QString &address : addresses)
            (address.contains(QLatin1Char(':')) ? interface.ipv6 : interface.ipv4) << address;
        return [interface]() -> QCoro::Task<QList<InterfaceAddresses>> { co_return QList<InterfaceAddresses>{interface}; };
    }
    // The device rows of the settings page, top to bottom, by their labels.
    [[nodiscard]] static QStringList deviceRows(QQuickItem *page) {
        QList<QQuickItem *> rows;
        const std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
            if (item->objectName() == QLatin1String("deviceRow")) rows << item;
            for (QQuickItem *child : item->childItems()) collect(child);
        };
        collect(page);
        std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        QStringList labels;
        for (QQuickItem *row : std::as_const(rows)) labels << row->property("label").toString();
        return labels;
    }
    [[nodiscard]] static QQuickItem *deviceRow(QQuickItem *page, const QString &label) {
        return findItemWith(page, "label", label);
    }
    // An API call at the address with this process's stored credentials: "" when it succeeds,
    // else the error's text.
    [[nodiscard]] static QString failureOfAction(const QString &address) {
        return QCoro::waitFor([](QString address) -> QCoro::Task<QString> {
            try {
                co_await service<RemoteClient>().actionAt(address, QStringLiteral("category"), DbAction::Load, nullptr);
            } catch (const std::exception &e) {
                co_return QString::fromUtf8(e.what());
            }
            co_return QString();
        }(address));
    }
    [[nodiscard]] static QString valueOf(QQuickItem *row) {
        return findItem(row, QStringLiteral("settingsValueText"))->property("text").toString();
    }

    // The Downloads folder of this run, named as the desktop's user folders name it, in a
    // configuration folder of its own; both go back when the answer goes.
    [[nodiscard]] static auto useDownloadsFolder(const QTemporaryDir &config, const QTemporaryDir &downloads) {
        const QByteArray old = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        testing::writeFile(config.filePath(QStringLiteral("user-dirs.dirs")),
                           "XDG_DOWNLOAD_DIR=\"" + QFile::encodeName(downloads.path()) + "\"\n");
        return qScopeGuard([old] { qputenv("XDG_CONFIG_HOME", old); });
    }
    // Answers the page's open-file dialog with `file` (an empty path cancels it). The system
    // dialog's own file list is not driven here: the page gets the answer the dialog's accept
    // would give, and the dialog is dismissed.
    void pickFile(QQuickItem *page, const QString &file) {
        auto *picker = page->findChild<QObject *>(QStringLiteral("attachmentPicker"));
        QVERIFY(picker);
        QTRY_VERIFY(picker->property("visible").toBool());
        if (!file.isEmpty()) {
            auto *attachments = page->findChild<QObject *>(QStringLiteral("taskAttachments"));
            QMetaObject::invokeMethod(attachments, "filePicked", Q_ARG(QUrl, QUrl::fromLocalFile(file)));
        }
        QMetaObject::invokeMethod(picker, "reject");
        QTRY_VERIFY(!picker->property("visible").toBool());
        // The dialog's exit transition takes input until it ends.
        QVERIFY(testing::settle(m_view.get()));
    }
    // Picks an entry of the task page's menu.
    void chooseFromPageMenu(QQuickItem *page, const QString &label) {
        click(findItem(page, QStringLiteral("pageMenu")));
        QTRY_VERIFY(item(QStringLiteral("popupMenu")));
        QVERIFY(testing::settle(m_view.get()));
        click(findItemWith(item(QStringLiteral("popupMenu")), "text", label));
    }

    // The text lookup as Startup loads it for the system locale localeName (empty: no locale
    // file, the texts as written).
    static void useLocale(const QString &localeName) {
        TextResources::resetForTesting();
        if (localeName.isEmpty()) return;
        AssetBundle assets;
        TextResources::load(assets, localeName);
    }

    // The items drawn on screen, walking the drawn tree, not the object tree: a repeater's or a
    // loader's items are not children of the window's objects. Task rows show the user's text.
    [[nodiscard]] std::vector<QQuickItem *> drawnInterfaceItems() const {
        std::vector<QQuickItem *> drawn;
        for (std::vector<QQuickItem *> open{m_view->contentItem()}; !open.empty();) {
            QQuickItem *next = open.back();
            open.pop_back();
            if (next->objectName().startsWith(QLatin1String("taskRow_"))) continue;
            if (shown(next)) drawn.push_back(next);
            const QList<QQuickItem *> children = next->childItems();
            open.insert(open.end(), children.begin(), children.end());
        }
        return drawn;
    }

    // What is wrong with the interface texts on screen, in a language other than the one they
    // are written in: texts of the locale file drawn cut short (elided, or wider than the item
    // that holds them), and texts shown without the lookup (a Chinese text of the locale file
    // as written, or any Chinese character, or a Chinese quotation mark).
    [[nodiscard]] QStringList interfaceTextFaults() const {
        AssetBundle assets;
        const auto locale = assets.loadString(QStringLiteral("assets/locale_%1.json").arg(TextResources::language()));
        const QJsonObject entries = QJsonDocument::fromJson(locale.value_or(QString()).toUtf8()).object();
        QStringList interfaceTexts;
        for (const QJsonValue &value : entries) interfaceTexts << value.toString();
        static const QRegularExpression chinese(QStringLiteral("[\\x{3400}-\\x{9fff}\\x{3000}-\\x{303f}\\x{ff00}-\\x{ffef}\\x{201c}\\x{201d}]"));
        QStringList faults;
        for (QQuickItem *candidate : drawnInterfaceItems()) {
            const QString text = candidate->property("text").toString();
            if (text.isEmpty()) continue;
            // The display name is a name, the same in every language.
            if (entries.contains(text) || QString(text).remove(AppInfo::productName()).contains(chinese)) {
                faults << QStringLiteral("not looked up: ") + text;
                continue;
            }
            if (!interfaceTexts.contains(text)) continue;
            const QVariant truncated = candidate->property("truncated");
            const QVariant contentWidth = candidate->property("contentWidth");
            const QQuickItem *holder = candidate->parentItem();
            const bool elided = truncated.isValid() && truncated.toBool();
            const bool overflows = contentWidth.isValid() && holder && holder->width() > 0 &&
                                   contentWidth.toReal() > holder->width() + 0.5;
            if (elided || overflows) faults << QStringLiteral("cut: ") + text;
        }
        return faults;
    }

    // The list's keyboard selection.
    [[nodiscard]] QString keyTaskId() const { return item(QStringLiteral("taskListPane"))->property("keyTaskId").toString(); }
    [[nodiscard]] TaskListModel *listModel() const {
        return qobject_cast<TaskListModel *>(qvariant_cast<QObject *>(item(QStringLiteral("taskList"))->property("model")));
    }
    [[nodiscard]] bool keyRingShown(const QString &taskId) const {
        QQuickItem *row = item(QStringLiteral("taskRow_") + taskId);
        return row && findItem(row, QStringLiteral("keySelectionRing"))->isVisible();
    }
    // The task's row lies wholly inside the list's view.
    [[nodiscard]] bool rowInView(const QString &taskId) const {
        QQuickItem *view = item(QStringLiteral("taskList"));
        QQuickItem *row = item(QStringLiteral("taskRow_") + taskId);
        if (!row || !row->isVisible()) return false;
        QQuickItem *card = findItem(row, QStringLiteral("rowCard"));
        const QRectF rect = card->mapRectToItem(view, QRectF(0, 0, card->width(), card->height()));
        return rect.top() >= -0.5 && rect.bottom() <= view->height() + 0.5;
    }
    // Top-level tasks "新任务01".., added one after another (the newest is listed first).
    static void addTasks(int count) {
        for (int i = 1; i <= count; ++i)
            session()->addTaskTitled(QStringLiteral("新任务%1").arg(i, 2, 10, QLatin1Char('0')));
    }
    void focusInput() {
        click(item(QStringLiteral("taskInput")));
        QTRY_VERIFY(item(QStringLiteral("taskInput"))->hasActiveFocus());
    }
    // Keys by name, separated by spaces: Down, Up, Home, End, PgUp, PgDn, Return, Space, Delete,
    // Escape, Tab, Shift+Tab, Ctrl+N, Ctrl+P, Ctrl+Up, Ctrl+Down, Left, Right.
    void pressKeys(const QString &keys) {
        static const QHash<QString, std::pair<Qt::Key, Qt::KeyboardModifiers>> named{
            {QStringLiteral("Down"), {Qt::Key_Down, {}}},       {QStringLiteral("Up"), {Qt::Key_Up, {}}},
            {QStringLiteral("Home"), {Qt::Key_Home, {}}},       {QStringLiteral("End"), {Qt::Key_End, {}}},
            {QStringLiteral("PgUp"), {Qt::Key_PageUp, {}}},     {QStringLiteral("PgDn"), {Qt::Key_PageDown, {}}},
            {QStringLiteral("Return"), {Qt::Key_Return, {}}},   {QStringLiteral("Space"), {Qt::Key_Space, {}}},
            {QStringLiteral("Delete"), {Qt::Key_Delete, {}}},   {QStringLiteral("Escape"), {Qt::Key_Escape, {}}},
            {QStringLiteral("Tab"), {Qt::Key_Tab, {}}},         {QStringLiteral("Ctrl+N"), {Qt::Key_N, Qt::ControlModifier}},
            {QStringLiteral("Ctrl+P"), {Qt::Key_P, Qt::ControlModifier}},
            {QStringLiteral("Ctrl+Up"), {Qt::Key_Up, Qt::ControlModifier}},
            {QStringLiteral("Ctrl+Down"), {Qt::Key_Down, Qt::ControlModifier}},
            {QStringLiteral("Left"), {Qt::Key_Left, {}}},       {QStringLiteral("Right"), {Qt::Key_Right, {}}},
            {QStringLiteral("Shift+Tab"), {Qt::Key_Backtab, Qt::ShiftModifier}},
        };
        for (const QString &name : keys.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            QVERIFY2(named.contains(name), qPrintable(name));
            const auto [key, modifiers] = named.value(name);
            QTest::keyClick(m_view.get(), key, modifiers);
        }
    }
    // Moves the keyboard selection from the input line down to the task's row.
    void selectByKeys(const TaskPtr &task) {
        QVERIFY(task);
        QTRY_VERIFY(rowOf(task));
        focusInput();
        QTest::keyClick(m_view.get(), Qt::Key_Down);
        for (int i = 0; i < 60 && keyTaskId() != task->id; ++i)
            QTest::keyClick(m_view.get(), Qt::Key_Down);
        QCOMPARE(keyTaskId(), task->id);
        QTRY_VERIFY(keyRingShown(task->id));
    }

    // The choice of the open dialog that holds the item of that name.
    [[nodiscard]] QString dialogChoice(const QString &name) const {
        for (QQuickItem *at = item(name); at; at = at->parentItem())
            if (at->property("chosenId").isValid()) return at->property("chosenId").toString();
        return {};
    }
    void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(m_view.get(), key, modifiers); }

    void saveShot(const QString &name) {
        const QString out = qEnvironmentVariable("PLENK_SCREENSHOT_DIR");
        const QImage image = m_view->grabWindow();
        QVERIFY(!image.isNull());
        if (!out.isEmpty()) QVERIFY(image.save(out + QLatin1Char('/') + name + QStringLiteral(".png")));
    }

    // Every write of the session lands before the services and the window go; the data
    // directory stays until the next startScene.
    void endScene() {
        if (!m_view) return;
        if (HomeViewModel *home = session()) {
            QTRY_VERIFY(home->ready());
            home->records().hub().flushPendingSaves();
        }
        QCoro::waitFor(service<DataService>().closeConnections());
        QCoreApplication::processEvents();
        m_view.reset();
        Startup::shutdown();
    }
};

} // namespace plenk::testing
