// The screens as a user sees them, for `make screenshots`: the main screen in its layouts, the
// keyboard selection, the dark appearance and the English interface, whose texts are looked up
// and never cut short.
// Set PLENK_SCREENSHOT_DIR to keep the rendered PNGs.

#include "../support/app_scene.h"

#include "server/link_server.h"
#include "ui/dialog_service.h"
#include "ui/theme.h"

using namespace plenk;
using testing::findItem;
using testing::findItemWith;
using testing::shown;

// Drives the real QML scene through its main states and, at each stop, saves a picture or checks
// texts, colours and records. Each test starts its own scene with startScene, acts through clicks,
// keys or the session, waits for the result, lets the view settle and only then takes the shot.
// Dialogs are cancelled or closed before the next step, so one state does not cover the next. The
// English tests also call interfaceTextFaults at many stops, since a text can only be judged while
// it is on screen.
class ScreenRenderTest : public testing::AppScene {
    Q_OBJECT

private slots:
    // Qt Test calls this after every test function, also when a QVERIFY has returned early, so a
    // failed test does not leave its scene to the next one. The scene ends first and m_dir is
    // released after it.
    void cleanup() {
        endScene();
        m_dir.reset();
    }

    // The keyboard selection as it is drawn, in the detail and the brief view.
    void rendersTheKeyboardSelection() {
        startScene();
        addTasks(3);
        // This task suits the test because the brief view drops its row: the keyboard selection
        // then has to move, which the second half waits for.
        const TaskPtr guide = taskTitled(QStringLiteral("使用指南"));
        selectByKeys(guide);
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("main-keyboard-selection"));
        session()->setDetailView(false);
        // Two waits in this order: first the old row has to go, then the ring has to be drawn on
        // whatever task keyTaskId() names now. Checking the ring alone could pass on the old row
        // before the view has changed.
        QTRY_VERIFY(!rowOf(guide));
        QTRY_VERIFY(keyRingShown(keyTaskId())); // the row that took its place
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("main-keyboard-selection-brief"));
    }

    void rendersTheMainScreen() {
        startScene();
        const TaskPtr welcome = taskTitled(QStringLiteral("欢迎使用Orvane待办"));
        QTRY_VERIFY(rowOf(welcome));
        // The new tasks are only there to fill the picture, so their results are not checked; the
        // English test waits for such a row because it reads the row's date label.
        for (const QString &title : {QStringLiteral("买菜：西红柿、鸡蛋"), QStringLiteral("周五前交季度报告")})
            session()->addTaskTitled(title);
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("main-wide"));

        revealActions(rowOf(welcome));
        saveShot(QStringLiteral("main-swipe-actions"));
        // Opens the confirmation only. It is cancelled below, so the task survives, and the card
        // has to be gone before the toast and the resized layouts are drawn.
        click(findItem(rowOf(welcome), QStringLiteral("deleteAction")));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("main-confirm-delete"));
        click(item(QStringLiteral("modalCancel")));
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));

        // The toast is shown directly, without trying to leave the application. The Chinese text
        // is the key that TextResources::tr looks up.
        service<DialogService>().showToast(TextResources::tr(QStringLiteral("再按一次退出")));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("main-toast"));

        m_view->resize(480, 760);
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("main-narrow"));

        m_view->resize(750, 600);
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("main-minimum-window"));

        // Nothing is completed in this test, so the done category has no rows and gives the empty
        // state. The window goes back to 1080 by 800 after the minimum size, so the picture shows
        // the wide layout.
        session()->selectCategoryById(DoneCategoryId);
        m_view->resize(1080, 800);
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("main-empty"));
    }

    // In English the long jobs, their results and a saved attachment speak English: texts that
    // C++ shows are looked up too. The backup file is named by the display name, the same in
    // every language; the move dialog quotes the title with plain marks.
    void jobsAndToastsSpeakTheInterfaceLanguage() {
        QTemporaryDir config;
        QTemporaryDir downloads;
        // Must stay a named local until the test ends. Locals are destroyed in reverse order, so
        // this one goes before the two temporary folders are removed.
        const auto restoreConfig = useDownloadsFolder(config, downloads);
        startScene({1080, 800}, {}, QStringLiteral("en_US.UTF-8"));
        // Joins the faults into one string, so a failing comparison prints every fault instead of
        // a mere false. An empty list joins to an empty string, which equals QString(). Each call
        // examines the scene as it is at that moment.
        const auto faults = [this] { return interfaceTextFaults().join(QLatin1Char('|')); };
        QQuickItem *page = openSettings();
        click(findItem(findItem(page, QStringLiteral("backupRow")), QStringLiteral("settingsValue")));
        QTRY_VERIFY(item(QStringLiteral("progressText")));
        QCOMPARE(item(QStringLiteral("progressText"))->property("text").toString(), QStringLiteral("Backing up, please wait..."));
        QCOMPARE(faults(), QString());
        // The job gets 10 seconds rather than the default 5 of QTRY_VERIFY. The toast is compared
        // only after the card has closed.
        QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("modalCard")), 10000);
        QTRY_COMPARE(service<DialogService>().toastText(), QStringLiteral("Backed up to Downloads"));
        QVERIFY(testing::settle(m_view.get()));
        QCOMPARE(faults(), QString());
        saveShot(QStringLiteral("en_backup-toast"));
        // The downloads folder is new for this test, so exactly one archive must be there, the one
        // just made. The size check returns on a mismatch, which is what makes first() valid
        // below.
        const QStringList archives = QDir(downloads.path()).entryList({QStringLiteral("*.zip")});
        QCOMPARE(archives.size(), 1);
        QVERIFY2(archives.first().startsWith(QStringLiteral("Orvane待办-")), qPrintable(archives.first()));

        // Read before the import starts. Taken later, it could already include the restart, and
        // the wait for a higher number would then time out.
        const int generation = service<RestartScope>().generation();
        // Calls the page's importFile by name with a URL, bypassing the file picker. The archive
        // is the backup made a moment ago, so the same seeded tasks are expected after the
        // restart.
        QMetaObject::invokeMethod(page, "importFile", Q_ARG(QUrl, QUrl::fromLocalFile(downloads.filePath(archives.first()))));
        QTRY_VERIFY(item(QStringLiteral("progressText")));
        QCOMPARE(item(QStringLiteral("progressText"))->property("text").toString(), QStringLiteral("Importing, please wait..."));
        QCOMPARE(faults(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("modalCard")), 10000);
        QTRY_COMPARE(service<DialogService>().toastText(), QStringLiteral("Import complete. Loading..."));
        QCOMPARE(faults(), QString());
        // This wait comes before the one for a ready session: until the generation moves, the old
        // session may still answer ready() and the test would go on with a scene about to be
        // replaced.
        QTRY_VERIFY_WITH_TIMEOUT(service<RestartScope>().generation() > generation, 5000);
        QTRY_VERIFY(session() && session()->ready());
        QTRY_VERIFY(item(QStringLiteral("taskList")));

        // Both tasks are looked up only now, after the restart, so that they belong to the new
        // session. The settings page found earlier is not used past this point either.
        const TaskPtr welcome = taskTitled(QStringLiteral("Welcome to Orvane To-Do"));
        const TaskPtr guide = taskTitled(QStringLiteral("Getting started"));
        QTRY_VERIFY(rowOf(guide));
        revealActions(rowOf(guide));
        click(findItem(rowOf(guide), QStringLiteral("moveAction")));
        QTRY_VERIFY(item(QStringLiteral("moveTree")));
        QVERIFY(testing::settle(m_view.get()));
        QVERIFY(findItemWith(m_view->contentItem(), "text", QStringLiteral("Move \"Getting started\" to...")));
        // The tree's rows are task titles, cut to fit like the list's.
        QCOMPARE(interfaceTextFaults().filter(QStringLiteral("not looked up")).join(QLatin1Char('|')), QString());
        click(item(QStringLiteral("modalCancel")));
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));

        QTemporaryDir picked;
        const QString notes = picked.filePath(QStringLiteral("notes.txt"));
        QVERIFY(testing::writeFile(notes, "first"));
        QQuickItem *taskPage = openTaskPage(welcome);
        chooseFromPageMenu(taskPage, QStringLiteral("Attachments"));
        QTRY_VERIFY(item(QStringLiteral("uploadButton")));
        QVERIFY(testing::settle(m_view.get()));
        click(item(QStringLiteral("uploadButton")));
        pickFile(taskPage, notes);
        // The row's appearance is the sign that the upload is through; the download button
        // searched for next is inside that row.
        QTRY_VERIFY(item(QStringLiteral("attachmentRow_notes.txt")));
        click(findItem(item(QStringLiteral("attachmentRow_notes.txt")), QStringLiteral("downloadAttachment")));
        QTRY_COMPARE(service<DialogService>().toastText(), QStringLiteral("Saved to Downloads"));
        QCOMPARE(faults(), QString());
    }

    // An English system locale: the interface, the seeded guide and the date labels speak
    // English, and no interface text is cut short or overflows on the main screen (wide, narrow, smallest
    // window, compact popup), a task page, selection mode, the settings page, the category
    // editor and a confirmation. The PNGs are the en_* ones.
    // 外观 in the settings: 深色 turns every screen dark at once (the window too), is kept in
    // the settings record, and 浅色 turns it back.
    void darkAppearanceIsChosenInTheSettings() {
        startScene({1080, 800});
        // Held for the whole test, which works because nothing here restarts the scope. A step
        // that does must call session() again afterwards, as the import test does.
        HomeViewModel &home = *session();
        const TaskPtr guide = taskTitled(QStringLiteral("使用指南"));
        QTRY_VERIFY(rowOf(guide));
        // Set through the session so that the screens below are dark from the start; the settings
        // row is used for the same change further down.
        home.setAppearance(QStringLiteral("dark"));
        QTRY_COMPARE(m_view->color(), Theme::darkPalette().page);
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("dark_main-wide"));
        revealActions(rowOf(guide));
        saveShot(QStringLiteral("dark_main-swipe-actions"));
        click(findItem(rowOf(guide), QStringLiteral("deleteAction")));
        QTRY_VERIFY(item(QStringLiteral("modalCard")));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("dark_main-confirm-delete"));
        click(item(QStringLiteral("modalCancel")));
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));
        chooseFromMainMenu(QStringLiteral("Orvane互联"));
        QTRY_VERIFY(item(QStringLiteral("addressField")));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("dark_connect-dialog"));
        click(item(QStringLiteral("modalCancel")));
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));
        // A returned port of 0 counts as failure. The server has to be up before the status icon
        // is clicked, because the panel's access address is waited for next.
        QVERIFY(serveOnAFreePort({QStringLiteral("192.168.1.5")}) > 0);
        click(item(QStringLiteral("serverStatusIcon")));
        QTRY_VERIFY(item(QStringLiteral("accessUrl")));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("dark_server-panel"));
        click(item(QStringLiteral("serverStop")));
        // The overlay has to be out of sight before the task page opens, or it could cover the
        // next picture.
        QTRY_VERIFY(!shown(item(QStringLiteral("serverOverlay"))));
        openTaskPage(guide);
        saveShot(QStringLiteral("dark_task-page"));
        m_view->resize(440, 760);
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("dark_task-page-narrow"));
        m_view->resize(1080, 800);
        QVERIFY(testing::settle(m_view.get()));

        QQuickItem *page = openSettings();
        // The dark setting was made outside this page, so this shows that the row reads the
        // current setting rather than only its own last choice.
        QCOMPARE(findItem(page, QStringLiteral("appearanceRow"))->property("value").toString(), QStringLiteral("深色"));
        saveShot(QStringLiteral("dark_settings"));
        // Picks an entry by its visible text and confirms it, then waits for the card to close so
        // that calls can follow one another. A failed check in here returns from the lambda only;
        // the test records the failure but goes on after the call.
        const auto choose = [&](const QString &name) {
            click(findItem(page, QStringLiteral("appearanceRow")));
            QTRY_VERIFY(item(QStringLiteral("choiceList")));
            QVERIFY(testing::settle(m_view.get()));
            click(findItemWith(item(QStringLiteral("choiceList")), "text", name));
            click(item(QStringLiteral("modalOk")));
            QTRY_VERIFY(!item(QStringLiteral("modalCard")));
        };
        // Light comes first because the scene is already dark: dark to light to dark makes both
        // choices real changes. Choosing dark first would pass without anything happening. Each
        // choice is checked twice, in the settings record and in the window's colour.
        choose(QStringLiteral("浅色"));
        QTRY_COMPARE(home.records().setting()->appearance, QStringLiteral("light"));
        QTRY_COMPARE(m_view->color(), Theme::lightPalette().page);
        choose(QStringLiteral("深色"));
        QTRY_COMPARE(home.records().setting()->appearance, QStringLiteral("dark"));
        QTRY_COMPARE(m_view->color(), Theme::darkPalette().page);
        home.setAppearance(QStringLiteral("system")); // the next scene starts light
        QTRY_COMPARE(m_view->color(), Theme::lightPalette().page);
    }

    void rendersTheMainScreensInEnglish() {
        startScene({1080, 800}, {}, QStringLiteral("en_US.UTF-8"));
        // Checked before anything else, since the lookups below use English texts; with the wrong
        // language they would fail with less telling messages.
        QCOMPARE(TextResources::language(), QStringLiteral("en"));
        const TaskPtr welcome = taskTitled(QStringLiteral("Welcome to Orvane To-Do"));
        QVERIFY(welcome);
        QTRY_VERIFY(rowOf(welcome));
        QCOMPARE(item(QStringLiteral("categoryTitleText"))->property("text").toString(), QStringLiteral("All"));
        QVERIFY(findItemWith(item(QStringLiteral("inlineCategoryPane")), "text", QStringLiteral("Inbox")));
        QVERIFY(findItemWith(item(QStringLiteral("inlineCategoryPane")), "text", QStringLiteral("Fitness")));
        for (const QString &title : {QStringLiteral("Buy tomatoes and eggs"), QStringLiteral("Quarterly report due Friday")})
            session()->addTaskTitled(title);
        QTRY_VERIFY(rowOf(taskTitled(QStringLiteral("Buy tomatoes and eggs"))));
        QVERIFY(testing::settle(m_view.get()));
        // Only the start is compared, as the rest of the label varies with the time the task was
        // added.
        QVERIFY(findItem(rowOf(taskTitled(QStringLiteral("Buy tomatoes and eggs"))), QStringLiteral("dateLabel"))
                    ->property("text").toString().startsWith(QStringLiteral("Today ")));
        QCOMPARE(interfaceTextFaults().join(QLatin1Char('|')), QString());
        saveShot(QStringLiteral("en_main-wide"));

        revealActions(rowOf(welcome));
        QCOMPARE(interfaceTextFaults().join(QLatin1Char('|')), QString());
        saveShot(QStringLiteral("en_main-swipe-actions"));
        click(findItem(rowOf(welcome), QStringLiteral("deleteAction")));
        QTRY_VERIFY(item(QStringLiteral("modalCard")));
        QVERIFY(testing::settle(m_view.get()));
        QCOMPARE(item(QStringLiteral("confirmMessage"))->property("text").toString(), QStringLiteral("Delete this task?"));
        QCOMPARE(interfaceTextFaults().join(QLatin1Char('|')), QString());
        saveShot(QStringLiteral("en_main-confirm-delete"));
        click(item(QStringLiteral("modalCancel")));
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));

        m_view->resize(480, 760);
        QVERIFY(testing::settle(m_view.get()));
        QCOMPARE(interfaceTextFaults().join(QLatin1Char('|')), QString());
        saveShot(QStringLiteral("en_main-narrow"));
        m_view->resize(750, 600);
        QVERIFY(testing::settle(m_view.get()));
        QCOMPARE(interfaceTextFaults().join(QLatin1Char('|')), QString());
        saveShot(QStringLiteral("en_main-minimum-window"));
        // At 440 wide the layout turns compact and the categories open as a popup from the title;
        // at 1080 below it is wide again. Both switches are waited for, since the items to click
        // depend on the layout.
        m_view->resize(440, 700);
        QTRY_VERIFY(session()->compactLayout());
        click(item(QStringLiteral("categoryTitleButton")));
        QTRY_VERIFY(item(QStringLiteral("popupCategoryPane")));
        QVERIFY(testing::settle(m_view.get()));
        QCOMPARE(interfaceTextFaults().join(QLatin1Char('|')), QString());
        saveShot(QStringLiteral("en_main-compact-popup"));
        // Found by its id rather than by text. Picking the category that was current at the start
        // closes the popup and keeps the welcome task listed for the selection below.
        click(findItemWith(item(QStringLiteral("popupCategoryPane")), "categoryId", AllCategoryId));
        QTRY_VERIFY(!item(QStringLiteral("popupCategoryPane")));
        m_view->resize(1080, 800);
        QTRY_VERIFY(!session()->compactLayout());
        QVERIFY(testing::settle(m_view.get()));

        chooseFromMainMenu(QStringLiteral("Select"));
        QTRY_VERIFY(session()->selectionMode());
        click(rowOf(welcome));
        // Compares the whole list, so it also shows that selection mode began with nothing
        // selected. Escape then leaves the mode before the task page is opened.
        QTRY_COMPARE(session()->selectedTaskIds(), QStringList{welcome->id});
        QVERIFY(testing::settle(m_view.get()));
        QCOMPARE(interfaceTextFaults().join(QLatin1Char('|')), QString());
        saveShot(QStringLiteral("en_selection-main-list"));
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!session()->selectionMode());

        QQuickItem *page = openTaskPage(welcome);
        QVERIFY(findItemWith(page, "text", QStringLiteral("Getting started")));
        QCOMPARE(interfaceTextFaults().join(QLatin1Char('|')), QString());
        saveShot(QStringLiteral("en_task-page-wide"));

        // The variable now points to the settings page and later to a task page again; after each
        // change, lookups inside it concern the new page only.
        page = openSettings();
        QVERIFY(findItemWith(page, "text", QStringLiteral("About Orvane待办")));
        // The row is found first because other rows have a value item of the same kind; a search
        // of the whole page could return another row's.
        QCOMPARE(findItem(findItem(page, QStringLiteral("sortOrderRow")), QStringLiteral("settingsValueText"))->property("text").toString(),
                 QStringLiteral("Date created"));
        QCOMPARE(interfaceTextFaults().join(QLatin1Char('|')), QString());
        saveShot(QStringLiteral("en_settings-local"));

        click(item(QStringLiteral("newCategory")));
        QTRY_VERIFY(item(QStringLiteral("categoryNameField")));
        QVERIFY(testing::settle(m_view.get()));
        QCOMPARE(interfaceTextFaults().join(QLatin1Char('|')), QString());
        saveShot(QStringLiteral("en_category-editor"));
        click(item(QStringLiteral("modalCancel")));
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));

        click(findItem(findItem(page, QStringLiteral("autoCloseRow")), QStringLiteral("settingsValue")));
        QTRY_VERIFY(item(QStringLiteral("choiceList")));
        QVERIFY(testing::settle(m_view.get()));
        QVERIFY(findItemWith(item(QStringLiteral("choiceList")), "text", QStringLiteral("1 hour")));
        QCOMPARE(interfaceTextFaults().join(QLatin1Char('|')), QString());
        saveShot(QStringLiteral("en_settings-choice"));
        click(item(QStringLiteral("modalCancel")));
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));

        // Opens the sheet by keyboard instead of by mouse: the row takes focus as if reached with
        // Tab, and Return activates it.
        findItem(page, QStringLiteral("shortcutsRow"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QTRY_VERIFY(item(QStringLiteral("shortcutSheet")));
        QVERIFY(testing::settle(m_view.get()));
        QVERIFY(findItemWith(item(QStringLiteral("shortcutSheet")), "text", QStringLiteral("Keyboard shortcuts")));
        QCOMPARE(interfaceTextFaults().join(QLatin1Char('|')), QString());
        saveShot(QStringLiteral("en_shortcut-sheet"));
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!item(QStringLiteral("shortcutSheet")));

        page = openTaskPage(welcome);
        chooseFromPageMenu(page, QStringLiteral("Attachments"));
        QTRY_VERIFY(item(QStringLiteral("attachmentArea")));
        QVERIFY(testing::settle(m_view.get()));
        QCOMPARE(interfaceTextFaults().join(QLatin1Char('|')), QString());
        saveShot(QStringLiteral("en_attachments-empty"));
        click(item(QStringLiteral("closeAttachments")));
        QTRY_VERIFY(!item(QStringLiteral("attachmentArea")));

        chooseFromMainMenu(QStringLiteral("Orvane Link"));
        QTRY_VERIFY(item(QStringLiteral("addressField")));
        QVERIFY(testing::settle(m_view.get()));
        QCOMPARE(interfaceTextFaults().join(QLatin1Char('|')), QString());
        saveShot(QStringLiteral("en_connect-dialog"));
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!item(QStringLiteral("addressField")));

        const quint16 port = serveOnAFreePort({QStringLiteral("192.168.1.5")});
        QVERIFY(port > 0);
        click(item(QStringLiteral("serverStatusIcon")));
        QTRY_VERIFY(item(QStringLiteral("accessUrl")));
        QVERIFY(testing::settle(m_view.get()));
        QCOMPARE(interfaceTextFaults().join(QLatin1Char('|')), QString());
        saveShot(QStringLiteral("en_server-panel-ready"));
        // Waits for the server itself and not just for its panel, so that it no longer runs when
        // the scene is torn down.
        click(item(QStringLiteral("serverStop")));
        QTRY_VERIFY(!service<LinkServer>().isRunning());
    }
};

// Supplies main(), which runs the private slots in the order they are declared. The class has
// Q_OBJECT in a .cpp file, so the moc output has to be included below it.
QTEST_MAIN(ScreenRenderTest)
#include "tst_screen_render.moc"
