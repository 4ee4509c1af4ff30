#include "domain/data_hub.h"

#include "core/app_exception.h"
#include "core/guarded_zone.h"
#include "core/process_context.h"
#include "core/service_registry.h"
#include "core/startup_trace.h"
#include "core/text_resources.h"
#include "domain/source_choice.h"

#include <QCoro/QCoroSignal>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <coroutine>

namespace plenk {

namespace {

Q_LOGGING_CATEGORY(lcRecords, "plenk.domain.records")

// The id of a stored map for the log, whatever shape the map has.
QString recordIdOf(const Json &map) {
    if (map.is_object()) {
        const auto id = map.find("id");
        if (id != map.end() && id->is_string()) return toQString(*id);
    }
    return QStringLiteral("(without id)");
}

// After every wait: a hub discarded meanwhile ends the coroutine.
void stillAlive(const QPointer<DataHub> &hub) {
    if (!hub)
        throw SessionEnded();
}

struct WriteFailure {
    QString text;
    bool authError = false;
};

// What a failed write threw, for the log; a refused code is thrown on to the login.
WriteFailure describe(const std::exception_ptr &failure) {
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const AppException &e) {
        return {e.toString(), e.isAuthError()};
    } catch (const std::exception &e) {
        return {QString::fromUtf8(e.what())};
    } catch (...) {
        return {QStringLiteral("unknown error")};
    }
}

// Calls visit.operator()<Record>() with the record type stored under the name; false for none.
template <typename Visit> bool visitKind(const QString &name, Visit &&visit) {
    if (name == QLatin1String(Category::storeType))
        visit.template operator()<Category>();
    else if (name == QLatin1String(Setting::storeType))
        visit.template operator()<Setting>();
    else if (name == QLatin1String(Task::storeType))
        visit.template operator()<Task>();
    else
        return false;
    return true;
}

std::exception_ptr authError() { return std::make_exception_ptr(AppException(QStringLiteral("AuthError"), {})); }

} // namespace

QString saveKey(const Repository &repository, const QString &id) {
    return QStringLiteral("save_") + repository.name() + QLatin1Char('_') + id;
}

// --- RecordList

template <typename Record> std::shared_ptr<Record> RecordList<Record>::find(const QString &id) const {
    const auto it = m_positions.constFind(id);
    return it == m_positions.cend() ? nullptr : m_records[size_t(it.value())];
}

template <typename Record> void RecordList<Record>::assign(std::vector<Pointer> records, std::vector<Stored> stored) {
    noteReshaped();
    m_records = std::move(records);
    m_stored = std::move(stored);
    m_gaps = 0;
    m_stored.resize(m_records.size());
    m_positions.clear();
    m_positions.reserve(qsizetype(m_records.size()));
    for (size_t i = 0; i < m_records.size(); ++i) {
        if (!m_positions.contains(m_records[i]->id))
            m_positions.insert(m_records[i]->id, qsizetype(i));
    }
}

template <typename Record> void RecordList<Record>::put(Pointer record) {
    const auto it = m_positions.constFind(record->id);
    if (it != m_positions.cend()) {
        m_records[size_t(it.value())] = std::move(record);
        noteChanged(it.value());
        return;
    }
    if (!m_changes.reshaped && m_changes.appendedFrom < 0)
        m_changes.appendedFrom = qsizetype(m_records.size());
    m_positions.insert(record->id, qsizetype(m_records.size()));
    m_records.push_back(std::move(record));
    m_stored.emplace_back();
}

template <typename Record> std::shared_ptr<const Record> RecordList<Record>::stored(const QString &id) const {
    const auto it = m_positions.constFind(id);
    return it == m_positions.cend() ? nullptr : m_stored[size_t(it.value())];
}

template <typename Record> void RecordList<Record>::setStored(const QString &id, Stored state) {
    if (const auto it = m_positions.constFind(id); it != m_positions.cend())
        m_stored[size_t(it.value())] = std::move(state);
}

template <typename Record> void RecordList<Record>::removeId(const QString &id) {
    const auto it = m_positions.find(id);
    if (it == m_positions.end())
        return;
    const qsizetype removed = it.value();
    m_records[size_t(removed)] = nullptr;
    m_stored[size_t(removed)] = nullptr;
    ++m_gaps;
    // Damaged data can hold several records of one id: the next one takes over, and the views
    // read the list anew (which record stands for the id changed).
    if (qsizetype(m_records.size()) - m_gaps != m_positions.size() - 1) {
        for (qsizetype i = removed + 1; i < qsizetype(m_records.size()); ++i) {
            if (m_records[size_t(i)] && m_records[size_t(i)]->id == id) {
                it.value() = i;
                noteReshaped();
                return;
            }
        }
    }
    m_positions.erase(it);
    if (!m_changes.reshaped)
        m_changes.positions.erase(std::remove(m_changes.positions.begin(), m_changes.positions.end(), removed),
                                  m_changes.positions.end());
}

template <typename Record> void RecordList<Record>::compact() const {
    if (m_gaps == 0)
        return;
    // Where each position goes; -1 for a gap.
    std::vector<qsizetype> moved(m_records.size(), -1);
    std::vector<int> gaps;
    gaps.reserve(size_t(m_gaps));
    size_t kept = 0;
    for (size_t i = 0; i < m_records.size(); ++i) {
        if (!m_records[i]) {
            gaps.push_back(int(i));
            continue;
        }
        moved[i] = qsizetype(kept);
        if (kept != i) {
            m_records[kept] = std::move(m_records[i]);
            m_stored[kept] = std::move(m_stored[i]);
        }
        ++kept;
    }
    m_records.resize(kept);
    m_stored.resize(kept);
    m_gaps = 0;
    for (auto it = m_positions.begin(); it != m_positions.end(); ++it)
        it.value() = moved[size_t(it.value())];
    if (m_changes.reshaped)
        return;
    for (qsizetype &position : m_changes.positions)
        position = moved[size_t(position)];
    std::erase(m_changes.positions, qsizetype(-1));
    if (m_changes.appendedFrom >= 0) {
        const auto before = std::lower_bound(gaps.begin(), gaps.end(), int(m_changes.appendedFrom)) - gaps.begin();
        m_changes.appendedFrom -= before;
        if (m_changes.appendedFrom >= qsizetype(kept))
            m_changes.appendedFrom = -1;
    }
    m_changes.removed.push_back(std::move(gaps));
}

template <typename Record> void RecordList<Record>::touch(const QString &id) {
    if (const auto it = m_positions.constFind(id); it != m_positions.cend())
        noteChanged(it.value());
}

template <typename Record> void RecordList<Record>::noteChanged(qsizetype position) {
    if (m_changes.reshaped)
        return;
    // Once more positions are noted than there are records, reading everything is no dearer.
    if (m_changes.positions.size() >= m_records.size() - size_t(m_gaps))
        noteReshaped();
    else
        m_changes.positions.push_back(position);
}

template class RecordList<Task>;
template class RecordList<Category>;
template class RecordList<Setting>;

// --- the start

// The outcome of a start, shared with the start() that waits for it, which may resume after
// the hub is gone.
struct DataHub::StartWait {
    bool settled = false;
    std::exception_ptr failure;
    std::vector<std::coroutine_handle<>> waiters;

    struct Awaiter {
        std::shared_ptr<StartWait> wait;
        [[nodiscard]] bool await_ready() const noexcept { return wait->settled; }
        void await_suspend(std::coroutine_handle<> waiter) { wait->waiters.push_back(waiter); }
        [[nodiscard]] std::exception_ptr await_resume() const noexcept { return wait->failure; }
    };
};

DataHub::DataHub(QObject *parent) : DataHub(makeRecordSource(ProcessContext::dataAddress()), std::chrono::milliseconds(kSaveDelayMs), parent) {}

DataHub::DataHub(std::shared_ptr<RecordSource> source, std::chrono::milliseconds saveDelay, QObject *parent)
    : QObject(parent), m_source(std::move(source)), m_saveDelay(saveDelay) {
    m_saveTimer.setSingleShot(true);
    connect(&m_saveTimer, &QTimer::timeout, this, &DataHub::sendDueSaves);
    connect(m_source.get(), &RecordSource::opened, this, &DataHub::onOpened);
    connect(m_source.get(), &RecordSource::lost, this, [this] { emit connectionChanged(false); });
    connect(m_source.get(), &RecordSource::refused, this, &DataHub::onRefused);
    connect(m_source.get(), &RecordSource::commitArrived, this, &DataHub::enqueue);
}

DataHub::~DataHub() {
    // The commit stream closes with the session; writes under way still hold the source.
    m_source->stopFollowing();
    settleStart(std::make_exception_ptr(SessionEnded()));
}

void DataHub::setLiveTiming(int keepAliveMs, int deadMs, int retryMs) { m_liveTiming = {keepAliveMs, deadMs, retryMs}; }

QCoro::Task<> DataHub::start() {
    if (!m_start || m_start->settled) {
        m_start = std::make_shared<StartWait>();
        m_synced = false;
        m_source->follow(m_liveTiming);
    }
    // Named before the wait: GCC 12 destroys a braced temporary in a co_await expression twice.
    StartWait::Awaiter outcome{m_start};
    const std::exception_ptr failure = co_await outcome;
    if (failure)
        std::rethrow_exception(failure);
}

void DataHub::settleStart(std::exception_ptr failure) {
    if (!m_start || m_start->settled)
        return;
    const std::shared_ptr<StartWait> start = m_start;
    start->settled = true;
    start->failure = std::move(failure);
    for (const std::coroutine_handle<> waiter : std::exchange(start->waiters, {}))
        waiter.resume();
}

void DataHub::onOpened() {
    emit connectionChanged(true);
    runDetached(catchUp());
}

QCoro::Task<> DataHub::catchUp() {
    const QPointer<DataHub> alive(this);
    std::exception_ptr failure;
    try {
        // Writes that failed while the source was away go first: the reload after a
        // reconnection must not throw those edits away.
        co_await resendFailedWrites();
        stillAlive(alive);
        co_await resync();
        stillAlive(alive);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return; // the session is gone, and its start ended with it
    if (!m_synced && m_start && !m_start->settled) {
        if (!failure) {
            m_synced = true;
            settleStart(nullptr);
            co_return;
        }
        // The start's caller hands a refused code on to the guarded zone; a source that opens
        // again catches up again, one that does not has failed to start.
        if (describe(failure).authError || !m_source->reopens()) {
            settleStart(failure);
            co_return;
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void DataHub::onRefused() {
    if (m_start && !m_start->settled)
        settleStart(authError());
    else
        GuardedZone::instance().handle(authError());
}

// --- loading and following

// The repositories in the hub's order: category, setting, plenk. Records that cannot be read
// are left where they are and the user is told once how many there were.
QCoro::Task<> DataHub::reload() {
    startupTrace::mark("loading records");
    int unreadable = co_await reloadList<Category>();
    unreadable += co_await reloadList<Setting>();
    unreadable += co_await reloadList<Task>();
    startupTrace::mark("records loaded");
    if (unreadable > 0)
        emit userNotice(TextResources::tr(QStringLiteral("有%1条记录无法读取，已跳过")).arg(unreadable));
    emit changed();
}

template <> RecordList<Category> &DataHub::listOf<Category>() { return m_categories; }
template <> RecordList<Setting> &DataHub::listOf<Setting>() { return m_settings; }
template <> RecordList<Task> &DataHub::listOf<Task>() { return m_tasks; }

void followList(TaskTable &table, const RecordList<Task> &list) {
    const auto changes = list.takeChanges();
    if (changes.reshaped || table.removalCount() + changes.removed.size() > 64) {
        table.rebuild(list.records(), &list.ids());
        return;
    }
    if (!changes.removed.empty())
        table.remove(changes.removed);
    if (changes.appendedFrom >= 0)
        table.appendNew();
    for (const qsizetype position : changes.positions)
        table.refresh(position);
}

const TaskTable &DataHub::taskTable() const {
    followList(m_taskTable, m_tasks);
    return m_taskTable;
}

template <typename Record> const RecordRepository<Record> &DataHub::repositoryOf() const {
    return service<RecordRepository<Record>>();
}

template <typename Record> QCoro::Task<int> DataHub::reloadList() {
    const QPointer<DataHub> alive(this);
    const std::shared_ptr<RecordSource> source = m_source;
    const auto &repository = repositoryOf<Record>();
    const Json maps = co_await source->load(repository.name());
    stillAlive(alive);
    // A load that yields no list fails the reload here: the lists before this one stay
    // replaced, this one and the rest keep their contents.
    if (!maps.is_array())
        throw AppException(QStringLiteral("AppException"),
                           QStringLiteral("loading %1 yielded no list").arg(repository.name()));
    auto &list = listOf<Record>();
    std::vector<std::shared_ptr<Record>> records;
    std::vector<std::shared_ptr<const Record>> stored;
    records.reserve(maps.size());
    stored.reserve(maps.size());
    // Changes made here and not yet taken stay over what was loaded (as with a commit).
    const bool changesHere = !m_pendingSaves.isEmpty() || !m_inFlight.isEmpty();
    QStringList unreadable;
    QString firstError;
    for (const Json &map : maps) {
        try {
            auto state = std::make_shared<const Record>(repository.fromJson(map));
            std::shared_ptr<Record> held = changesHere ? list.find(state->id) : nullptr;
            if (held && hasLocalChange(saveKey(repository, held->id))) {
                keepLocalChanges(*held, list.stored(held->id).get(), *state);
                schedulePut(saveKey(repository, held->id), repository, [held] { return held->toJson(); });
            } else {
                held = std::make_shared<Record>(*state);
            }
            records.push_back(std::move(held));
            stored.push_back(std::move(state));
        } catch (const AppException &error) {
            // One bad record must not keep the others from loading; its row stays untouched.
            unreadable << recordIdOf(map);
            if (firstError.isEmpty()) firstError = error.message();
        }
    }
    if (!unreadable.isEmpty())
        qCWarning(lcRecords).noquote()
            << "could not read" << unreadable.size() << repository.name()
            << "records, left in the store unloaded:" << unreadable.join(QStringLiteral(", "))
            << "(first error:" << firstError + QLatin1Char(')');
    // Rows the source could not even decode count too (the source's log names them).
    unreadable = source->unreadableRecords(repository.name()) + unreadable;
    m_unreadable.insert(repository.name(), unreadable);
    list.assign(std::move(records), std::move(stored));
    co_return int(unreadable.size());
}

void DataHub::enqueue(CommitMessage commit) {
    m_commitQueue.push_back(std::move(commit));
    if (!m_draining)
        runDetached(drainCommits());
}

// One commit at a time, so a reload triggered by a gap is finished before the next commit
// is compared with lastCommitId.
QCoro::Task<> DataHub::drainCommits() {
    const QPointer<DataHub> alive(this);
    m_draining = true;
    struct Reset {
        const QPointer<DataHub> &hub;
        ~Reset() {
            if (hub)
                hub->m_draining = false;
        }
    } reset{alive};
    while (!m_commitQueue.empty()) {
        CommitMessage commit = std::move(m_commitQueue.front());
        m_commitQueue.pop_front();
        co_await apply(std::move(commit));
        stillAlive(alive);
    }
}

QCoro::Task<> DataHub::resync() {
    const QPointer<DataHub> alive(this);
    const std::shared_ptr<RecordSource> source = m_source;
    const QString current = co_await source->stat();
    stillAlive(alive);
    CommitMessage marker;
    marker.commitId = current;
    marker.lastCommitId = current;
    marker.nodeId = ProcessContext::nodeId();
    co_await apply(std::move(marker));
}

QCoro::Task<> DataHub::apply(CommitMessage commit) {
    if (commit.commitId == m_lastCommitId)
        co_return;
    if (commit.lastCommitId != m_lastCommitId) {
        const QPointer<DataHub> alive(this);
        co_await reload();
        stillAlive(alive);
        m_lastCommitId = commit.commitId;
        co_return;
    }
    const std::optional<DbAction> action = findDbAction(commit.action);
    if (commit.nodeId == ProcessContext::nodeId()) {
        // Our own change: the lists already show it, and the source now holds it.
        if (action)
            visitKind(commit.name, [&]<typename Record>() { noteOwnCommit<Record>(*action, commit.params); });
        m_lastCommitId = commit.commitId;
        co_return;
    }
    if (commit.name == QLatin1String(Category::storeType))
        applyAction<Category>(action.value_or(DbAction::Clear), commit.params);
    else if (commit.name == QLatin1String(Setting::storeType))
        applyAction<Setting>(action.value_or(DbAction::Clear), commit.params);
    else if (commit.name == QLatin1String(Task::storeType))
        applyAction<Task>(action.value_or(DbAction::Clear), commit.params);
    else
        throw AppException(QStringLiteral("AppException"), QStringLiteral("no repository named \"%1\"").arg(commit.name));
    m_lastCommitId = commit.commitId;
    emit changed();
}

// An action the lists do not show ("clear", or a name that is no action) leaves them as they are.
template <typename Record> void DataHub::applyAction(DbAction action, const Json &params) {
    auto &list = listOf<Record>();
    const auto removeId = [&](const QString &id) {
        // Deleted elsewhere: a change of it waiting here would bring it back.
        const QString key = saveKey(repositoryOf<Record>(), id);
        if (const auto pending = m_pendingSaves.constFind(key);
            pending != m_pendingSaves.cend() && pending->action == DbAction::Put)
            cancelSave(key);
        list.removeId(id);
    };
    switch (action) {
    case DbAction::Put:
        merge<Record>(params);
        break;
    case DbAction::PutMany:
        if (params.is_array()) {
            for (const Json &map : params)
                merge<Record>(map);
        }
        break;
    case DbAction::Delete:
        if (params.is_string())
            removeId(toQString(params));
        break;
    case DbAction::DeleteMany:
        if (params.is_array()) {
            for (const Json &id : params) {
                if (id.is_string())
                    removeId(toQString(id));
            }
        }
        break;
    case DbAction::Stat:
    case DbAction::Load:
    case DbAction::Get:
    case DbAction::Clear:
        break;
    }
}

template <typename Record> void DataHub::merge(Json map) {
    const auto &repository = repositoryOf<Record>();
    auto &list = listOf<Record>();
    const QString id = map.contains("id") && map["id"].is_string() ? toQString(map["id"]) : QString();
    const std::shared_ptr<Record> held = list.find(id);
    // A shortened update never shortens a complete record in memory.
    const bool shortened = map.contains("loaded") && map["loaded"] == false;
    if (held && shortened && held->loaded && map.value("lazyFields", Json()).is_string()) {
        const Json existing = repository.toJson(*held);
        const QString names = toQString(map["lazyFields"]);
        for (const QString &name : names.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
            const std::string key = name.toStdString();
            if (existing.contains(key))
                map[key] = existing[key];
        }
        map["loaded"] = true;
    }
    auto incoming = std::make_shared<const Record>(repository.fromJson(map));
    const QString key = saveKey(repository, incoming->id);
    if (held && hasLocalChange(key)) {
        keepLocalChanges(*held, list.stored(id).get(), *incoming);
        list.setStored(id, std::move(incoming));
        list.touch(id);
        // The merged record goes out after the write under way; the later save of a field
        // changed on both sides wins.
        schedulePut(key, repository, [held] { return held->toJson(); });
        return;
    }
    // A put from elsewhere that the source took before our deletion of the record.
    if (!held && deletionUnderWay(key))
        return;
    const QString incomingId = incoming->id;
    list.put(std::make_shared<Record>(*incoming));
    list.setStored(incomingId, std::move(incoming));
}

bool DataHub::hasLocalChange(const QString &key) const {
    if (const auto pending = m_pendingSaves.constFind(key);
        pending != m_pendingSaves.cend() && pending->action == DbAction::Put)
        return true;
    const auto write = m_inFlight.constFind(key);
    return write != m_inFlight.cend() && !write->taken && write->action != DbAction::Delete;
}

bool DataHub::deletionUnderWay(const QString &key) const {
    if (const auto pending = m_pendingSaves.constFind(key);
        pending != m_pendingSaves.cend() && pending->action == DbAction::Delete)
        return true;
    const auto write = m_inFlight.constFind(key);
    return write != m_inFlight.cend() && !write->taken && write->action == DbAction::Delete;
}

// The record was changed here (in place, by a screen) since its source last held it as `base`,
// and the source now holds `incoming`: the fields that differ from `base` keep this side's
// values, every other field takes the incoming one. Without a base (a record made here) every
// field of this side stays. The object stays the one the screens hold, so an open page shows
// the merge.
template <typename Record> void DataHub::keepLocalChanges(Record &held, const Record *base, const Record &incoming) {
    const Json local = held.toJson();
    const Json before = base ? base->toJson() : Json();
    Json merged = incoming.toJson();
    for (const auto &[field, value] : local.items()) {
        if (!base || !before.contains(field) || before[field] != value)
            merged[field] = value;
    }
    held = repositoryOf<Record>().fromJson(merged);
}

template <typename Record> void DataHub::noteOwnCommit(DbAction action, const Json &params) {
    const auto &repository = repositoryOf<Record>();
    auto &list = listOf<Record>();
    const auto taken = [&](const Json &id) {
        if (!id.is_string())
            return QString();
        const QString text = toQString(id);
        if (const auto write = m_inFlight.find(saveKey(repository, text)); write != m_inFlight.end())
            write->taken = true;
        return text;
    };
    const auto holds = [&](const Json &map) {
        if (!map.is_object() || !map.contains("id"))
            return;
        const QString id = taken(map["id"]);
        if (!id.isEmpty() && list.find(id))
            list.setStored(id, std::make_shared<const Record>(repository.fromJson(map)));
    };
    if (action == DbAction::Put)
        holds(params);
    else if (action == DbAction::PutMany && params.is_array())
        std::for_each(params.begin(), params.end(), holds);
    else if (action == DbAction::Delete)
        taken(params);
    else if (action == DbAction::DeleteMany && params.is_array())
        std::for_each(params.begin(), params.end(), taken);
}

std::shared_ptr<const void> DataHub::storedState(const Repository &repository, const QString &id) {
    std::shared_ptr<const void> state;
    visitKind(repository.name(), [&]<typename Record>() { state = listOf<Record>().stored(id); });
    return state;
}

void DataHub::noteWritten(const Repository &repository, DbAction action, const Json &sent,
                          const std::vector<std::shared_ptr<const void>> &basis) {
    if (action != DbAction::Put && action != DbAction::PutMany)
        return;
    visitKind(repository.name(), [&]<typename Record>() {
        auto &list = listOf<Record>();
        const auto written = [&](const Json &map, const std::shared_ptr<const void> &before) {
            if (!map.is_object() || !map.contains("id") || !map["id"].is_string())
                return;
            const QString id = toQString(map["id"]);
            // A commit that arrived meanwhile told what the source holds now.
            if (list.find(id) && list.stored(id) == before)
                list.setStored(id, std::make_shared<const Record>(Record::fromJson(map)));
        };
        if (action == DbAction::Put)
            written(sent, basis.empty() ? nullptr : basis.front());
        else if (sent.is_array()) {
            for (size_t i = 0; i < sent.size(); ++i)
                written(sent[i], i < basis.size() ? basis[i] : nullptr);
        }
    });
}

// --- writes

template <typename Record> void DataHub::addOrTouch(const std::shared_ptr<Record> &record) {
    auto &list = listOf<Record>();
    if (list.find(record->id) == record) {
        record->updatedAt = Timestamp::now();
        list.touch(record->id);
    } else
        list.put(record);
    emit changed();
}

template <typename Record> void DataHub::save(const std::shared_ptr<Record> &record) {
    addOrTouch(record);
    const auto &repository = repositoryOf<Record>();
    schedulePut(saveKey(repository, record->id), repository, [record] { return record->toJson(); });
}

void DataHub::schedulePut(const QString &key, const Repository &repository, std::function<Json()> snapshot) {
    cancelSave(key);
    const Clock::time_point due = Clock::now() + m_saveDelay;
    m_pendingSaves.insert(key, PendingSave{due, DbAction::Put, std::move(snapshot), &repository});
    m_deadlines.emplace(due, key);
    armSaveTimer();
}

void DataHub::cancelSave(const QString &key) {
    const auto it = m_pendingSaves.find(key);
    if (it == m_pendingSaves.end())
        return;
    if (it->due) {
        auto [first, last] = m_deadlines.equal_range(*it->due);
        for (; first != last; ++first) {
            if (first->second == key) {
                m_deadlines.erase(first);
                break;
            }
        }
    }
    m_pendingSaves.erase(it);
}

void DataHub::armSaveTimer() {
    if (m_deadlines.empty()) {
        m_saveTimer.stop();
        return;
    }
    using std::chrono::milliseconds;
    const auto wait = std::chrono::ceil<milliseconds>(m_deadlines.begin()->first - Clock::now());
    const int interval = int(std::max(wait, milliseconds(0)).count());
    // A later deadline than the armed one never moves the timer: it fires first anyway.
    if (m_saveTimer.isActive() && m_saveTimer.remainingTime() <= interval)
        return;
    m_saveTimer.start(interval);
}

void DataHub::sendDueSaves() {
    const Clock::time_point now = Clock::now();
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        const QString key = m_deadlines.begin()->second;
        m_deadlines.erase(m_deadlines.begin());
        const auto it = m_pendingSaves.find(key);
        if (it == m_pendingSaves.end())
            continue;
        if (m_inFlight.contains(key))
            continue; // due: sent once the write of its record under way has ended
        PendingSave write = it.value();
        m_pendingSaves.erase(it);
        write.due.reset();
        sendDetached(key, std::move(write));
    }
    armSaveTimer();
}

int DataHub::failedWriteCount() const {
    return int(std::count_if(m_pendingSaves.cbegin(), m_pendingSaves.cend(), [](const PendingSave &write) { return !write.due; }));
}

void DataHub::beginWrite(const std::vector<std::pair<QString, PendingSave>> &singles) {
    ++m_writesUnderWay;
    for (const auto &[key, single] : singles) {
        InFlight &write = m_inFlight[key];
        write.action = single.action;
        write.taken = false;
        ++write.sends;
    }
}

QCoro::Task<> DataHub::send(QString key, PendingSave write) {
    const QPointer<DataHub> alive(this);
    const std::shared_ptr<RecordSource> source = m_source;
    const QString name = write.repository->name();
    // The record's id is what follows the key's prefix; ids may hold '_' themselves.
    const QString what =
        name + QLatin1Char(' ') + dbActionName(write.action) + QLatin1Char(' ') + key.mid(saveKey(*write.repository, {}).size());
    const Json params = write.params();
    const std::vector<std::shared_ptr<const void>> basis{storedState(*write.repository, key.mid(saveKey(*write.repository, {}).size()))};
    std::vector<std::pair<QString, PendingSave>> singles;
    singles.emplace_back(std::move(key), std::move(write));
    beginWrite(singles);
    std::exception_ptr failure;
    try {
        co_await source->run(name, singles.front().second.action, params);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        // The session ended meanwhile: nobody is left to send it again.
        if (failure)
            qCWarning(lcRecords).noquote() << "write lost with its session:" << what;
        co_return;
    }
    if (!failure)
        noteWritten(*singles.front().second.repository, singles.front().second.action, params, basis);
    settleWrite(what, failure, std::move(singles));
}

void DataHub::settleWrite(const QString &what, const std::exception_ptr &failure,
                          std::vector<std::pair<QString, PendingSave>> singles) {
    --m_writesUnderWay;
    for (const auto &[key, single] : singles) {
        const auto write = m_inFlight.find(key);
        if (write != m_inFlight.end() && --write->sends <= 0)
            m_inFlight.erase(write);
    }
    const WriteFailure failed = describe(failure);
    if (failure) {
        // A newer change of a record pending already carries its latest state and wins.
        for (auto &[key, single] : singles) {
            if (!m_pendingSaves.contains(key))
                m_pendingSaves.insert(key, std::move(single));
        }
        noteWriteFailed(what, failed.text);
    } else {
        noteWriteSucceeded();
    }
    // Puts that fell due while this write was under way go now, in their record's order.
    const Clock::time_point now = Clock::now();
    for (const auto &[key, single] : singles) {
        const auto held = m_pendingSaves.constFind(key);
        if (held == m_pendingSaves.cend() || !held->due || *held->due > now || m_inFlight.contains(key))
            continue;
        PendingSave write = held.value();
        cancelSave(key);
        write.due.reset();
        sendDetached(key, std::move(write));
    }
    if (m_writesUnderWay == 0)
        emit writesSettled();
    // A refused code leads to the login; the writes stay pending for after it.
    if (failed.authError)
        std::rethrow_exception(failure);
}

void DataHub::sendDetached(QString key, PendingSave write) { runDetached(send(std::move(key), std::move(write))); }

void DataHub::noteWriteFailed(const QString &what, const QString &error) {
    qCWarning(lcRecords).noquote() << "write failed, kept to send again:" << what << "-" << error;
    if (m_writeFailing)
        return;
    m_writeFailing = true;
    emit userNotice(TextResources::tr(QStringLiteral("有更改未能保存，稍后会再试")));
}

void DataHub::noteWriteSucceeded() {
    if (!m_writeFailing || failedWriteCount() > 0)
        return;
    m_writeFailing = false;
    emit userNotice(TextResources::tr(QStringLiteral("之前未保存的更改已保存")));
}

QCoro::Task<> DataHub::resendFailedWrites() {
    const QPointer<DataHub> alive(this);
    QStringList keys;
    for (auto it = m_pendingSaves.cbegin(); it != m_pendingSaves.cend(); ++it) {
        if (!it->due)
            keys << it.key();
    }
    for (const QString &key : std::as_const(keys)) {
        const auto it = m_pendingSaves.find(key);
        if (it == m_pendingSaves.end() || it->due)
            continue; // changed again meanwhile: its deadline sends it
        PendingSave write = it.value();
        m_pendingSaves.erase(it);
        co_await send(key, std::move(write));
        stillAlive(alive);
    }
}

void DataHub::flushPendingSaves() {
    const auto pending = std::exchange(m_pendingSaves, {});
    m_deadlines.clear();
    m_saveTimer.stop();
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        PendingSave write = it.value();
        write.due.reset();
        sendDetached(it.key(), std::move(write));
    }
}

QCoro::Task<> DataHub::writePending() {
    const QPointer<DataHub> alive(this);
    flushPendingSaves();
    if (m_writesUnderWay > 0)
        co_await qCoro(this, &DataHub::writesSettled);
    stillAlive(alive);
}

template <typename Record> QCoro::Task<> DataHub::saveMany(std::vector<std::shared_ptr<Record>> records) {
    Json maps = Json::array();
    std::vector<std::pair<QString, PendingSave>> singles;
    const auto &repository = repositoryOf<Record>();
    for (const auto &record : records) {
        addOrTouch(record);
        maps.push_back(record->toJson());
        // This put carries the record's latest state: an older write still waiting (a delayed
        // put, or a failed delete of a record that comes back) must not follow it.
        cancelSave(saveKey(repository, record->id));
        singles.emplace_back(saveKey(repository, record->id),
                             PendingSave{std::nullopt, DbAction::Put, [record] { return record->toJson(); }, &repository});
    }
    co_await sendBatch(repository, DbAction::PutMany, std::move(maps), std::move(singles));
}

// One putMany or deleteMany; when it fails, each record waits on its own like a failed single
// write (a newer pending write of a record wins).
QCoro::Task<> DataHub::sendBatch(const Repository &repository, DbAction action, Json params,
                                 std::vector<std::pair<QString, PendingSave>> singles) {
    const QString what = repository.name() + QLatin1Char(' ') + dbActionName(action) +
                         QStringLiteral(" of %1").arg(singles.size());
    const std::shared_ptr<RecordSource> source = m_source;
    const QPointer<DataHub> alive(this);
    std::vector<std::shared_ptr<const void>> basis;
    basis.reserve(singles.size());
    for (const auto &[key, single] : singles)
        basis.push_back(storedState(repository, key.mid(saveKey(repository, {}).size())));
    beginWrite(singles);
    std::exception_ptr failure;
    try {
        co_await source->run(repository.name(), action, params);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive && failure)
        qCWarning(lcRecords).noquote() << "write lost with its session:" << what;
    stillAlive(alive);
    if (!failure)
        noteWritten(repository, action, params, basis);
    settleWrite(what, failure, std::move(singles));
    emit changed();
}

template <typename Record> QCoro::Task<> DataHub::remove(std::shared_ptr<Record> record) {
    listOf<Record>().removeId(record->id);
    // A pending save must not bring the deleted record back.
    const auto &repository = repositoryOf<Record>();
    const QString key = saveKey(repository, record->id);
    cancelSave(key);
    const QPointer<DataHub> alive(this);
    // Made before the wait: GCC 12 destroys a braced temporary in a co_await expression twice.
    PendingSave deletion;
    deletion.action = DbAction::Delete;
    deletion.params = [id = record->id.toStdString()] { return Json(id); };
    deletion.repository = &repository;
    co_await send(key, std::move(deletion));
    stillAlive(alive);
    emit changed();
}

template <typename Record> QCoro::Task<> DataHub::removeMany(std::vector<std::shared_ptr<Record>> records) {
    if (records.empty())
        co_return;
    const auto &repository = repositoryOf<Record>();
    Json ids = Json::array();
    std::vector<std::pair<QString, PendingSave>> singles;
    for (const auto &record : records) {
        listOf<Record>().removeId(record->id);
        const QString key = saveKey(repository, record->id);
        cancelSave(key); // a pending save must not bring it back
        ids.push_back(record->id.toStdString());
        singles.emplace_back(key, PendingSave{std::nullopt, DbAction::Delete,
                                              [id = record->id.toStdString()] { return Json(id); }, &repository});
    }
    co_await sendBatch(repository, DbAction::DeleteMany, std::move(ids), std::move(singles));
}

template void DataHub::save<Task>(const TaskPtr &);
template void DataHub::save<Category>(const CategoryPtr &);
template void DataHub::save<Setting>(const SettingPtr &);
template QCoro::Task<> DataHub::saveMany<Task>(std::vector<TaskPtr>);
template QCoro::Task<> DataHub::saveMany<Category>(std::vector<CategoryPtr>);
template QCoro::Task<> DataHub::saveMany<Setting>(std::vector<SettingPtr>);
template QCoro::Task<> DataHub::remove<Task>(TaskPtr);
template QCoro::Task<> DataHub::remove<Category>(CategoryPtr);
template QCoro::Task<> DataHub::remove<Setting>(SettingPtr);
template QCoro::Task<> DataHub::removeMany<Task>(std::vector<TaskPtr>);
template QCoro::Task<> DataHub::removeMany<Category>(std::vector<CategoryPtr>);
template QCoro::Task<> DataHub::removeMany<Setting>(std::vector<SettingPtr>);

} // namespace plenk
