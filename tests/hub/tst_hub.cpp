/*
 * Exercises the hub, the controller and the undo log against a real service on a temporary SQLite
 * file, so a change passes through memory, the delayed save, the store and the published commit as
 * it would in use. Tests that need the store build an Environment first and a hub or controller
 * after it, so the services outlive the object that uses them. Changes from elsewhere come in
 * through Environment::foreign or a hand-made CommitMessage given to DataHub::apply. What the hub
 * does later is polled with QTRY macros, which run the event loop, while a task that can be
 * awaited goes through waitFor.
 */
#include "core/app_config.h"
#include "core/app_exception.h"
#include "core/preference_store.h"
#include "core/process_context.h"
#include "core/service_registry.h"
#include "domain/built_in_categories.h"
#include "domain/category_palette.h"
#include "domain/data_hub.h"
#include "domain/data_service.h"
#include "domain/local_record_source.h"
#include "domain/main_controller.h"
#include "domain/request.h"
#include "domain/seeding.h"
#include "domain/task_queries.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace plenk;

namespace {

// A real DataService on a temporary SQLite file, with the repositories registered as the
// start sequence does.
class Environment {
public:
    // The process context and the registry outlive a single test, so the context is reset before
    // it is fixed to this test's directory. Everything is registered here before a test makes its
    // hub or controller.
    Environment() {
        ProcessContext::resetForTesting();
        ProcessContext::fix(m_dir.path());
        auto &registry = ServiceRegistry::instance();
        registry.add(std::make_unique<PreferenceStore>(m_dir.filePath(QStringLiteral("preferences.ini"))));
        registry.add(std::make_unique<DataService>(m_dir.path(), AppConfig(m_dir.path())));
        registry.add(std::make_unique<RecordRepository<Category>>(QStringLiteral("category")));
        registry.add(std::make_unique<RecordRepository<Task>>(QStringLiteral("plenk")));
        registry.add(std::make_unique<RecordRepository<Setting>>(QStringLiteral("setting")));
    }
    // The members are destroyed only after this body has run, so the temporary directory still
    // exists while the connections close and the services are cleared.
    ~Environment() {
        // Let every write still in flight answer, so no coroutine is left waiting on a store
        // that is gone.
        QCoro::waitFor(data().closeConnections());
        // Closing may leave events queued; they are delivered here, while the services they may
        // refer to are still registered.
        QCoreApplication::processEvents();
        ServiceRegistry::instance().clear();
    }

    // Looked up in the registry on each call; the reference is good only until the destructor
    // clears the registry.
    DataService &data() { return service<DataService>(); }
    // Every commit the service publishes, in order.
    QList<CommitMessage> commits;
    // Recording starts at the call, so a test can do its set-up first and see only the commits of
    // the step it checks. The service is the context object, which ends the connection with the
    // service. Call it once per Environment: a second call would list each commit twice.
    void recordCommits() {
        QObject::connect(&data(), &DataService::commitPublished, &data(),
                         [this](const CommitMessage &c) { commits << c; });
    }
    // The action is compared exactly, and the copies keep the order in which the commits were
    // published.
    QList<CommitMessage> commitsOf(const QString &action) const {
        QList<CommitMessage> found;
        for (const CommitMessage &c : commits) {
            if (c.action == action)
                found << c;
        }
        return found;
    }
    // Asks the service for all records of a type, so it shows what the store holds and not what a
    // hub has in memory. A save still waiting in a hub is not in the answer; tests flush or poll
    // before relying on it.
    Json stored(const QString &type) {
        const ResultEnvelope result = QCoro::waitFor(data().execute(DbAction::Load, type, QStringLiteral("t"), nullptr));
        return result.data;
    }
    // Runs an action as another client would (another node id), publishing its commit.
    void foreign(DbAction action, const QString &type, Json params) {
        // Waiting here means the store has answered before the next change is made, but a hub may
        // apply the commit later, so callers poll the hub. A failed QVERIFY returns from this
        // helper only; the test's next lines still run.
        const ResultEnvelope result = QCoro::waitFor(data().execute(action, type, QStringLiteral("other"), std::move(params)));
        QVERIFY(result.success);
    }

private:
    QTemporaryDir m_dir;
};

// QCoro's waitFor never returns for a task that fails; this turns the failure into a value.
QCoro::Task<bool> failsWithAppException(QCoro::Task<> task) {
    // The task is taken by value, so this coroutine's frame owns it for as long as it is awaited.
    // Only AppException counts as the expected failure; an exception of another type passes on to
    // the caller.
    try {
        co_await std::move(task);
    } catch (const AppException &) {
        co_return true;
    }
    co_return false;
}

// The error text a task ends with; "" when it succeeds.
QCoro::Task<QString> failureOf(QCoro::Task<> task) {
    // Catches by the base class, so it gives the text of any standard exception and not only of
    // AppException.
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return QString();
}

// Shared from the start because the hub keeps the very object it is given; tests go on changing
// and comparing it through this pointer.
TaskPtr newTask(const QString &title) { return std::make_shared<Task>(Task::make(title)); }

// Keeps the order of the array, so a test can check in which order a batch was written. Each
// element must have an id.
QStringList idsOf(const Json &maps) {
    QStringList ids;
    for (const Json &m : maps)
        ids << toQString(m["id"]);
    return ids;
}

} // namespace

// QTest runs each private slot as a test of its own. Tests share no state, since each that needs
// services builds its own Environment; locals are destroyed in reverse order, so a hub declared
// after it is gone before the registry is cleared.
class HubTest : public QObject {
    Q_OBJECT

private slots:
    // Tells apart the two ids a hub can have without any commit: "-1" before it has loaded, and an
    // empty one after loading from a store that has no commits yet.
    void freshHubLoadsOnceAndStandsAtEmptyCommit() {
        Environment env;
        DataHub hub;
        // The spies are made before start, since a spy only counts signals emitted after its
        // creation.
        QSignalSpy changed(&hub, &DataHub::changed);
        QSignalSpy connection(&hub, &DataHub::connectionChanged);
        QCOMPARE(hub.lastCommitId(), QStringLiteral("-1"));
        QCoro::waitFor(hub.start());
        QCOMPARE(hub.lastCommitId(), QString());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(connection.count(), 1);
        QVERIFY(connection.first().first().toBool());
        // The store still stands at the commit the hub has, so resync finds nothing to load and
        // the count of changes stays at 1.
        QCoro::waitFor(hub.resync());
        QCOMPARE(changed.count(), 1); // nothing new: no second reload
    }

    void followsForeignCommitsAndReloadsOnAGap() {
        Environment env;
        DataHub hub;
        QCoro::waitFor(hub.start());
        const Task task = Task::make(QStringLiteral("来自别处"));
        env.foreign(DbAction::Put, QStringLiteral("plenk"), task.toJson());
        // The commit reaches the hub through the event loop after foreign has returned, so the
        // size is polled. Once the task is there, the hub's commit id must equal the service's.
        QTRY_COMPARE(hub.tasks().size(), 1u);
        QCOMPARE(hub.tasks().front()->title, task.title);
        QCOMPARE(hub.lastCommitId(), env.data().currentCommitId());

        // A commit whose predecessor the hub never saw: everything is loaded again.
        Task missed = Task::make(QStringLiteral("错过的"));
        QCoro::waitFor(env.data().execute(DbAction::Put, QStringLiteral("plenk"), QStringLiteral("x"), missed.toJson()));
        CommitMessage gap;
        gap.commitId = QStringLiteral("zz");
        // A commit names its predecessor in lastCommitId. "unknown" is not where the hub stands,
        // so it loads the lists again and then takes over the commit's own id, "zz". The message
        // carries no name, action or params, so the second task cannot have come from it.
        gap.lastCommitId = QStringLiteral("unknown");
        gap.nodeId = QStringLiteral("other");
        QCoro::waitFor(hub.apply(gap));
        QCOMPARE(hub.lastCommitId(), QStringLiteral("zz"));
        QCOMPARE(hub.tasks().size(), 2u);

        // Foreign deletes remove the record; an unknown name fails and keeps the commit id.
        CommitMessage remove{QStringLiteral("z2"), QStringLiteral("zz"), QStringLiteral("other"),
                             QStringLiteral("plenk"), QStringLiteral("delete"), task.id.toStdString()};
        // This commit names "zz" as its predecessor and the next one names "z2", so each follows
        // directly on the hub's position and is applied by itself, without a reload. A delete
        // carries the bare id as its params.
        QCoro::waitFor(hub.apply(remove));
        QCOMPARE(hub.tasks().size(), 1u);
        CommitMessage unknown{QStringLiteral("z3"), QStringLiteral("z2"), QStringLiteral("other"),
                              QStringLiteral("nope"), QStringLiteral("put"), Json::object()};
        // The commit id moves on only once a commit has been applied: after the failure the hub
        // still stands at "z2", not at "z3".
        QVERIFY(QCoro::waitFor(failsWithAppException(hub.apply(unknown))));
        QCOMPARE(hub.lastCommitId(), QStringLiteral("z2"));
    }

    // Records are found by id; the lists keep their order for the screens.
    void foreignChangesFindRecordsByIdInListOrder() {
        Environment env;
        DataHub hub;
        QCoro::waitFor(hub.start());
        Json maps = Json::array();
        for (const char *title : {"a", "b", "c"})
            maps.push_back(Task::make(QString::fromLatin1(title)).toJson());
        // One commit with an array as params; the hub lists the records in the order of that
        // array.
        env.foreign(DbAction::PutMany, QStringLiteral("plenk"), maps);
        QTRY_COMPARE(hub.tasks().size(), 3u);
        const auto titles = [&hub] {
            QStringList result;
            for (const TaskPtr &t : hub.tasks())
                result << t->title;
            return result;
        };
        // Works on a copy in JSON, so the object in the hub stays as it is until the commit
        // arrives. The id is unchanged, which is how the hub finds the record to replace.
        const auto changed = [](const TaskPtr &task, const char *title) {
            Json map = task->toJson();
            map["title"] = title;
            return map;
        };
        QCOMPARE(titles(), QStringList({"a", "b", "c"}));

        // Another client's changes are applied while the next one is made: records are taken first.
        const TaskPtr a = hub.tasks()[0], b = hub.tasks()[1], c = hub.tasks()[2];
        // Traced from a, b, c: the delete leaves b, c, with c now at index 1 instead of 2; c2
        // replaces c in place; d goes to the end; b2 replaces b at index 0. A position remembered
        // from before the delete would hit the wrong row.
        env.foreign(DbAction::Delete, QStringLiteral("plenk"), a->id.toStdString());
        env.foreign(DbAction::Put, QStringLiteral("plenk"), changed(c, "c2"));
        env.foreign(DbAction::Put, QStringLiteral("plenk"), Task::make(QStringLiteral("d")).toJson());
        env.foreign(DbAction::Put, QStringLiteral("plenk"), changed(b, "b2"));
        QTRY_COMPARE(titles(), QStringList({"b2", "c2", "d"}));
        // Taken from the list again, since the puts may have placed other objects there than the
        // ones held in b and c.
        const TaskPtr b2 = hub.tasks()[0], d = hub.tasks()[2];
        env.foreign(DbAction::DeleteMany, QStringLiteral("plenk"), Json::array({b2->id.toStdString()}));
        env.foreign(DbAction::Put, QStringLiteral("plenk"), changed(d, "d2"));
        QTRY_COMPARE(titles(), QStringList({"c2", "d2"}));

        // A record saved again after another client replaced it in memory stays one row.
        const TaskPtr c2 = hub.tasks()[0];
        env.foreign(DbAction::Put, QStringLiteral("plenk"), changed(c2, "c3"));
        QTRY_COMPARE(hub.tasks()[0]->title, QStringLiteral("c3"));
        // The list now shows c3, while c2 is the earlier object with the same id. Saving it must
        // put that object back in the row, found by id; a search by pointer would miss and add a
        // third row.
        hub.save(c2);
        QCOMPARE(titles(), QStringList({"c2", "d2"}));
        QCOMPARE(hub.tasks()[0], c2);

        // An action that is not one the lists show leaves them; the commit still counts.
        CommitMessage odd{QStringLiteral("odd"), hub.lastCommitId(), QStringLiteral("other"), QStringLiteral("plenk"),
                          QStringLiteral("Put"), changed(c2, "never")};
        // The action is "Put" with a capital, which does not match "put", so the title "never"
        // must not show up. The commit names the hub's own position as predecessor, so it is not
        // taken for a gap and no reload hides the result.
        QCoro::waitFor(hub.apply(odd));
        QCOMPARE(hub.lastCommitId(), QStringLiteral("odd"));
        QCOMPARE(titles(), QStringList({"c2", "d2"}));
    }

    // The task table the list screens read follows every kind of change: it lists what a
    // table read afresh from the same tasks lists.
    void taskTableFollowsEveryChange() {
        Environment env;
        DataHub hub;
        QCoro::waitFor(hub.start());
        // The bar closes each entry, so lists with the same tasks grouped differently do not
        // compare equal: a, b in one entry and c in the next give "a b | c |", while the other
        // split gives "a | b c |".
        const auto ids = [](const std::vector<DisplayEntry> &entries) {
            QStringList result;
            for (const DisplayEntry &entry : entries) {
                for (const TaskPtr &task : entry)
                    result << task->id;
                result << QStringLiteral("|");
            }
            return result;
        };
        // Compares the hub's kept table with one built from the task list, for four categories
        // with grouping on and off, eight lists in all, and then the counts per category. It
        // prints the first difference and returns false, so the QVERIFY that fails is the one
        // after the change at fault.
        const auto agrees = [&] {
            const auto pane = queries::paneCategories(hub.categories());
            for (const QString &category : {AllCategoryId, DoneCategoryId, InboxCategoryId, QStringLiteral("work")}) {
                for (const bool grouped : {true, false}) {
                    const queries::DisplayOptions options{QStringLiteral("updatedAt"), grouped};
                    const auto kept = ids(queries::displayList(hub.taskTable(), pane, category, options));
                    const auto fresh = ids(queries::displayList(hub.tasks(), pane, category, options));
                    if (kept != fresh) {
                        qWarning() << category << grouped << "kept" << kept << "fresh" << fresh;
                        return false;
                    }
                }
            }
            return queries::categoryCounts(hub.taskTable(), pane) == queries::categoryCounts(hub.tasks(), pane);
        };
        // The parent is stored only as its id in pid, so a task can name a parent that is not in
        // the hub.
        const auto task = [](const char *title, const TaskPtr &parent = nullptr, qint64 order = 0) {
            auto made = std::make_shared<Task>(Task::make(QString::fromUtf8(title)));
            if (parent)
                made->pid = parent->id;
            made->order = order;
            return made;
        };
        // The id is set by hand because the lists compared above ask for the category "work".
        auto work = std::make_shared<Category>(Category::make(QStringLiteral("工作")));
        work->id = QStringLiteral("work");
        hub.save(work);

        const TaskPtr top = task("top"), other = task("other");
        hub.save(top);
        QVERIFY(agrees());
        hub.save(other);
        // Saved in the opposite order to their order field, step with 1 before first with 0, so a
        // table that simply appended sub-tasks would list them wrongly.
        const TaskPtr step = task("step", top, 1), first = task("first", top, 0);
        hub.save(step);
        hub.save(first);
        QVERIFY(agrees());

        // Changed in place: done, moved under another parent, filed elsewhere, pinned.
        first->done = true;
        hub.save(first);
        QVERIFY(agrees());
        // The object is changed before save sees it, so its former parent can no longer be read
        // from it. The table must still take step away from top as well as add it under other.
        step->pid = other->id;
        hub.save(step);
        top->category = work->id;
        other->onTop = true;
        hub.save(top);
        hub.save(other);
        QVERIFY(agrees());

        // From elsewhere (once these edits are written: a change of a record still waiting here
        // keeps this side's fields): a child before its parent in one batch, a replaced record,
        // deletions.
        QCoro::waitFor(hub.writePending());
        auto parent = Task::make(QStringLiteral("parent"));
        auto child = Task::make(QStringLiteral("child"));
        child.pid = parent.id;
        // One batch with the child ahead of its parent: when the child is read, its pid names a
        // task that is not there yet.
        env.foreign(DbAction::PutMany, QStringLiteral("plenk"), Json::array({child.toJson(), parent.toJson()}));
        // Six are top, other, step, first, parent and child.
        QTRY_COMPARE(hub.tasks().size(), 6u);
        QVERIFY(agrees());
        Json replaced = top->toJson();
        replaced["done"] = true;
        env.foreign(DbAction::Put, QStringLiteral("plenk"), replaced);
        // Asked for by id, since a change from elsewhere may put another object in the list than
        // the one top points to.
        QTRY_VERIFY(hub.findTask(top->id)->done);
        QVERIFY(agrees());
        env.foreign(DbAction::Delete, QStringLiteral("plenk"), other->id.toStdString());
        // Only other itself goes. Its sub-task step stays in the hub with a pid that names no
        // task, and the table must treat it as a fresh one would.
        QTRY_COMPARE(hub.tasks().size(), 5u);
        QVERIFY(agrees());
        QCoro::waitFor(hub.remove(hub.findTask(parent.id)));
        QVERIFY(agrees()); // its child is left without a parent
        const TaskPtr adopted = task("adopted");
        // Takes the id of the removed parent, so the pid the child has kept all along names a task
        // again without the child being saved.
        adopted->id = parent.id;
        hub.save(adopted);
        QVERIFY(agrees()); // and finds one again
        // A reload replaces the lists as a whole, so the table has to be rebuilt from them and not
        // just amended.
        QCoro::waitFor(hub.reload());
        QVERIFY(agrees());
        // Starts the saves still waiting for their delay, so none is left behind when the hub is
        // destroyed.
        hub.flushPendingSaves();
    }

    // A local source opens once: a start that cannot load ends with the error, and so does the
    // next one instead of waiting.
    void aLocalStartThatCannotLoadFails() {
        Environment env;
        // This service belongs to the test and is not registered; the hub reaches it only through
        // the source it is given. It is declared before the hub so that it outlives it.
        const AppConfig config;
        DataService broken(QString(), config);
        DataHub hub(std::make_shared<LocalRecordSource>(ProcessContext::dataAddress(), broken));
        const QString failure = QCoro::waitFor(failureOf(hub.start()));
        QCOMPARE(failure, QStringLiteral("Unable to get application support directory"));
        // The first failure has to be remembered: the second start gives the same text. If it
        // waited for an opening that never comes, waitFor would not return and the test would
        // hang.
        QCOMPARE(QCoro::waitFor(failureOf(hub.start())), failure);
        QVERIFY(hub.tasks().empty());
    }

    void ownChangesAreNotDuplicated() {
        Environment env;
        MainController controller;
        QCoro::waitFor(controller.hub().start());
        const TaskPtr task = newTask(QStringLiteral("自己的"));
        controller.addTask(task);
        QCOMPARE(controller.hub().tasks().size(), 1u);
        // The first poll lasts until the delayed save has produced a commit, the second until the
        // hub has received that commit back. Only then does the size check mean something, as a
        // duplicate row would come from this returning commit.
        QTRY_VERIFY(!env.data().currentCommitId().isEmpty());
        QTRY_COMPARE(controller.hub().lastCommitId(), env.data().currentCommitId());
        QCOMPARE(controller.hub().tasks().size(), 1u);
        QCOMPARE(controller.hub().tasks().front(), task); // the very object, not a copy
        // Added without naming a category, the task is filed in the inbox.
        QCOMPARE(task->category, InboxCategoryId);
    }

    // Saves wait for the delay (300 ms unless set); a burst of saves of one record is one put
    // of its last state, and records saved together are each written once.
    void editsWithinTheDelayWriteOnceWithTheLastState() {
        Environment env;
        env.recordCommits();
        MainController controller;
        DataHub &hub = controller.hub();
        // The default is checked before the test shortens it to 20 ms to save time.
        QCOMPARE(hub.saveDelay(), std::chrono::milliseconds(DataHub::kSaveDelayMs));
        hub.setSaveDelay(std::chrono::milliseconds(20));
        QCoro::waitFor(hub.start());
        QSignalSpy settled(&hub, &DataHub::writesSettled);
        const TaskPtr task = newTask(QStringLiteral("v1"));
        controller.saveTask(task);
        task->title = QStringLiteral("v2");
        controller.saveTask(task);
        task->title = QStringLiteral("v3");
        controller.saveTask(task);
        // Three saves of one id count as one pending save. No event loop has run since the first
        // of them, so no put can have gone out yet.
        QCOMPARE(hub.pendingSaveCount(), 1);
        QVERIFY(env.commitsOf(QStringLiteral("put")).isEmpty());
        QVERIFY(settled.wait());
        QCOMPARE(hub.pendingSaveCount(), 0); // nothing left that could write again
        QCOMPARE(env.commitsOf(QStringLiteral("put")).size(), 1);
        // The write takes the fields as they are when it is made, not as they were at the first
        // save, so the one put carries "v3".
        QCOMPARE(toQString(env.commitsOf(QStringLiteral("put")).first().params["title"]), QStringLiteral("v3"));

        std::vector<TaskPtr> others;
        for (const char *title : {"a", "b", "c"}) {
            others.push_back(newTask(QString::fromLatin1(title)));
            controller.saveTask(others.back());
        }
        controller.saveTask(task);
        // Three new tasks and the first one again make four records waiting.
        QCOMPARE(hub.pendingSaveCount(), 4);
        QTRY_COMPARE(hub.pendingSaveCount(), 0);
        QTRY_COMPARE(env.stored(QStringLiteral("plenk")).size(), 4u);
        // One put from the first burst and four from the second make five, though the store holds
        // only four tasks: the first was written twice.
        QCOMPARE(env.commitsOf(QStringLiteral("put")).size(), 5);
        QCOMPARE(hub.failedWriteCount(), 0);
    }

    void deletingARecordCancelsItsPendingSave() {
        Environment env;
        env.recordCommits();
        MainController controller;
        QCoro::waitFor(controller.hub().start());
        const TaskPtr task = newTask(QStringLiteral("马上删除"));
        controller.saveTask(task);
        // The save must still be waiting at this point, or the test would not show that deletion
        // cancels it.
        QCOMPARE(controller.hub().pendingSaveCount(), 1);
        QCoro::waitFor(controller.deleteTask(task));
        QCOMPARE(controller.hub().pendingSaveCount(), 0); // no put is left to bring it back
        QVERIFY(env.commitsOf(QStringLiteral("put")).isEmpty());
        // The delete goes out even though the task was never written.
        QCOMPARE(env.commitsOf(QStringLiteral("delete")).size(), 1);
        QVERIFY(env.stored(QStringLiteral("plenk")).empty());
    }

    void deletingATaskDeletesItsSubTreeChildrenFirst() {
        Environment env;
        MainController controller;
        QCoro::waitFor(controller.hub().start());
        const TaskPtr root = newTask(QStringLiteral("root"));
        controller.addTask(root);
        // The tree is root with a and b below it, and a1 below a: three levels, so deletion has to
        // go deeper than the direct sub-tasks.
        const TaskPtr a = controller.addSubTask(root, QStringLiteral("a"));
        const TaskPtr b = controller.addSubTask(root, QStringLiteral("b"));
        const TaskPtr a1 = controller.addSubTask(a, QStringLiteral("a1"));
        // An empty title gives a null pointer and adds nothing, which is why four tasks are stored
        // below and not five.
        QVERIFY(!controller.addSubTask(root, QString()));
        QCOMPARE(b->order, 1);
        // The flush is not awaited, so the store is polled until all four tasks are in it; only
        // then are commits recorded.
        controller.hub().flushPendingSaves();
        QTRY_COMPARE(env.stored(QStringLiteral("plenk")).size(), 4u);

        env.recordCommits();
        QCoro::waitFor(controller.deleteTask(root));
        QStringList deleted;
        for (const CommitMessage &c : env.commitsOf(QStringLiteral("delete")))
            deleted << toQString(c.params);
        QCOMPARE(deleted.size(), 4);
        // A sub-task goes before its parent and the root goes last, so a deletion that stops
        // halfway leaves no stored task whose parent is already gone. Where b falls before the
        // root is left open.
        QVERIFY(deleted.indexOf(a1->id) < deleted.indexOf(a->id));
        QCOMPARE(deleted.last(), root->id);
        QVERIFY(controller.hub().tasks().empty());
        QVERIFY(env.stored(QStringLiteral("plenk")).empty());
    }

    void deletingACategoryRemovesItsTasks() {
        Environment env;
        MainController controller;
        QCoro::waitFor(controller.hub().start());
        const CategoryPtr work = controller.addCategory(QStringLiteral("工作"), Category::defaultColor);
        const TaskPtr task = newTask(QStringLiteral("报告"));
        controller.addTask(task, work->id);
        QCOMPARE(task->category, work->id);
        // Not filed by hand in the category; it has to go because its parent does.
        controller.addSubTask(task, QStringLiteral("提纲"));
        const TaskPtr other = newTask(QStringLiteral("别的"));
        controller.addTask(other, InboxCategoryId);
        controller.hub().flushPendingSaves();

        QCoro::waitFor(controller.deleteCategory(work));
        QCOMPARE(controller.hub().tasks().size(), 1u);
        QCOMPARE(controller.hub().tasks().front(), other);
        QVERIFY(controller.hub().categories().empty());
        // Checks the store as well as the hub. It is polled because the flush above was not
        // awaited.
        QTRY_COMPARE(idsOf(env.stored(QStringLiteral("plenk"))), QStringList{other->id});
    }

    // A deleted sub-tree comes back through one putMany, parents before their sub-tasks, each
    // task with its id, fields and times; a second undo has nothing left to take back.
    void undoBringsBackADeletedSubTree() {
        Environment env;
        MainController controller;
        QCoro::waitFor(controller.hub().start());
        const TaskPtr root = newTask(QStringLiteral("root"));
        controller.addTask(root);
        const TaskPtr a = controller.addSubTask(root, QStringLiteral("a"));
        const TaskPtr a1 = controller.addSubTask(a, QStringLiteral("a1"));
        const TaskPtr b = controller.addSubTask(root, QStringLiteral("b"));
        // Set after the task was added, so undo is tested on a field that was not there at
        // creation; b is marked done for the same reason.
        a1->content = QStringLiteral("notes");
        controller.toggleDone(b);
        const TaskPtr other = newTask(QStringLiteral("other"));
        controller.addTask(other);
        QCoro::waitFor(controller.hub().writePending());
        // Holds copies and not pointers, so later changes to the objects cannot alter what is
        // compared. They are taken after the pending writes, when hub and store agree.
        std::map<QString, Task> before;
        for (const TaskPtr &task : {root, a, a1, b})
            before.emplace(task->id, *task);

        QSignalSpy recorded(&controller.undoLog(), &UndoLog::recorded);
        QCoro::waitFor(controller.deleteTask(root));
        QCOMPARE(recorded.count(), 1);
        // The signal's third value counts the tasks chosen for deletion, not their sub-tasks: 1
        // here, although four tasks go.
        QCOMPARE(recorded.first().at(2).toInt(), 1);
        QCOMPARE(controller.hub().tasks().size(), 1u);

        env.recordCommits();
        // The result counts every task put back: root, a, a1 and b.
        QCOMPARE(QCoro::waitFor(controller.undoLatest()), 4);
        QCOMPARE(controller.hub().tasks().size(), 5u);
        // Looked up by id and compared by value, since undo may bring back other objects than the
        // ones deleted.
        for (const auto &[id, task] : before)
            QCOMPARE(*controller.taskById(id), task);
        QCOMPARE(env.commitsOf(QStringLiteral("putMany")).size(), 1);
        const QStringList order = idsOf(env.commitsOf(QStringLiteral("putMany")).first().params);
        QVERIFY(order.indexOf(root->id) < order.indexOf(a->id));
        QVERIFY(order.indexOf(a->id) < order.indexOf(a1->id));
        QVERIFY(order.indexOf(root->id) < order.indexOf(b->id));
        QTRY_COMPARE(env.stored(QStringLiteral("plenk")).size(), 5u);
        QVERIFY(controller.undoLog().isEmpty());
        QCOMPARE(QCoro::waitFor(controller.undoLatest()), 0);

        // A batch deletion is one change; a selected task inside another's sub-tree goes once.
        QCoro::waitFor(controller.deleteTasks({a->id, other->id, a1->id, QStringLiteral("gone")}));
        // Deleting a takes a1 along and "gone" matches no task, so of five tasks root and b
        // remain. The change counts 2, for a and other, while its undo returns 3 because a1 comes
        // back too.
        QCOMPARE(controller.hub().tasks().size(), 2u);
        QCOMPARE(recorded.last().at(2).toInt(), 2);
        // The signal's first value is the id of the entry, with which undo can take back a
        // particular change instead of the latest.
        QCOMPARE(QCoro::waitFor(controller.undo(recorded.last().at(0).toInt())), 3);
        QCOMPARE(controller.hub().tasks().size(), 5u);
        QCOMPARE(*controller.taskById(a1->id), before.at(a1->id));
    }

    // The category comes back first (its own commit), then its tasks with their sub-trees.
    void undoBringsBackADeletedCategoryBeforeItsTasks() {
        Environment env;
        MainController controller;
        QCoro::waitFor(controller.hub().start());
        const CategoryPtr work = controller.addCategory(QStringLiteral("工作"), Category::defaultColor);
        const TaskPtr task = newTask(QStringLiteral("报告"));
        controller.addTask(task, work->id);
        const TaskPtr step = controller.addSubTask(task, QStringLiteral("提纲"));
        QCoro::waitFor(controller.hub().writePending());
        const Category categoryBefore = *work;
        const Task taskBefore = *task;
        const Task stepBefore = *step;

        QCoro::waitFor(controller.deleteCategory(work));
        QVERIFY(controller.hub().categories().empty());
        env.recordCommits();
        // Three records: the category and its two tasks.
        QCOMPARE(QCoro::waitFor(controller.undoLatest()), 3);
        // Two commits for three records, as the tasks share one. The category's comes first, so a
        // client following the commits never meets a task filed in a category it does not have.
        QCOMPARE(env.commits.size(), 2);
        QCOMPARE(env.commits[0].name, QStringLiteral("category"));
        QCOMPARE(env.commits[1].name, QStringLiteral("plenk"));
        QCOMPARE(idsOf(env.commits[1].params), (QStringList{task->id, step->id}));
        QCOMPARE(*controller.categoryById(work->id), categoryBefore);
        QCOMPARE(*controller.taskById(task->id), taskBefore);
        QCOMPARE(*controller.taskById(step->id), stepBefore);
        QTRY_COMPARE(idsOf(env.stored(QStringLiteral("category"))), QStringList{work->id});
        QCOMPARE(controller.displayList(work->id).size(), 1u);
    }

    // A batch move goes back only for the tasks still where it put them: one untouched since
    // comes back exactly as it was, one edited since keeps the edit, one moved on stays.
    void undoOfAMoveLeavesLaterChangesAlone() {
        Environment env;
        MainController controller;
        QCoro::waitFor(controller.hub().start());
        const CategoryPtr work = controller.addCategory(QStringLiteral("工作"), Category::defaultColor);
        const CategoryPtr home = controller.addCategory(QStringLiteral("家"), Category::defaultColor);
        const TaskPtr untouched = newTask(QStringLiteral("untouched"));
        const TaskPtr edited = newTask(QStringLiteral("edited"));
        const TaskPtr movedOn = newTask(QStringLiteral("moved on"));
        for (const TaskPtr &task : {untouched, edited, movedOn})
            controller.addTask(task, InboxCategoryId);
        QCoro::waitFor(controller.hub().writePending());
        // Only this task is compared as a whole after the undo, its times included; the other two
        // change after the move.
        const Task untouchedBefore = *untouched;

        // The move changes the tasks in place, so the pointers held here show the new category at
        // once.
        QCoro::waitFor(controller.moveTasks({untouched->id, edited->id, movedOn->id}, work->id));
        QCOMPARE(untouched->category, work->id);
        edited->title = QStringLiteral("edited later");
        controller.saveTask(edited);
        // Taken out of the category the batch put it in, which is how undo later sees that this
        // task has moved on.
        controller.setCategory(movedOn, home->id);
        QCoro::waitFor(controller.hub().writePending());

        env.recordCommits();
        // Two go back, untouched and edited, since both are still in the work category. For edited
        // only the category is restored and the later title stays.
        QCOMPARE(QCoro::waitFor(controller.undoLatest()), 2);
        QCOMPARE(*controller.taskById(untouched->id), untouchedBefore);
        QCOMPARE(controller.taskById(edited->id)->category, InboxCategoryId);
        QCOMPARE(controller.taskById(edited->id)->title, QStringLiteral("edited later"));
        QCOMPARE(controller.taskById(movedOn->id)->category, home->id);
        QCOMPARE(env.commitsOf(QStringLiteral("putMany")).size(), 1);
        // Both returned tasks travel in one commit, and the task that moved on is not written at
        // all.
        QCOMPARE(env.commitsOf(QStringLiteral("putMany")).first().params.size(), 2u);
    }

    // An import is one change: its undo puts the task it updated back as it was and removes what
    // it added, except what changed since: a task edited after it, an added task that got a
    // sub-task of its own (its imported sub-task goes), a new category still holding a task.
    void undoOfAnImportLeavesLaterChangesAlone() {
        Environment env;
        MainController controller;
        QCoro::waitFor(controller.hub().start());
        const TaskPtr kept = newTask(QStringLiteral("stored"));
        controller.addTask(kept, InboxCategoryId);
        QCoro::waitFor(controller.hub().writePending());
        // A copy, because the import may change the object behind kept.
        const Task keptBefore = *kept;

        const Category books = Category::make(QStringLiteral("读书"), CategoryPalette::colors[0]);
        const Category music = Category::make(QStringLiteral("音乐"), CategoryPalette::colors[1]);
        // Same id as the stored task, so the import updates it instead of adding one. Its time
        // lies a day ahead, which makes it the newer of the two whatever the clock says.
        Task update = *kept;
        update.title = QStringLiteral("imported");
        update.updatedAt = Timestamp::fromLocal(QDateTime::currentDateTime().addDays(1));
        Task added = Task::make(QStringLiteral("added"));
        added.category = books.id;
        Task parent = Task::make(QStringLiteral("parent"));
        Task child = Task::make(QStringLiteral("child"));
        child.pid = parent.id;
        Task edited = Task::make(QStringLiteral("edited"));
        edited.category = music.id;
        QSignalSpy recorded(&controller.undoLog(), &UndoLog::recorded);
        QCoro::waitFor(controller.addImported({books, music}, {update, added, parent, child, edited}));
        QCOMPARE(recorded.count(), 1);
        // Counts the five tasks; the two categories are not included.
        QCOMPARE(recorded.first().at(2).toInt(), 5);
        QCOMPARE(controller.taskById(kept->id)->title, QStringLiteral("imported"));

        // The local edited is only what was handed to the import; the change has to be made on the
        // hub's object, found by id.
        controller.taskById(edited.id)->title = QStringLiteral("edited later");
        controller.saveTask(controller.taskById(edited.id));
        // Gives the imported parent a sub-task the import did not bring, so removing the parent
        // would take the user's own task with it.
        const TaskPtr mine = controller.addSubTask(controller.taskById(parent.id), QStringLiteral("mine"));
        QCoro::waitFor(controller.hub().writePending());

        QCOMPARE(QCoro::waitFor(controller.undoLatest()), 4); // update, added, child, books
        QCOMPARE(*controller.taskById(kept->id), keptBefore);
        QVERIFY(!controller.taskById(added.id) && !controller.taskById(child.id));
        QVERIFY(controller.taskById(parent.id) && controller.taskById(mine->id));
        QCOMPARE(controller.taskById(edited.id)->title, QStringLiteral("edited later"));
        QVERIFY(!controller.categoryById(books.id));
        // Music stays because the edited task is still filed in it, whereas books lost its only
        // task when added was removed.
        QVERIFY(controller.categoryById(music.id));
        // Four remain stored: the restored task, parent, mine and edited.
        QTRY_COMPARE(env.stored(QStringLiteral("plenk")).size(), 4u);
        QCOMPARE(env.stored(QStringLiteral("category")).size(), 1u);
    }

    // An entry lasts the undo window; once it has passed nothing comes back.
    void undoEndsWithItsWindow() {
        Environment env;
        MainController controller;
        QCoro::waitFor(controller.hub().start());
        // Set before the deletion, so the entry recorded by it gets the short window.
        controller.undoLog().setWindow(std::chrono::milliseconds(50));
        const TaskPtr task = newTask(QStringLiteral("gone for good"));
        controller.addTask(task);
        QSignalSpy expired(&controller.undoLog(), &UndoLog::expired);
        QCoro::waitFor(controller.deleteTask(task));
        QVERIFY(!controller.undoLog().isEmpty());
        QVERIFY(expired.wait());
        // The signal names the tasks that can no longer come back, so a listener can drop what it
        // kept for them.
        QCOMPARE(expired.first().first().toStringList(), QStringList{task->id});
        QVERIFY(controller.undoLog().isEmpty());
        QCOMPARE(QCoro::waitFor(controller.undoLatest()), 0);
        QVERIFY(controller.hub().tasks().empty());
    }

    void newCategoryOrderFollowsTheLargest() {
        Environment env;
        MainController controller;
        QCoro::waitFor(controller.hub().start());
        QCOMPARE(controller.addCategory(QStringLiteral("a"), 0)->order, 1); // the built-ins have 0
        controller.addCategory(QStringLiteral("b"), 0);
        controller.addCategory(QStringLiteral("c"), 0);
        // The orders become 0, 1 and 2 in memory, without a save. The next is the largest plus
        // one, so 3; counting from the number of categories plus one would give 4.
        for (qint64 i = 0; i < 3; ++i)
            controller.hub().categories()[i]->order = i;
        QCOMPARE(controller.addCategory(QStringLiteral("new"), 0)->order, 3);
    }

    void shortenedUpdatesKeepCompleteTextInMemory() {
        Environment env;
        DataHub hub;
        QCoro::waitFor(hub.start());
        Task full = Task::make(QStringLiteral("长文"));
        full.content = QString(120, QLatin1Char('x'));
        // Names content as the field that may arrive shortened.
        full.lazyFields = QStringLiteral("content");
        env.foreign(DbAction::Put, QStringLiteral("plenk"), full.toJson());
        QTRY_COMPARE(hub.tasks().size(), 1u);
        Json shortened = full.toJson();
        // The update carries 50 of the 120 characters and says so with loaded set to false. The
        // hub must take the new title but keep the longer text it already has.
        shortened["content"] = std::string(50, 'x');
        shortened["loaded"] = false;
        shortened["title"] = "改过的";
        // Follows directly on the hub's position, so the commit itself is applied. A reload would
        // read the full text from the store and prove nothing about shortened updates.
        CommitMessage commit{QStringLiteral("n1"), hub.lastCommitId(), QStringLiteral("other"),
                             QStringLiteral("plenk"), QStringLiteral("put"), shortened};
        QCoro::waitFor(hub.apply(commit));
        QCOMPARE(hub.tasks().front()->title, QStringLiteral("改过的"));
        QCOMPARE(hub.tasks().front()->content.size(), 120);
        // The record stays marked as complete, because the text in memory still is.
        QVERIFY(hub.tasks().front()->loaded);
    }

    void seedingAFreshDatabase() {
        Environment env;
        env.recordCommits();
        {
            // The scope ends the first controller before the second one starts, as with two runs
            // of the program on the same data.
            MainController controller;
            QCoro::waitFor(controller.initialize());
            QVERIFY(controller.ready());
            const auto &categories = controller.hub().categories();
            QCOMPARE(categories.size(), 5u);
            QStringList names;
            for (int i = 0; i < 5; ++i) {
                names << categories[i]->name;
                // Orders run from 1 to 5 in the order of the names below, as for categories added
                // by hand.
                QCOMPARE(categories[i]->order, i + 1);
            }
            QCOMPARE(names, QStringList({"个人", "工作", "生活", "学习", "健身"}));
            QCOMPARE(controller.hub().tasks().size(), 8u);
            QCOMPARE(controller.hub().settings().size(), 1u);
            const SettingPtr setting = controller.setting();
            QVERIFY(setting->initialized);
            QVERIFY(QRegularExpression(QStringLiteral("^\\d{6}$")).match(setting->serverPassword).hasMatch());

            const auto entries = controller.displayList();
            QCOMPARE(entries.size(), 1u);
            QStringList titles;
            for (const TaskPtr &t : entries.front())
                titles << t->title;
            QCOMPARE(titles, QStringList({"欢迎使用Orvane待办", "使用指南", "1. 列出想要完成的任务"}));
            // The eight tasks are written as one batch and not as eight puts.
            QCOMPARE(env.commitsOf(QStringLiteral("putMany")).size(), 1);
            controller.hub().flushPendingSaves(); // what quitting does
        }
        QTRY_COMPARE(env.stored(QStringLiteral("setting")).size(), 1u);
        QCOMPARE(env.stored(QStringLiteral("category")).size(), 5u);

        // A second start finds the settings record and seeds nothing.
        MainController again;
        // The count must stay at eight tasks and five categories; seeding again would double them.
        QCoro::waitFor(again.initialize());
        QCOMPARE(again.hub().tasks().size(), 8u);
        QCOMPARE(again.hub().categories().size(), 5u);
    }

    // Tasks and categories whose settings row is gone (a put of another kind once replaced it)
    // are the user's data: only the settings are seeded, and the log says so.
    void recordsWithoutSettingsSeedTheSettingsAlone() {
        Environment env;
        Category mine = Category::make(QStringLiteral("我的分类"));
        Task own = Task::make(QStringLiteral("我的任务"));
        own.category = mine.id;
        env.foreign(DbAction::Put, QStringLiteral("category"), mine.toJson());
        env.foreign(DbAction::Put, QStringLiteral("plenk"), own.toJson());
        // Must be set before initialize runs. QTest also fails the test if the expected message
        // never appears, so this checks the log and does not merely silence it.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("settings record is missing.*1 tasks and 1 categories.*"
                                                               "seeded the settings alone")));
        {
            MainController controller;
            QCoro::waitFor(controller.initialize());
            QVERIFY(controller.ready());
            QCOMPARE(controller.hub().tasks().size(), 1u);
            QCOMPARE(controller.hub().tasks().front()->title, QStringLiteral("我的任务"));
            QCOMPARE(controller.hub().categories().size(), 1u);
            QCOMPARE(controller.hub().categories().front()->name, QStringLiteral("我的分类"));
            QCOMPARE(controller.hub().settings().size(), 1u);
            QVERIFY(controller.setting()->initialized);
            QVERIFY(QRegularExpression(QStringLiteral("^\\d{6}$")).match(controller.setting()->serverPassword).hasMatch());
            controller.hub().flushPendingSaves();
        }
        // The flush was not awaited, so the settings are polled for. The task and category counts
        // then show that no sample records reached the store.
        QTRY_COMPARE(env.stored(QStringLiteral("setting")).size(), 1u);
        QCOMPARE(env.stored(QStringLiteral("plenk")).size(), 1u);
        QCOMPARE(env.stored(QStringLiteral("category")).size(), 1u);
    }

    // The settings record alone marks a store as already set up, so a user who has deleted every
    // task and category does not get the samples back at the next start.
    void settingsWithoutCategoriesAreNotSeeded() {
        Environment env;
        env.foreign(DbAction::Put, QStringLiteral("setting"), Setting::make().toJson());
        MainController controller;
        QCoro::waitFor(controller.initialize());
        QVERIFY(controller.hub().categories().empty());
        QVERIFY(controller.hub().tasks().empty());
    }

    // Needs no Environment, as the function uses no service here. Two hundred draws from a million
    // values should almost never repeat, so allowing up to nine repeats keeps chance failures out
    // while a constant or narrow generator still fails. Leading zeros are accepted by the pattern.
    void passwordsAreSixDigits() {
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString password = newServerPassword();
            QVERIFY(QRegularExpression(QStringLiteral("^\\d{6}$")).match(password).hasMatch());
            seen.insert(password);
        }
        QVERIFY(seen.size() > 190);
    }
};

// Runs the tests with a QCoreApplication and no GUI, which gives the event loop that timers and
// waitFor need. The moc file is included below because a Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(HubTest)
#include "tst_hub.moc"
