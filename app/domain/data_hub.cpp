#include "domain/data_hub.h"

#include "core/app_exception.h"
#include "core/guarded_zone.h"
#include "core/process_context.h"
#include "core/service_registry.h"
#include "core/text_resources.h"
#include "domain/data_service.h"
#include "domain/request.h"
#include "remote/live_connection.h"
#include "remote/remote_credentials.h"
#include "store/wire_cipher.h"
#include "core/app_config.h"

#include <QCoro/QCoroSignal>
#include <QLoggingCategory>
#include <QTimer>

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

} // namespace

QString saveKey(const Repository &repository, const QString &id) {
    return QStringLiteral("save_") + repository.name() + QLatin1Char('_') + id;
}

DataHub::DataHub(QObject *parent) : QObject(parent) {}

DataHub::~DataHub() {
    m_live.reset(); // the close handle of the live connection
    if (!m_synced)
        emit startSettled(false);
    for (const PendingSave &pending : std::as_const(m_pendingSaves))
        delete pending.timer;
}

template <> std::vector<CategoryPtr> &DataHub::listOf<Category>() { return m_categories; }
template <> std::vector<SettingPtr> &DataHub::listOf<Setting>() { return m_settings; }
template <> std::vector<TaskPtr> &DataHub::listOf<Task>() { return m_tasks; }

template <typename Record> const RecordRepository<Record> &DataHub::repositoryOf() const {
    return service<RecordRepository<Record>>();
}

// The repositories in the hub's order: category, setting, plenk. Records that cannot be read
// are left where they are and the user is told once how many there were.
QCoro::Task<> DataHub::reload() {
    int unreadable = co_await reloadList<Category>();
    unreadable += co_await reloadList<Setting>();
    unreadable += co_await reloadList<Task>();
    if (unreadable > 0)
        emit userNotice(TextResources::tr(QStringLiteral("有%1条记录无法读取，已跳过")).arg(unreadable));
    emit changed();
}

template <typename Record> QCoro::Task<int> DataHub::reloadList() {
    const QPointer<DataHub> alive(this);
    const auto &repository = repositoryOf<Record>();
    const Json maps = co_await request(repository, DbAction::Load, nullptr);
    stillAlive(alive);
    // A load that yields nothing (a remote failure) fails the reload here: the lists before
    // this one stay replaced, this one and the rest keep their contents.
    if (!maps.is_array())
        throw AppException(QStringLiteral("AppException"),
                           QStringLiteral("loading %1 yielded no list").arg(repository.name()));
    std::vector<std::shared_ptr<Record>> records;
    records.reserve(maps.size());
    QStringList unreadable;
    QString firstError;
    for (const Json &map : maps) {
        try {
            records.push_back(std::make_shared<Record>(repository.fromJson(map)));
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
    m_unreadable.insert(repository.name(), unreadable);
    listOf<Record>() = std::move(records);
    co_return int(unreadable.size());
}

QCoro::Task<> DataHub::start() {
    if (isRemote()) {
        co_await startRemote();
        co_return;
    }
    const QPointer<DataHub> alive(this);
    emit connectionChanged(true);
    co_await resync();
    stillAlive(alive);
    followLocalCommits();
}

void DataHub::setLiveTiming(int keepAliveMs, int deadMs, int retryMs) {
    m_liveTiming = {keepAliveMs, deadMs, retryMs};
}

QCoro::Task<> DataHub::startRemote() {
    m_live.reset(); // at most one live connection per hub
    m_synced = false;
    LiveConnection::Handlers handlers;
    handlers.onError = [this](const QString &) { emit connectionChanged(false); };
    handlers.onMessage = [this](const QString &text) { receiveRemoteCommit(text); };
    handlers.onRefused = [this] { emit startSettled(false); };
    handlers.onOpen = [this] {
        emit connectionChanged(true);
        runDetached([](DataHub *hub) -> QCoro::Task<> {
            try {
                // Writes that failed while the connection was down go first: the reload after
                // a reconnection must not throw those edits away.
                const QPointer<DataHub> alive(hub);
                co_await hub->resendFailedWrites();
                stillAlive(alive);
                co_await hub->resync();
            } catch (const AppException &error) {
                // A code refused by the API rather than by the live channel ends the start too,
                // so that the home view can start again after the login.
                if (error.isAuthError() && !hub->m_synced) emit hub->startSettled(false);
                throw;
            }
            if (!hub->m_synced) {
                hub->m_synced = true;
                emit hub->startSettled(true);
            }
        }(this));
    };
    const QUrl url = LiveConnection::addressFor(ProcessContext::dataAddress(), service<RemoteCredentials>().authCode());
    m_live = std::make_unique<LiveConnection>(
        url, std::move(handlers),
        LiveConnection::Timing{m_liveTiming.keepAliveMs, m_liveTiming.deadMs, m_liveTiming.retryMs});
    if (m_synced)
        co_return;
    // Resumes also when the code is refused (the login route follows) or the hub is discarded.
    if (!co_await qCoro(this, &DataHub::startSettled))
        throw SessionEnded();
}

// A message that does not decipher or parse is dropped; the connection goes on.
void DataHub::receiveRemoteCommit(const QString &text) {
    CommitMessage commit;
    try {
        const WireCipher cipher(ProcessContext::dataAddress(), service<AppConfig>());
        const Json json = Json::parse(cipher.decrypt(text).toStdString());
        for (const char *key : {"commitId", "lastCommitId", "nodeId", "name", "action"}) {
            if (!json.is_object() || !json.contains(key) || !json[key].is_string())
                throw std::invalid_argument(std::string("member ") + key + " is not a text");
        }
        commit = CommitMessage::fromJson(json);
    } catch (const std::exception &e) {
        qCWarning(lcRecords) << "live message dropped:" << e.what();
        return;
    }
    enqueue(std::move(commit));
}

void DataHub::enqueue(CommitMessage commit) {
    m_commitQueue.push_back(std::move(commit));
    if (!m_draining)
        runDetached(drainCommits());
}

void DataHub::followLocalCommits() {
    if (m_following)
        return;
    m_following = true;
    connect(&service<DataService>(), &DataService::commitPublished, this,
            [this](const CommitMessage &commit) { enqueue(commit); },
            Qt::QueuedConnection);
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
    const Json stat = co_await request(repositoryOf<Category>(), DbAction::Stat, nullptr);
    stillAlive(alive);
    const QString current = stat.is_object() && stat.contains("lastCommitId") && stat["lastCommitId"].is_string()
                                ? toQString(stat["lastCommitId"])
                                : QString();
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
    if (commit.nodeId == ProcessContext::nodeId()) {
        m_lastCommitId = commit.commitId; // our own change: the lists already show it
        co_return;
    }
    if (commit.name == QLatin1String(Category::storeType))
        applyAction<Category>(commit);
    else if (commit.name == QLatin1String(Setting::storeType))
        applyAction<Setting>(commit);
    else if (commit.name == QLatin1String(Task::storeType))
        applyAction<Task>(commit);
    else
        throw AppException(QStringLiteral("AppException"), QStringLiteral("no repository named \"%1\"").arg(commit.name));
    m_lastCommitId = commit.commitId;
    emit changed();
}

template <typename Record> void DataHub::applyAction(const CommitMessage &commit) {
    const Json &params = commit.params;
    if (commit.action == QLatin1String("put")) {
        merge<Record>(params);
    } else if (commit.action == QLatin1String("putMany")) {
        if (params.is_array()) {
            for (const Json &map : params)
                merge<Record>(map);
        }
    } else if (commit.action == QLatin1String("delete")) {
        if (params.is_string())
            removeById<Record>(toQString(params));
    } else if (commit.action == QLatin1String("deleteMany")) {
        if (params.is_array()) {
            for (const Json &id : params) {
                if (id.is_string())
                    removeById<Record>(toQString(id));
            }
        }
    }
    // Any other action ("clear") leaves the lists as they are.
}

template <typename Record> void DataHub::merge(Json map) {
    const auto &repository = repositoryOf<Record>();
    auto &list = listOf<Record>();
    const QString id = map.contains("id") && map["id"].is_string() ? toQString(map["id"]) : QString();
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto &r) { return r->id == id; });
    if (it == list.end()) {
        list.push_back(std::make_shared<Record>(repository.fromJson(map)));
        return;
    }
    // A shortened update never shortens a complete record in memory.
    const Json existing = repository.toJson(**it);
    const bool shortened = map.contains("loaded") && map["loaded"] == false;
    if (shortened && existing.value("loaded", true) == true && map.value("lazyFields", Json()).is_string()) {
        const QString names = toQString(map["lazyFields"]);
        for (const QString &name : names.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
            const std::string key = name.toStdString();
            if (existing.contains(key))
                map[key] = existing[key];
        }
        map["loaded"] = true;
    }
    *it = std::make_shared<Record>(repository.fromJson(map));
}

template <typename Record> void DataHub::removeById(const QString &id) {
    auto &list = listOf<Record>();
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto &r) { return r->id == id; });
    if (it != list.end())
        list.erase(it);
}

template <typename Record> void DataHub::addOrTouch(const std::shared_ptr<Record> &record) {
    auto &list = listOf<Record>();
    if (std::find(list.begin(), list.end(), record) != list.end())
        record->updatedAt = Timestamp::now();
    else
        list.push_back(record);
    emit changed();
}

template <typename Record> void DataHub::save(const std::shared_ptr<Record> &record) {
    addOrTouch(record);
    const auto &repository = repositoryOf<Record>();
    schedulePut(saveKey(repository, record->id), repository, [record] { return record->toJson(); });
}

void DataHub::schedulePut(const QString &key, const Repository &repository, std::function<Json()> snapshot) {
    cancelSave(key);
    auto *timer = new QTimer;
    timer->setSingleShot(true);
    timer->setInterval(kSaveDelayMs);
    connect(timer, &QTimer::timeout, this, [this, key] {
        const auto it = m_pendingSaves.find(key);
        if (it == m_pendingSaves.end())
            return;
        PendingSave pending = it.value();
        m_pendingSaves.erase(it);
        pending.timer->deleteLater();
        pending.timer = nullptr;
        sendDetached(key, std::move(pending));
    });
    m_pendingSaves.insert(key, PendingSave{timer, DbAction::Put, std::move(snapshot), &repository,
                                           ProcessContext::dataAddress()});
    timer->start();
}

void DataHub::cancelSave(const QString &key) {
    const auto it = m_pendingSaves.find(key);
    if (it == m_pendingSaves.end())
        return;
    delete it->timer;
    m_pendingSaves.erase(it);
}

int DataHub::failedWriteCount() const {
    return int(std::count_if(m_pendingSaves.cbegin(), m_pendingSaves.cend(),
                             [](const PendingSave &pending) { return pending.timer == nullptr; }));
}

QCoro::Task<> DataHub::send(QString key, PendingSave write) {
    const QPointer<DataHub> alive(this);
    const QString what = write.repository->name() + QLatin1Char(' ') + dbActionName(write.action) + QLatin1Char(' ') +
                         key.section(QLatin1Char('_'), 2);
    ++m_writesUnderWay;
    std::exception_ptr failure;
    try {
        co_await requestAt(write.address, *write.repository, write.action, write.params());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        // The session ended meanwhile: nobody is left to send it again.
        if (failure)
            qCWarning(lcRecords).noquote() << "write lost with its session:" << what;
        co_return;
    }
    --m_writesUnderWay;
    const WriteFailure failed = describe(failure);
    if (failure) {
        // A newer change of the record is pending already: that one carries the latest state.
        if (!m_pendingSaves.contains(key)) {
            write.timer = nullptr;
            m_pendingSaves.insert(key, std::move(write));
        }
        noteWriteFailed(what, failed.text);
    } else {
        noteWriteSucceeded();
    }
    if (m_writesUnderWay == 0)
        emit writesSettled();
    // A refused code leads to the login; the write stays pending for after it.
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
        if (it->timer == nullptr)
            keys << it.key();
    }
    for (const QString &key : std::as_const(keys)) {
        const auto it = m_pendingSaves.find(key);
        if (it == m_pendingSaves.end() || it->timer != nullptr)
            continue; // changed again meanwhile: its own timer sends it
        PendingSave write = it.value();
        m_pendingSaves.erase(it);
        co_await send(key, std::move(write));
        stillAlive(alive);
    }
}

void DataHub::flushPendingSaves() {
    const auto pending = std::exchange(m_pendingSaves, {});
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        PendingSave write = it.value();
        delete write.timer;
        write.timer = nullptr;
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
    for (const auto &record : records) {
        addOrTouch(record);
        maps.push_back(record->toJson());
    }
    const auto &repository = repositoryOf<Record>();
    const QString address = ProcessContext::dataAddress();
    const QPointer<DataHub> alive(this);
    ++m_writesUnderWay;
    std::exception_ptr failure;
    try {
        co_await requestAt(address, repository, DbAction::PutMany, std::move(maps));
    } catch (...) {
        failure = std::current_exception();
    }
    stillAlive(alive);
    --m_writesUnderWay;
    if (failure) {
        // Each record waits on its own, like a failed delayed save.
        const WriteFailure failed = describe(failure);
        for (const auto &record : records) {
            const QString key = saveKey(repository, record->id);
            if (!m_pendingSaves.contains(key))
                m_pendingSaves.insert(key, PendingSave{nullptr, DbAction::Put, [record] { return record->toJson(); },
                                                       &repository, address});
        }
        noteWriteFailed(repository.name() + QStringLiteral(" putMany of %1").arg(records.size()), failed.text);
        if (m_writesUnderWay == 0)
            emit writesSettled();
        if (failed.authError)
            std::rethrow_exception(failure);
    } else {
        noteWriteSucceeded();
        if (m_writesUnderWay == 0)
            emit writesSettled();
    }
    emit changed();
}

template <typename Record> QCoro::Task<> DataHub::remove(std::shared_ptr<Record> record) {
    auto &list = listOf<Record>();
    std::erase(list, record);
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
    deletion.address = ProcessContext::dataAddress();
    co_await send(key, std::move(deletion));
    stillAlive(alive);
    emit changed();
}

template <typename Record> QCoro::Task<> DataHub::removeMany(std::vector<std::shared_ptr<Record>> records) {
    if (records.empty())
        co_return;
    auto &list = listOf<Record>();
    const auto &repository = repositoryOf<Record>();
    Json ids = Json::array();
    for (const auto &record : records) {
        std::erase(list, record);
        cancelSave(saveKey(repository, record->id)); // a pending save must not bring it back
        ids.push_back(record->id.toStdString());
    }
    const QString address = ProcessContext::dataAddress();
    const QString what = repository.name() + QStringLiteral(" deleteMany of %1").arg(records.size());
    const QPointer<DataHub> alive(this);
    ++m_writesUnderWay;
    std::exception_ptr failure;
    try {
        co_await requestAt(address, repository, DbAction::DeleteMany, std::move(ids));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        if (failure)
            qCWarning(lcRecords).noquote() << "write lost with its session:" << what;
        throw SessionEnded();
    }
    --m_writesUnderWay;
    const WriteFailure failed = describe(failure);
    if (failure) {
        // Each id waits on its own, like a failed delete.
        for (const auto &record : records) {
            const QString key = saveKey(repository, record->id);
            if (!m_pendingSaves.contains(key))
                m_pendingSaves.insert(key, PendingSave{nullptr, DbAction::Delete,
                                                       [id = record->id.toStdString()] { return Json(id); },
                                                       &repository, address});
        }
        noteWriteFailed(what, failed.text);
    } else {
        noteWriteSucceeded();
    }
    if (m_writesUnderWay == 0)
        emit writesSettled();
    if (failed.authError)
        std::rethrow_exception(failure);
    emit changed();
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
