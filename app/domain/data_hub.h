#pragma once

#include "domain/category.h"
#include "domain/commit_message.h"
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
    // The record operations exist for Task, Category and Setting.
    template <typename Record> void save(const std::shared_ptr<Record> &record);
    // Add-or-touch each, then one putMany at once.
    template <typename Record> QCoro::Task<> saveMany(std::vector<std::shared_ptr<Record>> records);
    // Removes the record from memory (and its pending save), then deletes it at the source.
    template <typename Record> QCoro::Task<> remove(std::shared_ptr<Record> record);

    // Writes every pending delayed save now (before quitting or rebuilding).
    void flushPendingSaves();
    [[nodiscard]] int pendingSaveCount() const { return int(m_pendingSaves.size()); }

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

private:
    struct PendingSave {
        QTimer *timer;
        std::function<Json()> snapshot;
        const Repository *repository;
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
    void writeNow(const Repository &repository, Json map);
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
