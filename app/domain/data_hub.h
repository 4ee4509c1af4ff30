#pragma once

#include "domain/category.h"
#include "domain/record_source.h"
#include "domain/repository.h"
#include "domain/setting.h"
#include "domain/task.h"
#include "domain/task_table.h"
#include "protocol/commit_message.h"
#include "protocol/db_action.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace plenk {

using TaskPtr = std::shared_ptr<Task>;
using CategoryPtr = std::shared_ptr<Category>;
using SettingPtr = std::shared_ptr<Setting>;

// The records of one kind in list order (what the screens show), found by id through an index.
// A removal leaves a gap that the next reading of the list (records(), ids(), takeChanges())
// closes in one pass for every removal since, so deleting a sub-tree costs one shift of the
// list, not one per task, and the positions of the records before a gap stay.
template <typename Record> class RecordList {
public:
    using Pointer = std::shared_ptr<Record>;

    using Stored = std::shared_ptr<const Record>;

    [[nodiscard]] const std::vector<Pointer> &records() const {
        compact();
        return m_records;
    }
    [[nodiscard]] Pointer find(const QString &id) const;
    // `stored` holds, position by position, each record as its source holds it.
    void assign(std::vector<Pointer> records, std::vector<Stored> stored);
    // Replaces the record with its id (its stored state stays), or appends it (stored: none).
    void put(Pointer record);
    // The record with the id as its source is known to hold it (loaded, brought by a commit, or
    // written from here and taken); none for a record not yet written or not listed.
    [[nodiscard]] Stored stored(const QString &id) const;
    void setStored(const QString &id, Stored state);
    void removeId(const QString &id);
    // The record with the id was changed in place.
    void touch(const QString &id);

    // id -> position of the first record with it.
    [[nodiscard]] const QHash<QString, qsizetype> &ids() const {
        compact();
        return m_positions;
    }

    // What changed since the last call: records removed (`removed`: one list per closing of
    // gaps, each the positions that went, ascending, counted in the list as it was before that
    // closing), then records appended (from `appendedFrom` on) and the positions whose records
    // were replaced or touched (counted in the list as it is now); or, when records moved or
    // the list was replaced (`reshaped`), everything.
    struct Changes {
        bool reshaped = false;
        qsizetype appendedFrom = -1;
        std::vector<qsizetype> positions;
        std::vector<std::vector<int>> removed;
    };
    Changes takeChanges() const {
        compact();
        return std::exchange(m_changes, Changes{});
    }

private:
    void noteChanged(qsizetype position);
    void noteReshaped() { m_changes = Changes{true, -1, {}, {}}; }
    // Closes the gaps left by removals.
    void compact() const;

    // Gaps (removed records) are null until compact() closes them.
    mutable std::vector<Pointer> m_records;
    // Beside m_records: the state the source holds, what tells the fields changed here apart
    // (the screens change records in place before they save them). The texts are shared with
    // the records until one is changed.
    mutable std::vector<Stored> m_stored;
    // Read and emptied by takeChanges(), which derived views of the list call when they read it.
    mutable Changes m_changes{true, -1, {}, {}};
    // id -> position in m_records; the first of several records with one id.
    mutable QHash<QString, qsizetype> m_positions;
    mutable qsizetype m_gaps = 0;
};

// Brings `table`, a table of `list`'s tasks, up to date with the list's changes since it last
// read them: removed slots dropped, appended tasks read, changed ones read again, or the whole
// list read anew when it changed shape (or after many removals, which every holder of slots
// would otherwise have to follow one by one).
void followList(TaskTable &table, const RecordList<Task> &list);

// Every task, category and setting in memory. Screens read the lists and change records
// through save / saveMany / remove: memory first, the write follows (300 ms later for save).
// The hub reads and writes through the record source of its session and follows its commits;
// it reloads when it misses a commit.
class DataHub final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DataHub)

public:
    static constexpr int kSaveDelayMs = 300;

    // On the record source of the data address as it is now (makeRecordSource).
    explicit DataHub(QObject *parent = nullptr);
    explicit DataHub(std::shared_ptr<RecordSource> source,
                     std::chrono::milliseconds saveDelay = std::chrono::milliseconds(kSaveDelayMs),
                     QObject *parent = nullptr);
    ~DataHub() override;

    [[nodiscard]] RecordSource &source() const { return *m_source; }

    [[nodiscard]] const std::vector<CategoryPtr> &categories() const { return m_categories.records(); }
    [[nodiscard]] const std::vector<SettingPtr> &settings() const { return m_settings.records(); }
    [[nodiscard]] const std::vector<TaskPtr> &tasks() const { return m_tasks.records(); }
    // The tasks as small integers, slot i being tasks()[i]; brought up to date with every call.
    [[nodiscard]] const TaskTable &taskTable() const;
    // The record with the id (the first of several), through the id index; none when absent.
    [[nodiscard]] TaskPtr findTask(const QString &id) const { return m_tasks.find(id); }
    [[nodiscard]] CategoryPtr findCategory(const QString &id) const { return m_categories.find(id); }
    [[nodiscard]] const QString &lastCommitId() const { return m_lastCommitId; }
    // Ids of the stored records of a type ("plenk", "category", "setting") that the last load
    // of that type could not read; they stay in the store and out of the lists.
    [[nodiscard]] QStringList unreadableIds(const QString &name) const { return m_unreadable.value(name); }

    // Follows the source's commits and completes once the first opening is caught up (failed
    // writes sent again, then resync). A source that refuses our code ends it with
    // AppException("AuthError"), which its caller hands on to the guarded zone (the login); a
    // failed catch-up ends it with that failure unless the source opens again by itself (the
    // live channel): then the next opening catches up. Called again (after the login) it
    // starts following anew. A hub discarded meanwhile ends it with SessionEnded.
    QCoro::Task<> start();
    // Reloads only when the source's commit id differs from ours.
    QCoro::Task<> resync();
    QCoro::Task<> reload();
    // Applies one commit of the source; commits are applied one after another in arrival order.
    QCoro::Task<> apply(CommitMessage commit);

    // Add-or-touch, then a delayed put of the record's state saveDelay after the last save.
    // The record operations exist for Task, Category and Setting. Every write goes to this
    // hub's source, also when it is sent after the session ended. A write that fails stays
    // pending (the user is told once) and is sent again on the next change of its record, when
    // the source opens again, and before the session ends; only a lost authorisation is thrown
    // on (to the login).
    template <typename Record> void save(const std::shared_ptr<Record> &record);
    // Add-or-touch each, then one putMany at once.
    template <typename Record> QCoro::Task<> saveMany(std::vector<std::shared_ptr<Record>> records);
    // Removes the record from memory (and its pending save), then deletes it at the source.
    template <typename Record> QCoro::Task<> remove(std::shared_ptr<Record> record);
    // Removes the records from memory (and their pending saves), then deletes them at the source
    // in one deleteMany. When it fails, each id stays pending as a failed delete. Nothing is sent
    // for an empty list.
    template <typename Record> QCoro::Task<> removeMany(std::vector<std::shared_ptr<Record>> records);

    // Sends every pending write now, the delayed ones and those that failed (before quitting or
    // rebuilding); the sending goes on by itself.
    void flushPendingSaves();
    // Sends every pending write now and completes once no write of this hub is under way.
    QCoro::Task<> writePending();
    // Writes waiting: delayed ones and failed ones waiting for a retry.
    [[nodiscard]] int pendingSaveCount() const { return int(m_pendingSaves.size()); }
    [[nodiscard]] int failedWriteCount() const;

    [[nodiscard]] std::chrono::milliseconds saveDelay() const { return m_saveDelay; }
    // For saves from now on.
    void setSaveDelay(std::chrono::milliseconds delay) { m_saveDelay = delay; }
    // The live channel's timing (tests shorten it), for the next start.
    void setLiveTiming(int keepAliveMs, int deadMs, int retryMs);

signals:
    void connectionChanged(bool connected);
    void changed();
    // Something the user should know about the data (a write that failed or finally went
    // through, records that could not be read), as a short text for a toast.
    void userNotice(const QString &text);

    // Every write under way has ended (succeeded, or failed and waits again).
    void writesSettled();

private:
    using Clock = std::chrono::steady_clock;

    // A write not yet at its source: a delayed put (due at its deadline, or due and waiting for
    // the write of its record under way), or a put or delete whose request failed (not due) and
    // waits to be sent again.
    struct PendingSave {
        std::optional<Clock::time_point> due;
        DbAction action = DbAction::Put;
        std::function<Json()> params; // the record's state when sent, or its id
        const Repository *repository = nullptr;
    };
    // A write of a record under way; `taken` once its own commit came back before its answer.
    struct InFlight {
        DbAction action = DbAction::Put;
        int sends = 0;
        bool taken = false;
    };
    struct StartWait;
    QCoro::Task<> sendBatch(const Repository &repository, DbAction action, Json params,
                            std::vector<std::pair<QString, PendingSave>> singles);
    // After a write ended: a failure leaves each of `singles` pending (unless newer), the user
    // is told, waiters hear when nothing is under way; a refused code is thrown on.
    void settleWrite(const QString &what, const std::exception_ptr &failure,
                     std::vector<std::pair<QString, PendingSave>> singles);

    template <typename Record> RecordList<Record> &listOf();
    template <typename Record> const RecordRepository<Record> &repositoryOf() const;
    template <typename Record> void addOrTouch(const std::shared_ptr<Record> &record);
    template <typename Record> void applyAction(DbAction action, const Json &params);
    template <typename Record> void merge(Json map);
    // The record has a change made here that its source has not taken yet (waiting, failed, or
    // under way and its commit not yet back).
    [[nodiscard]] bool hasLocalChange(const QString &key) const;
    [[nodiscard]] bool deletionUnderWay(const QString &key) const;
    // A stored state arrived for a record changed here meanwhile: see data_hub.cpp.
    template <typename Record> void keepLocalChanges(Record &held, const Record *base, const Record &incoming);
    // This hub's own commit came back: the source holds what it carries.
    template <typename Record> void noteOwnCommit(DbAction action, const Json &params);
    // A write went through; the source holds what it sent unless a commit told otherwise meanwhile.
    void noteWritten(const Repository &repository, DbAction action, const Json &sent,
                     const std::vector<std::shared_ptr<const void>> &basis);
    // The record's stored state, only compared by identity.
    [[nodiscard]] std::shared_ptr<const void> storedState(const Repository &repository, const QString &id);
    // Replaces the list with what the source holds; answers how many records it could not read.
    template <typename Record> QCoro::Task<int> reloadList();

    void beginWrite(const std::vector<std::pair<QString, PendingSave>> &singles);
    void schedulePut(const QString &key, const Repository &repository, std::function<Json()> snapshot);
    void cancelSave(const QString &key);
    // Points the one save timer at the earliest deadline.
    void armSaveTimer();
    void sendDueSaves();
    // Sends one write; a failure keeps it pending unless a newer write of the record exists.
    QCoro::Task<> send(QString key, PendingSave write);
    void sendDetached(QString key, PendingSave write);
    // Sends the writes that failed before, one after another.
    QCoro::Task<> resendFailedWrites();
    void noteWriteFailed(const QString &what, const QString &error);
    void noteWriteSucceeded();

    void onOpened();
    void onRefused();
    QCoro::Task<> catchUp();
    // The running start ends: without a failure once synced, else with it.
    void settleStart(std::exception_ptr failure);
    void enqueue(CommitMessage commit);
    QCoro::Task<> drainCommits();

    // Held by every write under way too: a write sent as the session ends still reaches it.
    std::shared_ptr<RecordSource> m_source;
    RecordList<Category> m_categories;
    RecordList<Setting> m_settings;
    RecordList<Task> m_tasks;
    mutable TaskTable m_taskTable; // brought up to date when read
    QString m_lastCommitId = QStringLiteral("-1");
    QHash<QString, QStringList> m_unreadable;

    std::chrono::milliseconds m_saveDelay;
    QHash<QString, PendingSave> m_pendingSaves;
    // The keys of the delayed puts by deadline, served by one timer.
    std::multimap<Clock::time_point, QString> m_deadlines;
    QTimer m_saveTimer;
    int m_writesUnderWay = 0;
    // By key: the writes under way. A due put of a record waits until its write under way has
    // ended, so one record's writes reach the source in the order they were made.
    QHash<QString, InFlight> m_inFlight;
    // The user was told that a write failed; they hear again once every write went through.
    bool m_writeFailing = false;

    std::deque<CommitMessage> m_commitQueue;
    bool m_draining = false;
    // The first opening of the current start was caught up.
    bool m_synced = false;
    std::shared_ptr<StartWait> m_start;
    LiveTiming m_liveTiming;
};

[[nodiscard]] QString saveKey(const Repository &repository, const QString &id);

// Thrown into a hub coroutine that resumes after its hub was discarded by a restart: the
// work of the old session stops there instead of touching what is gone.
class SessionEnded : public std::exception {
public:
    const char *what() const noexcept override { return "the session ended while this work was waiting"; }
};

} // namespace plenk
