/*
 * Checks the task domain from its smallest rules upwards: JSON reading and writing, timestamps,
 * ids, the category and display queries, the search, and at last controllers and hubs working on a
 * store. The query tests build their trees in memory with a Fixture, whose rising clock fixes the
 * sort order. The loading test writes raw JSON into a database and then starts a controller on it.
 * Cases that must give the same answer in two clients come from one JSON file found at a
 * compile-time path. Asynchronous calls are finished with waitFor, so a step sees the results of
 * the step before.
 */
#include "../support/local_environment.h"
#include "../support/other_instance.h"
#include "core/app_exception.h"
#include "domain/built_in_categories.h"
#include "domain/category.h"
#include "domain/data_hub.h"
#include "domain/main_controller.h"
#include "protocol/record_id.h"
#include "domain/setting.h"
#include "domain/task.h"
#include "domain/task_queries.h"
#include "domain/task_search.h"
#include "protocol/timestamp.h"
#include "remote/remote_credentials.h"
#include "server/authorisation.h"
#include "server/link_server.h"
#include "store/wire_cipher.h"
#include "store/record_store.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <ctime>

using namespace plenk;

namespace {

// A small tree builder: tasks made at increasing times so "newest first" is well defined.
struct Fixture {
    // In the order of creation, which is also the list order the queries see. Tests reach into it
    // by position, such as tasks[2] or tasks.back(), so adding a task earlier in a test shifts
    // what those name.
    std::vector<TaskPtr> tasks;
    std::vector<CategoryPtr> categories;
    // Milliseconds since 1970, moved on by 1000 before a task takes its time. The first task gets
    // 1700000001000, the second 1700000002000, so no two tasks built by one fixture share a time.
    qint64 clock = 1700000000000;

    // The parent is linked through pid alone. Its category is not copied to the sub-task, which
    // stays in "0" unless the caller names another, and that lets a test file a step elsewhere
    // than its parent.
    TaskPtr task(const QString &title, const QString &category = QStringLiteral("0"), const TaskPtr &parent = nullptr,
                 qint64 order = 0) {
        auto t = std::make_shared<Task>(Task::make(title));
        t->category = category;
        t->order = order;
        if (parent)
            t->pid = parent->id;
        // Both times start equal, so sorting by either gives the same order until a test changes
        // one of them.
        t->createdAt = t->updatedAt = Timestamp::fromLocal(QDateTime::fromMSecsSinceEpoch(clock += 1000));
        tasks.push_back(t);
        return t;
    }
    CategoryPtr category(const QString &name, qint64 order) {
        auto c = std::make_shared<Category>(Category::make(name));
        c->order = order;
        categories.push_back(c);
        return c;
    }
    // Flattens an entry to the titles of its tasks, so expected results can be written as plain
    // lists: {"top", "A", "A1"} is one entry of three tasks. The categories pass through
    // paneCategories first, because grouping follows the pane's order and needs the built-in ones
    // too.
    std::vector<QStringList> display(const QString &categoryId, queries::DisplayOptions options = {}) const {
        std::vector<QStringList> titles;
        for (const DisplayEntry &entry : queries::displayList(tasks, queries::paneCategories(categories),
                                                              categoryId, options)) {
            QStringList row;
            for (const TaskPtr &t : entry)
                row << t->title;
            titles.push_back(row);
        }
        return titles;
    }
};

// Writes records straight into the data directory's store, past the checks of the DataService:
// how rows that no longer read (older versions, other clients, hand edits) reach a database.
void storeRaw(const QString &dataDirectory, const std::string &type, const std::vector<Json> &records) {
    // The store object lives only for this call and is gone before the test starts its controller
    // on the same data directory. A record must carry a text id, since that is the key it is
    // stored under.
    RecordStore store(QDir(dataDirectory).filePath(QStringLiteral("plenk.db")),
                      StoredValueCipher(AppConfig(dataDirectory)));
    for (const Json &record : records)
        store.put(type, record["id"].get<std::string>(), record);
}

// Overwrites both times with one fixed readable moment. The record is taken by value, so the
// caller's JSON is not changed.
Json dated(Json record) {
    record["createdAt"] = "2024-05-01T09:30:15.123";
    record["updatedAt"] = "2024-05-01T09:30:15.123";
    return record;
}

// The cases the browser client's suite reads too (web/src/core/shared.test.ts).
Json sharedCases() {
    // The macro has to expand to a string literal, because QStringLiteral accepts nothing else.
    QFile file(QStringLiteral(PLENK_SHARED_CASES));
    // Ends the whole run instead of failing one test. The QVERIFY family leaves with a bare
    // return, which a function returning a value cannot use, and without the file the shared tests
    // have nothing to compare.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the shared cases");
    return Json::parse(file.readAll().toStdString());
}

// The value must be a JSON string: get throws on a number or a null instead of converting it.
QString text(const Json &value) { return QString::fromStdString(value.get<std::string>()); }

} // namespace

// Qt Test finds the private slots by name and runs them in the order of declaration. A slot ending
// in _data is not a test but fills the rows that its namesake then fetches one at a time. The
// class has no members, so a test sets up what it needs itself, and a failing check returns from
// the middle of its slot.
class DomainTest : public QObject {
    Q_OBJECT

private slots:
    // Both clients must speak the same cipher and login code as the server and order the same
    // data the same way; the cases live in one file that both suites read.
    void sharedCasesAgreeWithTheBrowserClient() {
        const Json shared = sharedCases();
        const QString iv = text(shared["wireCipher"]["ivText"]);
        for (const Json &c : shared["wireCipher"]["cases"]) {
            // The cipher text itself is compared, which works because key and iv are both fixed by
            // the file. Encrypting and decrypting again would prove less: it would pass with a
            // cipher that agrees only with itself.
            const WireCipher cipher(text(c["keyText"]), iv);
            QCOMPARE(cipher.encrypt(text(c["plain"])), text(c["cipher"]));
            QCOMPARE(cipher.decrypt(text(c["cipher"])), text(c["plain"]));
        }
        for (const Json &c : shared["keyTexts"])
            QCOMPARE(WireCipher::deriveKeyText(text(c["keyText"])), text(c["derived"]));
        for (const Json &c : shared["authCodes"])
            QCOMPARE(authCodeOf(text(c["password"])), text(c["code"]));

        for (const Json &c : shared["displayLists"]) {
            const QByteArray name = QByteArray::fromStdString(c["name"].get<std::string>());
            std::vector<TaskPtr> tasks;
            for (const Json &t : c["tasks"])
                tasks.push_back(std::make_shared<Task>(Task::fromJson(t)));
            std::vector<CategoryPtr> stored;
            for (const Json &category : c["categories"])
                stored.push_back(std::make_shared<Category>(Category::fromJson(category)));
            // The pane adds the built-in categories to the stored ones. The lists and the counts
            // below use the same pane, so a case can also name built-in ids without listing them
            // among its categories.
            const auto pane = queries::paneCategories(stored);
            const queries::DisplayOptions options{text(c["setting"]["orderType"]), c["setting"]["groupView"].get<bool>()};
            // The key is a category id and the value the entries expected for it, so one set of
            // tasks is shown through several categories.
            for (const auto &[categoryId, expected] : c["lists"].items()) {
                Json got = Json::array();
                for (const DisplayEntry &entry : queries::displayList(tasks, pane, QString::fromStdString(categoryId), options)) {
                    Json ids = Json::array();
                    for (const TaskPtr &t : entry)
                        ids.push_back(t->id.toStdString());
                    got.push_back(ids);
                }
                // Arrays are compared in order, so both the sequence of entries and the chain
                // inside an entry must agree. The message carries the case name, the category id
                // and what was found, since the line number alone would not tell which case of the
                // file failed.
                QVERIFY2(got == expected, (name + " / " + categoryId.c_str() + ": " + got.dump().c_str()).constData());
            }
            const auto counts = queries::categoryCounts(tasks, pane);
            // value gives 0 for an id that has no count, so an expected 0 is met by a missing
            // entry as well.
            for (const auto &[categoryId, n] : c["counts"].items())
                QVERIFY2(counts.value(QString::fromStdString(categoryId)) == n.get<int>(), name.constData());
        }
    }
    // The search's matches, chains, emphasised ranges and shown content lines, as the browser
    // client finds them from the same cases.
    void searchCasesAgreeWithTheBrowserClient() {
        const Json shared = sharedCases()["search"];
        std::vector<TaskPtr> tasks;
        for (const Json &t : shared["tasks"])
            tasks.push_back(std::make_shared<Task>(Task::fromJson(t)));
        const TaskTable table(tasks);
        const queries::DisplayOptions options{text(shared["setting"]["orderType"]), shared["setting"]["groupView"].get<bool>()};
        // One search object serves the queries in turn, as a search box does. Something left over
        // from the query before would show up as a wrong match in the next case.
        TaskSearch search;
        for (const Json &c : shared["cases"]) {
            search.setQuery(text(c["query"]));
            const DisplaySlots found = search.find(table, options);
            Json got = Json::array();
            // The chain is one flat list of slots, and an entry is the half-open stretch from
            // entryBegin to entryEnd in it. A slot is a position in the table, so it has to be
            // turned back into a task before its id can be compared.
            for (int entry = 0; entry < found.entryCount(); ++entry) {
                Json ids = Json::array();
                for (int at = found.entryBegin(entry); at < found.entryEnd(entry); ++at)
                    ids.push_back(table.task(found.chain[size_t(at)])->id.toStdString());
                got.push_back(ids);
            }
            QVERIFY2(got == c["entries"], (c["name"].get<std::string>() + ": " + got.dump()).c_str());
        }
        for (const Json &c : shared["highlights"]) {
            Json got = Json::array();
            for (const auto &[begin, end] : search::matchRanges(text(c["text"]), search::termsOf(text(c["query"]))))
                got.push_back(Json::array({begin, end}));
            QVERIFY2(got == c["ranges"], (c["text"].get<std::string>() + ": " + got.dump()).c_str());
        }
        for (const Json &c : shared["contentLines"])
            QCOMPARE(search::contentLine(text(c["content"]), search::termsOf(text(c["query"]))), text(c["line"]));
    }

    // A table kept beside a list that loses, gains and changes tasks between its readings
    // (removals closed in one reading or in several, a parent removed before its sub-tasks and
    // put back after, two tasks of one id) reads as a table made anew from the list: the list's
    // order, slots, parents, sub-tasks in the order of the old index, and the search's matches.
    void taskTableFollowsItsListAsAFreshOne() {
        // Twelve trees of seven tasks: a top, three steps and one sub-task under each step, 84
        // tasks in all. The steps get the orders 0, 1 and 0, so two of them tie and their place
        // depends on the list order.
        Fixture f;
        for (int tree = 0; tree < 12; ++tree) {
            const TaskPtr top = f.task(QStringLiteral("top %1").arg(tree));
            for (int step = 0; step < 3; ++step) {
                const TaskPtr child = f.task(QStringLiteral("step %1.%2").arg(tree).arg(step), QStringLiteral("0"), top, step % 2);
                f.task(QStringLiteral("sub %1.%2").arg(tree).arg(step), QStringLiteral("0"), child);
            }
        }
        // Position 5 is "step 0.2": the top is 0 and each earlier step takes two places with its
        // sub-task. It has a sub-task of its own, so the test covers which of two records with one
        // id gets the children. The twin's new title does not contain the searched word, so the
        // search can tell the two apart.
        auto twin = std::make_shared<Task>(*f.tasks[5]); // a second record of one id
        twin->title = QStringLiteral("twin");
        f.tasks.push_back(twin);
        // A plain vector changed by hand alongside the list, which serves as the expected answer.
        // It holds the same task pointers as the list, so an edit made through one is seen in
        // both, and comparisons are by identity.
        std::vector<TaskPtr> expected = f.tasks;
        RecordList<Task> list;
        list.assign(f.tasks, {});
        TaskTable table;
        TaskSearch search;
        search.setQuery(QStringLiteral("step"));
        std::vector<TaskPtr> removed;
        // The fixed seed repeats the same sequence of changes on each run, so a failure can be
        // reproduced.
        QRandomGenerator random(31);
        // Captures by reference and so draws from the list as it stands at the call. The draw
        // needs a vector that is not empty, which the removal loop ensures by stopping at five
        // tasks.
        const auto any = [&] { return expected[random.bounded(quint32(expected.size()))]; };
        for (int round = 0; round < 150; ++round) {
            // Zero to three removals in a round, as the bound 4 is exclusive.
            for (int i = int(random.bounded(4)); i > 0 && expected.size() > 5; --i) {
                // The list is asked again for the id that was drawn. With two records of one id
                // the draw may hit the one that find does not return, and the model must lose the
                // same record as the list.
                const TaskPtr gone = list.find(any()->id);
                list.removeId(gone->id);
                expected.erase(std::find(expected.begin(), expected.end(), gone));
                // Kept for putting back only when the id has left the list altogether. After one
                // twin is removed the other still holds the id, and the model below assumes that a
                // record put back goes to the end as a new one.
                if (!list.find(gone->id))
                    removed.push_back(gone);
                if (random.bounded(3) == 0)
                    (void)list.records(); // the gaps closed between removals
            }
            if (!removed.empty() && random.bounded(2) == 0) { // back, its sub-tasks under it again
                // A copy of the pointer, not a reference into removed: the erase on the next line
                // shifts the elements and would leave a reference naming another task.
                const TaskPtr back = removed[random.bounded(quint32(removed.size()))];
                std::erase(removed, back);
                list.put(back);
                expected.push_back(back);
            }
            // The title contains the searched word, so the matches keep changing with the rounds.
            // The parent may be any task present, which makes the trees grow deeper than the three
            // levels they start with.
            const TaskPtr added = f.task(QStringLiteral("step new %1").arg(round), QStringLiteral("0"), any(), random.bounded(2));
            if (!removed.empty() && random.bounded(2) == 0)
                added->pid = removed.front()->id; // under a parent that is gone for now
            list.put(added);
            expected.push_back(added);
            // The edit is made in the shared object and no pointer in the list changes, so touch
            // is what tells the list that this id has to be read again. The order is drawn from 0
            // to 2 to produce many ties.
            const TaskPtr edited = list.find(any()->id);
            edited->order = random.bounded(3);
            edited->done = !edited->done;
            list.touch(edited->id);
            // The table catches up only in rounds 0, 3, 6 and so on, 50 times in all, so from the
            // second time on it has to take in the changes of three rounds at once.
            if (round % 3 != 0)
                continue;
            followList(table, list);

            QCOMPARE(list.records(), expected);
            // Two references are built from the same list: a new table for the slots and links,
            // and an index for the children by id. The kept table has to agree with both.
            const TaskTable fresh(list.records());
            const TaskIndex index(list.records());
            QCOMPARE(table.size(), fresh.size());
            for (int slot = 0; slot < fresh.size(); ++slot) {
                QCOMPARE(table.task(slot), expected[size_t(slot)]);
                QCOMPARE(table.parent(slot), fresh.parent(slot));
                QCOMPARE(table.canonical(slot), fresh.canonical(slot));
                QCOMPARE(table.done(slot), fresh.done(slot));
                QCOMPARE(table.order(slot), fresh.order(slot));
                QCOMPARE(table.children(slot), fresh.children(slot));
                QCOMPARE(table.childCount(slot), int(fresh.children(slot).size()));
                std::vector<TaskPtr> children;
                for (const int child : table.children(slot))
                    children.push_back(table.task(child));
                // The index answers by id, so two records sharing an id would get the same
                // children from it. The comparison is therefore made only at the slot that stands
                // for the id.
                if (table.canonical(slot) == slot)
                    QCOMPARE(children, index.children(table.task(slot)->id));
                QCOMPARE(list.find(expected[size_t(slot)]->id), expected[size_t(fresh.canonical(slot))]);
            }
            // Of the rounds that get here, 0, 6, 12 and so on are even. The kept search thus skips
            // rounds 3, 9 and the like and must still match a search that starts from nothing.
            // Slot numbers can be compared between the two tables because both follow the list's
            // order.
            if (round % 2 == 0) { // the search has missed the removals of one reading before
                TaskSearch anew;
                anew.setQuery(QStringLiteral("step"));
                QCOMPARE(search.find(table, {}).chain, anew.find(fresh, {}).chain);
            }
        }
    }

    // The store's check of a task record refuses what the reading refuses, and only that.
    void taskCheckRefusesWhatTheReadingRefuses_data() {
        // The rows state no expected outcome. The test compares two answers with each other, so a
        // row may be one that both take or one that both refuse. A char literal streamed into a
        // row is stored as a QString, which is why the column has that type.
        QTest::addColumn<QString>("json");
        QTest::newRow("empty") << R"({})";
        QTest::newRow("nulls") << R"({"pid":null,"title":null,"attachments":null,"doneAt":null,"order":null})";
        QTest::newRow("whole") << R"({"id":"a","pid":"b","title":"t","content":"c","attachments":["x"],"category":"0","order":3,"onTop":true,"done":false,"doneAt":"2024-05-02T18:04:11.532","createdAt":"2024-05-01T09:30:15.123","updatedAt":"2024-05-01T09:30:15.123456","lazyFields":""})";
        // Parsed as a floating-point number although its value is whole, so here the type differs
        // from a plain 3 but not the amount.
        QTest::newRow("order as 3.0") << R"({"order":3.0})";
        QTest::newRow("not an object") << R"(["id"])";
        QTest::newRow("number title") << R"({"title":5})";
        QTest::newRow("number id") << R"({"id":5})";
        QTest::newRow("object pid") << R"({"pid":{}})";
        QTest::newRow("attachments text") << R"({"attachments":"x"})";
        QTest::newRow("attachment number") << R"({"attachments":["x",1]})";
        QTest::newRow("order 2.5") << R"({"order":2.5})";
        // This is 2^64 - 1. It still fits an unsigned 64-bit integer, so the parser accepts it as
        // an integer, but it is beyond 2^63 - 1, the largest signed value.
        QTest::newRow("order beyond 64 bits") << R"({"order":18446744073709551615})";
        QTest::newRow("done as text") << R"({"done":"yes"})";
        QTest::newRow("loaded as number") << R"({"loaded":1})";
        QTest::newRow("doneAt no date") << R"({"doneAt":"yesterday"})";
        QTest::newRow("updatedAt number") << R"({"updatedAt":17})";
        QTest::newRow("category list") << R"({"category":[]})";
        QTest::newRow("lazyFields bool") << R"({"lazyFields":true})";
    }
    void taskCheckRefusesWhatTheReadingRefuses() {
        QFETCH(QString, json);
        const Json map = Json::parse(json.toStdString());
        // An empty text stands for no refusal. Comparing the messages asks for more than both
        // refusing: they must name the same fault in the same words. Only AppException is caught,
        // so an exception of another type is not mistaken for a refusal.
        QString readError;
        QString checkError;
        try {
            (void)Task::fromJson(map);
        } catch (const AppException &e) {
            readError = e.message();
        }
        try {
            Task::check(map);
        } catch (const AppException &e) {
            checkError = e.message();
        }
        QCOMPARE(checkError, readError);
    }

    // The folded texts are kept between searches: an edited, an added and a re-read task are
    // found by what they say now.
    void searchFollowsChangedTasks() {
        std::vector<TaskPtr> tasks{std::make_shared<Task>(Task::make(QStringLiteral("买菜")))};
        TaskTable table(tasks);
        TaskSearch search;
        // Sets the query and searches anew on each call, with the same search object throughout,
        // so texts kept from an earlier call are in play when the next one runs.
        const auto found = [&](const QString &query) {
            search.setQuery(query);
            QStringList titles;
            for (const int slot : search.find(table, {}).chain)
                titles << table.task(slot)->title;
            return titles;
        };
        QCOMPARE(found(QStringLiteral("买菜")), QStringList{QStringLiteral("买菜")});
        // The table shares the task object, so the title changes beneath it without notice.
        // refresh(0) names the slot whose text has to be read again; the next two checks show the
        // old title gone and the new one found regardless of case.
        tasks[0]->title = QStringLiteral("Buy milk");
        table.refresh(0);
        QCOMPARE(found(QStringLiteral("买菜")), QStringList{});
        QCOMPARE(found(QStringLiteral("MILK")), QStringList{QStringLiteral("Buy milk")});
        // Added at the end, so the existing slot keeps its number. appendNew is given no task and
        // relies on the vector the table was built from.
        tasks.push_back(std::make_shared<Task>(Task::make(QStringLiteral("milk tea"))));
        table.appendNew();
        QCOMPARE(found(QStringLiteral("milk")).size(), 2);
        // Erasing the first task moves "milk tea" from slot 1 to slot 0, where "Buy milk" was
        // before. Numbers have shifted, so the table is rebuilt, and the search must not answer
        // from the text it kept for the old slot.
        tasks.erase(tasks.begin());
        table.rebuild(tasks);
        QCOMPARE(found(QStringLiteral("milk")), QStringList{QStringLiteral("milk tea")});
    }

    // An empty object is a complete record as far as reading goes: missing keys take defaults, a
    // missing id is generated, and both times come from one moment, so they are equal. The bound
    // of 5000000 is five seconds in microseconds.
    void emptyMapsTakeTheDefaults() {
        const Task task = Task::fromJson(Json::object());
        QCOMPARE(task.title, QString());
        QCOMPARE(task.category, QStringLiteral("0"));
        QCOMPARE(task.order, 0);
        QVERIFY(!task.onTop && !task.done && !task.doneAt && task.attachments.isEmpty() && task.loaded);
        QVERIFY(!task.id.isEmpty());
        QCOMPARE(task.createdAt, task.updatedAt);
        QVERIFY(qAbs(task.createdAt.epochMicroseconds() - Timestamp::now().epochMicroseconds()) < 5000000);

        const Setting setting = Setting::fromJson(Json::object());
        QCOMPARE(setting.orderType, QStringLiteral("createdAt"));
        QVERIFY(setting.groupView && setting.detailView && !setting.initialized);
        QCOMPARE(setting.serverPort, 7790);
        QCOMPARE(setting.serverAutoClose, 15);
        QCOMPARE(setting.ddnsProvider, QStringLiteral("aliyun"));
        QVERIFY(setting.serverPassword.isEmpty() && setting.ddnsDomain.isEmpty() && setting.ddnsAccessSecret.isEmpty());

        // A null is read like a missing key and gives the default colour. The number is larger
        // than a signed 32-bit integer can hold, so a colour needs a wider type.
        QCOMPARE(Category::fromJson(Json::parse(R"({"name":"x","color":null})")).color, 4291611852);
    }

    // The two times are filled in separately: one that is given must be kept as it is even when
    // the other is missing, and a null counts as missing.
    void missingTimesAreTheMomentTheRecordIsMade_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("createdGiven");
        QTest::addColumn<bool>("updatedGiven");
        QTest::newRow("neither") << R"({})" << false << false;
        QTest::newRow("only createdAt") << R"({"createdAt":"2020-01-02T03:04:05.000"})" << true << false;
        QTest::newRow("only updatedAt") << R"({"updatedAt":"2020-01-02T03:04:05.000"})" << false << true;
        QTest::newRow("null updatedAt")
            << R"({"createdAt":"2020-01-02T03:04:05.000","updatedAt":null})" << true << false;
    }
    void missingTimesAreTheMomentTheRecordIsMade() {
        QFETCH(QString, json);
        QFETCH(bool, createdGiven);
        QFETCH(bool, updatedGiven);
        const Json map = Json::parse(json.toStdString());
        const Timestamp given = *Timestamp::parse(QStringLiteral("2020-01-02T03:04:05.000"));
        // Taken before the records are read. A filled-in time must lie between this moment and the
        // one when it is checked, which needs no tolerance and no waiting.
        const Timestamp before = Timestamp::now();
        // Shared by the three kinds of record, which read the same map. A failing check returns
        // from this lambda only, but Qt Test has marked the row as failed by then.
        const auto check = [&](const Timestamp &created, const Timestamp &updated) {
            for (const auto &[time, wasGiven] :
                 {std::pair{created, createdGiven}, std::pair{updated, updatedGiven}}) {
                if (wasGiven)
                    QCOMPARE(time, given);
                else
                    QVERIFY(time >= before && time <= Timestamp::now());
            }
        };
        const Task task = Task::fromJson(map);
        check(task.createdAt, task.updatedAt);
        const Category category = Category::fromJson(map);
        check(category.createdAt, category.updatedAt);
        const Setting setting = Setting::fromJson(map);
        check(setting.createdAt, setting.updatedAt);
    }

    // Reading a record that has an id must not use up the id generator's same-second counter.
    void readingRecordsWithIdsDrawsNoIds() {
        std::vector<Json> maps;
        for (int i = 0; i < 5000; ++i)
            maps.push_back(Json{{"id", "t" + std::to_string(i)}, {"title", "x"}});
        // The length of an id gives away the counter, whose hex digits are part of it. Had the
        // 5,000 readings drawn ids, the next one would count about 5,001, which is 0x1389 and four
        // digits long, instead of the single digit of a second id.
        const qsizetype before = newRecordId().size();
        for (const Json &map : maps)
            QVERIFY(!Task::fromJson(map).id.isEmpty());
        // The next id of the same second counts one more, not 5,001 more (which takes 3 or 4
        // characters more); a new second starts short again.
        QCOMPARE_LE(newRecordId().size(), before + 1);
    }

    void toJsonWritesEveryKeyInOrder() {
        Task task = Task::make(QStringLiteral("买菜"));
        const Json json = task.toJson();
        QStringList keys;
        for (auto it = json.begin(); it != json.end(); ++it)
            keys << QString::fromStdString(it.key());
        // The keys are expected in an order that is not alphabetical, so the Json type has to keep
        // them as inserted. A plain sorted map would fail here.
        QCOMPARE(keys, QStringList({"loaded", "pid", "id", "title", "content", "attachments", "category", "order",
                                    "onTop", "done", "doneAt", "createdAt", "updatedAt", "lazyFields"}));
        // Unset values are written as null; their keys are not left out.
        QVERIFY(json["doneAt"].is_null() && json["pid"].is_null());

        QStringList settingKeys;
        const Json setting = Setting::make().toJson();
        for (auto it = setting.begin(); it != setting.end(); ++it)
            settingKeys << QString::fromStdString(it.key());
        QCOMPARE(settingKeys.first(), QStringLiteral("loaded"));
        // No appearance has been chosen in a new setting, so the sixteen keys are those without
        // it. Index 7 counts from zero and makes serverPassword the eighth key.
        QCOMPARE(settingKeys.size(), 16);
        QCOMPARE(settingKeys.indexOf("serverPassword"), 7);
        // The appearance is written once chosen; one this version does not know follows the system.
        Setting dark = Setting::make();
        dark.appearance = QStringLiteral("dark");
        Json darkJson = dark.toJson();
        QCOMPARE(QString::fromStdString(darkJson["appearance"].get<std::string>()), QStringLiteral("dark"));
        QCOMPARE(Setting::fromJson(darkJson), dark);
        darkJson["appearance"] = "sepia";
        QCOMPARE(Setting::fromJson(darkJson).appearance, QStringLiteral("system"));
    }

    // The fields get values that differ from the defaults, such as loaded false and groupView
    // false. A field lost on the way would come back as its default and make the comparison fail.
    void recordsSurviveARoundTrip() {
        Task task = Task::make(QStringLiteral("整理书架"));
        task.pid = QStringLiteral("abc");
        task.attachments = {QStringLiteral("a.pdf"), QStringLiteral("b.mp3")};
        task.doneAt = Timestamp::parse(QStringLiteral("2024-05-01T09:30:15.123456"));
        task.lazyFields = QStringLiteral("content");
        task.loaded = false;
        task.onTop = true;
        // The task goes through dump and parse as well, so the text form is covered, including the
        // microseconds of doneAt and the Chinese title. The category and the setting below go
        // through the JSON objects alone.
        QCOMPARE(Task::fromJson(Json::parse(task.toJson().dump())), task);

        Category category = Category::make(QStringLiteral("工作"), 4294198070);
        category.pid = QStringLiteral("p");
        QCOMPARE(Category::fromJson(category.toJson()), category);

        Setting setting = Setting::make();
        setting.serverPassword = QStringLiteral("123456");
        setting.groupView = false;
        QCOMPARE(Setting::fromJson(setting.toJson()), setting);
    }

    void wrongJsonTypesFail_data() {
        QTest::addColumn<QString>("json");
        QTest::newRow("attachment not a text") << R"({"attachments":["a", 3]})";
        QTest::newRow("title a number") << R"({"title":5})";
        QTest::newRow("done a text") << R"({"done":"yes"})";
        QTest::newRow("order fractional") << R"({"order":1.5})";
        // A whole number as a double, so a test for a fractional part lets it by. The range has to
        // be checked before the conversion, because converting a double that does not fit an
        // integer is undefined in C++.
        QTest::newRow("order beyond 64 bits as a fraction") << R"({"order":1e300})";
        // 2^63 is exact as a double and one more than the largest signed 64-bit integer. That
        // largest value itself rounds up to 2^63 as a double, so a range check written with "not
        // greater than" would let this row pass.
        QTest::newRow("order at 2^63 as a fraction") << R"({"order":9223372036854775808.0})";
        QTest::newRow("order beyond 64 bits as an integer") << R"({"order":18446744073709551615})";
        QTest::newRow("date not ISO") << R"({"createdAt":"yesterday"})";
        QTest::newRow("not an object") << R"([1,2])";
    }
    void wrongJsonTypesFail() {
        QFETCH(QString, json);
        // Only an AppException satisfies this. The rows are valid JSON, so the parser takes them
        // and the refusal has to come from the reading of the task.
        QVERIFY_THROWS_EXCEPTION(AppException, Task::fromJson(Json::parse(json.toStdString())));
    }

    void datesUseTheLocalIsoForm_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        // The written form has three digits of fraction, or six when the last three are not zero:
        // .123456 stays, .123000 becomes .123, and a time without a fraction gains .000. Missing
        // seconds or a missing time of day count as zero.
        QTest::newRow("milliseconds") << "2024-05-01T09:30:15.123" << "2024-05-01T09:30:15.123";
        QTest::newRow("microseconds") << "2024-05-01T09:30:15.123456" << "2024-05-01T09:30:15.123456";
        QTest::newRow("zero micros dropped") << "2024-05-01T09:30:15.123000" << "2024-05-01T09:30:15.123";
        QTest::newRow("no fraction") << "2024-05-01T09:30:15" << "2024-05-01T09:30:15.000";
        QTest::newRow("space separator") << "2024-05-01 09:30" << "2024-05-01T09:30:00.000";
        QTest::newRow("date only") << "2024-05-01" << "2024-05-01T00:00:00.000";
        // A year beyond four digits is written with a sign and six digits, and has to come back in
        // that form.
        QTest::newRow("big year") << "+012345-01-02T03:04:05.006" << "+012345-01-02T03:04:05.006";
    }
    void datesUseTheLocalIsoForm() {
        QFETCH(QString, text);
        QFETCH(QString, written);
        const auto parsed = Timestamp::parse(text);
        QVERIFY(parsed);
        QCOMPARE(parsed->toString(), written);
    }

    // A text that names no moment the record can carry is no date: refused when read, rather
    // than read as a date that cannot be written again.
    void datesThatNameNoMomentAreRefused_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("read");
        // Offsets are tried on both sides of the limit: fourteen hours is read, while sixteen
        // ahead and fifteen behind are refused, with either separator between date and time.
        QTest::newRow("zone +14:00") << "2024-05-01T09:00:00+14:00" << true;
        QTest::newRow("zone +16:00") << "2024-05-01 09:00:00+16:00" << false;
        QTest::newRow("zone -15:00") << "2024-05-01T09:00:00-15:00" << false;
        // A signed 64-bit count of microseconds reaches about 292,000 years to either side of
        // 1970. The year 200000 lies inside that span in both directions and 300000 outside it.
        QTest::newRow("year 200000") << "+200000-01-01T00:00:00" << true;
        QTest::newRow("year -200000") << "-200000-01-01T00:00:00" << true;
        QTest::newRow("year 300000") << "+300000-01-01T00:00:00" << false;
        QTest::newRow("year -600001") << "-600001-01-01T00:00:00" << false;
        QTest::newRow("year 999999") << "+999999-12-31T23:59:59.999999Z" << false;
    }
    void datesThatNameNoMomentAreRefused() {
        QFETCH(QString, text);
        QFETCH(bool, read);
        const auto parsed = Timestamp::parse(text);
        QCOMPARE(bool(parsed), read);
        // An accepted text must name the same moment after being written out and read again. A
        // refused one must also stop the reading of a whole task, not just give an empty result
        // here.
        if (read)
            QCOMPARE(Timestamp::parse(parsed->toString()), parsed);
        else
            QVERIFY_THROWS_EXCEPTION(AppException, Task::fromJson(Json{{"createdAt", text.toStdString()}}));
    }

    void utcDatesBecomeLocal() {
        const auto utc = Timestamp::parse(QStringLiteral("2024-05-01T09:30:15.000Z"));
        QVERIFY(utc);
        // The expected value is converted to the machine's own zone, so the test holds wherever it
        // runs.
        QCOMPARE(utc->toLocal(), QDateTime(QDate(2024, 5, 1), QTime(9, 30, 15), Qt::UTC).toLocalTime());
        // Month 13 is refused and not carried over into the next year.
        QVERIFY(!Timestamp::parse(QStringLiteral("2024-13-01T00:00:00")));
    }

    // Local times in the app's own form are read by a shortcut that asks the zone once per
    // minute; it names the same moments as the general reading, around changes of the clock too
    // (Lord Howe moves it by half an hour).
    void localTimesReadAsTheZoneSays_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("text");
        // Three zones with nine texts give 27 rows. In Berlin 02:30 is skipped on 31 March 2024
        // and comes twice on 27 October. On Lord Howe 01:45 comes twice on 7 April and 02:15 is
        // skipped on 6 October. The remaining texts lie next to the Berlin changes or far away in
        // time.
        for (const QByteArray zone : {QByteArray("Europe/Berlin"), QByteArray("Australia/Lord_Howe"), QByteArray("UTC")}) {
            for (const char *text : {"2024-03-31T01:59:59.999", "2024-03-31T02:30:00", "2024-03-31T03:00:00.000001",
                                     "2024-10-27T02:30:00.5", "2024-10-27T03:00:00", "2024-04-07T01:45:00",
                                     "2024-10-06T02:15:00.123456", "1970-01-01T00:00:00", "2200-12-31T23:59:59.9"})
                QTest::addRow("%s %s", zone.constData(), text) << zone << QString::fromLatin1(text);
        }
    }
    void localTimesReadAsTheZoneSays() {
        QFETCH(QByteArray, zone);
        QFETCH(QString, text);
        // Empty both when the variable is unset and when it is set to nothing, so either case is
        // restored below as unset.
        const QByteArray before = qgetenv("TZ");
        qputenv("TZ", zone);
        // The C library keeps the zone it has read, so it must be told to look at TZ again after
        // the change, and once more after it is put back.
        tzset();
        const auto parsed = Timestamp::parse(text);
        const auto general = Timestamp::parse(text + QLatin1Char(' ')); // trimmed: the general reading
        // The zone is restored before the first comparison, because a failing QCOMPARE returns at
        // once and would leave the foreign zone in force for the tests that follow.
        qputenv("TZ", before);
        if (before.isEmpty())
            qunsetenv("TZ");
        tzset();
        // Both readings may refuse a text, as long as they agree; the moments are compared only
        // when there are two of them.
        QCOMPARE(bool(parsed), bool(general));
        if (parsed)
            QCOMPARE(parsed->epochMicroseconds(), general->epochMicroseconds());
    }

    void idsFollowTheLengthRule() {
        const QRegularExpression alphabet(QStringLiteral("^[1-9a-zA-Z_-]+$"));
        // A whole second in milliseconds, so adding 400 stays within it and adding 1000 reaches
        // the next.
        const qint64 second = 1765000000000; // seconds since the id epoch have 8 hex digits
        // The three calls must run in this order, because the generator remembers the second and
        // the counter of the last id. The first id of a second has no counter, 2 + 8 = 10
        // characters. The next in the same second adds one digit, giving 11, and a new second is
        // back at 10.
        const QString first = newRecordIdAt(second);
        const QString sameSecond = newRecordIdAt(second + 400);
        const QString nextSecond = newRecordIdAt(second + 1000);
        QCOMPARE(first.size(), 10);
        QCOMPARE(sameSecond.size(), 11);
        QCOMPARE(nextSecond.size(), 10);
        for (const QString &id : {first, sameSecond, nextSecond})
            QVERIFY2(alphabet.match(id).hasMatch(), qPrintable(id));
        QString many;
        // Enough ids for the counter to pass values like 0x100, whose hex form contains zeros. The
        // digit 0 must still not show up. After them the counter needs three hex digits, hence 2 +
        // 3 + 8 in the last check.
        for (int i = 0; i < 2000; ++i)
            many += newRecordIdAt(second + 5000);
        QVERIFY(!many.contains(QLatin1Char('0')));
        QVERIFY(newRecordIdAt(second + 5000).size() == 2 + 3 + 8); // counter 2001 = 0x7d1
    }

    void builtInCategories() {
        const auto all = queries::allCategories({});
        QCOMPARE(all.size(), 3u);
        QCOMPARE(all[0]->id, QStringLiteral("-1"));
        QCOMPARE(all[0]->name, QStringLiteral("全部待办"));
        QCOMPARE(all[1]->name, QStringLiteral("已完成"));
        QCOMPARE(all[2]->name, QStringLiteral("收集箱"));
        QCOMPARE(all[2]->color, Category::defaultColor);
        // Qualified because this slot has the same name as the function and would otherwise be
        // found first.
        QCOMPARE(all, plenk::builtInCategories());
        QVERIFY(isBuiltInCategory(InboxCategoryId) && !isBuiltInCategory(QStringLiteral("1")));
        // The inbox is built in but no view: tasks are filed in it under "0", while the other two
        // gather tasks from other categories by their state.
        QVERIFY(isViewCategory(AllCategoryId) && isViewCategory(DoneCategoryId) && !isViewCategory(InboxCategoryId));
    }

    void categoryRuleSelectsTopTasks() {
        Fixture f;
        const auto work = f.category(QStringLiteral("工作"), 1);
        const auto inboxOpen = f.task(QStringLiteral("inbox open"));
        const auto workOpen = f.task(QStringLiteral("work open"), work->id);
        const auto workDone = f.task(QStringLiteral("work done"), work->id);
        workDone->done = true;
        // A step below an open task of the same category. It is not a top task, so it must appear
        // neither in the lists nor in the counts below.
        f.task(QStringLiteral("step"), work->id, workOpen);
        QCOMPARE(queries::topTasks(f.tasks, AllCategoryId), std::vector<TaskPtr>({inboxOpen, workOpen}));
        QCOMPARE(queries::topTasks(f.tasks, work->id), std::vector<TaskPtr>({workOpen}));
        QCOMPARE(queries::topTasks(f.tasks, DoneCategoryId), std::vector<TaskPtr>({workDone}));
        const auto counts = queries::categoryCounts(f.tasks, queries::paneCategories(f.categories));
        // The open inbox task and the open work task make 2. The finished one is counted under
        // done alone and drops out of its own category, which is left with 1.
        QCOMPARE(counts.value(AllCategoryId), 2);
        QCOMPARE(counts.value(DoneCategoryId), 1);
        QCOMPARE(counts.value(InboxCategoryId), 1);
        QCOMPARE(counts.value(work->id), 1);
    }

    void entriesFollowTheChainOfFirstUndoneSteps() {
        Fixture f;
        const auto top = f.task(QStringLiteral("top"));
        const auto a = f.task(QStringLiteral("A"), QStringLiteral("0"), top, 0);
        f.task(QStringLiteral("B"), QStringLiteral("0"), top, 1);
        f.task(QStringLiteral("A1"), QStringLiteral("0"), a, 0);
        QCOMPARE(f.display(AllCategoryId), std::vector<QStringList>({{"top", "A", "A1"}}));
        // With A done the chain moves on to B, the next undone step of top. A1 is still undone but
        // no longer shown, since the chain does not enter a finished step.
        a->done = true;
        QCOMPARE(f.display(AllCategoryId), std::vector<QStringList>({{"top", "B"}}));

        const TaskIndex index(f.tasks);
        // One of the two direct steps is done, which gives 0.5. A1 is not counted; with it the
        // result would be one in three. An id without a task gives no value at all instead of 0.
        QCOMPARE(*queries::progress(index, top->id), 0.5);
        QVERIFY(!queries::progress(index, QStringLiteral("none")));
        QCOMPARE(queries::rootOf(index, f.tasks.back()), top);
        QCOMPARE(queries::subTasks(index, top->id, false).size(), 1u);
    }

    void equalOrdersKeepListOrder() {
        Fixture f;
        const auto top = f.task(QStringLiteral("top"));
        for (const char *title : {"s1", "s2", "s3", "s4"})
            f.task(QString::fromLatin1(title), QStringLiteral("0"), top, 0);
        // Position 0 is the top task, so this is s2. The four steps share order 0, so only a
        // stable sort keeps their sequence, and being done must not move s2. One done of four
        // gives 0.25.
        f.tasks[2]->done = true;
        const TaskIndex index(f.tasks);
        QStringList titles;
        for (const TaskPtr &t : queries::subTasks(index, top->id))
            titles << t->title;
        QCOMPARE(titles, QStringList({"s1", "s2", "s3", "s4"}));
        QCOMPARE(*queries::progress(index, top->id), 0.25);
    }

    void sortOrders() {
        Fixture f;
        const auto older = f.task(QStringLiteral("older"));
        const auto deep = f.task(QStringLiteral("deep"), QStringLiteral("0"), older);
        f.task(QStringLiteral("newer"));
        QCOMPARE(f.display(AllCategoryId), std::vector<QStringList>({{"newer"}, {"older", "deep"}}));
        // Now is far later than the fixture's clock, so this is the latest update in the tree. It
        // lifts the whole entry of the top task above the newer one, although the top task itself
        // was not touched.
        deep->updatedAt = Timestamp::now();
        QCOMPARE(f.display(AllCategoryId, {.orderType = QStringLiteral("updatedAt")}),
                 std::vector<QStringList>({{"older", "deep"}, {"newer"}}));
        // A type of order that is not known gives the same result here as updatedAt, not the
        // default createdAt.
        QCOMPARE(f.display(AllCategoryId, {.orderType = QStringLiteral("other")}),
                 std::vector<QStringList>({{"older", "deep"}, {"newer"}}));
    }

    void groupingFollowsThePaneAndPinnedComeFirst() {
        Fixture f;
        const auto life = f.category(QStringLiteral("生活"), 2);
        const auto work = f.category(QStringLiteral("工作"), 1);
        f.task(QStringLiteral("life"), life->id);
        const auto lifePinned = f.task(QStringLiteral("life pinned"), life->id);
        lifePinned->onTop = true;
        f.task(QStringLiteral("work"), work->id);
        f.task(QStringLiteral("inbox"));
        // Names a category that does not exist. Grouping walks the pane's categories and so has no
        // place for this task, which appears only with grouping off, where it is the newest of
        // those not pinned.
        f.task(QStringLiteral("orphan"), QStringLiteral("gone"));
        // The pinned task leads although its category comes last. The others follow the pane:
        // inbox, then work with order 1, then life with order 2, regardless of which category was
        // created first.
        QCOMPARE(f.display(AllCategoryId),
                 std::vector<QStringList>({{"life pinned"}, {"inbox"}, {"work"}, {"life"}}));
        QCOMPARE(f.display(AllCategoryId, {.groupView = false}),
                 std::vector<QStringList>({{"life pinned"}, {"orphan"}, {"inbox"}, {"work"}, {"life"}}));
        QCOMPARE(f.display(life->id), std::vector<QStringList>({{"life pinned"}, {"life"}}));
    }

    void paneSortsByOrderKeepingBuiltInsFirst() {
        Fixture f;
        const auto b = f.category(QStringLiteral("b"), 2);
        const auto a = f.category(QStringLiteral("a"), 1);
        const auto child = f.category(QStringLiteral("child"), 0);
        // A category below another is left out of the pane, so five remain: three built in and a
        // and b. Its order 0 would otherwise have put it ahead of a.
        child->pid = a->id;
        const auto pane = queries::paneCategories(f.categories);
        QCOMPARE(pane.size(), 5u);
        QCOMPARE(pane[0]->id, AllCategoryId);
        QCOMPARE(pane[2]->id, InboxCategoryId);
        QCOMPARE(pane[3], a);
        QCOMPARE(pane[4], b);
        // The built-in category is found although the list passed in does not hold it, and the
        // child is found although the pane does not show it.
        QCOMPARE(queries::categoryById(f.categories, QStringLiteral("-2")), DoneCategory());
        QCOMPARE(queries::categoryById(f.categories, child->id), child);
    }

    // --- loading stored records

    void unreadableRowsAreSkippedLeftInPlaceAndReportedOnce_data() {
        // The type is the name under which the store keeps the records; tasks are stored as
        // "plenk". The rows share the id "bad", which the warning and the list of unreadable ids
        // must name.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("poison");
        QTest::newRow("task with a garbage date") << "plenk"
                                                  << R"({"id":"bad","title":"x","updatedAt":"garbage"})";
        QTest::newRow("task with a number attachment") << "plenk"
                                                       << R"({"id":"bad","attachments":[1]})";
        QTest::newRow("category with a text colour") << "category"
                                                     << R"({"id":"bad","color":"red"})";
        QTest::newRow("setting with a text port") << "setting"
                                                  << R"({"id":"bad","serverPort":"x"})";
    }
    void unreadableRowsAreSkippedLeftInPlaceAndReportedOnce() {
        QFETCH(QString, type);
        QFETCH(QString, poison);
        testing::LocalEnvironment env;
        storeRaw(env.dataDirectory(), "plenk", {dated(Task::make(QStringLiteral("好的")).toJson())});
        storeRaw(env.dataDirectory(), "category", {dated(Category::make(QStringLiteral("工作")).toJson())});
        // Left out for the setting row, so that the unreadable record is the only setting in the
        // store.
        if (type != "setting") storeRaw(env.dataDirectory(), "setting", {dated(Setting::make().toJson())});
        Json bad = Json::parse(poison.toStdString());
        // Fills in a readable time unless the row brings its own, since an unreadable updatedAt is
        // the very fault of the first row. That way a row has one fault and is not skipped for
        // another.
        if (!bad.contains("updatedAt")) bad["updatedAt"] = "2024-05-01T09:30:15.123";
        bad["createdAt"] = "2024-05-01T09:30:15.123";
        storeRaw(env.dataDirectory(), type.toStdString(), {bad});

        MainController controller;
        // Attached before initialize runs, because a notice sent during loading would otherwise be
        // missed.
        QSignalSpy notices(&controller.hub(), &DataHub::userNotice);
        // Must be announced before the message is written. Qt Test also fails the test if the
        // message does not come, so this checks the warning as well as keeping it out of the
        // output.
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("could not read 1 %1 records.*: bad ").arg(type)));
        QCOMPARE(QCoro::waitFor(testing::failureOf(controller.initialize())), QString());

        QVERIFY(controller.ready());
        QCOMPARE(controller.hub().tasks().size(), 1u);
        QCOMPARE(controller.hub().tasks().front()->title, QStringLiteral("好的"));
        QCOMPARE(controller.hub().categories().size(), 1u); // a stored setting, readable or not: no seeding
        QCOMPARE(controller.hub().settings().size(), type == "setting" ? 0u : 1u);
        QCOMPARE(controller.hub().unreadableIds(type), QStringList{"bad"});
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().first().toString().contains(QLatin1Char('1')),
                 qPrintable(notices.first().first().toString()));
        // Asks for the record as stored JSON and does not turn it into a domain object, so a row
        // that cannot be read as one can still be fetched.
        const ResultEnvelope stored =
            QCoro::waitFor(env.data().execute(DbAction::Get, type, QStringLiteral("n"), "bad"));
        QVERIFY(stored.success && stored.data.is_object()); // left untouched in the file
    }

    void dragReorderRenumbersStoredCategories() {
        Fixture f;
        const auto c1 = f.category(QStringLiteral("c1"), 1);
        const auto c2 = f.category(QStringLiteral("c2"), 2);
        const auto c3 = f.category(QStringLiteral("c3"), 3);
        // With true the dragged category goes before the target and with false after it. Here c3
        // lands before c1, giving c3, c1, c2 with the orders 0, 1, 2. The second call puts it
        // after c2 and leads back to c1, c2, c3.
        auto saved = queries::reorderCategories(queries::paneCategories(f.categories), c3, c1, true);
        QCOMPARE(saved, std::vector<CategoryPtr>({c3, c1, c2}));
        QCOMPARE(c3->order, 0);
        QCOMPARE(c1->order, 1);
        QCOMPARE(c2->order, 2);
        saved = queries::reorderCategories(queries::paneCategories(f.categories), c3, c2, false);
        QCOMPARE(saved, std::vector<CategoryPtr>({c1, c2, c3}));

        // An order below the built-ins' 0 sorts ahead of them in the pane; a reorder still
        // renumbers the stored categories only.
        c1->order = -1;
        QCOMPARE(queries::paneCategories(f.categories).front(), c1);
        saved = queries::reorderCategories(queries::paneCategories(f.categories), c2, c1, true);
        QCOMPARE(saved, std::vector<CategoryPtr>({c2, c1, c3}));
        // The built-in categories take part in the sorting of the pane but must keep their own
        // order when the stored ones are renumbered from 0.
        QCOMPARE(InboxCategory()->order, 0);
    }

    // The category's tasks go with their whole sub-trees, sub-tasks filed elsewhere included, in
    // one deleteMany (children before parents); a task of the category below a task of another
    // category goes with its own sub-tree and leaves its parent.
    void deletingACategorySendsOneDeleteMany() {
        testing::LocalEnvironment env;
        QList<CommitMessage> commits;
        connect(&env.data(), &DataService::commitPublished, this, [&commits](const CommitMessage &c) { commits << c; });
        MainController controller;
        QCoro::waitFor(controller.hub().start());
        const CategoryPtr work = controller.addCategory(QStringLiteral("工作"), Category::defaultColor);
        const auto make = [&controller](const char *title, const QString &categoryId, const TaskPtr &parent = nullptr) {
            auto task = std::make_shared<Task>(Task::make(QString::fromUtf8(title)));
            task->category = categoryId;
            if (parent)
                task->pid = parent->id;
            controller.saveTask(task);
            return task;
        };
        // A sub-task of the category listed ahead of its parent of the category.
        const auto report = std::make_shared<Task>(Task::make(QStringLiteral("报告")));
        report->category = work->id;
        // Saved before its parent on purpose. The pid already names the report, so the list holds
        // the sub-task first, and deleting in list order reversed would put the parent ahead of
        // its child.
        const TaskPtr step = make("步骤", work->id, report);
        controller.saveTask(report);
        const TaskPtr outline = make("提纲", InboxCategoryId, report);
        const TaskPtr draft = make("初稿", InboxCategoryId, outline);
        const TaskPtr errand = make("跑腿", InboxCategoryId);
        const TaskPtr call = make("打电话", work->id, errand);
        const TaskPtr note = make("记下", InboxCategoryId, call);
        // The writes of the setup have to be finished before the list is cleared, otherwise their
        // commits would be counted with those of the deletion.
        QCoro::waitFor(controller.hub().writePending());
        commits.clear();

        QCoro::waitFor(controller.deleteCategory(work));
        // Seven tasks were saved. The report takes the step, the outline and the draft with it,
        // and the call takes the note, which makes six. The errand is in the inbox and only the
        // parent of a deleted task, so it stays.
        QCOMPARE(controller.hub().tasks(), std::vector<TaskPtr>{errand});
        QVERIFY(controller.hub().categories().empty());
        // The commits are waited for, as they may arrive after the deletion has returned. The two
        // must be one for the tasks and one for the category, in that order, whatever the number
        // of tasks.
        QTRY_COMPARE(commits.size(), 2);
        QCOMPARE(commits[0].name, QStringLiteral("plenk"));
        QCOMPARE(commits[0].action, QStringLiteral("deleteMany"));
        QStringList deleted;
        for (const Json &id : commits[0].params)
            deleted << toQString(id);
        QCOMPARE(deleted.size(), 6);
        QVERIFY(deleted.indexOf(step->id) < deleted.indexOf(report->id));
        QVERIFY(deleted.indexOf(draft->id) < deleted.indexOf(outline->id));
        QVERIFY(deleted.indexOf(outline->id) < deleted.indexOf(report->id));
        QVERIFY(deleted.indexOf(note->id) < deleted.indexOf(call->id));
        QCOMPARE(commits[1].name, QStringLiteral("category"));
        QCOMPARE(commits[1].action, QStringLiteral("delete"));
        const ResultEnvelope stored = QCoro::waitFor(env.data().execute(DbAction::Load, QStringLiteral("plenk"), QStringLiteral("t"), nullptr));
        QCOMPARE(stored.data.size(), 1u);
    }

    // A load started ahead serves the first load of its type; a change executed after it is
    // not hidden by it, and every later load reads the store again.
    void prefetchedLoadNeverHidesAChange() {
        testing::LocalEnvironment env;
        DataService &data = env.data();
        // The titles are sorted, so the result does not depend on the order in which the store
        // returns records. QString compares by character code, which is why 三 comes before 二 in
        // the expected lists below.
        const auto load = [&data](const char *type) {
            QStringList titles;
            const ResultEnvelope loaded =
                QCoro::waitFor(data.execute(DbAction::Load, QString::fromLatin1(type), QStringLiteral("t"), nullptr));
            for (const Json &record : loaded.data)
                titles << text(record.value("title", Json("")));
            titles.sort();
            return titles;
        };
        const auto put = [&data](const char *title) {
            const Task task = Task::make(QString::fromUtf8(title));
            QVERIFY(QCoro::waitFor(data.execute(DbAction::Put, QStringLiteral("plenk"), QStringLiteral("t"), task.toJson()))
                        .success);
        };
        put("一");

        // The load of categories started here is not taken until the last line, after two more
        // tasks have been stored. Changes to one type must not disturb what was loaded ahead for
        // another.
        data.prefetch({QStringLiteral("plenk"), QStringLiteral("category")});
        QCOMPARE(load("plenk"), QStringList({QStringLiteral("一")}));
        put("二"); // after the prefetched plenk load was taken
        QCOMPARE(load("plenk"), QStringList({QStringLiteral("一"), QStringLiteral("二")}));

        data.prefetch({QStringLiteral("plenk")});
        put("三"); // before it is taken
        QCOMPARE(load("plenk"), QStringList({QStringLiteral("一"), QStringLiteral("三"), QStringLiteral("二")}));
        QCOMPARE(load("category"), QStringList());
    }

    // A deleteMany that fails leaves each id pending as a failed delete, sent again with the
    // other failed writes when the connection is back.
    void failedDeleteManyKeepsEachDeletePending() {
        testing::LocalEnvironment env;
        testing::OtherInstance other;
        // Set before the hub is made, so that the hub works against the other instance, which can
        // be stopped and started while the hub lives on.
        ProcessContext::setDataAddress(other.address());

        DataHub hub;
        // Short timings, so that the hub notices the lost and the returned connection well within
        // the ten seconds allowed below.
        hub.setLiveTiming(300, 300, 300);
        QCoro::waitFor(hub.start());
        std::vector<TaskPtr> tasks;
        for (const char *title : {"a", "b", "c"})
            tasks.push_back(std::make_shared<Task>(Task::make(QString::fromLatin1(title))));
        // Finished before the other instance stops, so the three tasks are stored there and the
        // deletions are the only writes that can fail.
        QCoro::waitFor(hub.saveMany(tasks));
        other.stop();

        // The call comes back even though nobody answers. The tasks leave the hub's own list at
        // once and are not put back, and the failure is counted per id: 2, not 1 for the one
        // request.
        QCoro::waitFor(hub.removeMany(std::vector<TaskPtr>{tasks[0], tasks[1]}));
        QCOMPARE(hub.tasks(), std::vector<TaskPtr>{tasks[2]});
        QCOMPARE(hub.failedWriteCount(), 2);

        // The notice comes once the last of the failed writes went through.
        QSignalSpy notices(&hub, &DataHub::userNotice);
        other.start();
        QTRY_VERIFY_WITH_TIMEOUT(notices.contains(QVariantList{QStringLiteral("之前未保存的更改已保存")}), 10000);
        QCOMPARE(hub.failedWriteCount(), 0);
        const Json stored = other.records();
        QCOMPARE(stored.size(), 1u);
        QCOMPARE(toQString(stored[0]["id"]), tasks[2]->id);
    }
};

// Provides a main function with a QCoreApplication, hence an event loop for the signals and
// asynchronous calls, but no GUI. The .moc file has to be included after the class because
// Q_OBJECT is used in a source file and not in a header.
QTEST_GUILESS_MAIN(DomainTest)
#include "tst_domain.moc"
