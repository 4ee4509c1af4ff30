#include "domain/data_service.h"

#include "core/app_config.h"
#include "core/app_exception.h"
#include "core/process_context.h"
#include "domain/category.h"
#include "domain/setting.h"
#include "domain/task.h"
#include "store/store_worker.h"

#include <QDir>
#include <QLoggingCategory>

#include <stdexcept>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace plenk {

Q_LOGGING_CATEGORY(lcStore, "plenk.domain.store")

namespace {


std::string jsonKind(const Json &value) { return value.type_name(); }

const std::string &textParams(DbAction action, const Json &params) {
    if (!params.is_string())
        throw std::invalid_argument("Invalid argument: " + dbActionName(action).toStdString() +
                                    " expects a record id text as params, not " + jsonKind(params));
    return params.get_ref<const std::string &>();
}

const Json &listParams(DbAction action, const Json &params) {
    if (!params.is_array())
        throw std::invalid_argument("Invalid argument: " + dbActionName(action).toStdString() +
                                    " expects a list as params, not " + jsonKind(params));
    return params;
}

// The row key of a record: its "key" when present and not null, else its "id"; a text either way.
std::string recordKey(const Json &record) {
    if (!record.is_object())
        throw std::invalid_argument("Invalid argument: a record must be a map, not " + jsonKind(record));
    auto it = record.find("key");
    if (it == record.end() || it->is_null())
        it = record.find("id");
    if (it == record.end() || !it->is_string())
        throw std::invalid_argument("Invalid argument: the record has neither a text key nor a text id");
    return it->get<std::string>();
}

// A record of a known kind is written only when its kind's own conversion reads it: one that
// does not would make every later load of its type meet it. Other types are stored as given.
void requireReadable(const std::string &type, const Json &record) {
    try {
        if (type == Task::storeType)
            Task::check(record);
        else if (type == Category::storeType)
            (void)Category::fromJson(record);
        else if (type == Setting::storeType)
            (void)Setting::fromJson(record);
    } catch (const AppException &error) {
        const auto id = record.find("id");
        const std::string name =
            id != record.end() && id->is_string() ? id->get<std::string>() : std::string();
        throw std::invalid_argument("Invalid argument: the " + type + " record \"" + name +
                                    "\" cannot be read: " + error.message().toStdString());
    }
}

// A record nested deeper than kMaxRecordDepth is refused, whatever its type: every later load
// answer would carry it, past what the readers take (a field nested 510 levels made every
// load answer nest 513, and no remote instance could load its list any more).
void requireShallow(const Json &record) {
    if (jsonDepth(record, kMaxRecordDepth) <= kMaxRecordDepth)
        return;
    const auto id = record.is_object() ? record.find("id") : record.end();
    const std::string name = id != record.end() && id->is_string() ? id->get<std::string>() : std::string();
    throw std::invalid_argument("Invalid argument: the record \"" + name + "\" nests deeper than " +
                                std::to_string(kMaxRecordDepth) + " levels");
}

// A list with one null per element: the result of putMany and deleteMany.
Json nulls(size_t count) { return Json(Json::array_t(count, nullptr)); }

// Runs the statements as one batch and fails with the first failure once all have run.
Json runBatch(RecordStore &store, const std::vector<std::function<void()>> &statements) {
    for (const std::exception_ptr &error : store.runEach(statements)) {
        if (error)
            std::rethrow_exception(error);
    }
    return nulls(statements.size());
}

QString errorText(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppException &exception) {
        return exception.toString();
    } catch (const std::exception &exception) {
        return QString::fromStdString(exception.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace

// What a load job hands back: the records that could be read and the rows that could not.
struct LoadedRows {
    Json records;
    RecordStore::Unreadable unreadable;
};

DataService::DataService(const QString &dataDirectory, const AppConfig &config, QObject *parent)
    : QObject(parent) {
    if (dataDirectory.isEmpty())
        return;
    m_databasePath = QDir(dataDirectory).filePath(QStringLiteral("plenk.db"));
    try {
        m_worker = std::make_unique<StoreWorker>(m_databasePath, StoredValueCipher(config));
    } catch (const CipherError &error) {
        throw StartError(QStringLiteral("The configured store key or vector text is not usable: ") +
                         QString::fromStdString(error.what()));
    }
}

DataService::~DataService() = default;

QCoro::Task<ResultEnvelope> DataService::execute(DbAction action, QString name, QString nodeId, Json params) {
    if (action == DbAction::Stat)
        co_return ResultEnvelope::ok(Json{{"lastCommitId", toStd(m_currentCommitId)}});
    if (!m_worker)
        throw std::runtime_error("Unable to get application support directory");

    if (action == DbAction::Load)
        co_return co_await load(std::move(name));
    // A load started before this change would not show it.
    m_prefetched.clear();

    std::optional<StoreJob<Json>> job;
    std::exception_ptr error;
    try {
        job.emplace(start(action, toStd(name), params));
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        co_return ResultEnvelope::failure(errorText(error));
    if (changesData(action))
        publish(action, name, nodeId, std::move(params));

    try {
        Json data = co_await *job;
        co_return ResultEnvelope::ok(std::move(data));
    } catch (...) {
        error = std::current_exception();
    }
    co_return ResultEnvelope::failure(errorText(error));
}

namespace {

auto loadJob(const QString &name) {
    return [type = toStd(name)](RecordStore &store) {
        LoadedRows loaded;
        loaded.records = store.load(type, &loaded.unreadable);
        return loaded;
    };
}

} // namespace

void DataService::prefetch(const QStringList &names) {
    if (!m_worker)
        return;
    for (const QString &name : names)
        m_prefetched.insert(name, std::make_shared<StoreJob<LoadedRows>>(m_worker->submit(loadJob(name))));
}

QCoro::Task<ResultEnvelope> DataService::load(QString name) {
    const std::shared_ptr<StoreJob<LoadedRows>> prefetched = m_prefetched.take(name);
    const auto job = loadJob(name);
    std::optional<LoadedRows> loaded;
    std::exception_ptr error;
    try {
        if (prefetched)
            loaded = co_await *prefetched;
        else
            loaded = co_await m_worker->submit(job);
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        co_return ResultEnvelope::failure(errorText(error));
    noteUnreadable(name, loaded->unreadable);
    co_return ResultEnvelope::ok(std::move(loaded->records));
}

void DataService::noteUnreadable(const QString &name, const RecordStore::Unreadable &rows) {
    QStringList unreadable;
    for (const std::string &id : rows.ids)
        unreadable << QString::fromStdString(id);
    // Told once per change, not at every load of the type.
    if (!unreadable.isEmpty() && unreadable != m_unreadableRows.value(name))
        qCWarning(lcStore).noquote() << unreadable.size() << name
                                     << "rows cannot be read and are left out of the load:"
                                     << unreadable.join(QStringLiteral(", ")) << "(first error:"
                                     << QString::fromStdString(rows.firstError) + QLatin1Char(')');
    if (unreadable.isEmpty())
        m_unreadableRows.remove(name);
    else
        m_unreadableRows.insert(name, unreadable);
}

QCoro::Task<std::optional<ResultEnvelope>> DataService::loadInto(QString name, TextSink sink) {
    if (!m_worker)
        throw std::runtime_error("Unable to get application support directory");
    // The text of ResultEnvelope::ok(records).toJson().dump(), record by record.
    const auto job = [type = toStd(name), sink = std::move(sink)](RecordStore &store) {
        RecordStore::Unreadable unreadable;
        static constexpr std::string_view kOpening = R"({"success":true,"message":"success","data":[)";
        sink(QByteArrayView(kOpening.data(), qsizetype(kOpening.size())));
        size_t count = 0;
        store.loadEach(type, &unreadable, [&](Json &record) {
            std::string text = count++ == 0 ? std::string() : std::string(",");
            text += record.dump();
            sink(QByteArrayView(text.data(), qsizetype(text.size())));
        });
        sink("]}");
        sink({});
#ifdef __GLIBC__
        // The batches were decoded on the pool's threads, each in an arena of its own, which
        // glibc gives back to the system only when asked: a large load leaves no resident heap.
        if (count > 4096)
            malloc_trim(0);
#endif
        return unreadable;
    };
    std::optional<RecordStore::Unreadable> unreadable;
    std::exception_ptr error;
    try {
        unreadable = co_await m_worker->submit(job);
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        co_return ResultEnvelope::failure(errorText(error));
    noteUnreadable(name, *unreadable);
    co_return std::nullopt;
}

StoreJob<Json> DataService::start(DbAction action, const std::string &type, const Json &params) {
    switch (action) {
    case DbAction::Get:
        return m_worker->submit([type, id = textParams(action, params)](RecordStore &store) {
            std::optional<Json> record = store.get(type, id);
            return record ? std::move(*record) : Json(nullptr);
        });
    case DbAction::Put: {
        std::string key = recordKey(params);
        requireShallow(params);
        requireReadable(type, params);
        return m_worker->submit([type, key = std::move(key), record = params](RecordStore &store) {
            store.put(type, key, record);
            return Json(nullptr);
        });
    }
    case DbAction::PutMany: {
        // Every record is checked before anything is written: a bad element fails the whole action.
        std::vector<std::pair<std::string, Json>> records;
        records.reserve(listParams(action, params).size());
        for (const Json &record : params)
            records.emplace_back(recordKey(record), record);
        for (const Json &record : params) {
            requireShallow(record);
            requireReadable(type, record);
        }
        return m_worker->submit([type, records = std::move(records)](RecordStore &store) {
            // A key held by another kind fails the whole action before anything is written.
            store.readTogether([&] {
                for (const auto &entry : records)
                    store.requireSameKind(type, entry.first);
            });
            std::vector<std::function<void()>> statements;
            statements.reserve(records.size());
            for (const auto &entry : records)
                statements.emplace_back([&store, &type, &entry] { store.put(type, entry.first, entry.second); });
            return runBatch(store, statements);
        });
    }
    case DbAction::Delete:
        return m_worker->submit([type, id = textParams(action, params)](RecordStore &store) {
            store.remove(type, id);
            return Json(nullptr);
        });
    case DbAction::DeleteMany: {
        std::vector<std::string> ids;
        ids.reserve(listParams(action, params).size());
        for (const Json &id : params)
            ids.push_back(textParams(action, id));
        return m_worker->submit([type, ids = std::move(ids)](RecordStore &store) {
            std::vector<std::function<void()>> statements;
            statements.reserve(ids.size());
            for (const std::string &id : ids)
                statements.emplace_back([&store, &type, &id] { store.remove(type, id); });
            return runBatch(store, statements);
        });
    }
    case DbAction::Clear:
        return m_worker->submit([](RecordStore &store) {
            store.clear();
            return Json(nullptr);
        });
    case DbAction::Load:
    case DbAction::Stat:
        break;
    }
    throw std::logic_error("stat and load are not started here");
}

void DataService::publish(DbAction action, const QString &name, const QString &nodeId, Json params) {
    CommitMessage commit{makeNodeId(), m_currentCommitId, nodeId, name, dbActionName(action), std::move(params)};
    m_currentCommitId = commit.commitId;
    emit commitPublished(commit);
}

QCoro::Task<> DataService::closeConnections() {
    m_prefetched.clear();
    if (m_worker)
        co_await m_worker->submit([](RecordStore &store) { store.close(); });
}

QCoro::Task<bool> DataService::snapshotDatabase(QString targetPath) {
    if (!m_worker)
        co_return false;
    // A named job: GCC 12 destroys a capturing lambda that is a temporary of a co_await twice.
    const auto job = [targetPath](RecordStore &store) { return store.snapshotTo(targetPath); };
    co_return co_await m_worker->submit(job);
}

} // namespace plenk
