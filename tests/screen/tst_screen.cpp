// The main screen: its rules as pure functions, its list models' differences, its view-model
// over real records, and the real QML scene offscreen on a seeded temporary data directory.
// Set PLENK_SCREENSHOT_DIR to keep the rendered PNGs.
#include "../support/app_scene.h"
#include "../support/other_instance.h"
#include "../support/server_process.h"

#include "domain/category_palette.h"
#include "core/preference_store.h"
#include "core/process_context.h"
#include "core/restart_scope.h"
#include "core/service_registry.h"
#include "shell/startup.h"
#include "server/link_server.h"
#include "server/server_panel.h"
#include "core/app_info.h"
#include "core/asset_bundle.h"
#include "core/text_resources.h"
#include "domain/built_in_categories.h"
#include "domain/data_service.h"
#include "domain/move_tree.h"
#include "ui/date_label.h"
#include "ui/data_jobs.h"
#include "ui/dialog_service.h"
#include "ui/home_view_model.h"
#include "ui/job_progress.h"
#include "attachments/attachment_service.h"
#include "ui/remote_session_actions.h"
#include "remote/remote_client.h"
#include "remote/remote_credentials.h"
#include "server/authorisation.h"
#include "ui/split_rules.h"
#include "ui/task_attachments.h"
#include "ui/task_list_model.h"
#include "ui/theme.h"
#include "domain/task_search.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QUrl>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>
#include <optional>
#include <thread>

using namespace plenk;
using testing::findItem;
using testing::findItemWith;
using testing::readAll;
using testing::shown;

namespace {

TaskRow rowWithKey(const QString &key, const QString &title = {}) {
    TaskRow row;
    row.key = key;
    row.topId = key;
    row.title = title.isEmpty() ? key : title;
    row.firstInEntry = row.lastInEntry = row.topLevel = true;
    return row;
}

std::vector<TaskRow> rowsOf(const QStringList &keys) {
    std::vector<TaskRow> rows;
    for (const QString &key : keys) rows.push_back(rowWithKey(key));
    return rows;
}

QStringList keysOf(const TaskListModel &model) {
    QStringList keys;
    for (int i = 0; i < model.rowCount(); ++i)
        keys << model.data(model.index(i), TaskListModel::TaskIdRole).toString();
    return keys;
}

TaskPtr makeTask(const QString &title, const TaskPtr &parent = nullptr, qint64 order = 0) {
    auto task = std::make_shared<Task>(Task::make(title));
    if (parent) task->pid = parent->id;
    task->order = order;
    return task;
}

} // namespace

class ScreenTest : public testing::AppScene {
    Q_OBJECT

private slots:
    void cleanup() {
        endScene();
        m_dir.reset();
    }

    // The cases the browser client's suite reads too (web/src/ui/dateLabel.test.ts), in the
    // texts' own language and in English.
    void dateLabels_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("t");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("detail");
        QFile file(QStringLiteral(PLENK_SHARED_CASES));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject cases = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("dateLabels")).toObject();
        const auto local = [](const QJsonValue &value) { return QDateTime::fromString(value.toString(), Qt::ISODateWithMs); };
        const QDateTime now = local(cases.value(QStringLiteral("now")));
        QVERIFY(now.isValid());
        for (const auto &[language, locale] : {std::pair{"zh", ""}, std::pair{"en", "en_US.UTF-8"}}) {
            for (const QJsonValue &value : cases.value(QStringLiteral("cases")).toArray()) {
                const QJsonObject c = value.toObject();
                const QJsonObject expected = c.value(QLatin1String(language)).toObject();
                const QDateTime t = local(c.value(QStringLiteral("at")));
                QVERIFY(t.isValid());
                QTest::addRow("%s: %s", language, qPrintable(c.value(QStringLiteral("name")).toString()))
                    << QString::fromLatin1(locale) << now << t << expected.value(QStringLiteral("list")).toString()
                    << expected.value(QStringLiteral("detail")).toString();
            }
        }
    }

    void dateLabels() {
        QFETCH(QString, locale);
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, t);
        useLocale(locale);
        const auto plain = qScopeGuard([] { TextResources::resetForTesting(); });
        QTEST(formatRelativeDate(t, DateLabelForm::List, now), "list");
        QTEST(formatRelativeDate(t, DateLabelForm::Detail, now), "detail");
    }

    void firstLineStopsAtTheFirstLineBreak_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("one line") << "买菜" << "买菜";
        QTest::newRow("newline") << "第一行\n第二行" << "第一行";
        QTest::newRow("crlf") << "a b\r\nc" << "a b";
        QTest::newRow("lone cr") << "a\rb" << "a";
        QTest::newRow("starts with a break") << "\nsecond" << "";
        QTest::newRow("unicode line separator") << QStringLiteral("x\u2028y") << "x";
        QTest::newRow("spaces kept") << "  x  \ny" << "  x  ";
    }

    void firstLineStopsAtTheFirstLineBreak() {
        QFETCH(QString, text);
        QTEST(firstLine(text), "expected");
    }

    void splitRules() {
        // A fraction of the width, pixel values as they are, both kept within 300..520.
        QCOMPARE(split::leftWidth(0.4, 1000), 400.0);
        QCOMPARE(split::leftWidth(0.2, 1000), 300.0);
        QCOMPARE(split::leftWidth(0.9, 1000), 520.0);
        QCOMPARE(split::leftWidth(450, 1000), 450.0);
        QCOMPARE(split::leftWidth(1, 1000), 300.0); // 1 is a pixel value
        // Start: the stored value, else by the window's width at the first build.
        QCOMPARE(split::startValue(std::nullopt, 1280), 500.0);
        QCOMPARE(split::startValue(std::nullopt, 960), 500.0);
        QCOMPARE(split::startValue(std::nullopt, 900), 300.0);
        QCOMPARE(split::startValue(0.4, 1280), 0.4);
        // Dragging keeps the kind of value.
        QCOMPARE(split::dragged(400, 10, 1000), 410.0);
        QCOMPARE(split::dragged(510, 30, 1000), 520.0);
        QCOMPARE(split::dragged(310, -30, 1000), 300.0);
        QCOMPARE(split::dragged(0.4, 10, 1000), 0.41);
        QCOMPARE(split::dragged(0.5, 30, 1000), 0.52);
        QCOMPARE(split::dragged(0.31, -20, 1000), 0.3);
        QCOMPARE(split::dragged(1, 10, 1000), 0.52); // 1 drags as a fraction
        QCOMPARE(split::dragged(0.5, 0, 200), 1.0); // 300 / 200, clamped to 1
        // A fraction below 300 pixels comes back as 300 / width.
        QCOMPARE(split::dragged(0.4, 0, 700), 300.0 / 700);
        // The task page beside the list keeps 360 pixels: the list gives way down to 300, and
        // below 670 the page is pushed over the list instead.
        QCOMPARE(split::leftWidth(500, 700), 330.0);
        QCOMPARE(split::leftWidth(0.5, 640), 300.0);
        QVERIFY(!split::twoColumns(669));
        QVERIFY(split::twoColumns(670));
        // The category pane beside the list.
        QCOMPARE(split::categoryPaneWidth(450), 0.0);
        QCOMPARE(split::categoryPaneWidth(451), 200.0);
        QCOMPARE(split::categoryPaneWidth(500), 200.0);
        QCOMPARE(split::categoryPaneWidth(520), 220.0);
        QCOMPARE(split::categoryPaneWidth(560), 250.0);
        QVERIFY(split::compactLayout(450));
        QVERIFY(!split::compactLayout(451));
    }

    void modelDiffs_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("moves");
        QTest::addColumn<int>("inserts"); // runs of new rows each go in with one insertion
        const QStringList abcde{"a", "b", "c", "d", "e"};
        QTest::newRow("insert at the top") << abcde << QStringList{"x", "a", "b", "c", "d", "e"} << 0 << 1;
        QTest::newRow("remove in the middle") << abcde << QStringList{"a", "b", "d", "e"} << 0 << 0;
        QTest::newRow("last to first") << abcde << QStringList{"e", "a", "b", "c", "d"} << 1 << 0;
        QTest::newRow("first to last") << abcde << QStringList{"b", "c", "d", "e", "a"} << 1 << 0;
        QTest::newRow("swap two") << abcde << QStringList{"a", "d", "c", "b", "e"} << 2 << 0;
        QTest::newRow("reverse") << abcde << QStringList{"e", "d", "c", "b", "a"} << 4 << 0;
        QTest::newRow("move, insert and remove")
            << abcde << QStringList{"y", "d", "a", "x", "c", "e"} << 1 << 2;
        QTest::newRow("a run inserted between") << abcde << QStringList{"a", "b", "x", "y", "z", "c", "d", "e"} << 0 << 1;
        QTest::newRow("from empty") << QStringList{} << abcde << 0 << 1;
        QTest::newRow("to empty") << abcde << QStringList{} << 0 << 0;
    }

    // Only the rows that change are touched: the others keep their identity (persistent
    // indexes, and with them the view's delegates).
    void modelDiffs() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        TaskListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.applyRows(rowsOf(before));
        QList<QPersistentModelIndex> kept;
        for (int i = 0; i < model.rowCount(); ++i) kept << QPersistentModelIndex(model.index(i));
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

        model.applyRows(rowsOf(after));
        QCOMPARE(keysOf(model), after);
        QCOMPARE(resets.count(), 0);
        QTEST(int(moves.count()), "moves");
        QTEST(int(inserts.count()), "inserts");
        QCOMPARE(changes.count(), 0);
        for (int i = 0; i < before.size(); ++i) {
            const int at = int(after.indexOf(before[i]));
            QCOMPARE(kept[i].isValid(), at >= 0);
            if (at >= 0) QCOMPARE(kept[i].row(), at);
        }
    }

    void modelDiffsOfRandomChanges_data() {
        QTest::addColumn<bool>("bySlot");
        QTest::newRow("rows found by key") << false;
        QTest::newRow("rows found by task table slot") << true;
    }

    void modelDiffsOfRandomChanges() {
        QFETCH(bool, bySlot);
        TaskListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QRandomGenerator random(7);
        QStringList keys;
        int next = 0;
        for (int round = 0; round < 300; ++round) {
            QStringList changed = keys;
            for (int i = int(random.bounded(4)); i > 0 && !changed.isEmpty(); --i)
                changed.removeAt(random.bounded(int(changed.size())));
            for (int i = int(random.bounded(4)); i > 0; --i)
                changed.insert(random.bounded(int(changed.size()) + 1), QString::number(next++));
            for (int i = int(random.bounded(3)); i > 0 && changed.size() > 1; --i)
                changed.move(random.bounded(int(changed.size())), random.bounded(int(changed.size())));
            std::vector<TaskRow> rows = rowsOf(changed);
            if (!rows.empty()) rows[random.bounded(int(rows.size()))].title = QStringLiteral("edited %1").arg(round);
            QList<QPersistentModelIndex> kept;
            for (int i = 0; i < model.rowCount(); ++i) kept << QPersistentModelIndex(model.index(i));
            if (bySlot) {
                for (TaskRow &row : rows) row.slot = row.key.toInt();
                model.applyRows(rows, 1, next);
            } else {
                model.applyRows(rows);
            }
            QCOMPARE(keysOf(model), changed);
            for (int i = 0; i < keys.size(); ++i) {
                QCOMPARE(kept[i].isValid(), changed.contains(keys[i]));
                if (kept[i].isValid()) QCOMPARE(kept[i].row(), changed.indexOf(keys[i]));
            }
            for (int i = 0; i < model.rowCount(); ++i)
                QCOMPARE(model.data(model.index(i), TaskListModel::TitleRole).toString(), rows[size_t(i)].title);
            keys = changed;
        }
    }

    void rowsFollowTheEntriesAndDetailView() {
        const TaskPtr top = makeTask(QStringLiteral("top"));
        top->content = QStringLiteral("第一行\n第二行");
        const TaskPtr step = makeTask(QStringLiteral("step"), top);
        const TaskPtr done = makeTask(QStringLiteral("done"), top, 1);
        done->done = true;
        const std::vector<TaskPtr> tasks{top, step, done};
        TaskTable table(tasks);
        TaskRowSource source;
        source.table = &table;
        source.categories = {InboxCategory()};
        const DisplaySlots entries = queries::displaySlots(table, queries::paneCategories({}), AllCategoryId, {});
        QCOMPARE(entries.chain, (std::vector<int>{0, 1}));

        const std::vector<TaskRow> detailed = TaskListModel::buildRows(entries, source);
        QCOMPARE(detailed.size(), size_t(2));
        QCOMPARE(detailed[0].contentLine, QStringLiteral("第一行"));
        QCOMPARE(detailed[0].progress(), 0.5);
        QCOMPARE(detailed[0].color, QRgb(0xFFCCCCCC));
        QVERIFY(!detailed[0].lastInEntry);
        QVERIFY(detailed[1].lastInEntry && !detailed[1].topLevel && detailed[1].topId == top->id);
        QCOMPARE(detailed[1].progress(), -1.0);

        // Only the top row, no ring, and no date label: it belongs to the chain's last element.
        source.detailView = false;
        const std::vector<TaskRow> brief = TaskListModel::buildRows(entries, source);
        QCOMPARE(brief.size(), size_t(1));
        QVERIFY(!brief[0].lastInEntry);
        QCOMPARE(brief[0].progress(), -1.0);
        TaskListModel model;
        model.applyRows(brief);
        QCOMPARE(model.data(model.index(0), TaskListModel::DateLabelRole).toString(), QString());

        // A category that is gone leaves the rows without colour.
        top->category = QStringLiteral("gone");
        table.refresh(0);
        QCOMPARE(TaskListModel::buildRows(entries, source)[0].color, QRgb(0));
    }

    // Rows of a table that lost tasks since the last recompute (one table generation, slots
    // moved up): the removed tasks' rows go, every other row stays itself (a persistent index
    // follows its task), and the rows read as rows built anew over a fresh table.
    void rowsFollowTheirTasksAcrossRemovals() {
        std::vector<TaskPtr> tasks;
        qint64 clock = 1700000000000;
        for (int tree = 0; tree < 30; ++tree) {
            const TaskPtr top = makeTask(QStringLiteral("top %1").arg(tree));
            top->createdAt = Timestamp::fromLocal(QDateTime::fromMSecsSinceEpoch(clock += 1000));
            tasks.push_back(top);
            for (int step = 0; step < 2; ++step)
                tasks.push_back(makeTask(QStringLiteral("step %1.%2").arg(tree).arg(step), top, step));
        }
        RecordList<Task> list;
        list.assign(tasks, {});
        TaskTable table;
        followList(table, list);
        const quint64 generation = table.generation();
        TaskRowSource source;
        source.table = &table;
        source.categories = {InboxCategory()};
        const auto entries = [&](const TaskTable &of) {
            return queries::displaySlots(of, queries::paneCategories({}), AllCategoryId, {});
        };
        TaskListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.showEntries(entries(table), source);
        QRandomGenerator random(5);
        for (int round = 0; round < 12; ++round) {
            for (int i = 0; i < 3; ++i) {
                const std::vector<TaskPtr> &now = list.records();
                list.removeId(now[random.bounded(quint32(now.size()))]->id);
            }
            QList<QPersistentModelIndex> kept;
            QStringList keys;
            for (int i = 0; i < model.rowCount(); ++i) {
                kept << QPersistentModelIndex(model.index(i));
                keys << model.data(model.index(i), TaskListModel::TaskIdRole).toString();
            }
            followList(table, list);
            QCOMPARE(table.generation(), generation);
            model.showEntries(entries(table), source);

            const TaskTable fresh(list.records());
            TaskRowSource anew = source;
            anew.table = &fresh;
            const std::vector<TaskRow> expected = TaskListModel::buildRows(entries(fresh), anew);
            QCOMPARE(model.rowCount(), int(expected.size()));
            for (int i = 0; i < model.rowCount(); ++i) {
                QCOMPARE(model.data(model.index(i), TaskListModel::TaskIdRole).toString(), expected[size_t(i)].key);
                QCOMPARE(model.data(model.index(i), TaskListModel::TitleRole).toString(), expected[size_t(i)].title);
                QCOMPARE(model.data(model.index(i), TaskListModel::ProgressRole).toDouble(), expected[size_t(i)].progress());
            }
            for (int i = 0; i < kept.size(); ++i) {
                if (kept[i].isValid())
                    QCOMPARE(model.data(kept[i], TaskListModel::TaskIdRole).toString(), keys[i]);
                else
                    QVERIFY(!list.find(keys[i]) || list.find(keys[i])->pid); // gone, or a step no longer first
            }
        }
    }

    void moveTreeDimsTheMovedSubTrees() {
        const TaskPtr root = makeTask(QStringLiteral("root"));
        const TaskPtr a = makeTask(QStringLiteral("a"), root, 0);
        const TaskPtr b = makeTask(QStringLiteral("b"), root, 1);
        const TaskPtr a1 = makeTask(QStringLiteral("a1"), a, 0);
        const TaskPtr a2 = makeTask(QStringLiteral("a2"), a, 1);
        a2->done = true; // done children are listed too
        const TaskPtr b1 = makeTask(QStringLiteral("b1"), b, 0);
        const TaskPtr other = makeTask(QStringLiteral("other"));
        const std::vector<TaskPtr> tasks{b1, other, a2, b, a1, root, a}; // list order is no guide
        const TaskIndex index(tasks);

        const MoveTree tree = buildMoveTree(index, {a, b1});
        QStringList order, disabled;
        QList<int> depths;
        for (const MoveTreeNode &node : tree.nodes) {
            order << node.title;
            depths << node.depth;
            if (node.disabled) disabled << node.title;
        }
        QCOMPARE(order, (QStringList{"root", "a", "a1", "a2", "b", "b1"}));
        QCOMPARE(depths, (QList<int>{0, 1, 2, 2, 1, 2}));
        QCOMPARE(disabled, (QStringList{"a", "a1", "a2", "b1"}));
        QCOMPARE(tree.nodes[2].parentRow, 1);
        QVERIFY(tree.nodes[0].hasChildren && !tree.nodes[2].hasChildren);
        QCOMPARE(tree.initialChoice, root->id);
        QCOMPARE(tree.titles, (QStringList{"a", "b1"}));

        // The tree of a deep task starts at its top-level ancestor.
        QCOMPARE(buildMoveTree(index, {a1}).nodes.front().id, root->id);
        QCOMPARE(buildMoveTree(index, {a1}).initialChoice, a->id);
    }

    // The home view-model over real records, without the scene.
    void selectAllTogglesAndMovingLeavesSelectionMode() {
        testing::LocalEnvironment env;
        HomeViewModel home(new MainController);
        QCoro::waitFor(home.records().hub().start());
        for (const char *title : {"a", "b"})
            home.addTaskTitled(QString::fromLatin1(title));
        home.setSelectionMode(true);
        home.selectAllOrNone();
        QCOMPARE(home.selectedTaskIds().size(), 2);
        home.selectAllOrNone();
        QVERIFY(home.selectedTaskIds().isEmpty());
        home.selectAllOrNone();
        QCoro::waitFor(home.moveSelected(QStringLiteral("cat")));
        QVERIFY(!home.selectionMode());
        QVERIFY(home.selectedTaskIds().isEmpty());
        for (const TaskPtr &t : home.records().hub().tasks())
            QCOMPARE(t->category, QStringLiteral("cat"));
    }

    void deletingACategoryKeepsTheSelectionUnlessItWasSelected_data() {
        QTest::addColumn<bool>("selectDeleted");
        QTest::newRow("the selected one: all is selected") << true;
        QTest::newRow("another: the selection stays") << false;
    }
    void deletingACategoryKeepsTheSelectionUnlessItWasSelected() {
        QFETCH(bool, selectDeleted);
        testing::LocalEnvironment env;
        HomeViewModel home(new MainController);
        QCoro::waitFor(home.records().hub().start());
        const CategoryPtr work = home.records().addCategory(QStringLiteral("工作"), Category::defaultColor);
        home.selectCategory(selectDeleted ? work : InboxCategory());
        QCOMPARE(home.selectedCategoryName(), selectDeleted ? QStringLiteral("工作") : QStringLiteral("收集箱"));
        QCoro::waitFor(home.deleteCategory(work));
        QCOMPARE(home.selectedCategory(), selectDeleted ? AllCategory() : InboxCategory());
        QCOMPARE(home.selectedCategoryName(), selectDeleted ? QStringLiteral("全部待办") : QStringLiteral("收集箱"));
        QVERIFY(home.records().hub().categories().empty());
    }

    // Tasks are moved to the inbox and the stored categories of the pane, never to the views.
    void moveTargetsAreTheInboxAndTheStoredPaneCategories() {
        testing::LocalEnvironment env;
        HomeViewModel home(new MainController);
        QCoro::waitFor(home.records().hub().start());
        const CategoryPtr later = home.records().addCategory(QStringLiteral("后"), 0);
        const CategoryPtr earlier = home.records().addCategory(QStringLiteral("前"), 0);
        earlier->order = -1; // sorts ahead of the built-ins
        home.records().addCategory(QStringLiteral("子"), 0, later->id); // not in the pane
        QStringList ids;
        for (const QVariant &target : home.moveTargets())
            ids << target.toMap().value(QStringLiteral("id")).toString();
        QCOMPARE(ids, (QStringList{earlier->id, InboxCategoryId, later->id}));
    }

    void enterAddsATask_data() {
        QTest::addColumn<QString>("selected"); // a category id, or the name of a seeded one
        QTest::addColumn<QString>("expectedCategory");
        QTest::addColumn<bool>("listed");
        QTest::newRow("all goes to the inbox") << "-1" << "0" << true;
        QTest::newRow("done goes to the inbox, not listed") << "-2" << "0" << false;
        QTest::newRow("inbox") << "0" << "0" << true;
        QTest::newRow("user category") << "工作" << "工作" << true;
    }

    void enterAddsATask() {
        QFETCH(QString, selected);
        QFETCH(QString, expectedCategory);
        QFETCH(bool, listed);
        startScene();
        auto categoryId = [](const QString &nameOrId) {
            for (const CategoryPtr &category : session()->records().hub().categories()) {
                if (category->name == nameOrId) return category->id;
            }
            return nameOrId;
        };
        session()->selectCategoryById(categoryId(selected));
        QQuickItem *input = item(QStringLiteral("taskInput"));
        click(input);
        QTRY_VERIFY(input->hasActiveFocus());
        const qsizetype before = session()->records().hub().tasks().size();

        QTest::keyClick(m_view.get(), Qt::Key_Return); // an empty line adds nothing
        QCOMPARE(session()->records().hub().tasks().size(), before);

        typeText(QStringLiteral("   "));
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QCOMPARE(session()->records().hub().tasks().size(), before + 1);
        const TaskPtr added = session()->records().hub().tasks().back();
        QCOMPARE(added->title, QStringLiteral("   "));
        QCOMPARE(added->category, categoryId(expectedCategory));
        QVERIFY(added->isTopLevel() && !added->done && !added->onTop && added->order == 0);
        QCOMPARE(input->property("text").toString(), QString());
        QVERIFY(input->hasActiveFocus());
        QTRY_COMPARE(bool(rowOf(added)), listed);
    }

    void inputIsOffInSelectionMode() {
        startScene();
        QQuickItem *input = item(QStringLiteral("taskInput"));
        QVERIFY(input->isEnabled());
        session()->setSelectionMode(true);
        QTRY_VERIFY(!input->isEnabled());
        QTRY_VERIFY(shown(item(QStringLiteral("selectionCount"))));
        QVERIFY(!shown(item(QStringLiteral("mainMenu"))));
        click(item(QStringLiteral("closeSelection")));
        QTRY_VERIFY(!session()->selectionMode());
        QVERIFY(input->isEnabled());
    }

    void breakpoints_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("twoColumns");
        QTest::addColumn<double>("categoryPane"); // 0: none
        QTest::addColumn<bool>("compact");
        QTest::newRow("669: one column") << 669 << false << 250.0 << false;
        QTest::newRow("670: a 300 list beside the page") << 670 << true << 0.0 << true;
        QTest::newRow("959: a 300 list beside the page") << 959 << true << 0.0 << true;
        QTest::newRow("450: no category pane") << 450 << false << 0.0 << true;
        QTest::newRow("451: pane of 200") << 451 << false << 200.0 << false;
        QTest::newRow("960: pane beside a 500 list") << 960 << true << 200.0 << false;
        QTest::newRow("1080: pane beside a 500 list") << 1080 << true << 200.0 << false;
    }

    void breakpoints() {
        QFETCH(int, width);
        QFETCH(bool, twoColumns);
        QFETCH(double, categoryPane);
        QFETCH(bool, compact);
        startScene(); // 1080 wide at the first build: the split starts at 500 pixels
        m_view->resize(width, 700);
        QTRY_COMPARE(item(QStringLiteral("homePage"))->width(), qreal(width));
        QTRY_COMPARE(bool(item(QStringLiteral("nestedNavigator"))), twoColumns);
        QQuickItem *pane = item(QStringLiteral("inlineCategoryPane"));
        QCOMPARE(pane->isVisible(), categoryPane > 0);
        if (categoryPane > 0) QCOMPARE(pane->width(), categoryPane);
        QTRY_COMPARE(session()->compactLayout(), compact);
        QTRY_COMPARE(item(QStringLiteral("dropdownArrow"))->isVisible(), compact);
    }

    void splitValueIsStoredAndKeepsItsKind() {
        startScene({1000, 700});
        if (QTest::currentTestFailed()) return;
        service<PreferenceStore>().writePreference(QStringLiteral("viewRatio"), 0.4);
        restartSession();
        if (QTest::currentTestFailed()) return;
        QQuickItem *listPane = item(QStringLiteral("listPane"));
        QTRY_COMPARE(listPane->width(), 400.0);

        QQuickItem *handle = item(QStringLiteral("splitHandle"));
        const QPoint grip = handle->mapToScene(QPointF(handle->width() / 2, 300)).toPoint();
        QTest::mousePress(m_view.get(), Qt::LeftButton, {}, grip);
        QTest::mouseMove(m_view.get(), grip + QPoint(5, 0), 5);
        QCOMPARE(service<PreferenceStore>().readPreference(QStringLiteral("viewRatio")).toDouble(), 0.405);
        QTest::mouseMove(m_view.get(), grip + QPoint(10, 0), 5);
        QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, grip + QPoint(10, 0), 5);
        QCOMPARE(listPane->width(), 410.0);
        QCOMPARE(item(QStringLiteral("homePage"))->findChild<QObject *>(QStringLiteral("splitLayout"))->property("value").toDouble(), 0.41);
        QCOMPARE(service<PreferenceStore>().readPreference(QStringLiteral("viewRatio")).toDouble(), 0.41);
        QCOMPARE(session()->listPaneWidth().toDouble(), 0.41);

        // A narrower window clamps the width shown, not the value: 0.41 of 700 is below 300.
        m_view->resize(700, 700);
        QTRY_COMPARE(listPane->width(), 300.0);
        QCOMPARE(service<PreferenceStore>().readPreference(QStringLiteral("viewRatio")).toDouble(), 0.41);
        m_view->resize(1000, 700);
        QTRY_COMPARE(listPane->width(), 410.0);
    }

    // At every width the layout is the one a start at that width chooses, and the task page
    // beside the list never gets narrower than 360 pixels; a dragged split comes back too.
    void splitFollowsTheWindow() {
        startScene({1280, 800});
        const TaskPtr welcome = taskTitled(QStringLiteral("欢迎使用Orvane待办"));
        openTaskPage(welcome);
        QQuickItem *listPane = item(QStringLiteral("listPane"));
        QQuickItem *inlinePane = item(QStringLiteral("inlineCategoryPane"));
        const auto expect = [&](int width, bool twoColumns, double list, double categoryPane) {
            m_view->resize(width, 800);
            QTRY_COMPARE(item(QStringLiteral("homePage"))->width(), qreal(width));
            QTRY_COMPARE(shown(item(QStringLiteral("nestedNavigator"))), twoColumns);
            QTRY_COMPARE(listPane->width(), list);
            QTRY_COMPARE(inlinePane->isVisible(), categoryPane > 0);
            if (categoryPane > 0) QCOMPARE(inlinePane->width(), categoryPane);
            if (twoColumns) QVERIFY(item(QStringLiteral("rightPane"))->width() >= split::kMinTaskPage);
            QVERIFY(testing::settle(m_view.get()));
        };
        expect(1280, true, 500, 200);
        saveShot(QStringLiteral("layout-1280"));
        expect(640, false, 640, 250);
        saveShot(QStringLiteral("layout-640"));
        expect(1280, true, 500, 200);
        saveShot(QStringLiteral("layout-1280-again"));
        expect(900, true, 300, 0);
        expect(420, false, 420, 0);
        saveShot(QStringLiteral("layout-420"));
        expect(1280, true, 500, 200);

        // Dragged to 510: a 700 window gives the list 330, the page 360; widening brings 510 back.
        QQuickItem *handle = item(QStringLiteral("splitHandle"));
        const QPoint grip = handle->mapToScene(QPointF(handle->width() / 2, 300)).toPoint();
        QTest::mousePress(m_view.get(), Qt::LeftButton, {}, grip);
        QTest::mouseMove(m_view.get(), grip + QPoint(5, 0), 5);
        QTest::mouseMove(m_view.get(), grip + QPoint(10, 0), 5);
        QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, grip + QPoint(10, 0), 5);
        QTRY_COMPARE(listPane->width(), 510.0);
        expect(700, true, 700 - split::kHandle - split::kMinTaskPage, 0);
        expect(1280, true, 510, 210);
        QCOMPARE(service<PreferenceStore>().readPreference(QStringLiteral("viewRatio")).toDouble(), 510.0);
    }

    void swipeActionsPinCompleteAndDelete() {
        startScene();
        const TaskPtr welcome = taskTitled(QStringLiteral("欢迎使用Orvane待办"));
        QVERIFY(welcome && welcome->onTop);
        QTRY_VERIFY(rowOf(welcome));

        revealActions(rowOf(welcome));
        click(findItem(rowOf(welcome), QStringLiteral("pinAction")));
        QTRY_VERIFY(!welcome->onTop);

        // A sub-task row has no pin action.
        const TaskPtr guide = taskTitled(QStringLiteral("使用指南"));
        revealActions(rowOf(guide));
        QVERIFY(!findItem(rowOf(guide), QStringLiteral("pinAction"))->isVisible());
        click(findItem(rowOf(guide), QStringLiteral("doneAction")));
        QTRY_VERIFY(guide->done);
        QVERIFY(guide->doneAt.has_value());
        // The chain now goes on with the next undone step.
        QTRY_VERIFY(rowOf(taskTitled(QStringLiteral("常见问题"))));

        revealActions(rowOf(welcome));
        click(findItem(rowOf(welcome), QStringLiteral("deleteAction")));
        QTRY_VERIFY(item(QStringLiteral("confirmMessage")));
        QCOMPARE(item(QStringLiteral("confirmMessage"))->property("text").toString(), QStringLiteral("确认删除此事项？"));
        QVERIFY(testing::settle(m_view.get()));
        click(item(QStringLiteral("modalCancel")));
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));
        QVERIFY(taskTitled(QStringLiteral("欢迎使用Orvane待办")));

        revealActions(rowOf(welcome));
        click(findItem(rowOf(welcome), QStringLiteral("deleteAction")));
        QTRY_VERIFY(item(QStringLiteral("modalOk")));
        QVERIFY(testing::settle(m_view.get()));
        click(item(QStringLiteral("modalOk")));
        QTRY_VERIFY(session()->records().hub().tasks().empty()); // the whole tree went
        QTRY_VERIFY(shown(item(QStringLiteral("emptyState"))));
    }

    // A deletion's toast offers "撤销" and takes the tree back; Ctrl+Z does the same for the
    // latest change, except while a text field is being edited (there it undoes typing).
    void deletionIsUndoneFromTheToastAndByCtrlZ() {
        startScene();
        const TaskPtr welcome = taskTitled(QStringLiteral("欢迎使用Orvane待办"));
        QTRY_VERIFY(rowOf(welcome));
        const size_t seeded = session()->records().hub().tasks().size();
        const Task welcomeBefore = *welcome;

        revealActions(rowOf(welcome));
        click(findItem(rowOf(welcome), QStringLiteral("deleteAction")));
        QTRY_VERIFY(item(QStringLiteral("modalOk")));
        QVERIFY(testing::settle(m_view.get()));
        click(item(QStringLiteral("modalOk")));
        QTRY_VERIFY(session()->records().hub().tasks().empty());
        QTRY_COMPARE(service<DialogService>().toastText(), QStringLiteral("已删除"));
        QCOMPARE(service<DialogService>().toastAction(), QStringLiteral("撤销"));
        QQuickItem *action = item(QStringLiteral("toastAction"));
        QTRY_VERIFY(shown(action));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("main-undo-toast"));
        click(action);
        QTRY_COMPARE(service<DialogService>().toastText(), QStringLiteral("已撤销"));
        QCOMPARE(service<DialogService>().toastAction(), QString());
        QTRY_VERIFY(rowOf(welcome));
        QCOMPARE(session()->records().hub().tasks().size(), seeded);
        QCOMPARE(*session()->records().taskById(welcome->id), welcomeBefore);

        // The action's press went once: a second one changes nothing.
        service<DialogService>().triggerToastAction();
        QCOMPARE(session()->records().hub().tasks().size(), seeded);

        QCoro::waitFor(session()->records().deleteTask(session()->records().taskById(welcome->id)));
        QTRY_VERIFY(!rowOf(welcome));
        QQuickItem *input = item(QStringLiteral("taskInput"));
        QVERIFY(input);
        // A field that holds the keyboard undoes its own typing first, then the deletion.
        input->forceActiveFocus();
        QTRY_VERIFY(input->hasActiveFocus());
        for (const char key : {'a', 'b', 'c'}) QTest::keyClick(m_view.get(), key);
        QCOMPARE(input->property("text").toString(), QStringLiteral("abc"));
        QTest::keyClick(m_view.get(), Qt::Key_Z, Qt::ControlModifier);
        QTRY_COMPARE(input->property("text").toString(), QString());
        QVERIFY(testing::settle(m_view.get()));
        QVERIFY(session()->records().hub().tasks().empty());
        QTest::keyClick(m_view.get(), Qt::Key_Z, Qt::ControlModifier);
        QTRY_VERIFY(rowOf(welcome));
        QVERIFY(input->hasActiveFocus());
        QCOMPARE(session()->records().hub().tasks().size(), seeded);
        QTRY_COMPARE(service<DialogService>().toastText(), QStringLiteral("已撤销"));
    }

    // Edit mode from the keyboard: Ctrl+Up / Ctrl+Down move the focused user category one place
    // through the drag's own drop (renumbered 0..n-1), the tile keeping the keyboard; keys pressed
    // faster than the pane redraws each take the order they find; at either end, outside edit
    // mode and on a built-in category they change nothing.
    void categoriesReorderByKeys() {
        startScene();
        MainController &records = session()->records();
        const auto names = [this] { return userCategoryNames(); };
        const auto tileOf = [this](const QString &name) { return categoryTile(name); };
        const QStringList seeded{"个人", "工作", "生活", "学习", "健身"};
        QCOMPARE(names(), seeded);
        QTRY_VERIFY(tileOf(QStringLiteral("个人")));
        tileOf(QStringLiteral("个人"))->forceActiveFocus(Qt::TabFocusReason);
        pressKeys(QStringLiteral("Ctrl+Down"));
        QVERIFY(testing::settle(m_view.get()));
        QCOMPARE(names(), seeded);

        QQuickItem *edit = item(QStringLiteral("editCategories"));
        edit->forceActiveFocus(Qt::TabFocusReason);
        pressKeys(QStringLiteral("Return Tab"));
        QTRY_VERIFY(shown(findItem(tileOf(QStringLiteral("个人")), QStringLiteral("categoryDragHandle"))));
        QQuickItem *moved = tileOf(QStringLiteral("个人"));
        QTRY_VERIFY(moved->hasActiveFocus());
        pressKeys(QStringLiteral("Ctrl+Down"));
        QTRY_COMPARE(names(), (QStringList{"工作", "个人", "生活", "学习", "健身"}));
        QTRY_COMPARE(moved->property("index").toInt(), 1);
        QVERIFY(moved->hasActiveFocus());
        pressKeys(QStringLiteral("Ctrl+Down"));
        QTRY_COMPARE(names(), (QStringList{"工作", "生活", "个人", "学习", "健身"}));
        QTRY_COMPARE(tileOf(QStringLiteral("个人"))->property("index").toInt(), 2);
        QCOMPARE(tileOf(QStringLiteral("个人")), moved);
        QVERIFY(moved->hasActiveFocus());
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("category-edit-keyboard"));
        pressKeys(QStringLiteral("Ctrl+Up"));
        QTRY_COMPARE(names(), (QStringList{"工作", "个人", "生活", "学习", "健身"}));
        pressKeys(QStringLiteral("Ctrl+Up Ctrl+Up Ctrl+Up"));
        QTRY_COMPARE(names(), (QStringList{"个人", "工作", "生活", "学习", "健身"}));
        QVERIFY(moved->hasActiveFocus());

        // Two presses in one turn: the second takes the order the first left.
        QQuickItem *last = tileOf(QStringLiteral("健身"));
        last->forceActiveFocus(Qt::TabFocusReason);
        pressKeys(QStringLiteral("Ctrl+Up Ctrl+Up"));
        QCOMPARE(names(), (QStringList{"个人", "工作", "健身", "生活", "学习"}));
        QTRY_COMPARE(last->property("index").toInt(), 2);
        QVERIFY(last->hasActiveFocus());
        pressKeys(QStringLiteral("Ctrl+Down Ctrl+Down Ctrl+Down"));
        QCOMPARE(names(), seeded);
        QTRY_COMPARE(last->property("index").toInt(), 4);
        QVERIFY(last->hasActiveFocus());
        QList<qint64> orders;
        for (const CategoryPtr &category : records.paneCategories())
            if (!isBuiltInCategory(category->id)) orders << category->order;
        QCOMPARE(orders, (QList<qint64>{0, 1, 2, 3, 4}));

        QStringList pane;
        for (const CategoryPtr &category : records.paneCategories()) pane << category->id;
        findItemWith(item(QStringLiteral("inlineCategoryPane")), "categoryId", InboxCategoryId)->forceActiveFocus(Qt::TabFocusReason);
        pressKeys(QStringLiteral("Ctrl+Down Ctrl+Up"));
        QVERIFY(testing::settle(m_view.get()));
        QStringList after;
        for (const CategoryPtr &category : records.paneCategories()) after << category->id;
        QCOMPARE(after, pane);
    }

    // The editor's swatch row from the keyboard: one Tab stop whose ring starts on the chosen
    // colour (the first for the default grey), Left/Right move it and stop at the ends, Enter or
    // Space take the ringed swatch like a tap (again on the chosen one: back to the default).
    void categoryEditorSwatchesByKeys() {
        startScene();
        const auto palette = CategoryPalette::colors;
        const auto ringOn = [this, &palette](size_t at) {
            QQuickItem *swatch = findItemWith(m_view->contentItem(), "modelData", QVariant(double(palette[at])));
            return swatch && findItem(swatch, QStringLiteral("swatchRing"))->isVisible();
        };
        item(QStringLiteral("newCategory"))->forceActiveFocus(Qt::TabFocusReason);
        pressKeys(QStringLiteral("Return"));
        QTRY_VERIFY(item(QStringLiteral("categoryNameField")));
        QVERIFY(testing::settle(m_view.get()));
        QTRY_VERIFY(item(QStringLiteral("categoryNameField"))->hasActiveFocus());
        QQuickItem *row = item(QStringLiteral("swatchRow"));
        QVERIFY(!ringOn(0));
        pressKeys(QStringLiteral("Shift+Tab"));
        QTRY_VERIFY(row->hasActiveFocus());
        QVERIFY(ringOn(0));
        pressKeys(QStringLiteral("Left Right Right Right Space"));
        QVERIFY(ringOn(3));
        QTRY_VERIFY(!item(QStringLiteral("colorIcon"))->property("isDefault").toBool());
        pressKeys(QStringLiteral("Right"));
        QVERIFY(ringOn(4));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("category-editor-keyboard"));
        pressKeys(QStringLiteral("Left Return"));
        QTRY_VERIFY(item(QStringLiteral("colorIcon"))->property("isDefault").toBool());
        for (int i = 0; i < 12; ++i) pressKeys(QStringLiteral("Right"));
        QVERIFY(ringOn(palette.size() - 1));
        pressKeys(QStringLiteral("Left Return"));
        QTRY_VERIFY(!item(QStringLiteral("colorIcon"))->property("isDefault").toBool());
        QVERIFY(item(QStringLiteral("modalCard"))); // Enter chose, it did not confirm

        // Tab leaves for the name field; back on the row the ring starts on the chosen swatch.
        pressKeys(QStringLiteral("Tab"));
        QTRY_VERIFY(item(QStringLiteral("categoryNameField"))->hasActiveFocus());
        QVERIFY(!ringOn(palette.size() - 2));
        typeText(QStringLiteral("家务"));
        pressKeys(QStringLiteral("Shift+Tab"));
        QTRY_VERIFY(row->hasActiveFocus());
        QVERIFY(ringOn(palette.size() - 2));
        pressKeys(QStringLiteral("Tab Return"));
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));
        const auto added = [] () -> CategoryPtr {
            for (const CategoryPtr &category : session()->records().allCategories())
                if (category->name == QStringLiteral("家务")) return category;
            return nullptr;
        };
        QTRY_VERIFY(added());
        QCOMPARE(added()->color, palette[palette.size() - 2]);
    }

    void swipeActionsAreOffInSelectionMode() {
        startScene();
        const TaskPtr welcome = taskTitled(QStringLiteral("欢迎使用Orvane待办"));
        QTRY_VERIFY(rowOf(welcome));
        session()->setSelectionMode(true);
        QTRY_VERIFY(!rowOf(welcome)->property("swipeEnabled").toBool());
        QVERIFY(!shown(findItem(rowOf(welcome), QStringLiteral("dateLabel"))));
        QVERIFY(!shown(findItem(rowOf(welcome), QStringLiteral("pinIcon"))));
        // Tapping a top-level row selects it; a sub-task row ignores the tap.
        click(rowOf(welcome));
        QTRY_COMPARE(session()->selectedTaskIds(), QStringList{welcome->id});
        click(rowOf(taskTitled(QStringLiteral("使用指南"))));
        QCOMPARE(session()->selectedTaskIds(), QStringList{welcome->id});
        // The next tap unselects the top-level row and leaves nothing selected: a sub-task the
        // tap before had selected would still be.
        click(rowOf(welcome));
        QTRY_VERIFY(session()->selectedTaskIds().isEmpty());
    }

    void moveActionsUseTheMoveDialogs() {
        startScene();
        const TaskPtr welcome = taskTitled(QStringLiteral("欢迎使用Orvane待办"));
        const CategoryPtr work = [] {
            for (const CategoryPtr &c : session()->records().hub().categories())
                if (c->name == QStringLiteral("工作")) return c;
            return CategoryPtr();
        }();
        QTRY_VERIFY(rowOf(welcome));
        revealActions(rowOf(welcome));
        click(findItem(rowOf(welcome), QStringLiteral("moveAction")));
        QTRY_VERIFY(item(QStringLiteral("moveTargets")));
        QVERIFY(testing::settle(m_view.get()));
        click(item(QStringLiteral("moveTarget_") + work->id));
        click(item(QStringLiteral("modalOk")));
        QTRY_COMPARE(welcome->category, work->id);

        // A sub-task moves inside its tree; it starts on its parent, and it and its own
        // sub-tasks cannot be chosen.
        const TaskPtr guide = taskTitled(QStringLiteral("使用指南"));
        const TaskPtr questions = taskTitled(QStringLiteral("常见问题"));
        const TaskPtr step = taskTitled(QStringLiteral("1. 列出想要完成的任务"));
        QTRY_VERIFY(rowOf(step));
        revealActions(rowOf(step));
        click(findItem(rowOf(step), QStringLiteral("moveAction")));
        QTRY_VERIFY(item(QStringLiteral("moveTree")));
        QVERIFY(testing::settle(m_view.get()));
        QVERIFY(shown(item(QStringLiteral("treeNode_") + guide->id)));
        QQuickItem *stepNode = item(QStringLiteral("treeNode_") + step->id);
        QCOMPARE(stepNode->opacity(), 0.3);
        QVERIFY(!findItem(stepNode, QStringLiteral("chooseButton"))->property("enabled").toBool());
        // Children of collapsed nodes are hidden until their node opens.
        QCOMPARE(item(QStringLiteral("treeNode_") + taskTitled(QStringLiteral("为什么不能设置任务截止时间"))->id)->height(), 0.0);
        click(findItem(item(QStringLiteral("treeNode_") + questions->id), QStringLiteral("chooseButton")));
        const qint64 order = step->order;
        click(item(QStringLiteral("modalOk")));
        QTRY_COMPARE(step->pid.value_or(QString()), questions->id);
        QCOMPARE(step->order, order);
    }

    void compactTitleOpensTheCategoryPopup() {
        startScene();
        m_view->resize(440, 700);
        QTRY_COMPARE(item(QStringLiteral("listPane"))->width(), 440.0);
        QTRY_VERIFY(session()->compactLayout());
        QQuickItem *arrow = item(QStringLiteral("dropdownArrow"));
        click(item(QStringLiteral("categoryTitleButton")));
        QTRY_VERIFY(item(QStringLiteral("popupCategoryPane")));
        QTRY_COMPARE(arrow->rotation(), 180.0);
        QQuickItem *popup = item(QStringLiteral("popupCategoryPane"));
        QCOMPARE(popup->width(), 440.0);
        QCOMPARE(popup->mapToScene({0, 0}).y(), 56.0);
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("main-compact-popup"));

        // Tapping the "已完成" tile selects it and closes the popup.
        click(findItemWith(popup, "categoryId", DoneCategoryId));
        QTRY_COMPARE(session()->selectedCategoryId(), DoneCategoryId);
        QTRY_VERIFY(!item(QStringLiteral("popupCategoryPane")));
        QTRY_COMPARE(arrow->rotation(), 0.0);
        QCOMPARE(item(QStringLiteral("categoryTitleText"))->property("text").toString(), QStringLiteral("已完成"));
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

    // Edit mode: a tile dragged by its handle drops after the tile whose top its drag image's
    // top is level with or below, else before it; every user category is renumbered 0..n-1.
    void categoriesReorderByDrag() {
        startScene();
        MainController &records = session()->records();
        const auto names = [this] { return userCategoryNames(); };
        const auto tileOf = [this](const QString &name) { return categoryTile(name); };
        QCOMPARE(names(), (QStringList{"个人", "工作", "生活", "学习", "健身"}));
        QVERIFY(!shown(findItem(tileOf(QStringLiteral("健身")), QStringLiteral("categoryDragHandle"))));
        click(item(QStringLiteral("editCategories")));
        QTRY_VERIFY(shown(findItem(tileOf(QStringLiteral("健身")), QStringLiteral("categoryDragHandle"))));

        // Grabbed by its handle and moved until the drag image's top lies `aboveTop` pixels above
        // the target's top; 0 is level (as near as whole pixels come: less than one below).
        const auto drag = [this, &tileOf](const QString &name, const QString &onto, int aboveTop, bool shoot) {
            QQuickItem *handle = findItem(tileOf(name), QStringLiteral("categoryDragHandle"));
            const QPoint from = handle->mapToScene({handle->width() / 2, 10}).toPoint();
            const double grab = from.y() - tileOf(name)->mapToScene({0, 0}).y();
            const QPoint to(from.x(), int(std::ceil(tileOf(onto)->mapToScene({0, 0}).y() + grab)) - aboveTop);
            QTest::mousePress(m_view.get(), Qt::LeftButton, {}, from);
            for (int step = 1; step <= 8; ++step)
                QTest::mouseMove(m_view.get(), from + (to - from) * step / 8, 5);
            QTRY_VERIFY(shown(item(QStringLiteral("categoryDragImage"))));
            QCOMPARE(item(QStringLiteral("categoryDragImage"))->opacity(), 0.7);
            QTRY_VERIFY(shown(findItem(tileOf(onto), QStringLiteral("dropLine"))));
            if (shoot) saveShot(QStringLiteral("category-drag"));
            QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, to, 5);
        };
        drag(QStringLiteral("健身"), QStringLiteral("个人"), 0, true);
        QTRY_COMPARE(names(), (QStringList{"个人", "健身", "工作", "生活", "学习"}));
        drag(QStringLiteral("学习"), QStringLiteral("个人"), 3, false);
        QTRY_COMPARE(names(), (QStringList{"学习", "个人", "健身", "工作", "生活"}));
        QList<qint64> orders;
        for (const CategoryPtr &category : records.paneCategories())
            if (!isBuiltInCategory(category->id)) orders << category->order;
        QCOMPARE(orders, (QList<qint64>{0, 1, 2, 3, 4}));
        QTRY_VERIFY(!shown(item(QStringLiteral("categoryDragImage"))));
        // A new category goes after the renumbered ones.
        QCOMPARE(records.addCategory(QStringLiteral("新"), Category::defaultColor)->order, 5);
    }

    // Main-list selection survives a change of category: the counter keeps every id, and
    // "取消全选" shows when that count equals the entries listed now.
    void selectionSurvivesCategoryChanges() {
        startScene();
        HomeViewModel &home = *session();
        const CategoryPtr work = [&home] {
            for (const CategoryPtr &c : home.records().hub().categories())
                if (c->name == QStringLiteral("工作")) return c;
            return CategoryPtr();
        }();
        home.selectCategoryById(work->id);
        for (const QString &title : {QStringLiteral("周报"), QStringLiteral("预算")})
            QVERIFY(home.addTaskTitled(title));
        home.selectCategoryById(AllCategoryId);
        const TaskPtr welcome = taskTitled(QStringLiteral("欢迎使用Orvane待办"));
        QTRY_VERIFY(rowOf(taskTitled(QStringLiteral("预算"))));

        chooseFromMainMenu(QStringLiteral("批量操作"));
        QTRY_VERIFY(home.selectionMode());
        QTRY_VERIFY(!shown(item(QStringLiteral("mainMenu"))));
        QQuickItem *selectAll = item(QStringLiteral("selectAll"));
        QCOMPARE(item(QStringLiteral("selectionMove"))->opacity(), 0.3);
        QCOMPARE(item(QStringLiteral("selectionDelete"))->opacity(), 0.3);
        click(item(QStringLiteral("selectionDelete"))); // dimmed: nothing happens
        click(rowOf(welcome));
        QTRY_COMPARE(home.selectedTaskIds(), QStringList{welcome->id});
        QCOMPARE(item(QStringLiteral("selectionMove"))->opacity(), 1.0);
        QVERIFY(!item(QStringLiteral("confirmMessage")));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("selection-main-list"));

        home.selectCategoryById(work->id);
        QTRY_COMPARE(item(QStringLiteral("selectionCount"))->property("text").toString(), QStringLiteral("1 事项已选中"));
        QCOMPARE(findItemWith(selectAll, "text", QStringLiteral("全选"))->property("text").toString(), QStringLiteral("全选"));
        click(rowOf(taskTitled(QStringLiteral("周报"))));
        // Two selected, two listed (one of them selected elsewhere): the counts match.
        QTRY_COMPARE(item(QStringLiteral("selectionCount"))->property("text").toString(), QStringLiteral("2 事项已选中"));
        QTRY_VERIFY(findItemWith(selectAll, "text", QStringLiteral("取消全选")));
        click(selectAll);
        QTRY_VERIFY(home.selectedTaskIds().isEmpty());
        QTRY_VERIFY(findItemWith(selectAll, "text", QStringLiteral("全选")));

        // Keyboard: Ctrl+A selects every entry listed, Escape leaves the mode.
        QTest::keyClick(m_view.get(), Qt::Key_A, Qt::ControlModifier);
        QTRY_COMPARE(home.selectedTaskIds().size(), 2);
        click(item(QStringLiteral("selectionDelete")));
        QTRY_VERIFY(item(QStringLiteral("confirmMessage")));
        QCOMPARE(item(QStringLiteral("confirmMessage"))->property("text").toString(), QStringLiteral("确认删除选中事项？"));
        QVERIFY(testing::settle(m_view.get()));
        QTest::keyClick(m_view.get(), Qt::Key_Escape); // the dialog goes; the mode stays
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));
        QVERIFY(home.selectionMode());
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!home.selectionMode());
        QVERIFY(home.selectedTaskIds().isEmpty());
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

    // The list's keyboard selection: arrows (and Home/End, PgUp/PgDn) move it per row, keep
    // it in view and clamp at the ends; Up from the first row and Down from the input line
    // cross between the two.
    void arrowKeysMoveTheKeyboardSelection_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("expectedRow"); // -1: the last row; -2: further down than row 1
        QTest::addColumn<bool>("inputFocused");
        QTest::newRow("Down from the input enters the list") << "Down" << 0 << false;
        QTest::newRow("Down steps per row") << "Down Down Down" << 2 << false;
        QTest::newRow("Up steps back") << "Down Down Down Up" << 1 << false;
        QTest::newRow("Up from the first row goes back to the input") << "Down Up" << 0 << true;
        QTest::newRow("End") << "Down End" << -1 << false;
        QTest::newRow("Down at the end stays") << "Down End Down" << -1 << false;
        QTest::newRow("Home") << "Down End Home" << 0 << false;
        QTest::newRow("PgDn moves a page") << "Down PgDn" << -2 << false;
        QTest::newRow("PgUp clamps at the top") << "Down PgDn PgDn PgUp PgUp PgUp" << 0 << false;
        QTest::newRow("Tab from the input enters the list") << "Tab" << 0 << false;
        QTest::newRow("Down from the input starts at the first row again") << "Down Down Down Ctrl+N Down" << 0 << false;
    }

    void arrowKeysMoveTheKeyboardSelection() {
        QFETCH(QString, keys);
        QFETCH(int, expectedRow);
        QFETCH(bool, inputFocused);
        startScene();
        addTasks(25); // more rows than the view holds
        focusInput();
        pressKeys(keys);

        TaskListModel *model = listModel();
        const int last = model->rowCount() - 1;
        const int row = model->rowOfTask(keyTaskId());
        if (expectedRow == -2) QVERIFY2(row > 1, qPrintable(QString::number(row)));
        else QCOMPARE(row, expectedRow == -1 ? last : expectedRow);
        QCOMPARE(item(QStringLiteral("taskInput"))->hasActiveFocus(), inputFocused);
        QCOMPARE(item(QStringLiteral("taskList"))->hasActiveFocus(), !inputFocused);
        if (!inputFocused) {
            QTRY_VERIFY(keyRingShown(keyTaskId()));
            QTRY_VERIFY(rowInView(keyTaskId()));
        } else {
            QVERIFY(!keyRingShown(keyTaskId())); // drawn only while the list has the keyboard
        }
    }

    // Enter, Space and Ctrl+P act on the selected row through the same operations as the
    // pointer; a sub-task row has no pin.
    void keysActOnTheSelectedTask_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("expected"); // opened, done, pinned, unpinned, unchanged
        QTest::newRow("Enter opens a top-level task") << "欢迎使用Orvane待办" << "Return" << "opened";
        QTest::newRow("Enter opens a sub-task") << "使用指南" << "Return" << "opened";
        QTest::newRow("Space completes") << "新任务03" << "Space" << "done";
        QTest::newRow("Space completes a sub-task") << "使用指南" << "Space" << "done";
        QTest::newRow("Ctrl+P pins") << "新任务03" << "Ctrl+P" << "pinned";
        QTest::newRow("Ctrl+P unpins") << "欢迎使用Orvane待办" << "Ctrl+P" << "unpinned";
        QTest::newRow("Ctrl+P leaves a sub-task alone") << "使用指南" << "Ctrl+P" << "unchanged";
    }

    void keysActOnTheSelectedTask() {
        QFETCH(QString, title);
        QFETCH(QString, keys);
        QFETCH(QString, expected);
        startScene();
        addTasks(5);
        const TaskPtr task = taskTitled(title);
        QVERIFY(task);
        const bool wasPinned = task->onTop;
        selectByKeys(task);
        pressKeys(keys);
        if (expected == QStringLiteral("opened")) {
            QQuickItem *page = nullptr;
            QTRY_VERIFY((page = topPage()) && page->property("taskId").toString() == task->id);
            // The page opens beside the list, which keeps the keyboard for the next row.
            QVERIFY(item(QStringLiteral("taskList"))->hasActiveFocus());
        } else if (expected == QStringLiteral("done")) {
            QTRY_VERIFY(task->done);
            QVERIFY(task->doneAt.has_value());
        } else if (expected == QStringLiteral("pinned") || expected == QStringLiteral("unpinned")) {
            QTRY_COMPARE(task->onTop, expected == QStringLiteral("pinned"));
        } else {
            QVERIFY(testing::settle(m_view.get()));
            QCOMPARE(task->onTop, wasPinned);
            QVERIFY(!task->done);
        }
    }

    // Delete on the selected row asks first; Escape cancels and gives the keyboard back to the
    // list, Enter confirms.
    void deleteKeyAsksFirst() {
        startScene();
        const TaskPtr welcome = taskTitled(QStringLiteral("欢迎使用Orvane待办"));
        selectByKeys(welcome);
        QTest::keyClick(m_view.get(), Qt::Key_Delete);
        QTRY_VERIFY(item(QStringLiteral("confirmMessage")));
        QCOMPARE(item(QStringLiteral("confirmMessage"))->property("text").toString(), QStringLiteral("确认删除此事项？"));
        QVERIFY(testing::settle(m_view.get()));
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));
        QVERIFY(taskTitled(welcome->title));

        QTRY_VERIFY(item(QStringLiteral("taskList"))->hasActiveFocus()); // the keyboard came back
        QCOMPARE(keyTaskId(), welcome->id);
        QTest::keyClick(m_view.get(), Qt::Key_Delete);
        QTRY_VERIFY(item(QStringLiteral("modalOk")));
        QVERIFY(testing::settle(m_view.get()));
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QTRY_VERIFY(session()->records().hub().tasks().empty());
        QTRY_COMPARE(keyTaskId(), QString()); // nothing left to select
    }

    // The selection stays on its task when rows come and go above it; when its task leaves
    // the list, the row that took its place is selected.
    void keyboardSelectionFollowsItsTask() {
        startScene();
        addTasks(4);
        const TaskPtr task = taskTitled(QStringLiteral("新任务02"));
        selectByKeys(task);
        TaskListModel *model = listModel();
        const int before = model->rowOfTask(task->id);

        QVERIFY(session()->addTaskTitled(QStringLiteral("又一个任务"))); // a row above it
        QTRY_COMPARE(model->rowOfTask(task->id), before + 1);
        QCOMPARE(keyTaskId(), task->id);
        QTRY_VERIFY(keyRingShown(task->id));

        const QString below = model->taskIdAt(before + 2);
        QTest::keyClick(m_view.get(), Qt::Key_Space); // done: it leaves the list
        QTRY_VERIFY(task->done);
        QTRY_COMPARE(keyTaskId(), below);
        QTRY_VERIFY(keyRingShown(below));
    }

    // Keys typed in the input line stay there: no selection moves, nothing is completed,
    // pinned or deleted.
    void keysInTheInputLeaveTheListAlone() {
        startScene();
        addTasks(3);
        focusInput();
        pressKeys(QStringLiteral("Down Down"));
        const QString selected = keyTaskId();
        QVERIFY(!selected.isEmpty());
        pressKeys(QStringLiteral("Ctrl+N"));
        QQuickItem *input = item(QStringLiteral("taskInput"));
        QTRY_VERIFY(input->hasActiveFocus());
        QVERIFY(!keyRingShown(selected));

        QList<std::pair<bool, bool>> states;
        for (const TaskPtr &task : session()->records().hub().tasks()) states.append({task->done, task->onTop});
        typeText(QStringLiteral("买菜"));
        pressKeys(QStringLiteral("Space Home End Ctrl+P Delete PgUp PgDn"));
        QCOMPARE(input->property("text").toString(), QStringLiteral("买菜 "));
        QCOMPARE(keyTaskId(), selected);
        QVERIFY(input->hasActiveFocus());
        QList<std::pair<bool, bool>> after;
        for (const TaskPtr &task : session()->records().hub().tasks()) after.append({task->done, task->onTop});
        QCOMPARE(after, states);
        QVERIFY(!item(QStringLiteral("modalCard")));
    }

    // Ctrl+N puts the keyboard in the input line from a task page beside the list, and from a
    // page pushed over the list in the narrow layout (which closes).
    void ctrlNFocusesTheInput_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("wide: the page stays beside the list") << 1080;
        QTest::newRow("narrow: the pushed page closes") << 480;
    }

    void ctrlNFocusesTheInput() {
        QFETCH(int, width);
        startScene({width, 760});
        const TaskPtr welcome = taskTitled(QStringLiteral("欢迎使用Orvane待办"));
        selectByKeys(welcome);
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QQuickItem *page = nullptr;
        QTRY_VERIFY((page = topPage()) && page->property("taskId").toString() == welcome->id);
        QTRY_COMPARE(page->property("stackStatus").toInt(), 3 /* StackView.Active */);
        QVERIFY(testing::settle(m_view.get()));
        QQuickItem *title = findItem(page, QStringLiteral("titleField"));
        title->forceActiveFocus();
        QTRY_VERIFY(title->hasActiveFocus());

        QTest::keyClick(m_view.get(), Qt::Key_N, Qt::ControlModifier);
        QTRY_VERIFY(item(QStringLiteral("taskInput"))->hasActiveFocus());
        QCOMPARE(title->property("text").toString(), welcome->title); // nothing typed into the page
        const bool wide = width >= 500;
        QTRY_COMPARE(bool(topPage()), wide);
        QVERIFY(item(QStringLiteral("taskInput"))->isVisible());
    }

    // The header's menu, a choice dialog and the settings rows by keyboard alone; the about
    // section's "快捷键" lists the keys.
    void menusDialogsAndShortcutSheetByKeyboard() {
        startScene();
        QQuickItem *menuButton = item(QStringLiteral("mainMenu"));
        menuButton->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QTRY_VERIFY(item(QStringLiteral("popupMenu")));
        QVERIFY(testing::settle(m_view.get()));
        pressKeys(QStringLiteral("Down Down Return")); // "批量操作", after "Orvane互联"
        QTRY_VERIFY(session()->selectionMode());
        QTRY_VERIFY(!item(QStringLiteral("popupMenu")));
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!session()->selectionMode());

        menuButton->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(m_view.get(), Qt::Key_Space);
        QTRY_VERIFY(item(QStringLiteral("popupMenu")));
        QVERIFY(testing::settle(m_view.get()));
        pressKeys(QStringLiteral("Up Return")); // the last entry, "更多设置"
        QTRY_VERIFY(item(QStringLiteral("settingsPage")));
        QVERIFY(testing::settle(m_view.get()));

        item(QStringLiteral("sortOrderRow"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QTRY_VERIFY(item(QStringLiteral("choiceList")));
        QVERIFY(testing::settle(m_view.get()));
        pressKeys(QStringLiteral("Down Down Return")); // clamps at the last option
        QTRY_COMPARE(session()->orderType(), QStringLiteral("updatedAt"));
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));

        item(QStringLiteral("shortcutsRow"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QTRY_VERIFY(item(QStringLiteral("shortcutSheet")));
        QVERIFY(testing::settle(m_view.get()));
        for (const QString &text : {QStringLiteral("Ctrl+N"), QStringLiteral("新建待办"), QStringLiteral("空格"),
                                    QStringLiteral("Ctrl+P"), QStringLiteral("Delete"), QStringLiteral("Ctrl+M"),
                                    QStringLiteral("子任务上移/下移")})
            QVERIFY2(findItemWith(item(QStringLiteral("shortcutSheet")), "text", text), qPrintable(text));
        saveShot(QStringLiteral("shortcut-sheet"));
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!item(QStringLiteral("shortcutSheet")));
        QTRY_VERIFY(item(QStringLiteral("shortcutsRow"))->hasActiveFocus());
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QTRY_VERIFY(item(QStringLiteral("shortcutSheet")));
        QVERIFY(testing::settle(m_view.get()));
        QTest::keyClick(m_view.get(), Qt::Key_Return); // "知道了"
        QTRY_VERIFY(!item(QStringLiteral("shortcutSheet")));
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

    // The keyboard selection as it is drawn, in the detail and the brief view.
    void rendersTheKeyboardSelection() {
        startScene();
        addTasks(3);
        const TaskPtr guide = taskTitled(QStringLiteral("使用指南"));
        selectByKeys(guide);
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("main-keyboard-selection"));
        session()->setDetailView(false);
        QTRY_VERIFY(!rowOf(guide));
        QTRY_VERIFY(keyRingShown(keyTaskId())); // the row that took its place
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("main-keyboard-selection-brief"));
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
        service<RemoteCredentials>().setAuthCode(QString());
        service<RemoteCredentials>().setLinkDevice(other.address(), std::nullopt); // to the login page
        AuthThrottle &throttle = other.server().authThrottle();
        for (int i = 0; i < AuthThrottle::kBanAfter; ++i)
            (void)throttle.judge(throttleKey(QHostAddress::LocalHost), QStringLiteral("guess%1").arg(i), QStringLiteral("x"));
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

    // The screens as a user sees them, for `make screenshots`.
    // The category editor from the pane: "确定" waits for a character, a re-tapped swatch goes
    // back to the default grey, a new category goes last; deleting the selected category takes
    // its tasks and hands the selection to "全部待办".
    void categoryEditorAddsAndDeletes() {
        startScene();
        MainController &records = session()->records();
        qint64 highest = 0;
        for (const CategoryPtr &category : records.allCategories())
            highest = std::max(highest, category->order);
        const auto palette = CategoryPalette::colors;
        const auto swatch = [this](qint64 color) {
            return findItemWith(m_view->contentItem(), "modelData", QVariant(double(color)));
        };

        QVERIFY(shown(item(QStringLiteral("newCategory"))));
        click(item(QStringLiteral("newCategory")));
        QTRY_VERIFY(item(QStringLiteral("categoryNameField")));
        QVERIFY(testing::settle(m_view.get()));
        QVERIFY(!item(QStringLiteral("modalOk"))->isEnabled());
        QVERIFY(!item(QStringLiteral("deleteCategory"))->isVisible());
        QVERIFY(item(QStringLiteral("colorIcon"))->property("isDefault").toBool());
        click(swatch(palette[0]));
        QTRY_VERIFY(!item(QStringLiteral("colorIcon"))->property("isDefault").toBool());
        click(swatch(palette[0]));
        QTRY_VERIFY(item(QStringLiteral("colorIcon"))->property("isDefault").toBool());
        click(swatch(palette[4]));
        typeText(QStringLiteral("家务"));
        QTRY_VERIFY(item(QStringLiteral("modalOk"))->isEnabled());
        saveShot(QStringLiteral("category-editor"));
        click(item(QStringLiteral("modalOk")));
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));
        const auto named = [&records](const QString &name) -> CategoryPtr {
            for (const CategoryPtr &category : records.allCategories())
                if (category->name == name) return category;
            return nullptr;
        };
        QTRY_VERIFY(named(QStringLiteral("家务")));
        const CategoryPtr added = named(QStringLiteral("家务"));
        QCOMPARE(added->color, palette[4]);
        QCOMPARE(added->order, highest + 1);

        session()->selectCategoryById(added->id);
        QVERIFY(session()->addTaskTitled(QStringLiteral("拖地")));
        QTRY_VERIFY(taskTitled(QStringLiteral("拖地")));
        click(item(QStringLiteral("editCategories")));
        QTRY_VERIFY(findItemWith(m_view->contentItem(), "categoryId", added->id));
        click(findItemWith(m_view->contentItem(), "categoryId", added->id));
        QTRY_VERIFY(item(QStringLiteral("categoryNameField")));
        QCOMPARE(item(QStringLiteral("categoryNameField"))->property("text").toString(), QStringLiteral("家务"));
        QVERIFY(testing::settle(m_view.get()));
        click(item(QStringLiteral("deleteCategory")));
        QTRY_VERIFY(item(QStringLiteral("confirmMessage")));
        QCOMPARE(item(QStringLiteral("confirmMessage"))->property("text").toString(),
                 QStringLiteral("确认删除此分类及其中事项？"));
        QVERIFY(testing::settle(m_view.get()));
        click(item(QStringLiteral("modalOk")));
        QTRY_VERIFY(!records.categoryById(added->id));
        QTRY_VERIFY(!taskTitled(QStringLiteral("拖地")));
        QCOMPARE(session()->selectedCategoryId(), AllCategoryId);
    }

    // Task text is user input: the search's markup escapes it before emphasising matches.
    void searchMarkupEscapesTheTaskText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("markup");
        const QString open = QStringLiteral("<font color=\"%1\"><b>").arg(Theme::primaryText().name());
        const QString close = QStringLiteral("</b></font>");
        QTest::newRow("a match in Chinese") << "周五前交季度报告" << "报告" << "周五前交季度" + open + "报告" + close;
        QTest::newRow("markup in the title") << "<img src=x>报告" << "报告" << "&lt;img&nbsp;src=x&gt;" + open + "报告" + close;
        QTest::newRow("a match inside an entity's text") << "a&b" << "amp" << "a&amp;b";
        QTest::newRow("any case, spaces kept") << "Write  Report" << "report" << "Write&nbsp;&nbsp;" + open + "Report" + close;
        QTest::newRow("no match") << "x < y" << "z" << "x&nbsp;&lt;&nbsp;y";
    }
    void searchMarkupEscapesTheTaskText() {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QTEST(TaskListModel::markup(text, search::termsOf(query)), "markup");
    }

    // Ctrl+F opens the search; typing filters every category (done tasks too) down to the
    // matches with their chains, emphasised; Escape brings the list back as it was.
    void searchFiltersHighlightsAndEscapeRestores() {
        startScene({1080, 640});
        HomeViewModel &home = *session();
        MainController &records = home.records();
        for (int i = 0; i < 30; ++i)
            QVERIFY(home.addTaskTitled(QStringLiteral("日常事项 %1").arg(i)));
        QVERIFY(home.addTaskTitled(QStringLiteral("周五前交季度报告")));
        const TaskPtr report = taskTitled(QStringLiteral("周五前交季度报告"));
        const TaskPtr step = records.addSubTask(report, QStringLiteral("整理数据"));
        QVERIFY(step);
        const TaskPtr deep = records.addSubTask(step, QStringLiteral("核对销售报告的数字"));
        QVERIFY(home.addTaskTitled(QStringLiteral("旧的 <b>报告</b>")));
        const TaskPtr old = taskTitled(QStringLiteral("旧的 <b>报告</b>"));
        records.toggleDoneById(old->id);
        QVERIFY(home.addTaskTitled(QStringLiteral("买菜")));
        const TaskPtr shopping = taskTitled(QStringLiteral("买菜"));
        shopping->content = QStringLiteral("西红柿\n记得写报告");
        shopping->createdAt = Timestamp::fromLocal(QDateTime::currentDateTime().addSecs(60)); // the newest
        records.hub().save(shopping);
        home.selectCategoryById(InboxCategoryId);
        QVERIFY(testing::settle(m_view.get()));

        // The category's list, scrolled down a little.
        QQuickItem *list = item(QStringLiteral("taskList"));
        QTRY_VERIFY(list->property("contentHeight").toDouble() > list->height() + 200);
        list->setProperty("contentY", 200.0);
        QVERIFY(testing::settle(m_view.get()));
        const double scrolled = list->property("contentY").toDouble();

        QTest::keyClick(m_view.get(), Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(home.searchOpen());
        QQuickItem *field = item(QStringLiteral("searchField"));
        QTRY_VERIFY(field->hasActiveFocus());
        QVERIFY(!shown(item(QStringLiteral("categoryTitle"))));
        typeText(QStringLiteral("报告"));
        QTRY_VERIFY(home.searching());
        QQuickItem *results = item(QStringLiteral("searchResultList"));
        QTRY_VERIFY(shown(results));
        QVERIFY(!list->isVisible());
        auto *model = qobject_cast<TaskListModel *>(qvariant_cast<QObject *>(results->property("model")));
        QVERIFY(model);
        // Open entries first: the report with the path to its matching sub-task, the list by its
        // content, then the done one (newest first within each part).
        QTRY_COMPARE(keysOf(*model), (QStringList{shopping->id, report->id, step->id, deep->id, old->id}));
        QCOMPARE(home.selectedCategoryId(), InboxCategoryId);

        const auto resultRow = [&](const TaskPtr &task) { return findItem(results, QStringLiteral("taskRow_") + task->id); };
        QTRY_VERIFY(resultRow(deep) && resultRow(old) && resultRow(shopping));
        const QString emphasis = QStringLiteral("<font color=\"%1\"><b>报告</b></font>").arg(Theme::primaryText().name());
        QVERIFY(findItem(resultRow(deep), QStringLiteral("rowTitle"))->property("text").toString().contains(emphasis));
        QCOMPARE(findItem(resultRow(shopping), QStringLiteral("rowContent"))->property("text").toString(),
                 QStringLiteral("记得写") + emphasis);
        // The typed title's markup shows as text, and the done task as done.
        QVERIFY(findItem(resultRow(old), QStringLiteral("rowTitle"))->property("text").toString().contains(QStringLiteral("&lt;b&gt;")));
        QVERIFY(shown(findItem(resultRow(old), QStringLiteral("doneMark"))));
        QVERIFY(!shown(findItem(resultRow(report), QStringLiteral("doneMark"))));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("main-search"));

        // Another term narrows the matches; one that nothing holds says so.
        typeText(QStringLiteral(" 销售"));
        QTRY_COMPARE(keysOf(*model), (QStringList{report->id, step->id, deep->id}));
        // Down takes the keyboard to the matches, Up on the first one back to the field.
        QTest::keyClick(m_view.get(), Qt::Key_Down);
        QTRY_VERIFY(results->hasActiveFocus());
        QCOMPARE(results->parentItem()->property("keyTaskId").toString(), report->id);
        QTest::keyClick(m_view.get(), Qt::Key_Up);
        QTRY_VERIFY(field->hasActiveFocus());
        typeText(QStringLiteral("咖啡"));
        QTRY_VERIFY(shownItem(QStringLiteral("noSearchResults")));
        QCOMPARE(model->rowCount(), 0);
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("main-search-empty"));

        // Escape: the category's list as it was, scrolled where it was, the keyboard back in
        // the input line.
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!home.searchOpen());
        QCOMPARE(home.searchText(), QString());
        QTRY_VERIFY(shown(list));
        QVERIFY(!shown(results));
        QVERIFY(shown(item(QStringLiteral("categoryTitle"))));
        QCOMPARE(list->property("contentY").toDouble(), scrolled);
        QCOMPARE(home.selectedCategoryId(), InboxCategoryId);
        QTRY_VERIFY(item(QStringLiteral("taskInput"))->hasActiveFocus());
        QVERIFY(!home.selectionMode());

        // The header's magnifier opens it again, empty; the close button ends it.
        QVERIFY(testing::settle(m_view.get()));
        click(item(QStringLiteral("searchButton")));
        QTRY_VERIFY(item(QStringLiteral("searchField"))->hasActiveFocus());
        QCOMPARE(item(QStringLiteral("searchField"))->property("text").toString(), QString());
        QVERIFY(shown(list)); // nothing typed yet: the list stays
        click(item(QStringLiteral("closeSearch")));
        QTRY_VERIFY(!home.searchOpen());

        // Escape from the matches ends the search too; Enter there opens the selected match.
        QTest::keyClick(m_view.get(), Qt::Key_F, Qt::ControlModifier);
        typeText(QStringLiteral("数字"));
        QTRY_COMPARE(keysOf(*model), (QStringList{report->id, step->id, deep->id}));
        QTest::keyClick(m_view.get(), Qt::Key_Down);
        QTRY_VERIFY(results->hasActiveFocus());
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!home.searchOpen());
        QTRY_VERIFY(item(QStringLiteral("taskInput"))->hasActiveFocus());
        QTest::keyClick(m_view.get(), Qt::Key_F, Qt::ControlModifier);
        typeText(QStringLiteral("数字"));
        QTRY_COMPARE(keysOf(*model), (QStringList{report->id, step->id, deep->id}));
        QTest::keyClick(m_view.get(), Qt::Key_Down);
        QTest::keyClick(m_view.get(), Qt::Key_End);
        QTRY_COMPARE(results->parentItem()->property("keyTaskId").toString(), deep->id);
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QTRY_VERIFY(topPage() && topPage()->property("taskId").toString() == deep->id);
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

    // Ctrl+M on the list's keyboard selection opens the row's own "移动": the categories for a
    // top-level task, the tree for a sub-task, in the search's matches too; not in selection
    // mode. The list has the keyboard again when the dialog closes.
    void ctrlMMovesTheSelectedRow() {
        startScene();
        HomeViewModel &home = *session();
        addTasks(2);
        const TaskPtr task = taskTitled(QStringLiteral("新任务01"));
        const TaskPtr welcome = taskTitled(QStringLiteral("欢迎使用Orvane待办"));
        const TaskPtr guide = taskTitled(QStringLiteral("使用指南"));
        CategoryPtr work;
        for (const CategoryPtr &category : home.records().hub().categories())
            if (category->name == QStringLiteral("工作")) work = category;
        QVERIFY(work);
        QQuickItem *list = item(QStringLiteral("taskList"));
        const auto chooseWork = [&] {
            QTRY_VERIFY(shown(item(QStringLiteral("moveTargets"))));
            QVERIFY(testing::settle(m_view.get()));
            for (int i = 0; i < 10 && dialogChoice(QStringLiteral("moveTargets")) != work->id; ++i) pressKey(Qt::Key_Down);
            QCOMPARE(dialogChoice(QStringLiteral("moveTargets")), work->id);
            pressKey(Qt::Key_Return);
        };

        selectByKeys(guide);
        pressKey(Qt::Key_M, Qt::ControlModifier);
        QTRY_VERIFY(shown(item(QStringLiteral("moveTree"))));
        QVERIFY(!item(QStringLiteral("moveTargets")));
        pressKey(Qt::Key_Escape);
        QTRY_VERIFY(!item(QStringLiteral("moveTree")));
        QTRY_VERIFY(list->hasActiveFocus());

        selectByKeys(task);
        home.setSelectionMode(true);
        pressKey(Qt::Key_M, Qt::ControlModifier);
        QVERIFY(testing::settle(m_view.get()));
        QVERIFY(!item(QStringLiteral("moveTargets")));
        home.setSelectionMode(false);
        QTRY_VERIFY(list->hasActiveFocus());
        pressKey(Qt::Key_M, Qt::ControlModifier);
        chooseWork();
        QTRY_COMPARE(task->category, work->id);
        QTRY_VERIFY(!item(QStringLiteral("moveTargets")));
        QTRY_VERIFY(list->hasActiveFocus());

        // A match of the search moves and stays among the matches, which keep the keyboard.
        pressKey(Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(item(QStringLiteral("searchField"))->hasActiveFocus());
        typeText(QStringLiteral("欢迎"));
        QQuickItem *results = item(QStringLiteral("searchResultList"));
        QTRY_VERIFY(shown(results));
        pressKey(Qt::Key_Down);
        QTRY_VERIFY(results->hasActiveFocus());
        QCOMPARE(results->parentItem()->property("keyTaskId").toString(), welcome->id);
        pressKey(Qt::Key_M, Qt::ControlModifier);
        chooseWork();
        QTRY_COMPARE(welcome->category, work->id);
        QTRY_VERIFY(results->hasActiveFocus());
        QCOMPARE(results->parentItem()->property("keyTaskId").toString(), welcome->id);
    }

    // Rows removed in one change, above and below the ones that stay, leave nothing behind
    // (the list once kept drawing a removed last row when the first row's height changed).
    void removedRowsLeaveNoDelegateBehind() {
        startScene();
        HomeViewModel &home = *session();
        home.selectCategoryById(home.records().addCategory(QStringLiteral("清单"), 0)->id);
        for (int i = 0; i < 5; ++i)
            QVERIFY(home.addTaskTitled(QStringLiteral("事项 %1").arg(i)));
        QQuickItem *list = item(QStringLiteral("taskList"));
        auto *model = qobject_cast<TaskListModel *>(qvariant_cast<QObject *>(list->property("model")));
        QTRY_COMPARE(model->rowCount(), 5);
        QVERIFY(testing::settle(m_view.get()));
        const auto drawn = [&] {
            QStringList ids;
            for (QQuickItem *child : list->property("contentItem").value<QQuickItem *>()->childItems())
                if (child->isVisible() && child->objectName().startsWith(QStringLiteral("taskRow_")))
                    ids << child->property("taskId").toString();
            return ids;
        };
        const int before = model->rowCount();
        QCOMPARE(drawn().size(), before);
        const QStringList firstAndLast{model->taskIdAt(0), model->taskIdAt(before - 1)};
        QCoro::waitFor(home.records().deleteTasks(firstAndLast));
        QTRY_COMPARE(model->rowCount(), before - 2);
        QVERIFY(testing::settle(m_view.get()));
        QCOMPARE(drawn().size(), before - 2);
        QVERIFY(!drawn().contains(firstAndLast[0]) && !drawn().contains(firstAndLast[1]));
    }

    // Text typed by users shows as it was typed, never as markup (a title that looks like a
    // link stays text).
    void rowsShowMarkupInTitlesAsText() {
        startScene();
        QVERIFY(session()->addTaskTitled(QStringLiteral("<a href=\"x\">点我</a>")));
        const TaskPtr task = taskTitled(QStringLiteral("<a href=\"x\">点我</a>"));
        QTRY_VERIFY(rowOf(task));
        QQuickItem *title = findItem(rowOf(task), QStringLiteral("rowTitle"));
        QVERIFY(testing::settle(m_view.get()));
        QString link;
        QMetaObject::invokeMethod(title, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, 4.0),
                                  Q_ARG(qreal, title->height() / 2));
        QCOMPARE(link, QString());
        QVERIFY(title->property("contentWidth").toDouble() > 60); // the tags are drawn too
    }

    void rendersTheMainScreen() {
        startScene();
        const TaskPtr welcome = taskTitled(QStringLiteral("欢迎使用Orvane待办"));
        QTRY_VERIFY(rowOf(welcome));
        for (const QString &title : {QStringLiteral("买菜：西红柿、鸡蛋"), QStringLiteral("周五前交季度报告")})
            session()->addTaskTitled(title);
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("main-wide"));

        revealActions(rowOf(welcome));
        saveShot(QStringLiteral("main-swipe-actions"));
        click(findItem(rowOf(welcome), QStringLiteral("deleteAction")));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("main-confirm-delete"));
        click(item(QStringLiteral("modalCancel")));
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));

        service<DialogService>().showToast(TextResources::tr(QStringLiteral("再按一次退出")));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("main-toast"));

        m_view->resize(480, 760);
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("main-narrow"));

        m_view->resize(750, 600);
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("main-minimum-window"));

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
        const auto restoreConfig = useDownloadsFolder(config, downloads);
        startScene({1080, 800}, {}, QStringLiteral("en_US.UTF-8"));
        const auto faults = [this] { return interfaceTextFaults().join(QLatin1Char('|')); };
        QQuickItem *page = openSettings();
        click(findItem(findItem(page, QStringLiteral("backupRow")), QStringLiteral("settingsValue")));
        QTRY_VERIFY(item(QStringLiteral("progressText")));
        QCOMPARE(item(QStringLiteral("progressText"))->property("text").toString(), QStringLiteral("Backing up, please wait..."));
        QCOMPARE(faults(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("modalCard")), 10000);
        QTRY_COMPARE(service<DialogService>().toastText(), QStringLiteral("Backed up to Downloads"));
        QVERIFY(testing::settle(m_view.get()));
        QCOMPARE(faults(), QString());
        saveShot(QStringLiteral("en_backup-toast"));
        const QStringList archives = QDir(downloads.path()).entryList({QStringLiteral("*.zip")});
        QCOMPARE(archives.size(), 1);
        QVERIFY2(archives.first().startsWith(QStringLiteral("Orvane待办-")), qPrintable(archives.first()));

        const int generation = service<RestartScope>().generation();
        QMetaObject::invokeMethod(page, "importFile", Q_ARG(QUrl, QUrl::fromLocalFile(downloads.filePath(archives.first()))));
        QTRY_VERIFY(item(QStringLiteral("progressText")));
        QCOMPARE(item(QStringLiteral("progressText"))->property("text").toString(), QStringLiteral("Importing, please wait..."));
        QCOMPARE(faults(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("modalCard")), 10000);
        QTRY_COMPARE(service<DialogService>().toastText(), QStringLiteral("Import complete. Loading..."));
        QCOMPARE(faults(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(service<RestartScope>().generation() > generation, 5000);
        QTRY_VERIFY(session() && session()->ready());
        QTRY_VERIFY(item(QStringLiteral("taskList")));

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
        HomeViewModel &home = *session();
        const TaskPtr guide = taskTitled(QStringLiteral("使用指南"));
        QTRY_VERIFY(rowOf(guide));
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
        QVERIFY(serveOnAFreePort({QStringLiteral("192.168.1.5")}) > 0);
        click(item(QStringLiteral("serverStatusIcon")));
        QTRY_VERIFY(item(QStringLiteral("accessUrl")));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("dark_server-panel"));
        click(item(QStringLiteral("serverStop")));
        QTRY_VERIFY(!shown(item(QStringLiteral("serverOverlay"))));
        openTaskPage(guide);
        saveShot(QStringLiteral("dark_task-page"));
        m_view->resize(440, 760);
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("dark_task-page-narrow"));
        m_view->resize(1080, 800);
        QVERIFY(testing::settle(m_view.get()));

        QQuickItem *page = openSettings();
        QCOMPARE(findItem(page, QStringLiteral("appearanceRow"))->property("value").toString(), QStringLiteral("深色"));
        saveShot(QStringLiteral("dark_settings"));
        const auto choose = [&](const QString &name) {
            click(findItem(page, QStringLiteral("appearanceRow")));
            QTRY_VERIFY(item(QStringLiteral("choiceList")));
            QVERIFY(testing::settle(m_view.get()));
            click(findItemWith(item(QStringLiteral("choiceList")), "text", name));
            click(item(QStringLiteral("modalOk")));
            QTRY_VERIFY(!item(QStringLiteral("modalCard")));
        };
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
        m_view->resize(440, 700);
        QTRY_VERIFY(session()->compactLayout());
        click(item(QStringLiteral("categoryTitleButton")));
        QTRY_VERIFY(item(QStringLiteral("popupCategoryPane")));
        QVERIFY(testing::settle(m_view.get()));
        QCOMPARE(interfaceTextFaults().join(QLatin1Char('|')), QString());
        saveShot(QStringLiteral("en_main-compact-popup"));
        click(findItemWith(item(QStringLiteral("popupCategoryPane")), "categoryId", AllCategoryId));
        QTRY_VERIFY(!item(QStringLiteral("popupCategoryPane")));
        m_view->resize(1080, 800);
        QTRY_VERIFY(!session()->compactLayout());
        QVERIFY(testing::settle(m_view.get()));

        chooseFromMainMenu(QStringLiteral("Select"));
        QTRY_VERIFY(session()->selectionMode());
        click(rowOf(welcome));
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

        page = openSettings();
        QVERIFY(findItemWith(page, "text", QStringLiteral("About Orvane待办")));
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
        click(item(QStringLiteral("serverStop")));
        QTRY_VERIFY(!service<LinkServer>().isRunning());
    }
};

QTEST_MAIN(ScreenTest)
#include "tst_screen.moc"
