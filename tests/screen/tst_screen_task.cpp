// The task page on the real QML scene offscreen: editing its task, sub-tasks, their selection
// and keys, the page in the wide and the narrow layout, and the task's files on local data.
// Set PLENK_SCREENSHOT_DIR to keep the rendered PNGs.

#include "../support/app_scene.h"

#include "ui/dialog_service.h"
#include "ui/theme.h"

using namespace plenk;
using testing::findItem;
using testing::findItemWith;
using testing::shown;

class ScreenTaskTest : public testing::AppScene {
    Q_OBJECT

private slots:
    void cleanup() {
        endScene();
        m_dir.reset();
    }

    // The task page edits in place: every keystroke lands in the record, and a change from
    // elsewhere is taken over, leaving the caret alone when the text already matches.
    void taskPageEditsItsTaskAndFollowsOutsideChanges() {
        startScene();
        const TaskPtr welcome = taskTitled(QStringLiteral("欢迎使用Orvane待办"));
        QQuickItem *page = openTaskPage(welcome);
        QQuickItem *title = findItem(page, QStringLiteral("titleField"));
        QCOMPARE(title->property("text").toString(), welcome->title);
        QVERIFY(!shown(findItem(page, QStringLiteral("backButton")))); // the right column's first page
        QVERIFY(shown(findItem(page, QStringLiteral("categoryChip"))));
        QVERIFY(!findItem(page, QStringLiteral("createdDate"))->property("text").toString().isEmpty());

        QQuickItem *area = qvariant_cast<QQuickItem *>(findItem(page, QStringLiteral("contentField"))->property("area"));
        QVERIFY(area);
        area->forceActiveFocus();
        area->setProperty("cursorPosition", 2);
        typeText(QStringLiteral("好"));
        QTRY_COMPARE(welcome->content, QStringLiteral("专注好个人任务管理，合理安排工作生活"));
        QCOMPARE(area->property("cursorPosition").toInt(), 3);

        // The same text from elsewhere (a peer's copy of this edit): the caret stays.
        MainController &records = session()->records();
        auto copy = std::make_shared<Task>(*welcome);
        records.saveTask(copy);
        QTRY_COMPARE(taskTitled(welcome->title), copy);
        QCoreApplication::processEvents(); // the page's turn of recomputing
        QCOMPARE(area->property("cursorPosition").toInt(), 3);
        // Different text replaces the field's; the caret stays where it can.
        copy = taskTitled(welcome->title);
        copy->content = QStringLiteral("别处改过");
        records.saveTask(copy);
        QTRY_COMPARE(area->property("text").toString(), QStringLiteral("别处改过"));
        QCOMPARE(area->property("cursorPosition").toInt(), 3);
        copy->title = QStringLiteral("新标题");
        records.saveTask(copy);
        QTRY_COMPARE(title->property("text").toString(), QStringLiteral("新标题"));

        // Typing in the title saves it; Tab goes on to the content, then the sub-task input.
        title->forceActiveFocus();
        typeText(QStringLiteral("！"));
        QTRY_COMPARE(taskTitled(QStringLiteral("新标题！"))->id, welcome->id);
        QTest::keyClick(m_view.get(), Qt::Key_Tab);
        QTRY_VERIFY(area->hasActiveFocus());
        QTest::keyClick(m_view.get(), Qt::Key_Tab);
        QTRY_COMPARE(m_view->activeFocusItem(), findItem(page, QStringLiteral("subtaskInput")));

        // The chip files the top-level task in another category.
        click(findItem(page, QStringLiteral("categoryChip")));
        QTRY_VERIFY(item(QStringLiteral("categoryChoices")));
        QVERIFY(testing::settle(m_view.get()));
        const CategoryPtr work = [&records] {
            for (const CategoryPtr &c : records.hub().categories())
                if (c->name == QStringLiteral("工作")) return c;
            return CategoryPtr();
        }();
        click(item(QStringLiteral("categoryChoice_") + work->id));
        QTRY_COMPARE(taskTitled(QStringLiteral("新标题！"))->category, work->id);
        QTRY_COMPARE(findItem(page, QStringLiteral("categoryChipName"))->property("text").toString(), QStringLiteral("工作"));

        // A long title shows its start while the field does not hold the keyboard: on a page
        // opened afresh, and after the field lets the keyboard go.
        const QString longTitle = QStringLiteral("这是一个非常非常长的标题").repeated(6) + QStringLiteral("或的任务");
        const auto startShown = [](QQuickItem *field) {
            QRectF caret;
            QMetaObject::invokeMethod(field, "positionToRectangle", Q_RETURN_ARG(QRectF, caret), Q_ARG(int, 0));
            return caret.x() >= -0.5;
        };
        copy = taskTitled(QStringLiteral("新标题！"));
        copy->title = longTitle;
        records.saveTask(copy);
        QTRY_COMPARE(title->property("text").toString(), longTitle);
        title->forceActiveFocus();
        QTest::keyClick(m_view.get(), Qt::Key_End);
        QVERIFY(!startShown(title));
        item(QStringLiteral("taskInput"))->forceActiveFocus();
        QTRY_VERIFY(!title->hasActiveFocus());
        QVERIFY(startShown(title));
        page = openTaskPage(taskTitled(QStringLiteral("使用指南")));
        page = openTaskPage(welcome);
        title = findItem(page, QStringLiteral("titleField"));
        QCOMPARE(title->property("text").toString(), longTitle);
        QVERIFY(!title->hasActiveFocus());
        QVERIFY(startShown(title));
        saveShot(QStringLiteral("task-page-long-title"));
    }

    // Sub-tasks: a new one goes last, a drag renumbers all of them, a move through the swipe
    // action puts it last among its new siblings, and a done one cannot be edited by a tap.
    void subtasksAddReorderMoveAndComplete() {
        startScene();
        MainController &records = session()->records();
        const TaskPtr guide = taskTitled(QStringLiteral("使用指南"));
        const TaskPtr questions = taskTitled(QStringLiteral("常见问题"));
        QQuickItem *page = nullptr;
        // The guide's page, through the open button of its row on the welcome page.
        QQuickItem *welcomePage = openTaskPage(taskTitled(QStringLiteral("欢迎使用Orvane待办")));
        QTRY_VERIFY(subtaskRow(welcomePage, guide));
        click(findItem(subtaskRow(welcomePage, guide), QStringLiteral("openSubtask")));
        QTRY_VERIFY((page = topPage()) && page != welcomePage);
        QTRY_COMPARE(page->property("stackStatus").toInt(), 3 /* StackView.Active */);
        QTRY_VERIFY(shown(findItem(page, QStringLiteral("backButton"))));
        QVERIFY(!shown(findItem(page, QStringLiteral("categoryChip")))); // a sub-task has none
        QVERIFY(testing::settle(m_view.get()));

        QQuickItem *input = findItem(page, QStringLiteral("subtaskInput"));
        input->forceActiveFocus();
        QTest::keyClick(m_view.get(), Qt::Key_Return); // an empty line adds nothing
        typeText(QStringLiteral("4. 回顾"));
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QTRY_VERIFY(taskTitled(QStringLiteral("4. 回顾")));
        const TaskPtr review = taskTitled(QStringLiteral("4. 回顾"));
        QCOMPARE(review->order, 3);
        QCOMPARE(review->pid.value_or(QString()), guide->id);
        QCOMPARE(input->property("text").toString(), QString());
        QCOMPARE(records.subTasksOf(guide->id).size(), 4u);
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("task-page-wide"));

        // The last row dragged by its handle above the first one.
        QTRY_VERIFY(subtaskRow(page, review));
        QVERIFY(testing::settle(m_view.get()));
        const auto titles = [&records, &guide] {
            QStringList list;
            for (const TaskPtr &child : records.subTasksOf(guide->id)) list << child->title.left(2);
            return list;
        };
        const TaskPtr first = records.subTasksOf(guide->id).front();
        QQuickItem *handle = findItem(subtaskRow(page, review), QStringLiteral("dragHandle"));
        const QPoint from = handle->mapToScene({handle->width() / 2, handle->height() / 2}).toPoint();
        const QPoint to = subtaskRow(page, first)->mapToScene({10, 5}).toPoint();
        QTest::mousePress(m_view.get(), Qt::LeftButton, {}, from);
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(m_view.get(), from + (to - from) * step / 10, 5);
        QTRY_VERIFY(shown(findItem(page, QStringLiteral("dropLine"))));
        QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, to, 5);
        QTRY_COMPARE(titles(), (QStringList{"4.", "1.", "2.", "3."}));
        QList<qint64> orders;
        for (const TaskPtr &child : records.subTasksOf(guide->id)) orders << child->order;
        QCOMPARE(orders, (QList<qint64>{0, 1, 2, 3}));

        // The categories' rule: the row under the pointer is the target; the drop goes after it
        // when the image's top is level with or below the target's top, else before. The row
        // stays dimmed in its place and its half-transparent image passes over the rows without
        // hiding them. A taller row's image just above the first row's top goes first (the
        // rows' middles used to put it second); just below, it goes second.
        const auto dragByHandle = [&](const TaskPtr &dragged, const TaskPtr &onto, qreal imageTopBelowTarget, const QString &shot) {
            QQuickItem *row = subtaskRow(page, dragged);
            QQuickItem *grip = findItem(row, QStringLiteral("dragHandle"));
            const QPointF start = grip->mapToScene({grip->width() / 2, grip->height() / 2});
            const qreal rise = subtaskRow(page, onto)->mapToScene({0, 0}).y() + imageTopBelowTarget - row->mapToScene({0, 0}).y();
            const QPoint from = start.toPoint();
            const QPoint to = (start + QPointF(0, rise)).toPoint();
            QTest::mousePress(m_view.get(), Qt::LeftButton, {}, from);
            for (int step = 1; step <= 10; ++step)
                QTest::mouseMove(m_view.get(), from + (to - from) * step / 10, 5);
            QTRY_VERIFY(shown(findItem(page, QStringLiteral("dropLine"))));
            QQuickItem *image = findItem(page, QStringLiteral("subtaskDragImage"));
            QVERIFY(shown(image));
            QCOMPARE(image->opacity(), 0.7);
            QCOMPARE(row->opacity(), 0.4);
            if (!shot.isEmpty()) {
                QVERIFY(testing::settle(m_view.get()));
                saveShot(shot);
            }
            QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, to, 5);
            QTRY_VERIFY(!shown(findItem(page, QStringLiteral("subtaskDragImage"))));
        };
        const auto tall = std::make_shared<Task>(*records.subTasksOf(guide->id).back()); // "3."
        tall->content = QStringLiteral("一\n二\n三\n四");
        records.saveTask(tall);
        QTRY_VERIFY(subtaskRow(page, tall)->height() > subtaskRow(page, review)->height() + 10);
        QVERIFY(testing::settle(m_view.get()));
        dragByHandle(tall, review, -2, QStringLiteral("subtask-mid-drag"));
        QTRY_COMPARE(titles(), (QStringList{"3.", "4.", "1.", "2."}));
        QVERIFY(testing::settle(m_view.get()));
        const TaskPtr last = records.subTasksOf(guide->id).back(); // "2."
        dragByHandle(last, tall, 2, {});
        QTRY_COMPARE(titles(), (QStringList{"3.", "2.", "4.", "1."}));
        QVERIFY(testing::settle(m_view.get()));

        // Moved through its swipe action, the second row goes last under "常见问题".
        const TaskPtr step = taskTitled(QStringLiteral("1. 列出想要完成的任务"));
        QTRY_VERIFY(subtaskRow(page, step));
        QVERIFY(testing::settle(m_view.get()));
        revealActions(subtaskRow(page, step));
        saveShot(QStringLiteral("subtask-slid"));
        // Slid open, the row still shows its title from its start, beside the actions.
        {
            QQuickItem *slidTitle = findItem(subtaskRow(page, step), QStringLiteral("subtaskTitle"));
            QQuickItem *view = findItem(page, QStringLiteral("subtaskList"));
            QQuickItem *firstAction = findItem(subtaskRow(page, step), QStringLiteral("doneAction"));
            QRectF caret;
            QMetaObject::invokeMethod(slidTitle, "positionToRectangle", Q_RETURN_ARG(QRectF, caret), Q_ARG(int, 0));
            const qreal textStart = slidTitle->mapToScene(caret.topLeft()).x();
            QVERIFY(textStart >= view->mapToScene({0, 0}).x());
            QVERIFY(textStart + Theme::units(60) < firstAction->mapToScene({0, 0}).x());
        }
        click(findItem(subtaskRow(page, step), QStringLiteral("moveAction")));
        QTRY_VERIFY(item(QStringLiteral("moveTree")));
        QVERIFY(testing::settle(m_view.get()));
        QCOMPARE(item(QStringLiteral("treeNode_") + step->id)->opacity(), 0.3);
        click(findItem(item(QStringLiteral("treeNode_") + questions->id), QStringLiteral("chooseButton")));
        click(item(QStringLiteral("modalOk")));
        QTRY_COMPARE(step->pid.value_or(QString()), questions->id);
        QCOMPARE(step->order, 9999);
        QTRY_VERIFY(!subtaskRow(page, step));

        // Done: the tap no longer edits; undone again, it does, with the caret where it landed.
        const TaskPtr second = taskTitled(QStringLiteral("2. 对任务进行分解"));
        QVERIFY(testing::settle(m_view.get()));
        revealActions(subtaskRow(page, second));
        click(findItem(subtaskRow(page, second), QStringLiteral("doneAction")));
        QTRY_VERIFY(second->done);
        QTRY_COMPARE(subtaskRow(page, second)->opacity(), 1.0); // the row; its card is dimmed
        QQuickItem *title = findItem(subtaskRow(page, second), QStringLiteral("subtaskTitle"));
        QVERIFY(testing::settle(m_view.get()));
        click(title, {4, title->height() / 2});
        QVERIFY(!title->isEnabled());
        revealActions(subtaskRow(page, second));
        click(findItem(subtaskRow(page, second), QStringLiteral("doneAction")));
        QTRY_VERIFY(!second->done);
        QVERIFY(testing::settle(m_view.get()));
        click(title, {2, title->height() / 2});
        QTRY_VERIFY(title->hasActiveFocus());
        QCOMPARE(title->property("cursorPosition").toInt(), 0);
        typeText(QStringLiteral("第"));
        QTRY_COMPARE(second->title, QStringLiteral("第2. 对任务进行分解"));
        // Leaving the field ends the edit.
        input->forceActiveFocus();
        QTRY_VERIFY(!title->isEnabled());
    }

    // A page whose task is deleted elsewhere closes itself when it can go back; the right
    // column's first page stays, empty and grey.
    void pagesOfDeletedTasksClose() {
        startScene();
        MainController &records = session()->records();
        const TaskPtr welcome = taskTitled(QStringLiteral("欢迎使用Orvane待办"));
        const TaskPtr guide = taskTitled(QStringLiteral("使用指南"));
        QQuickItem *welcomePage = openTaskPage(welcome);
        QTRY_VERIFY(subtaskRow(welcomePage, guide));
        click(findItem(subtaskRow(welcomePage, guide), QStringLiteral("openSubtask")));
        QQuickItem *nested = item(QStringLiteral("nestedNavigator"));
        QTRY_COMPARE(nested->property("depth").toInt(), 2);
        QVERIFY(testing::settle(m_view.get()));

        QCoro::waitFor(records.deleteTask(guide));
        QTRY_COMPARE(nested->property("depth").toInt(), 1);
        QTRY_COMPARE(topPage(), welcomePage);
        QTRY_VERIFY(!subtaskRow(welcomePage, guide));

        QCoro::waitFor(records.deleteTask(welcome));
        QTRY_VERIFY(!findItem(welcomePage, QStringLiteral("titleField")));
        QVERIFY(shown(findItem(welcomePage, QStringLiteral("emptyDetailPage"))));
        QCOMPARE(nested->property("depth").toInt(), 1);
    }

    // Narrow, the page is pushed over the list; its back button (or Escape) closes it.
    void narrowLayoutPushesThePage() {
        startScene({440, 760});
        const TaskPtr welcome = taskTitled(QStringLiteral("欢迎使用Orvane待办"));
        QQuickItem *page = openTaskPage(welcome);
        QQuickItem *root = item(QStringLiteral("rootNavigator"));
        QCOMPARE(root->property("depth").toInt(), 2);
        QVERIFY(shown(findItem(page, QStringLiteral("backButton"))));
        saveShot(QStringLiteral("task-page-narrow"));
        click(findItem(page, QStringLiteral("backButton")));
        click(findItem(page, QStringLiteral("backButton")));
        QTRY_COMPARE(root->property("depth").toInt(), 1);
        QTRY_VERIFY(!root->property("busy").toBool());

        page = openTaskPage(welcome);
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        QTRY_COMPARE(root->property("depth").toInt(), 1);
    }

    // Sub-task selection on the task page: picked by taps, moved inside the tree with order
    // 9999, deleted one after another; the page's mode ends with each batch.
    void subtaskSelectionMovesAndDeletes() {
        startScene();
        MainController &records = session()->records();
        const TaskPtr welcome = taskTitled(QStringLiteral("欢迎使用Orvane待办"));
        const TaskPtr guide = taskTitled(QStringLiteral("使用指南"));
        const TaskPtr questions = taskTitled(QStringLiteral("常见问题"));
        QQuickItem *page = openTaskPage(welcome);
        click(findItem(subtaskRow(page, guide), QStringLiteral("openSubtask")));
        QTRY_VERIFY((page = topPage()) && page->property("taskId").toString() == guide->id);
        QTRY_COMPARE(page->property("stackStatus").toInt(), 3);
        QObject *detail = detailOf(page);
        QVERIFY(testing::settle(m_view.get()));

        click(findItem(page, QStringLiteral("pageMenu")));
        QTRY_VERIFY(item(QStringLiteral("popupMenu")));
        QVERIFY(testing::settle(m_view.get()));
        click(findItemWith(item(QStringLiteral("popupMenu")), "text", QStringLiteral("批量操作")));
        QTRY_VERIFY(detail->property("subtaskSelectionMode").toBool());
        QTRY_VERIFY(shown(findItem(page, QStringLiteral("subtaskSelectionBar"))));
        QCOMPARE(findItem(page, QStringLiteral("selectionMove"))->opacity(), 0.3);
        const std::vector<TaskPtr> steps = records.subTasksOf(guide->id);
        QCOMPARE(steps.size(), 3u);
        QVERIFY(!shown(findItem(subtaskRow(page, steps[0]), QStringLiteral("openSubtask"))));
        click(subtaskRow(page, steps[0]));
        click(findItem(subtaskRow(page, steps[2]), QStringLiteral("subtaskTitle")));
        QTRY_COMPARE(detail->property("selectedSubtaskIds").toStringList(), (QStringList{steps[0]->id, steps[2]->id}));
        QVERIFY(!findItem(subtaskRow(page, steps[2]), QStringLiteral("subtaskTitle"))->isEnabled());
        QTRY_COMPARE(findItem(page, QStringLiteral("selectionCount"))->property("text").toString(), QStringLiteral("2 事项已选中"));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("selection-task-page"));

        // Moved under "常见问题": both go last there, and the mode ends.
        click(findItem(page, QStringLiteral("selectionMove")));
        QTRY_VERIFY(item(QStringLiteral("moveTree")));
        QVERIFY(testing::settle(m_view.get()));
        QCOMPARE(item(QStringLiteral("treeNode_") + steps[0]->id)->opacity(), 0.3);
        QCOMPARE(item(QStringLiteral("treeNode_") + steps[1]->id)->opacity(), 1.0);
        click(findItem(item(QStringLiteral("treeNode_") + questions->id), QStringLiteral("chooseButton")));
        click(item(QStringLiteral("modalOk")));
        QTRY_COMPARE(steps[2]->pid.value_or(QString()), questions->id);
        QCOMPARE(steps[0]->pid.value_or(QString()), questions->id);
        QCOMPARE(steps[0]->order, 9999);
        QTRY_VERIFY(!detail->property("subtaskSelectionMode").toBool());
        QTRY_COMPARE(detail->property("count").toInt(), 1);

        // Everything left selected with Ctrl+A, then deleted after the confirmation.
        detail->setProperty("subtaskSelectionMode", true);
        page->forceActiveFocus();
        QTest::keyClick(m_view.get(), Qt::Key_A, Qt::ControlModifier);
        QTRY_COMPARE(detail->property("selectedSubtaskIds").toStringList(), QStringList{steps[1]->id});
        QTRY_VERIFY(findItemWith(findItem(page, QStringLiteral("selectAll")), "text", QStringLiteral("取消全选")));
        click(findItem(page, QStringLiteral("selectionDelete")));
        QTRY_VERIFY(item(QStringLiteral("modalOk")));
        QVERIFY(testing::settle(m_view.get()));
        click(item(QStringLiteral("modalOk")));
        QTRY_VERIFY(records.subTasksOf(guide->id).empty());
        QTRY_VERIFY(!detail->property("subtaskSelectionMode").toBool());
    }

    // A task's files on this instance's own data: the manager starts empty; "上传" stores a
    // file and the page shows its chip; the same name again asks first; a tap opens, the
    // download button copies into Downloads, an audio file plays in place; sliding a row and
    // confirming deletes it. Names that try to leave their folder open and copy nothing.
    void attachmentsOnLocalData() {
        QTemporaryDir config;
        QTemporaryDir downloads;
        const auto restoreConfig = useDownloadsFolder(config, downloads);
        startScene();
        QStringList opened;
        service<AttachmentService>().setLaunchers(
            [&opened](const QString &path) {
                opened << path;
                return QStringLiteral("done");
            },
            [&opened](const QUrl &url) {
                opened << url.toString();
                return true;
            });
        QTemporaryDir picked;
        const QString notes = picked.filePath(QStringLiteral("会议记录.txt"));
        QVERIFY(testing::writeFile(notes, "第一版"));
        const QString song = picked.filePath(QStringLiteral("song.mp3"));
        QVERIFY(testing::writeFile(song, QByteArray(2048, '\0')));

        const TaskPtr task = taskTitled(QStringLiteral("欢迎使用Orvane待办"));
        QQuickItem *page = openTaskPage(task);
        QVERIFY(!shown(findItem(page, QStringLiteral("attachmentChips"))));
        chooseFromPageMenu(page, QStringLiteral("附件管理"));
        QTRY_VERIFY(item(QStringLiteral("attachmentArea")));
        QVERIFY(testing::settle(m_view.get()));
        QVERIFY(shown(item(QStringLiteral("attachmentsEmpty"))));
        saveShot(QStringLiteral("attachments-empty"));

        // Cancelling the dialog changes nothing; a picked file becomes the last row and chip.
        // The dialog starts in Downloads, then in the folder last picked from.
        auto *picker = page->findChild<QObject *>(QStringLiteral("attachmentPicker"));
        click(item(QStringLiteral("uploadButton")));
        QTRY_VERIFY(picker->property("visible").toBool());
        QCOMPARE(picker->property("currentFolder").toUrl(), QUrl::fromLocalFile(downloads.path()));
        pickFile(page, {});
        QVERIFY(task->attachments.isEmpty());
        click(item(QStringLiteral("uploadButton")));
        pickFile(page, notes);
        QTRY_VERIFY(!shown(item(QStringLiteral("uploadCover"))));
        click(item(QStringLiteral("uploadButton")));
        QTRY_VERIFY(picker->property("visible").toBool());
        QCOMPARE(picker->property("currentFolder").toUrl(), QUrl::fromLocalFile(picked.path()));
        pickFile(page, {});
        QTRY_VERIFY(item(QStringLiteral("attachmentRow_会议记录.txt")));
        QTRY_COMPARE(task->attachments, QStringList{QStringLiteral("会议记录.txt")});
        const QString stored = m_dir->filePath(QStringLiteral("uploads/%1/会议记录.txt").arg(task->id));
        QCOMPARE(testing::readAll(stored), QByteArray("第一版"));
        QVERIFY(!shown(item(QStringLiteral("attachmentsEmpty"))));
        QTRY_VERIFY(!shown(item(QStringLiteral("uploadCover"))));

        // The same name again: "取消" keeps the stored file.
        QVERIFY(testing::writeFile(notes, "第二版"));
        click(item(QStringLiteral("uploadButton")));
        pickFile(page, notes);
        QTRY_VERIFY(item(QStringLiteral("confirmMessage")));
        QCOMPARE(item(QStringLiteral("confirmMessage"))->property("text").toString(),
                 QStringLiteral("已存在名为会议记录.txt的附件，是否进行替换?"));
        QVERIFY(testing::settle(m_view.get()));
        click(shownItem(QStringLiteral("modalCancel")));
        QTRY_VERIFY(!item(QStringLiteral("confirmMessage")));
        QCOMPARE(testing::readAll(stored), QByteArray("第一版"));

        click(item(QStringLiteral("uploadButton")));
        pickFile(page, song);
        QTRY_VERIFY(item(QStringLiteral("attachmentRow_song.mp3")));
        QTRY_COMPARE(task->attachments, (QStringList{QStringLiteral("会议记录.txt"), QStringLiteral("song.mp3")}));
        QQuickItem *audio = item(QStringLiteral("attachmentRow_song.mp3"));
        QTRY_VERIFY(findItem(audio, QStringLiteral("audioTime")));
        QCOMPARE(findItem(audio, QStringLiteral("audioTime"))->property("text").toString(), QStringLiteral("00:00:00"));
        QVERIFY(findItem(audio, QStringLiteral("playButton")));
        QVERIFY(!findItem(audio, QStringLiteral("attachmentName")));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("attachments-with-files"));

        // Open and download.
        QQuickItem *notesRow = item(QStringLiteral("attachmentRow_会议记录.txt"));
        click(findItem(notesRow, QStringLiteral("attachmentName")));
        QTRY_COMPARE(opened, QStringList{QFileInfo(stored).absoluteFilePath()});
        click(findItem(notesRow, QStringLiteral("downloadAttachment")));
        QTRY_COMPARE(service<DialogService>().toastText(), QStringLiteral("已保存到下载文件夹"));
        QCOMPARE(testing::readAll(downloads.filePath(QStringLiteral("会议记录.txt"))), QByteArray("第一版"));
        // The toast keeps clear of the open manager's "上传".
        QVERIFY(testing::settle(m_view.get()));
        QQuickItem *bubble = item(QStringLiteral("toast"));
        QQuickItem *uploadButton = item(QStringLiteral("uploadButton"));
        QVERIFY(shown(bubble));
        const QRectF bubbleArea = bubble->mapRectToScene(QRectF(0, 0, bubble->width(), bubble->height()));
        const QRectF uploadArea = uploadButton->mapRectToScene(QRectF(0, 0, uploadButton->width(), uploadButton->height()));
        QVERIFY2(!bubbleArea.intersects(uploadArea), qPrintable(QStringLiteral("toast at %1, 上传 at %2").arg(bubbleArea.top()).arg(uploadArea.top())));
        saveShot(QStringLiteral("attachments-toast"));

        // A long name is cut in the middle: its start and its extension stay.
        const QString longName = QStringLiteral("二〇二四年第三季度项目进展汇报会议的现场照片与白板记录.png");
        QVERIFY(testing::writeFile(picked.filePath(longName), "png"));
        click(item(QStringLiteral("uploadButton")));
        pickFile(page, picked.filePath(longName));
        QTRY_VERIFY(item(QStringLiteral("attachmentRow_") + longName));
        QQuickItem *longRow = item(QStringLiteral("attachmentRow_") + longName);
        QQuickItem *longLabel = findItem(longRow, QStringLiteral("attachmentName"));
        QTRY_VERIFY(longLabel->property("truncated").toBool());
        QCOMPARE(longLabel->property("elide").toInt(), int(Qt::ElideMiddle));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("attachments-long-name"));
        QMetaObject::invokeMethod(page->findChild<QObject *>(QStringLiteral("taskAttachments")), "remove", Q_ARG(QString, longName));
        QTRY_VERIFY(!item(QStringLiteral("attachmentRow_") + longName));
        notesRow = item(QStringLiteral("attachmentRow_会议记录.txt")); // the list's rows are made anew

        // Slid open, the delete action asks; "确定" deletes the file and its name.
        const QPoint start = notesRow->mapToScene(QPointF(notesRow->width() - 60, notesRow->height() / 2)).toPoint();
        QTest::mousePress(m_view.get(), Qt::LeftButton, {}, start);
        for (int dx = 10; dx <= 200; dx += 10)
            QTest::mouseMove(m_view.get(), start - QPoint(dx, 0), 5);
        QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, start - QPoint(200, 0), 5);
        QTRY_VERIFY(shown(findItem(notesRow, QStringLiteral("deleteAttachment"))));
        QVERIFY(testing::settle(m_view.get()));
        click(findItem(notesRow, QStringLiteral("deleteAttachment")));
        QTRY_VERIFY(item(QStringLiteral("confirmMessage")));
        QCOMPARE(item(QStringLiteral("confirmMessage"))->property("text").toString(), QStringLiteral("确认删除此附件？"));
        QVERIFY(testing::settle(m_view.get()));
        click(shownItem(QStringLiteral("modalOk")));
        QTRY_COMPARE(task->attachments, QStringList{QStringLiteral("song.mp3")});
        QTRY_VERIFY(!item(QStringLiteral("attachmentRow_会议记录.txt")));
        QVERIFY(!QFileInfo::exists(stored));
        click(item(QStringLiteral("closeAttachments")));
        QTRY_VERIFY(!item(QStringLiteral("attachmentArea")));

        // The chip of an audio file opens it with the system's application.
        QTRY_VERIFY(shown(findItem(page, QStringLiteral("attachmentChip_song.mp3"))));
        opened.clear();
        click(findItem(page, QStringLiteral("attachmentChip_song.mp3")));
        QTRY_COMPARE(opened.size(), 1);
        QVERIFY(opened.first().endsWith(QStringLiteral("/song.mp3")));

        // Names a peer could have written that lead out of the task's folder: nothing opens,
        // nothing is copied anywhere.
        QVERIFY(testing::writeFile(m_dir->filePath(QStringLiteral("x.exe")), "outside"));
        const QStringList hostile{QStringLiteral("..\\..\\x.exe"), QStringLiteral("../../x.exe")};
        QObject *detail = qvariant_cast<QObject *>(page->property("detail"));
        QMetaObject::invokeMethod(detail, "setAttachments", Q_ARG(QStringList, QStringList{QStringLiteral("song.mp3")} + hostile));
        opened.clear();
        for (const QString &name : hostile) {
            QTRY_VERIFY(findItem(page, QStringLiteral("attachmentChip_") + name));
            click(findItem(page, QStringLiteral("attachmentChip_") + name));
        }
        auto *attachments = page->findChild<QObject *>(QStringLiteral("taskAttachments"));
        for (const QString &name : hostile) {
            QString path;
            QMetaObject::invokeMethod(attachments, "pathOf", Q_RETURN_ARG(QString, path), Q_ARG(QString, name));
            QCOMPARE(path, QString());
            QMetaObject::invokeMethod(attachments, "download", Q_ARG(QString, name));
            QTRY_COMPARE(service<DialogService>().toastText(), QStringLiteral("下载失败，请稍后重试"));
            service<DialogService>().showToast(QString());
        }
        QCoreApplication::processEvents();
        QCOMPARE(opened, QStringList());
        QCOMPARE(QDir(downloads.path()).entryList(QDir::Files), QStringList{QStringLiteral("会议记录.txt")});
    }

    void rowTapOpensTheTaskInTheRightColumn() {
        startScene();
        const TaskPtr welcome = taskTitled(QStringLiteral("欢迎使用Orvane待办"));
        QTRY_VERIFY(rowOf(welcome));
        click(rowOf(welcome));
        QQuickItem *nested = item(QStringLiteral("nestedNavigator"));
        QTRY_COMPARE(nested->property("depth").toInt(), 1);
        const auto *top = qvariant_cast<QQuickItem *>(nested->property("currentItem"));
        QTRY_COMPARE(top->property("routeArguments").toMap().value(QStringLiteral("id")).toString(), welcome->id);
    }

    // A focused sub-task row moves one place per Ctrl+Up / Ctrl+Down, renumbered like a drop,
    // and keeps the focus; Ctrl+M opens "移动到", whose tree the arrows walk (past the dimmed
    // nodes), open and close, and Enter confirms.
    void subtasksReorderAndMoveByKeys() {
        startScene();
        MainController &records = session()->records();
        const TaskPtr welcome = taskTitled(QStringLiteral("欢迎使用Orvane待办"));
        const TaskPtr guide = taskTitled(QStringLiteral("使用指南"));
        const TaskPtr questions = taskTitled(QStringLiteral("常见问题"));
        const TaskPtr first = taskTitled(QStringLiteral("1. 列出想要完成的任务"));
        const TaskPtr second = taskTitled(QStringLiteral("2. 对任务进行分解"));
        const TaskPtr third = taskTitled(QStringLiteral("3. 在合适的时间完成任务"));
        const TaskPtr how = taskTitled(QStringLiteral("如何查看今天或者明天待完成的任务"));
        QQuickItem *page = openTaskPage(guide);
        const auto titles = [&records, &guide] {
            QStringList list;
            for (const TaskPtr &child : records.subTasksOf(guide->id)) list << child->title.left(2);
            return list;
        };
        QTRY_VERIFY(subtaskRow(page, first));
        subtaskRow(page, first)->forceActiveFocus(Qt::TabFocusReason);
        pressKey(Qt::Key_Down, Qt::ControlModifier);
        QTRY_COMPARE(titles(), (QStringList{"2.", "1.", "3."}));
        QVERIFY(subtaskRow(page, first)->hasActiveFocus());
        pressKey(Qt::Key_Down, Qt::ControlModifier);
        QTRY_COMPARE(titles(), (QStringList{"2.", "3.", "1."}));
        pressKey(Qt::Key_Down, Qt::ControlModifier); // the last place already
        pressKey(Qt::Key_Up, Qt::ControlModifier);
        QTRY_COMPARE(titles(), (QStringList{"2.", "1.", "3."}));
        QVERIFY(subtaskRow(page, first)->hasActiveFocus());
        QList<qint64> orders;
        for (const TaskPtr &child : records.subTasksOf(guide->id)) orders << child->order;
        QCOMPARE(orders, (QList<qint64>{0, 1, 2}));
        // While its title is edited the keys stay in the field.
        QQuickItem *title = findItem(subtaskRow(page, first), QStringLiteral("subtaskTitle"));
        title->setEnabled(true);
        title->forceActiveFocus();
        QTRY_VERIFY(title->hasActiveFocus());
        pressKey(Qt::Key_Up, Qt::ControlModifier);
        QVERIFY(testing::settle(m_view.get()));
        QCOMPARE(titles(), (QStringList{"2.", "1.", "3."}));
        pressKey(Qt::Key_Escape);
        QTRY_VERIFY(subtaskRow(page, first)->hasActiveFocus());

        pressKey(Qt::Key_M, Qt::ControlModifier);
        QTRY_VERIFY(item(QStringLiteral("moveTree")));
        QVERIFY(testing::settle(m_view.get()));
        const QString tree = QStringLiteral("moveTree");
        const auto nodeHeight = [this](const TaskPtr &task) { return item(QStringLiteral("treeNode_") + task->id)->height(); };
        QCOMPARE(dialogChoice(tree), guide->id);
        // Right opens the guide, then goes to its first child; Down passes the moved one.
        pressKey(Qt::Key_Right);
        pressKey(Qt::Key_Right);
        QCOMPARE(dialogChoice(tree), second->id);
        pressKey(Qt::Key_Down);
        QCOMPARE(dialogChoice(tree), third->id);
        pressKey(Qt::Key_Down);
        QCOMPARE(dialogChoice(tree), questions->id);
        for (int i = 0; i < 5; ++i) pressKey(Qt::Key_Up); // third, second, guide, the root, and stays
        QCOMPARE(dialogChoice(tree), welcome->id);
        // Left closes the open guide; Down then skips its hidden children.
        pressKey(Qt::Key_Down);
        pressKey(Qt::Key_Left);
        QTRY_COMPARE(nodeHeight(second), 0.0);
        pressKey(Qt::Key_Down);
        QCOMPARE(dialogChoice(tree), questions->id);
        // Space opens the chosen node; Left on a closed node goes to its parent.
        pressKey(Qt::Key_Space);
        QTRY_VERIFY(nodeHeight(how) > 0);
        pressKey(Qt::Key_Right);
        QCOMPARE(dialogChoice(tree), how->id);
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("move-tree-keyboard"));
        pressKey(Qt::Key_Left);
        QCOMPARE(dialogChoice(tree), questions->id);
        pressKey(Qt::Key_Return);
        QTRY_COMPARE(first->pid.value_or(QString()), questions->id);
        QTRY_VERIFY(!subtaskRow(page, first));
        QCOMPARE(titles(), (QStringList{"2.", "3."}));
    }
};

QTEST_MAIN(ScreenTaskTest)
#include "tst_screen_task.moc"
