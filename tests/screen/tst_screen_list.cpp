// The main list: its rules as pure functions, its list models' differences, the home view-model over
// real records, and on the real QML scene the list's rows, layouts, swipe actions, selection, keys,
// search and categories.
// Set PLENK_SCREENSHOT_DIR to keep the rendered PNGs.

#include "../support/app_scene.h"

#include "domain/category_palette.h"
#include "core/preference_store.h"
#include "domain/move_tree.h"
#include "ui/date_label.h"
#include "ui/dialog_service.h"
#include "ui/split_rules.h"
#include "ui/theme.h"
#include "domain/task_search.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QSignalSpy>

#include <cmath>

using namespace plenk;
using testing::findItem;
using testing::findItemWith;
using testing::shown;

namespace {

// The key doubles as topId and, when no title is given, as the title, so two rows built from one
// key carry the same data. modelDiffs relies on that: a row that survives an update must not be
// reported as changed. The row is a whole entry by itself, first and last at once and top-level.
TaskRow rowWithKey(const QString &key, const QString &title = {}) {
    TaskRow row;
    row.key = key;
    row.topId = key;
    row.title = title.isEmpty() ? key : title;
    row.firstInEntry = row.lastInEntry = row.topLevel = true;
    return row;
}

// One stand-alone row per key, in the order given. The callers pass distinct keys, which the
// checks need: they find a row's new place with indexOf or contains, and a repeated key would make
// that answer ambiguous.
std::vector<TaskRow> rowsOf(const QStringList &keys) {
    std::vector<TaskRow> rows;
    for (const QString &key : keys) rows.push_back(rowWithKey(key));
    return rows;
}

// Reads the ids back through data() and TaskIdRole, the way a view does, so a comparison covers
// what the model hands out and not only what it was given.
QStringList keysOf(const TaskListModel &model) {
    QStringList keys;
    for (int i = 0; i < model.rowCount(); ++i)
        keys << model.data(model.index(i), TaskListModel::TaskIdRole).toString();
    return keys;
}

// A parent is recorded only as its id in the child's pid; the parent object itself is not touched,
// so trees appear once a TaskTable or TaskIndex is built over the tasks. The order value places
// siblings: in the tests below 0 comes before 1. The shared pointer lets a test edit the task
// after it was handed on.
TaskPtr makeTask(const QString &title, const TaskPtr &parent = nullptr, qint64 order = 0) {
    auto task = std::make_shared<Task>(Task::make(title));
    if (parent) task->pid = parent->id;
    task->order = order;
    return task;
}

} // namespace

// QtTest runs each private slot as a test, once per row where a slot of the same name ending in
// _data exists. Some tests build models or view-models directly; the others call startScene first
// and then act through m_view with clicks and keys. Effects of such input often arrive over later
// turns of the event loop, hence the QTRY macros, which retry until a timeout, and settle() before
// a screenshot or a check that nothing happened.
class ScreenListTest : public testing::AppScene {
    Q_OBJECT

private slots:
    // QtTest calls this after every test and every data row, also after a failed one, and after
    // tests that never started a scene, so endScene() has to cope with there being none. The scene
    // ends first, while what m_dir holds still exists.
    void cleanup() {
        endScene();
        m_dir.reset();
    }

    // The cases the browser client's suite reads too (web/src/ui/dateLabel.test.ts), in the
    // texts' own language and in English.
    void dateLabels_data() {
        // The locale is the value handed to useLocale; the empty one stands for the texts' own
        // language. The list and detail columns hold the expected label for each of the two forms.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("t");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("detail");
        // The path is a string macro set by the build. If the file cannot be opened, QVERIFY
        // leaves this function before any row exists.
        QFile file(QStringLiteral(PLENK_SHARED_CASES));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject cases = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("dateLabels")).toObject();
        // Text without a zone offset is read as local time, so such a case means the same
        // wall-clock moment on every machine, whatever its time zone.
        const auto local = [](const QJsonValue &value) { return QDateTime::fromString(value.toString(), Qt::ISODateWithMs); };
        const QDateTime now = local(cases.value(QStringLiteral("now")));
        // This also catches a file that is not valid JSON: fromJson then gives an empty document,
        // the lookups give empty values, and the empty text parses to an invalid date.
        QVERIFY(now.isValid());
        // Each pair joins the key of the expected texts in the JSON with the locale to switch to.
        // Both languages run through the same cases, so the language goes in front of the row name
        // to keep the names distinct.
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

    // The current time is passed in as a column, so the labels compared do not depend on the clock
    // or on how long the run takes.
    void dateLabels() {
        QFETCH(QString, locale);
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, t);
        useLocale(locale);
        // The guard runs on every way out, also when a failing QTEST returns early. Without it the
        // English texts of one row would stay on for the tests after it, which compare Chinese
        // ones.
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
        // The carriage return of a CRLF pair must go along with the newline: cutting at the
        // newline alone would leave an invisible character at the end of the result.
        QTest::newRow("crlf") << "a b\r\nc" << "a b";
        QTest::newRow("lone cr") << "a\rb" << "a";
        QTest::newRow("starts with a break") << "\nsecond" << "";
        QTest::newRow("unicode line separator") << QStringLiteral("x\u2028y") << "x";
        // Blanks at either end belong to the line; the function cuts but does not trim.
        QTest::newRow("spaces kept") << "  x  \ny" << "  x  ";
    }

    void firstLineStopsAtTheFirstLineBreak() {
        QFETCH(QString, text);
        QTEST(firstLine(text), "expected");
    }

    // The values here have two kinds, told apart by size: below 1 they are fractions of the width,
    // from 1 up they are pixels. The cases pin both the conversion and the limits, with numbers
    // chosen on either side of each limit.
    void splitRules() {
        // A fraction of the width, pixel values as they are, both kept within 300..520.
        QCOMPARE(split::leftWidth(0.4, 1000), 400.0);
        QCOMPARE(split::leftWidth(0.2, 1000), 300.0);
        QCOMPARE(split::leftWidth(0.9, 1000), 520.0);
        QCOMPARE(split::leftWidth(450, 1000), 450.0);
        QCOMPARE(split::leftWidth(1, 1000), 300.0); // 1 is a pixel value
        // Start: the stored value, else by the window's width at the first build.
        QCOMPARE(split::startValue(std::nullopt, 1280), 500.0);
        // 960 still starts with 500 pixels while 900 starts with 300, so the switch lies between
        // the two. A stored value is handed back as it is, neither converted nor limited: 0.4
        // stays 0.4, and leftWidth turns it into pixels later.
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
        // The value 1 is read differently by the two functions: leftWidth takes it as one pixel
        // and gives 300, while dragged takes it as the whole width, so 1000 + 10 is cut to 520 and
        // becomes 0.52.
        QCOMPARE(split::dragged(1, 10, 1000), 0.52); // 1 drags as a fraction
        QCOMPARE(split::dragged(0.5, 0, 200), 1.0); // 300 / 200, clamped to 1
        // A fraction below 300 pixels comes back as 300 / width.
        QCOMPARE(split::dragged(0.4, 0, 700), 300.0 / 700);
        // The task page beside the list keeps 360 pixels: the list gives way down to 300, and
        // below 670 the page is pushed over the list instead.
        QCOMPARE(split::leftWidth(500, 700), 330.0);
        // Half of 640 is 320, but 360 pixels for the page leave less than 300 for the list, so the
        // lower limit wins. The line before shows the room taken beside the list: 700 - 360 - 330
        // leaves 10 for the handle, and 300 + 10 + 360 is the 670 at which two columns begin.
        QCOMPARE(split::leftWidth(0.5, 640), 300.0);
        QVERIFY(!split::twoColumns(669));
        QVERIFY(split::twoColumns(670));
        // The category pane beside the list.
        QCOMPARE(split::categoryPaneWidth(450), 0.0);
        // The argument is the width of the list's side, not of the window. The results fit that
        // width less 300, kept within 200..250: 451 gives 151 and so 200, 520 gives 220, 560 gives
        // 260 and so 250.
        QCOMPARE(split::categoryPaneWidth(451), 200.0);
        QCOMPARE(split::categoryPaneWidth(500), 200.0);
        QCOMPARE(split::categoryPaneWidth(520), 220.0);
        QCOMPARE(split::categoryPaneWidth(560), 250.0);
        // Compact is the exact opposite of having a category pane: both switch between 450 and
        // 451, so there is no width at which the categories are neither beside the list nor behind
        // the compact title.
        QVERIFY(split::compactLayout(450));
        QVERIFY(!split::compactLayout(451));
    }

    // Each row names the old and new order and how many rowsMoved and rowsInserted signals the
    // step between them may cost. Removals are not counted; they show only in the persistent
    // indexes that turn invalid.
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
        // The cheapest way leaves a, b and e, or a, c and e, in place and moves the other two, so
        // 2 is the least possible. For the reversed list below only one row can stay, which leaves
        // 4 moves.
        QTest::newRow("swap two") << abcde << QStringList{"a", "d", "c", "b", "e"} << 2 << 0;
        QTest::newRow("reverse") << abcde << QStringList{"e", "d", "c", "b", "a"} << 4 << 0;
        // b goes; of a, c, d and e only d changes its place relative to the others, hence one
        // move. The new rows y and x do not touch each other, so they need two insertions.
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
        // The tester watches the model through each change and reports a broken signal order or a
        // wrong index as a test failure. It is declared after the model and so is destroyed before
        // it.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.applyRows(rowsOf(before));
        QList<QPersistentModelIndex> kept;
        // Persistent indexes are updated by the model's own begin/end calls for moves, inserts and
        // removals. Taken before the second applyRows, they show afterwards whether a row was kept
        // or was removed and put in anew.
        for (int i = 0; i < model.rowCount(); ++i) kept << QPersistentModelIndex(model.index(i));
        // The spies start only after the first applyRows, so filling the empty model does not
        // count.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

        model.applyRows(rowsOf(after));
        QCOMPARE(keysOf(model), after);
        // A reset would end in the right order too, but it would make every persistent index
        // invalid and cost a view its delegates, so it is ruled out separately.
        QCOMPARE(resets.count(), 0);
        QTEST(int(moves.count()), "moves");
        QTEST(int(inserts.count()), "inserts");
        // rowsOf builds equal rows from equal keys, so a row that stays has nothing to report,
        // even when it changed places.
        QCOMPARE(changes.count(), 0);
        // Each old row is followed by its key: the index must be valid exactly when the key is
        // still listed, and must then point at its new place. For "last to first", the index taken
        // at row 4 has to read 0 afterwards.
        for (int i = 0; i < before.size(); ++i) {
            const int at = int(after.indexOf(before[i]));
            QCOMPARE(kept[i].isValid(), at >= 0);
            if (at >= 0) QCOMPARE(kept[i].row(), at);
        }
    }

    // The same random edits run twice because applyRows can match old and new rows in two ways, by
    // key or by slot, and both have to keep the rows' identity.
    void modelDiffsOfRandomChanges_data() {
        QTest::addColumn<bool>("bySlot");
        QTest::newRow("rows found by key") << false;
        QTest::newRow("rows found by task table slot") << true;
    }

    void modelDiffsOfRandomChanges() {
        QFETCH(bool, bySlot);
        TaskListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The fixed seed makes every run go through the same 300 rounds, so a failure in some
        // round can be repeated.
        QRandomGenerator random(7);
        QStringList keys;
        int next = 0;
        for (int round = 0; round < 300; ++round) {
            QStringList changed = keys;
            // bounded(4) gives 0 to 3, so a round may remove nothing, and the loop stops early
            // once the list is empty.
            for (int i = int(random.bounded(4)); i > 0 && !changed.isEmpty(); --i)
                changed.removeAt(random.bounded(int(changed.size())));
            // New keys come from a counter that only rises, so a key that was removed never
            // returns. The + 1 makes the end of the list a possible place, and keeps the bound
            // above zero when the list is empty.
            for (int i = int(random.bounded(4)); i > 0; --i)
                changed.insert(random.bounded(int(changed.size()) + 1), QString::number(next++));
            // Up to two moves, only when there are at least two rows. From and to may be the same,
            // which is a move that changes nothing.
            for (int i = int(random.bounded(3)); i > 0 && changed.size() > 1; --i)
                changed.move(random.bounded(int(changed.size())), random.bounded(int(changed.size())));
            std::vector<TaskRow> rows = rowsOf(changed);
            // One row a round gets an edited title. The rows are built anew from their keys each
            // time, so the row edited in the round before falls back to its plain title. Up to two
            // rows thus change their data in the same update that moves, adds and removes others.
            if (!rows.empty()) rows[random.bounded(int(rows.size()))].title = QStringLiteral("edited %1").arg(round);
            QList<QPersistentModelIndex> kept;
            for (int i = 0; i < model.rowCount(); ++i) kept << QPersistentModelIndex(model.index(i));
            if (bySlot) {
                // The keys are the counter's numbers, so each makes a unique slot that its row
                // keeps from round to round. All of them lie below next, which is passed as the
                // third argument, while the second stays 1 throughout.
                for (TaskRow &row : rows) row.slot = row.key.toInt();
                model.applyRows(rows, 1, next);
            } else {
                model.applyRows(rows);
            }
            QCOMPARE(keysOf(model), changed);
            // At this point keys still holds the order of the round before, in step with the
            // indexes taken above. In the first round both are empty.
            for (int i = 0; i < keys.size(); ++i) {
                QCOMPARE(kept[i].isValid(), changed.contains(keys[i]));
                if (kept[i].isValid()) QCOMPARE(kept[i].row(), changed.indexOf(keys[i]));
            }
            // The order alone would not show an edit that landed on the wrong row or was left out,
            // so the titles are compared with the rows passed in.
            for (int i = 0; i < model.rowCount(); ++i)
                QCOMPARE(model.data(model.index(i), TaskListModel::TitleRole).toString(), rows[size_t(i)].title);
            keys = changed;
        }
    }

    // Covers the step from tasks to rows: displaySlots picks the table slots to show, buildRows
    // turns them into rows. The top task has one open and one finished sub-task, enough to tell
    // apart the chain, the progress and the flags for the ends of an entry.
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
        // The slots are positions in the tasks vector: 0 is top, 1 is step. The finished sub-task
        // in slot 2 is not part of the chain, though it still counts for the progress below.
        QCOMPARE(entries.chain, (std::vector<int>{0, 1}));

        const std::vector<TaskRow> detailed = TaskListModel::buildRows(entries, source);
        QCOMPARE(detailed.size(), size_t(2));
        QCOMPARE(detailed[0].contentLine, QStringLiteral("第一行"));
        // One of the two sub-tasks is done, so 1 / 2. The step has no sub-tasks of its own and
        // reports -1, which means there is no ring to draw.
        QCOMPARE(detailed[0].progress(), 0.5);
        QCOMPARE(detailed[0].color, QRgb(0xFFCCCCCC));
        QVERIFY(!detailed[0].lastInEntry);
        QVERIFY(detailed[1].lastInEntry && !detailed[1].topLevel && detailed[1].topId == top->id);
        QCOMPARE(detailed[1].progress(), -1.0);

        // Only the top row, no ring, and no date label: it belongs to the chain's last element.
        source.detailView = false;
        // The entries are the same as before, with both slots; only the row building leaves the
        // step out. That is why the single row is not marked as the last of its entry, and why its
        // date label is an empty string.
        const std::vector<TaskRow> brief = TaskListModel::buildRows(entries, source);
        QCOMPARE(brief.size(), size_t(1));
        QVERIFY(!brief[0].lastInEntry);
        QCOMPARE(brief[0].progress(), -1.0);
        TaskListModel model;
        model.applyRows(brief);
        QCOMPARE(model.data(model.index(0), TaskListModel::DateLabelRole).toString(), QString());

        // A category that is gone leaves the rows without colour.
        top->category = QStringLiteral("gone");
        // The task was edited directly, behind the table's back, so the table has to take up slot
        // 0 again before rows are built from it. The entries are reused as they were: only the
        // colour is of interest here.
        table.refresh(0);
        QCOMPARE(TaskListModel::buildRows(entries, source)[0].color, QRgb(0));
    }

    // Rows of a table that lost tasks since the last recompute (one table generation, slots
    // moved up): the removed tasks' rows go, every other row stays itself (a persistent index
    // follows its task), and the rows read as rows built anew over a fresh table.
    void rowsFollowTheirTasksAcrossRemovals() {
        // Runs the incremental way, one table and one model carried along through removals,
        // against rows built from nothing after each round. Thirty trees of three tasks make 90;
        // twelve rounds of three removals take 36, so the list never runs empty.
        std::vector<TaskPtr> tasks;
        qint64 clock = 1700000000000;
        for (int tree = 0; tree < 30; ++tree) {
            const TaskPtr top = makeTask(QStringLiteral("top %1").arg(tree));
            // Every top task gets its own creation time, one second after the one before, so the
            // order of the entries does not hang on tasks made within the same millisecond.
            top->createdAt = Timestamp::fromLocal(QDateTime::fromMSecsSinceEpoch(clock += 1000));
            tasks.push_back(top);
            for (int step = 0; step < 2; ++step)
                tasks.push_back(makeTask(QStringLiteral("step %1.%2").arg(tree).arg(step), top, step));
        }
        RecordList<Task> list;
        list.assign(tasks, {});
        TaskTable table;
        followList(table, list);
        // Remembered so that each round can check that the table was carried on and not rebuilt. A
        // new generation would mean the removals never went through the path this test is for.
        const quint64 generation = table.generation();
        TaskRowSource source;
        source.table = &table;
        source.categories = {InboxCategory()};
        // The table is a parameter so that the carried table and the fresh one get their entries
        // from the same query; a difference in the rows then comes from the table or the model.
        const auto entries = [&](const TaskTable &of) {
            return queries::displaySlots(of, queries::paneCategories({}), AllCategoryId, {});
        };
        TaskListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.showEntries(entries(table), source);
        QRandomGenerator random(5);
        for (int round = 0; round < 12; ++round) {
            for (int i = 0; i < 3; ++i) {
                // Fetched anew for each removal, because the one before shortened the list. Any
                // task may be hit, a top one or a step, so whole rows vanish and chains lose an
                // element in the same round.
                const std::vector<TaskPtr> &now = list.records();
                list.removeId(now[random.bounded(quint32(now.size()))]->id);
            }
            // The list has already lost the tasks, but neither table nor model has been told, so
            // the model still shows the old rows. This is the last moment to note which task each
            // index stands for.
            QList<QPersistentModelIndex> kept;
            QStringList keys;
            for (int i = 0; i < model.rowCount(); ++i) {
                kept << QPersistentModelIndex(model.index(i));
                keys << model.data(model.index(i), TaskListModel::TaskIdRole).toString();
            }
            // The order matters: the table takes up the removals first, since the entries are
            // slots of the updated table and would point at the wrong tasks in the old one.
            followList(table, list);
            QCOMPARE(table.generation(), generation);
            model.showEntries(entries(table), source);

            // The reference result: a new table over what is left, and a copy of the source that
            // points to it. The copy keeps the same categories and settings, and both last for
            // this round only.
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
            // An index that is still valid must read the task it was taken for, even though slots
            // and rows have shifted. An invalid one is allowed only if the task is gone from the
            // list or is a sub-task; a top-level task that is still there must have kept its row.
            for (int i = 0; i < kept.size(); ++i) {
                if (kept[i].isValid())
                    QCOMPARE(model.data(kept[i], TaskListModel::TaskIdRole).toString(), keys[i]);
                else
                    QVERIFY(!list.find(keys[i]) || list.find(keys[i])->pid); // gone, or a step no longer first
            }
        }
    }

    // Builds root with the children a and b, a1 and a2 under a, and b1 under b, plus an unrelated
    // task that must not turn up. The nodes come out depth first, with siblings by their order
    // value.
    void moveTreeDimsTheMovedSubTrees() {
        const TaskPtr root = makeTask(QStringLiteral("root"));
        const TaskPtr a = makeTask(QStringLiteral("a"), root, 0);
        const TaskPtr b = makeTask(QStringLiteral("b"), root, 1);
        const TaskPtr a1 = makeTask(QStringLiteral("a1"), a, 0);
        const TaskPtr a2 = makeTask(QStringLiteral("a2"), a, 1);
        a2->done = true; // done children are listed too
        const TaskPtr b1 = makeTask(QStringLiteral("b1"), b, 0);
        const TaskPtr other = makeTask(QStringLiteral("other"));
        // Children stand before their parents and the tree's tasks are mixed with the other one,
        // so a builder that relied on the position in the list would give the wrong order or
        // depth.
        const std::vector<TaskPtr> tasks{b1, other, a2, b, a1, root, a}; // list order is no guide
        const TaskIndex index(tasks);

        // Moving a and b1 blocks a with everything under it, since a task cannot go below itself,
        // and b1. The nodes root and b stay open to choose.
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
        // Row 2 is a1 and its parentRow is 1, the row of a. Parents are named by their place in
        // nodes, so the number holds only for this one tree.
        QCOMPARE(tree.nodes[2].parentRow, 1);
        QVERIFY(tree.nodes[0].hasChildren && !tree.nodes[2].hasChildren);
        QCOMPARE(tree.initialChoice, root->id);
        QCOMPARE(tree.titles, (QStringList{"a", "b1"}));

        // The tree of a deep task starts at its top-level ancestor.
        QCOMPARE(buildMoveTree(index, {a1}).nodes.front().id, root->id);
        // For a1 alone the choice starts on its parent a; for the pair above it was root, the
        // parent of a.
        QCOMPARE(buildMoveTree(index, {a1}).initialChoice, a->id);
    }

    // The home view-model over real records, without the scene.
    void selectAllTogglesAndMovingLeavesSelectionMode() {
        // Declared before the view-model and so destroyed after it: the environment is there for
        // as long as home is in use.
        testing::LocalEnvironment env;
        HomeViewModel home(new MainController);
        // start() is a coroutine. waitFor runs the event loop until it has finished, so the tasks
        // below are added to a hub that has started.
        QCoro::waitFor(home.records().hub().start());
        for (const char *title : {"a", "b"})
            home.addTaskTitled(QString::fromLatin1(title));
        home.setSelectionMode(true);
        // The same call works both ways: with nothing selected it takes both tasks, with both
        // selected it clears them. The third call selects them again for the move.
        home.selectAllOrNone();
        QCOMPARE(home.selectedTaskIds().size(), 2);
        home.selectAllOrNone();
        QVERIFY(home.selectedTaskIds().isEmpty());
        home.selectAllOrNone();
        // No category with the id "cat" was added; the move writes the id it is given into each
        // task. Once it has finished, the mode and the selection must both be gone.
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
    // Runs once with the deleted category selected and once with the inbox selected. Id and
    // displayed name are both checked, since the header would be wrong if the name still came from
    // the deleted category.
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
        // The hub holds stored categories only: it is empty here although the built-in ones can
        // still be selected.
        QVERIFY(home.records().hub().categories().empty());
    }

    // Tasks are moved to the inbox and the stored categories of the pane, never to the views.
    void moveTargetsAreTheInboxAndTheStoredPaneCategories() {
        testing::LocalEnvironment env;
        HomeViewModel home(new MainController);
        QCoro::waitFor(home.records().hub().start());
        const CategoryPtr later = home.records().addCategory(QStringLiteral("后"), 0);
        const CategoryPtr earlier = home.records().addCategory(QStringLiteral("前"), 0);
        // Set on the shared record itself. moveTargets reads the record when it is called, so the
        // new order counts without saving.
        earlier->order = -1; // sorts ahead of the built-ins
        // The third argument makes this a child of later. Children do not stand in the pane by
        // themselves and so are no targets, which leaves three ids in the order expected below.
        home.records().addCategory(QStringLiteral("子"), 0, later->id); // not in the pane
        QStringList ids;
        for (const QVariant &target : home.moveTargets())
            ids << target.toMap().value(QStringLiteral("id")).toString();
        QCOMPARE(ids, (QStringList{earlier->id, InboxCategoryId, later->id}));
    }

    // In the first column "-1" is the view of all tasks, "-2" the finished ones and "0" the inbox.
    // The views hold no tasks of their own, so a task entered there goes to the inbox, and under
    // the finished ones it is not to be seen.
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
        // Turns a category's name into its id, which is known only once the scene has seeded its
        // data. A text that matches no name, such as "-1", comes back unchanged and serves as the
        // id.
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

        // Three blanks count as text: they make a task, and its title is kept untrimmed. Only the
        // truly empty line above is ignored.
        typeText(QStringLiteral("   "));
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QCOMPARE(session()->records().hub().tasks().size(), before + 1);
        // A new task is appended, so the last record is the one just added, whatever its place in
        // the list on screen.
        const TaskPtr added = session()->records().hub().tasks().back();
        QCOMPARE(added->title, QStringLiteral("   "));
        QCOMPARE(added->category, categoryId(expectedCategory));
        QVERIFY(added->isTopLevel() && !added->done && !added->onTop && added->order == 0);
        // The line is emptied but keeps the keyboard, so that the next task can be typed at once.
        QCOMPARE(input->property("text").toString(), QString());
        QVERIFY(input->hasActiveFocus());
        QTRY_COMPARE(bool(rowOf(added)), listed);
    }

    // In selection mode the header swaps its menu for the counter, and the input line is disabled.
    // Closing the mode with the header's button must bring the input back.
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
        // With one column the list takes the whole window: 669 less 300 is 369, limited to a pane
        // of 250. One pixel more brings the task page in, the list shrinks to 300, and at that
        // width there is no room for a category pane.
        QTest::newRow("669: one column") << 669 << false << 250.0 << false;
        QTest::newRow("670: a 300 list beside the page") << 670 << true << 0.0 << true;
        // The untouched split follows the window: up to 959 the list beside the page is 300 wide,
        // from 960 it is 500. That is why the pane comes back in the rows for 960 and 1080, with
        // 500 - 300 = 200.
        QTest::newRow("959: a 300 list beside the page") << 959 << true << 0.0 << true;
        QTest::newRow("450: no category pane") << 450 << false << 0.0 << true;
        QTest::newRow("451: pane of 200") << 451 << false << 200.0 << false;
        QTest::newRow("960: pane beside a 500 list") << 960 << true << 200.0 << false;
        QTest::newRow("1080: pane beside a 500 list") << 1080 << true << 200.0 << false;
    }

    // Only the window's width changes after the start. The navigator, the pane and the arrow all
    // follow from it, so the new width and the number of columns are waited for before the rest is
    // read.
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
        // A failing check inside startScene returns from that helper only. Without this line the
        // test would go on with a scene that is not there.
        if (QTest::currentTestFailed()) return;
        // The stored split is read when a session starts, so the value is written first and the
        // session started again; 0.4 of 1000 then gives the list 400 pixels.
        service<PreferenceStore>().writePreference(QStringLiteral("viewRatio"), 0.4);
        restartSession();
        if (QTest::currentTestFailed()) return;
        QQuickItem *listPane = item(QStringLiteral("listPane"));
        QTRY_COMPARE(listPane->width(), 400.0);

        QQuickItem *handle = item(QStringLiteral("splitHandle"));
        // The mouse functions take window coordinates, so the middle of the handle is mapped from
        // the handle's own system. The grip is fixed before the drag, as the handle moves along
        // with the pointer.
        const QPoint grip = handle->mapToScene(QPointF(handle->width() / 2, 300)).toPoint();
        QTest::mousePress(m_view.get(), Qt::LeftButton, {}, grip);
        QTest::mouseMove(m_view.get(), grip + QPoint(5, 0), 5);
        // The value is stored while the button is still down, not only on release: 400 + 5 of 1000
        // is 0.405. It stays a fraction, since the split started as one.
        QCOMPARE(service<PreferenceStore>().readPreference(QStringLiteral("viewRatio")).toDouble(), 0.405);
        QTest::mouseMove(m_view.get(), grip + QPoint(10, 0), 5);
        QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, grip + QPoint(10, 0), 5);
        QCOMPARE(listPane->width(), 410.0);
        QCOMPARE(item(QStringLiteral("homePage"))->findChild<QObject *>(QStringLiteral("splitLayout"))->property("value").toDouble(), 0.41);
        QCOMPARE(service<PreferenceStore>().readPreference(QStringLiteral("viewRatio")).toDouble(), 0.41);
        // The layout, the stored preference and the session must all hold the same value at the
        // end. If one lagged behind, the split would jump the next time it is read from there.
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
        // Resizes the window and waits until the whole layout has arrived at the numbers given; a
        // categoryPane of 0 means that none is shown. In two columns it also checks the least
        // width of the task page. It ends settled, so that the next resize or a screenshot starts
        // from a still scene.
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
        // The widths go down and up again, and 1280 comes three times with the same numbers: the
        // layout must depend on the width now and not on the widths passed through on the way.
        expect(1280, true, 500, 200);
        saveShot(QStringLiteral("layout-1280"));
        // One column, so the list is as wide as the window. 640 less 300 is 340, which is limited
        // to a category pane of 250; at 420, further down, the list is below 451 and has no pane.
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
        // The drag goes in two steps with the button held, so the handle sees movement before the
        // release. The split was 500 pixels, and 10 more make it 510.
        QTest::mouseMove(m_view.get(), grip + QPoint(5, 0), 5);
        QTest::mouseMove(m_view.get(), grip + QPoint(10, 0), 5);
        QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, grip + QPoint(10, 0), 5);
        QTRY_COMPARE(listPane->width(), 510.0);
        expect(700, true, 700 - split::kHandle - split::kMinTaskPage, 0);
        // The pane follows the list: 510 - 300 = 210. The narrow window before limited only the
        // width shown, so the dragged value is there to come back to.
        expect(1280, true, 510, 210);
        // The split started as a pixel value and is stored as one, 510 and not 510 / 1280.
        QCOMPARE(service<PreferenceStore>().readPreference(QStringLiteral("viewRatio")).toDouble(), 510.0);
    }

    // One scene goes through all the actions in turn, each acting on what the one before left. The
    // row is looked up again for each step, because a change to the task may give it another place
    // or another delegate.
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
        // The action exists in the delegate and is only hidden; findItem has to find it for this
        // line to work.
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
        // The dialog is left to come to rest before the click, so that the button is where the
        // click is aimed. Cancelling must leave the task alone, which is checked before the
        // deletion is done for real.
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
        // A copy by value, since the shared task may itself change. After the undo the restored
        // record is compared with it field for field, not just by its presence.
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
        // The toast that reports the undo has no action of its own, so the undo is not itself
        // offered for undoing there.
        QCOMPARE(service<DialogService>().toastAction(), QString());
        QTRY_VERIFY(rowOf(welcome));
        QCOMPARE(session()->records().hub().tasks().size(), seeded);
        QCOMPARE(*session()->records().taskById(welcome->id), welcomeBefore);

        // The action's press went once: a second one changes nothing.
        service<DialogService>().triggerToastAction();
        QCOMPARE(session()->records().hub().tasks().size(), seeded);

        // Deletes through the records, with no dialog or toast press in between, so that what
        // Ctrl+Z takes back below is the change itself and not something tied to the toast.
        QCoro::waitFor(session()->records().deleteTask(session()->records().taskById(welcome->id)));
        QTRY_VERIFY(!rowOf(welcome));
        QQuickItem *input = item(QStringLiteral("taskInput"));
        QVERIFY(input);
        // A field that holds the keyboard undoes its own typing first, then the deletion.
        input->forceActiveFocus();
        QTRY_VERIFY(input->hasActiveFocus());
        for (const char key : {'a', 'b', 'c'}) QTest::keyClick(m_view.get(), key);
        QCOMPARE(input->property("text").toString(), QStringLiteral("abc"));
        // The first Ctrl+Z belongs to the field and takes back the whole word. The task list must
        // still be empty after it; only the second press, with nothing left to undo in the field,
        // reaches the deletion.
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
        // Starts from the five seeded user categories and ends with the same order, so each step
        // can name the full order it expects.
        startScene();
        MainController &records = session()->records();
        const auto names = [this] { return userCategoryNames(); };
        const auto tileOf = [this](const QString &name) { return categoryTile(name); };
        const QStringList seeded{"个人", "工作", "生活", "学习", "健身"};
        QCOMPARE(names(), seeded);
        QTRY_VERIFY(tileOf(QStringLiteral("个人")));
        tileOf(QStringLiteral("个人"))->forceActiveFocus(Qt::TabFocusReason);
        pressKeys(QStringLiteral("Ctrl+Down"));
        // Nothing is supposed to happen here, and there is no event to wait for. Settling first
        // gives a wrong move the time to show before the order is compared.
        QVERIFY(testing::settle(m_view.get()));
        QCOMPARE(names(), seeded);

        QQuickItem *edit = item(QStringLiteral("editCategories"));
        edit->forceActiveFocus(Qt::TabFocusReason);
        // Return presses the focused edit button, and Tab then goes on to the first user category.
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
        // The very same item must stand for the category after two moves. Had the pane rebuilt its
        // tiles, the focus would have gone with the old one and the next key would have reached
        // nothing.
        QCOMPARE(tileOf(QStringLiteral("个人")), moved);
        QVERIFY(moved->hasActiveFocus());
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("category-edit-keyboard"));
        pressKeys(QStringLiteral("Ctrl+Up"));
        QTRY_COMPARE(names(), (QStringList{"工作", "个人", "生活", "学习", "健身"}));
        // The tile is at index 1: the first press takes it to 0 and the other two find it at the
        // end and change nothing.
        pressKeys(QStringLiteral("Ctrl+Up Ctrl+Up Ctrl+Up"));
        QTRY_COMPARE(names(), (QStringList{"个人", "工作", "生活", "学习", "健身"}));
        QVERIFY(moved->hasActiveFocus());

        // Two presses in one turn: the second takes the order the first left.
        QQuickItem *last = tileOf(QStringLiteral("健身"));
        last->forceActiveFocus(Qt::TabFocusReason);
        pressKeys(QStringLiteral("Ctrl+Up Ctrl+Up"));
        // Compared without waiting: both presses have changed the order by the time pressKeys
        // returns, from place 4 to 3 to 2. Only the tile's index, which belongs to the view, is
        // waited for.
        QCOMPARE(names(), (QStringList{"个人", "工作", "健身", "生活", "学习"}));
        QTRY_COMPARE(last->property("index").toInt(), 2);
        QVERIFY(last->hasActiveFocus());
        // From place 2 the presses lead to 3 and 4, and the third is ignored at the end.
        pressKeys(QStringLiteral("Ctrl+Down Ctrl+Down Ctrl+Down"));
        QCOMPARE(names(), seeded);
        QTRY_COMPARE(last->property("index").toInt(), 4);
        QVERIFY(last->hasActiveFocus());
        QList<qint64> orders;
        for (const CategoryPtr &category : records.paneCategories())
            if (!isBuiltInCategory(category->id)) orders << category->order;
        QCOMPARE(orders, (QList<qint64>{0, 1, 2, 3, 4}));

        // The ids of the whole pane, built-in ones included, are compared here: names() covers the
        // user categories only and would miss a built-in tile that moved.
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
        // Finds a swatch by the colour it stands for. The palette's numbers reach QML as doubles,
        // so the value looked for is made a double as well. A swatch that is not found counts as
        // having no ring.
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
        // The keyboard is in the name field, and the ring is drawn only while the row has it.
        QVERIFY(!ringOn(0));
        pressKeys(QStringLiteral("Shift+Tab"));
        QTRY_VERIFY(row->hasActiveFocus());
        QVERIFY(ringOn(0));
        // Left on the first swatch stays there, three times Right leads to swatch 3, and Space
        // takes it, which ends the default colour.
        pressKeys(QStringLiteral("Left Right Right Right Space"));
        QVERIFY(ringOn(3));
        QTRY_VERIFY(!item(QStringLiteral("colorIcon"))->property("isDefault").toBool());
        pressKeys(QStringLiteral("Right"));
        // Moving the ring chooses nothing by itself. The next keys go back to swatch 3, which is
        // still the chosen one, so Return there returns to the default.
        QVERIFY(ringOn(4));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("category-editor-keyboard"));
        pressKeys(QStringLiteral("Left Return"));
        QTRY_VERIFY(item(QStringLiteral("colorIcon"))->property("isDefault").toBool());
        // Twelve presses starting from swatch 3 run into the last one, where the ring has to stop
        // and not start over. Left then gives the last but one, the colour the new category gets
        // in the end.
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
        // Return in the name field confirms the dialog, unlike Return on the swatch row, which
        // only chooses a colour.
        pressKeys(QStringLiteral("Tab Return"));
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));
        // Looks through the categories anew on each call, so it can be polled until the new one
        // has arrived.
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
        // The row is still there but no longer takes a swipe. Its date label and pin mark are
        // hidden as well while the mode is on.
        QTRY_VERIFY(!rowOf(welcome)->property("swipeEnabled").toBool());
        QVERIFY(!shown(findItem(rowOf(welcome), QStringLiteral("dateLabel"))));
        QVERIFY(!shown(findItem(rowOf(welcome), QStringLiteral("pinIcon"))));
        // Tapping a top-level row selects it; a sub-task row ignores the tap.
        click(rowOf(welcome));
        QTRY_COMPARE(session()->selectedTaskIds(), QStringList{welcome->id});
        // This click has no visible effect to wait for. The unselecting tap that follows makes
        // sure of it: if the sub-task had been taken in late, the selection could not become
        // empty.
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
        // Each target carries its category's id in its object name, so the choice does not depend
        // on its place in the dialog or on its text.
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
        // Dimming alone would only look right; the choose button of the same node must be disabled
        // too.
        QCOMPARE(stepNode->opacity(), 0.3);
        QVERIFY(!findItem(stepNode, QStringLiteral("chooseButton"))->property("enabled").toBool());
        // Children of collapsed nodes are hidden until their node opens.
        QCOMPARE(item(QStringLiteral("treeNode_") + taskTitled(QStringLiteral("为什么不能设置任务截止时间"))->id)->height(), 0.0);
        click(findItem(item(QStringLiteral("treeNode_") + questions->id), QStringLiteral("chooseButton")));
        // Read before the move and compared after it: a move under another parent changes the pid
        // and leaves the order value as it was.
        const qint64 order = step->order;
        click(item(QStringLiteral("modalOk")));
        QTRY_COMPARE(step->pid.value_or(QString()), questions->id);
        QCOMPARE(step->order, order);
    }

    // In a window of 440 the list is below 451, so there is no pane for the categories, and the
    // header's title opens them as a popup instead. The popup is as wide as the list and starts 56
    // pixels down, and the arrow turns while it is open.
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

    // Edit mode: a tile dragged by its handle drops after the tile whose top its drag image's
    // top is level with or below, else before it; every user category is renumbered 0..n-1.
    void categoriesReorderByDrag() {
        // Two drags cover the two sides of the drop rule: one with the image level with the
        // target, which drops after it, and one with the image 3 pixels higher, which drops before
        // it.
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
            // The distance from the tile's top to the pointer. The drag image keeps it, so its top
            // is the pointer's height less this distance. The target point is worked out from
            // that, rounded up so that a level drop never ends a fraction of a pixel too high.
            const double grab = from.y() - tileOf(name)->mapToScene({0, 0}).y();
            const QPoint to(from.x(), int(std::ceil(tileOf(onto)->mapToScene({0, 0}).y() + grab)) - aboveTop);
            QTest::mousePress(m_view.get(), Qt::LeftButton, {}, from);
            // Eight steps instead of one jump, so that the drag gets under way and passes over the
            // tiles in between, as it does under a hand. With whole-number points the last step, 8
            // / 8, lands exactly on the target.
            for (int step = 1; step <= 8; ++step)
                QTest::mouseMove(m_view.get(), from + (to - from) * step / 8, 5);
            QTRY_VERIFY(shown(item(QStringLiteral("categoryDragImage"))));
            QCOMPARE(item(QStringLiteral("categoryDragImage"))->opacity(), 0.7);
            // The line that marks the drop must be on the target before the button is let go;
            // otherwise the release could come before the pane knows where the tile is to land.
            QTRY_VERIFY(shown(findItem(tileOf(onto), QStringLiteral("dropLine"))));
            if (shoot) saveShot(QStringLiteral("category-drag"));
            QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, to, 5);
        };
        drag(QStringLiteral("健身"), QStringLiteral("个人"), 0, true);
        QTRY_COMPARE(names(), (QStringList{"个人", "健身", "工作", "生活", "学习"}));
        drag(QStringLiteral("学习"), QStringLiteral("个人"), 3, false);
        QTRY_COMPARE(names(), (QStringList{"学习", "个人", "健身", "工作", "生活"}));
        // The user categories are numbered anew without gaps in the order of the pane, so the two
        // that were dragged share no number with the others.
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
        // Two tasks in this one category give the lists their different lengths: two entries here,
        // more under the view of all.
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
        // The click on the dimmed button is checked a few lines on, after the selection of a row
        // has gone through; a confirmation would have appeared by then.
        click(item(QStringLiteral("selectionDelete"))); // dimmed: nothing happens
        click(rowOf(welcome));
        QTRY_COMPARE(home.selectedTaskIds(), QStringList{welcome->id});
        QCOMPARE(item(QStringLiteral("selectionMove"))->opacity(), 1.0);
        QVERIFY(!item(QStringLiteral("confirmMessage")));
        QVERIFY(testing::settle(m_view.get()));
        saveShot(QStringLiteral("selection-main-list"));

        home.selectCategoryById(work->id);
        // The task selected under the view of all is not listed in this category, yet it still
        // counts. One selected against two listed leaves the button at "全选".
        QTRY_COMPARE(item(QStringLiteral("selectionCount"))->property("text").toString(), QStringLiteral("1 事项已选中"));
        QCOMPARE(findItemWith(selectAll, "text", QStringLiteral("全选"))->property("text").toString(), QStringLiteral("全选"));
        click(rowOf(taskTitled(QStringLiteral("周报"))));
        // Two selected, two listed (one of them selected elsewhere): the counts match.
        QTRY_COMPARE(item(QStringLiteral("selectionCount"))->property("text").toString(), QStringLiteral("2 事项已选中"));
        QTRY_VERIFY(findItemWith(selectAll, "text", QStringLiteral("取消全选")));
        // Clears the whole selection, also the task that this category does not show.
        click(selectAll);
        QTRY_VERIFY(home.selectedTaskIds().isEmpty());
        QTRY_VERIFY(findItemWith(selectAll, "text", QStringLiteral("全选")));

        // Keyboard: Ctrl+A selects every entry listed, Escape leaves the mode.
        QTest::keyClick(m_view.get(), Qt::Key_A, Qt::ControlModifier);
        // Only the two entries listed here are taken, not the tasks of other categories.
        QTRY_COMPARE(home.selectedTaskIds().size(), 2);
        click(item(QStringLiteral("selectionDelete")));
        QTRY_VERIFY(item(QStringLiteral("confirmMessage")));
        QCOMPARE(item(QStringLiteral("confirmMessage"))->property("text").toString(), QStringLiteral("确认删除选中事项？"));
        QVERIFY(testing::settle(m_view.get()));
        // Escape belongs to the topmost thing open. The first press closes the dialog and must not
        // reach the list behind it; the second one ends the mode and drops the selection.
        QTest::keyClick(m_view.get(), Qt::Key_Escape); // the dialog goes; the mode stays
        QTRY_VERIFY(!item(QStringLiteral("modalCard")));
        QVERIFY(home.selectionMode());
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!home.selectionMode());
        QVERIFY(home.selectedTaskIds().isEmpty());
    }

    // The list's keyboard selection: arrows (and Home/End, PgUp/PgDn) move it per row, keep
    // it in view and clamp at the ends; Up from the first row and Down from the input line
    // cross between the two.
    void arrowKeysMoveTheKeyboardSelection_data() {
        // A row gives the keys to press, starting from the focused input line, and the row they
        // should end on. The two negative values are for places that depend on the number of rows
        // or on how many fit into the view.
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("expectedRow"); // -1: the last row; -2: further down than row 1
        QTest::addColumn<bool>("inputFocused");
        QTest::newRow("Down from the input enters the list") << "Down" << 0 << false;
        QTest::newRow("Down steps per row") << "Down Down Down" << 2 << false;
        QTest::newRow("Up steps back") << "Down Down Down Up" << 1 << false;
        // The list keeps its selected row when the keyboard goes back to the input, so row 0 is
        // expected although the input has the focus.
        QTest::newRow("Up from the first row goes back to the input") << "Down Up" << 0 << true;
        QTest::newRow("End") << "Down End" << -1 << false;
        QTest::newRow("Down at the end stays") << "Down End Down" << -1 << false;
        QTest::newRow("Home") << "Down End Home" << 0 << false;
        QTest::newRow("PgDn moves a page") << "Down PgDn" << -2 << false;
        QTest::newRow("PgUp clamps at the top") << "Down PgDn PgDn PgUp PgUp PgUp" << 0 << false;
        QTest::newRow("Tab from the input enters the list") << "Tab" << 0 << false;
        // Ctrl+N leaves the list at row 2. Coming back with Down starts at the top again and not
        // at the row kept.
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
        // The selection is held as a task id, not as a row number, so the row is looked up in the
        // model.
        const int row = model->rowOfTask(keyTaskId());
        if (expectedRow == -2) QVERIFY2(row > 1, qPrintable(QString::number(row)));
        else QCOMPARE(row, expectedRow == -1 ? last : expectedRow);
        QCOMPARE(item(QStringLiteral("taskInput"))->hasActiveFocus(), inputFocused);
        // Exactly one of the two has the keyboard, which catches a key that moves the selection
        // but leaves the focus behind.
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
        // The titles are of a seeded top-level task that starts out pinned, of its sub-task, and
        // of tasks made by addTasks; between them they cover each key on both kinds of row.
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
        // Noted before the keys are pressed, since the task object is changed in place.
        const bool wasPinned = task->onTop;
        selectByKeys(task);
        pressKeys(keys);
        if (expected == QStringLiteral("opened")) {
            QQuickItem *page = nullptr;
            // The page is fetched again on each try, as it exists only once the key has taken
            // effect. The part before the && keeps a missing page from being read.
            QTRY_VERIFY((page = topPage()) && page->property("taskId").toString() == task->id);
            // The page opens beside the list, which keeps the keyboard for the next row.
            QVERIFY(item(QStringLiteral("taskList"))->hasActiveFocus());
        } else if (expected == QStringLiteral("done")) {
            QTRY_VERIFY(task->done);
            QVERIFY(task->doneAt.has_value());
        } else if (expected == QStringLiteral("pinned") || expected == QStringLiteral("unpinned")) {
            QTRY_COMPARE(task->onTop, expected == QStringLiteral("pinned"));
        } else {
            // For the case where nothing should happen there is nothing to wait for, so the scene
            // settles first and the task is then compared with its state before.
            QVERIFY(testing::settle(m_view.get()));
            QCOMPARE(task->onTop, wasPinned);
            QVERIFY(!task->done);
        }
    }

    // Delete on the selected row asks first; Escape cancels and gives the keyboard back to the
    // list, Enter confirms.
    void deleteKeyAsksFirst() {
        // The deletion is tried twice, first cancelled and then confirmed, using only the
        // keyboard. The second try depends on the first having given the focus and the same
        // selected row back to the list.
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
        // The sub-tasks go with the task, so the list is empty and the selection has to become
        // empty as well instead of keeping an id that no longer exists.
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
        // The new task takes a place above, so the row number rises by one while the selected id
        // stays the same.
        QTRY_COMPARE(model->rowOfTask(task->id), before + 1);
        QCOMPARE(keyTaskId(), task->id);
        QTRY_VERIFY(keyRingShown(task->id));

        // The selected task is now at before + 1, so before + 2 is the one after it. When the task
        // leaves, that one moves up into its place and must be selected.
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
        // The second row is selected before the keyboard goes to the input, so there is something
        // the keys below could wrongly act on.
        const QString selected = keyTaskId();
        QVERIFY(!selected.isEmpty());
        pressKeys(QStringLiteral("Ctrl+N"));
        QQuickItem *input = item(QStringLiteral("taskInput"));
        QTRY_VERIFY(input->hasActiveFocus());
        QVERIFY(!keyRingShown(selected));

        QList<std::pair<bool, bool>> states;
        // Finished and pinned states of all tasks, in list order. A task that was removed or added
        // would show as well, since the lists would differ in length.
        for (const TaskPtr &task : session()->records().hub().tasks()) states.append({task->done, task->onTop});
        typeText(QStringLiteral("买菜"));
        pressKeys(QStringLiteral("Space Home End Ctrl+P Delete PgUp PgDn"));
        // Space is typed at the end, Home and End bring the cursor back there, and Delete has
        // nothing after it to remove; so the word and one blank are left. The other keys must do
        // nothing in the field or in the list.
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
        // The width is set at the start, so the page opens beside the list at 1080 and over it at
        // 480.
        startScene({width, 760});
        const TaskPtr welcome = taskTitled(QStringLiteral("欢迎使用Orvane待办"));
        selectByKeys(welcome);
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QQuickItem *page = nullptr;
        QTRY_VERIFY((page = topPage()) && page->property("taskId").toString() == welcome->id);
        QTRY_COMPARE(page->property("stackStatus").toInt(), 3 /* StackView.Active */);
        QVERIFY(testing::settle(m_view.get()));
        QQuickItem *title = findItem(page, QStringLiteral("titleField"));
        // The worst place for the shortcut to come from is a text field: it must neither be typed
        // there nor be held back by it.
        title->forceActiveFocus();
        QTRY_VERIFY(title->hasActiveFocus());

        QTest::keyClick(m_view.get(), Qt::Key_N, Qt::ControlModifier);
        QTRY_VERIFY(item(QStringLiteral("taskInput"))->hasActiveFocus());
        QCOMPARE(title->property("text").toString(), welcome->title); // nothing typed into the page
        const bool wide = width >= 500;
        // At 1080 the page stays next to the list. At 480 it covers the input line, so it has to
        // close for the line to be seen.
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
        // Opened by the keyboard, the menu has no entry chosen yet, so the first Down takes the
        // first entry and the second Down the next.
        pressKeys(QStringLiteral("Down Down Return")); // "批量操作", after "Orvane互联"
        QTRY_VERIFY(session()->selectionMode());
        QTRY_VERIFY(!item(QStringLiteral("popupMenu")));
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!session()->selectionMode());

        menuButton->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(m_view.get(), Qt::Key_Space);
        QTRY_VERIFY(item(QStringLiteral("popupMenu")));
        QVERIFY(testing::settle(m_view.get()));
        // Up before any other key goes to the end of the menu, which saves counting its entries.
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
        // A sample of key names and descriptions, looked for by their exact text; a missing one is
        // named in the failure message.
        for (const QString &text : {QStringLiteral("Ctrl+N"), QStringLiteral("新建待办"), QStringLiteral("空格"),
                                    QStringLiteral("Ctrl+P"), QStringLiteral("Delete"), QStringLiteral("Ctrl+M"),
                                    QStringLiteral("子任务上移/下移")})
            QVERIFY2(findItemWith(item(QStringLiteral("shortcutSheet")), "text", text), qPrintable(text));
        saveShot(QStringLiteral("shortcut-sheet"));
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!item(QStringLiteral("shortcutSheet")));
        // After closing, the keyboard is back on the row that opened the sheet, so that Return can
        // open it again straight away.
        QTRY_VERIFY(item(QStringLiteral("shortcutsRow"))->hasActiveFocus());
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QTRY_VERIFY(item(QStringLiteral("shortcutSheet")));
        QVERIFY(testing::settle(m_view.get()));
        QTest::keyClick(m_view.get(), Qt::Key_Return); // "知道了"
        QTRY_VERIFY(!item(QStringLiteral("shortcutSheet")));
    }

    // The category editor from the pane: "确定" waits for a character, a re-tapped swatch goes
    // back to the default grey, a new category goes last; deleting the selected category takes
    // its tasks and hands the selection to "全部待办".
    void categoryEditorAddsAndDeletes() {
        startScene();
        MainController &records = session()->records();
        // The seeded categories may carry any order values, so the highest is worked out first and
        // the new category is expected one above it.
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
        // The editor for a new category has no name yet, so it cannot be confirmed, and there is
        // nothing to delete. The icon starts out with the default colour.
        QVERIFY(!item(QStringLiteral("modalOk"))->isEnabled());
        QVERIFY(!item(QStringLiteral("deleteCategory"))->isVisible());
        QVERIFY(item(QStringLiteral("colorIcon"))->property("isDefault").toBool());
        click(swatch(palette[0]));
        QTRY_VERIFY(!item(QStringLiteral("colorIcon"))->property("isDefault").toBool());
        // The second click on the chosen swatch takes the choice back. Only then is another colour
        // picked, and that one must be in the saved category.
        click(swatch(palette[0]));
        QTRY_VERIFY(item(QStringLiteral("colorIcon"))->property("isDefault").toBool());
        click(swatch(palette[4]));
        // The text is typed with no click into the name field first, so the field must have kept
        // the keyboard while the swatches were being clicked.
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
        // In edit mode a click on a tile opens its editor and does not just select the category.
        // The dialog is the same one as for a new category, now with the name filled in and the
        // delete button in use.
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
        // The task made in the category goes with it. The selection cannot stay on a category that
        // no longer exists, so it falls back to the view of all.
        QTRY_VERIFY(!taskTitled(QStringLiteral("拖地")));
        QCOMPARE(session()->selectedCategoryId(), AllCategoryId);
    }

    // Task text is user input: the search's markup escapes it before emphasising matches.
    void searchMarkupEscapesTheTaskText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("markup");
        // The emphasis takes its colour from the theme, so the expected text follows a change of
        // the theme's colour.
        const QString open = QStringLiteral("<font color=\"%1\"><b>").arg(Theme::primaryText().name());
        const QString close = QStringLiteral("</b></font>");
        QTest::newRow("a match in Chinese") << "周五前交季度报告" << "报告" << "周五前交季度" + open + "报告" + close;
        QTest::newRow("markup in the title") << "<img src=x>报告" << "报告" << "&lt;img&nbsp;src=x&gt;" + open + "报告" + close;
        // Matching is done on the text as typed. Were it done on the escaped text, "amp" would be
        // found inside the entity for the ampersand, and the emphasis would break that entity
        // apart.
        QTest::newRow("a match inside an entity's text") << "a&b" << "amp" << "a&amp;b";
        // The match ignores case but the text keeps its own capitals. Blanks become non-breaking
        // ones, since rich text would draw two in a row as one.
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
        // One scene goes through a whole search and back: a scrolled list, opening, narrowing,
        // finding nothing, leaving, and then the other ways in and out. The tasks added first are
        // there to make the list long enough to scroll.
        startScene({1080, 640});
        HomeViewModel &home = *session();
        MainController &records = home.records();
        for (int i = 0; i < 30; ++i)
            QVERIFY(home.addTaskTitled(QStringLiteral("日常事项 %1").arg(i)));
        QVERIFY(home.addTaskTitled(QStringLiteral("周五前交季度报告")));
        const TaskPtr report = taskTitled(QStringLiteral("周五前交季度报告"));
        const TaskPtr step = records.addSubTask(report, QStringLiteral("整理数据"));
        QVERIFY(step);
        // The sub-task between the report and this one does not contain the search word. It has to
        // appear all the same, as part of the path that leads to the match.
        const TaskPtr deep = records.addSubTask(step, QStringLiteral("核对销售报告的数字"));
        QVERIFY(home.addTaskTitled(QStringLiteral("旧的 <b>报告</b>")));
        const TaskPtr old = taskTitled(QStringLiteral("旧的 <b>报告</b>"));
        records.toggleDoneById(old->id);
        QVERIFY(home.addTaskTitled(QStringLiteral("买菜")));
        const TaskPtr shopping = taskTitled(QStringLiteral("买菜"));
        // The word stands in the second line of the content. The row normally shows the first
        // line, so in the results it must show the line with the match instead.
        shopping->content = QStringLiteral("西红柿\n记得写报告");
        // Later than all the other tasks, which puts this one first among the open matches without
        // depending on how fast the tasks were made.
        shopping->createdAt = Timestamp::fromLocal(QDateTime::currentDateTime().addSecs(60)); // the newest
        records.hub().save(shopping);
        home.selectCategoryById(InboxCategoryId);
        QVERIFY(testing::settle(m_view.get()));

        // The category's list, scrolled down a little.
        QQuickItem *list = item(QStringLiteral("taskList"));
        QTRY_VERIFY(list->property("contentHeight").toDouble() > list->height() + 200);
        list->setProperty("contentY", 200.0);
        QVERIFY(testing::settle(m_view.get()));
        // Read back after settling and not assumed to be 200, because this value is compared
        // exactly once the search is closed.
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
        // The results have a list model of their own, taken here from the view's property. It
        // stays in use for later searches in this test.
        auto *model = qobject_cast<TaskListModel *>(qvariant_cast<QObject *>(results->property("model")));
        QVERIFY(model);
        // Open entries first: the report with the path to its matching sub-task, the list by its
        // content, then the done one (newest first within each part).
        QTRY_COMPARE(keysOf(*model), (QStringList{shopping->id, report->id, step->id, deep->id, old->id}));
        // The search goes across all categories but does not change the selected one.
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
        // The words are joined: a task has to hold both. Only the deepest one does, and the two
        // rows above it remain as its path.
        QTRY_COMPARE(keysOf(*model), (QStringList{report->id, step->id, deep->id}));
        // Down takes the keyboard to the matches, Up on the first one back to the field.
        QTest::keyClick(m_view.get(), Qt::Key_Down);
        QTRY_VERIFY(results->hasActiveFocus());
        // The selected id is kept by the results list's parent item, which is why it is not read
        // from the list itself.
        QCOMPARE(results->parentItem()->property("keyTaskId").toString(), report->id);
        QTest::keyClick(m_view.get(), Qt::Key_Up);
        QTRY_VERIFY(field->hasActiveFocus());
        // This is typed on to the end of the words already there, so the last word becomes one
        // that no task holds, and the empty notice takes the list's place.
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
        // The word occurs only in the deepest sub-task, so the three rows are again its path and
        // the match itself; End then leads to the match.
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
        // Walks down the dialog until the wanted category is marked, ten steps at the most, so
        // that a missing category ends in a failed comparison and not in an endless loop.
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
        // The two dialogs exclude each other: a sub-task gets the tree and not the category list
        // as well.
        QVERIFY(!item(QStringLiteral("moveTargets")));
        pressKey(Qt::Key_Escape);
        QTRY_VERIFY(!item(QStringLiteral("moveTree")));
        QTRY_VERIFY(list->hasActiveFocus());

        selectByKeys(task);
        home.setSelectionMode(true);
        pressKey(Qt::Key_M, Qt::ControlModifier);
        // Shown by the absence of a dialog, so the scene settles first to give one the time to
        // open.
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
        // The category changes but the title still matches, so the row stays among the results and
        // remains the selected one.
        QTRY_COMPARE(welcome->category, work->id);
        QTRY_VERIFY(results->hasActiveFocus());
        QCOMPARE(results->parentItem()->property("keyTaskId").toString(), welcome->id);
    }

    // Rows removed in one change, above and below the ones that stay, leave nothing behind
    // (the list once kept drawing a removed last row when the first row's height changed).
    void removedRowsLeaveNoDelegateBehind() {
        startScene();
        HomeViewModel &home = *session();
        // A category of its own keeps the seeded tasks out, so the list holds exactly the five
        // rows added next.
        home.selectCategoryById(home.records().addCategory(QStringLiteral("清单"), 0)->id);
        for (int i = 0; i < 5; ++i)
            QVERIFY(home.addTaskTitled(QStringLiteral("事项 %1").arg(i)));
        QQuickItem *list = item(QStringLiteral("taskList"));
        auto *model = qobject_cast<TaskListModel *>(qvariant_cast<QObject *>(list->property("model")));
        QTRY_COMPARE(model->rowCount(), 5);
        QVERIFY(testing::settle(m_view.get()));
        // Collects the rows actually drawn from the children of the list's content item, not from
        // the model: a delegate left behind is a visible child that no longer has a row.
        const auto drawn = [&] {
            QStringList ids;
            for (QQuickItem *child : list->property("contentItem").value<QQuickItem *>()->childItems())
                if (child->isVisible() && child->objectName().startsWith(QStringLiteral("taskRow_")))
                    ids << child->property("taskId").toString();
            return ids;
        };
        const int before = model->rowCount();
        QCOMPARE(drawn().size(), before);
        // The ids are taken before the deletion, as the model can no longer name these rows
        // afterwards. First and last together make rows go both above and below those that stay,
        // in a single change.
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
        // The Text item gives the link under a point, or an empty string if there is none. The
        // point is just inside the left edge at half height, where the link would start if the
        // title were read as markup.
        QMetaObject::invokeMethod(title, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, 4.0),
                                  Q_ARG(qreal, title->height() / 2));
        QCOMPARE(link, QString());
        // Without its tags the title would be only two characters wide; a greater width shows that
        // the tags are drawn as text.
        QVERIFY(title->property("contentWidth").toDouble() > 60); // the tags are drawn too
    }
};

// Makes main() with an application object and runs the slots. The moc file is included below
// because a class with Q_OBJECT that is defined in a .cpp file needs its generated code compiled
// in that same file.
QTEST_MAIN(ScreenListTest)
#include "tst_screen_list.moc"
