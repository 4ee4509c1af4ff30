#pragma once

#include "domain/category.h"
#include "protocol/commit_message.h"
#include "protocol/db_action.h"
#include "domain/repository.h"
#include "domain/setting.h"
#include "domain/task.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QTimer;

namespace plenk {

class LiveConnection;

using TaskPtr = std::shared_ptr<Task>;
using CategoryPtr = std::shared_ptr<Category>;
using SettingPtr = std::shared_ptr<Setting>;

// Every task, category and setting in memory. Screens read the lists and change records
// through save / saveMany / remove: memory first, the write follows (300 ms later for save).
// The hub follows the commit stream of its data source and reloads when it misses a commit.
class DataHub final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DataHub)

public:
    static constexpr int kSaveDelayMs = 300;

    explicit DataHub(QObject *parent = nullptr);
    ~DataHub() override;

    [[nodiscard]] const std::vector<CategoryPtr> &categories() const { return m_categories; }
    [[nodiscard]] const std::vector<SettingPtr> &settings() const { return m_settings; }
    [[nodiscard]] const std::vector<TaskPtr> &tasks() const { return m_tasks; }
    [[nodiscard]] const QString &lastCommitId() const { return m_lastCommitId; }
    // Ids of the stored records of a type ("plenk", "category", "setting") that the last load
    // of that type could not read; they stay in the store and out of the lists.
    [[nodiscard]] QStringList unreadableIds(const QString &name) const { return m_unreadable.value(name); }

    // Connects to the data source, loads everything and follows its commits. Over a remote
    // address it opens the live channel and completes after the first opening and resync.
    QCoro::Task<> start();
    // Reloads only when the source's commit id differs from ours.
    QCoro::Task<> resync();
    QCoro::Task<> reload();
    // Applies one commit of the source; commits are applied one after another in arrival order.
    QCoro::Task<> apply(CommitMessage commit);

    // Add-or-touch, then a delayed put of the record's state 300 ms after the last save.
    // The record operations exist for Task, Category and Setting. Every write goes to the data
    // source the change was made on. A write that fails stays pending (the user is told once)
    // and is sent again on the next change of its record, when the remote connection is back,
    // and before the session ends; only a lost authorisation is thrown on (to the login).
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

    // The live channel's timing (tests shorten it).
    void setLiveTiming(int keepAliveMs, int deadMs, int retryMs);

signals:
    void connectionChanged(bool connected);
    void changed();
    // The remote start is over: the first opening was resynchronised (true), or the server
    // refused our code or the hub is being discarded (false).
    void startSettled(bool synced);
    // Something the user should know about the data (a write that failed or finally went
    // through, records that could not be read), as a short text for a toast.
    void userNotice(const QString &text);

    // Every write under way has ended (succeeded, or failed and waits again).
    void writesSettled();

private:
    // A write not yet at its source: a delayed put (with its timer), or a put or delete whose
    // request failed (without a timer) and waits to be sent again.
    struct PendingSave {
        QTimer *timer = nullptr;
        DbAction action = DbAction::Put;
        std::function<Json()> params; // the record's state when sent, or its id
        const Repository *repository = nullptr;
        QString address;              // the data source the change was made on
    };

    template <typename Record> std::vector<std::shared_ptr<Record>> &listOf();
    template <typename Record> const RecordRepository<Record> &repositoryOf() const;
    template <typename Record> void addOrTouch(const std::shared_ptr<Record> &record);
    template <typename Record> void applyAction(const CommitMessage &commit);
    template <typename Record> void merge(Json map);
    template <typename Record> void removeById(const QString &id);
    // Replaces the list with what the source holds; answers how many records it could not read.
    template <typename Record> QCoro::Task<int> reloadList();

    void schedulePut(const QString &key, const Repository &repository, std::function<Json()> snapshot);
    void cancelSave(const QString &key);
    // Sends one write; a failure keeps it pending unless a newer write of the record exists.
    QCoro::Task<> send(QString key, PendingSave write);
    void sendDetached(QString key, PendingSave write);
    // Sends the writes that failed before, one after another.
    QCoro::Task<> resendFailedWrites();
    void noteWriteFailed(const QString &what, const QString &error);
    void noteWriteSucceeded();
    void followLocalCommits();
    QCoro::Task<> startRemote();
    void receiveRemoteCommit(const QString &text);
    void enqueue(CommitMessage commit);
    QCoro::Task<> drainCommits();

    std::vector<CategoryPtr> m_categories;
    std::vector<SettingPtr> m_settings;
    std::vector<TaskPtr> m_tasks;
    QString m_lastCommitId = QStringLiteral("-1");
    QHash<QString, QStringList> m_unreadable;
    QHash<QString, PendingSave> m_pendingSaves;
    int m_writesUnderWay = 0;
    // The user was told that a write failed; they hear again once every write went through.
    bool m_writeFailing = false;
    std::deque<CommitMessage> m_commitQueue;
    bool m_draining = false;
    bool m_following = false;
    std::unique_ptr<LiveConnection> m_live;
    bool m_synced = false;
    struct {
        int keepAliveMs = 5000, deadMs = 5000, retryMs = 5000;
    } m_liveTiming;
};

[[nodiscard]] QString saveKey(const Repository &repository, const QString &id);

// Thrown into a hub coroutine that resumes after its hub was discarded by a restart: the
// work of the old session stops there instead of touching what is gone.
class SessionEnded : public std::exception {
public:
    const char *what() const noexcept override { return "the session ended while this work was waiting"; }
};

} // namespace plenk
