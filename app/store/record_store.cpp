/*
 * Keeps JSON records as encrypted texts in one SQLite table, with their id, type and dates in
 * clear beside them. A write goes from the record through the cipher into a cached statement; a
 * read goes from the row through decryption to the JSON reader. The connection opens at first use,
 * and closing returns the store to that unopened state. Large loads decode on several threads, but
 * the SQLite calls stay on the calling one: the connection is opened without SQLite's own mutex
 * and nothing here locks it or the statement cache, so a store must not be used from two threads
 * at once.
 */
#include "store/record_store.h"

#include "store/json_reader.h"
#include "store/store_error.h"

#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentMap>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace plenk {

namespace {

// The id alone is the primary key, so two types cannot hold the same id.
constexpr const char *kCreateTable =
    "CREATE TABLE IF NOT EXISTS store (id TEXT NOT NULL PRIMARY KEY, type TEXT NOT NULL, "
    "value TEXT NOT NULL, createdAt TEXT NOT NULL, updatedAt TEXT NOT NULL)";
constexpr const char *kSelectByType = "SELECT * FROM store WHERE type=?";
constexpr const char *kSelectById = "SELECT * FROM store WHERE type=? AND id=?";
constexpr const char *kSelectTypeOfId = "SELECT type FROM store WHERE id=?";
// REPLACE deletes a row with the same id whatever its type, which is why put() checks the type
// first.
constexpr const char *kReplace = "REPLACE INTO store (id, type, value, createdAt, updatedAt) VALUES (?,?,?,?,?)";
constexpr const char *kDeleteById = "DELETE FROM store WHERE type=? AND id=?";
constexpr const char *kDeleteAll = "DELETE FROM store";

// The view points into memory that SQLite owns and is valid only until the statement steps or is
// reset; whoever needs the text longer must copy it. SQL NULL reads as an empty view.
std::string_view columnText(sqlite3_stmt *row, int column) {
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(row, column));
    return text ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(row, column))) : std::string_view();
}

// Finds columns by name because the queries use SELECT *, so their order in the table does not
// matter.
int columnIndex(sqlite3_stmt *row, const char *name) {
    for (int i = 0, count = sqlite3_column_count(row); i < count; ++i) {
        if (std::strcmp(sqlite3_column_name(row, i), name) == 0)
            return i;
    }
    return -1;
}

// Splits a list such as "title|body" into its names. A record that is no object, or has no such
// text, gives none and counts as having no lazy fields.
std::vector<std::string> lazyFieldNames(const Json &record) {
    std::vector<std::string> names;
    if (!record.is_object())
        return names;
    const auto it = record.find("lazyFields");
    if (it == record.end() || !it->is_string() || it->get_ref<const std::string &>().empty())
        return names;
    const std::string &joined = it->get_ref<const std::string &>();
    size_t start = 0;
    while (true) {
        const size_t bar = joined.find('|', start);
        // Without another bar, bar is npos and the length is larger than what remains; substr then
        // stops at the end of the text.
        names.push_back(joined.substr(start, bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return names;
}

// Cuts UTF-8 text to its first `units` UTF-16 code units, the measure every peer uses for a
// text's length. A character outside the basic plane is never split in half.
void shortenText(std::string &text, int units) {
    size_t at = 0;
    int counted = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte alone tells the length of the sequence, which relies on valid UTF-8.
        // Four-byte characters take two UTF-16 units: with a limit of 3, "a", "é" and an emoji
        // count 1, 2 and 4, so the cut falls before the emoji.
        const size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const int width = bytes == 4 ? 2 : 1;
        if (counted + width > units)
            break;
        counted += width;
        at += bytes;
    }
    if (at < text.size())
        text.resize(at);
}

// A record with lazy fields is listed with their texts cut short and loaded false.
void shortenLazyFields(Json &record) {
    const std::vector<std::string> lazyFields = lazyFieldNames(record);
    if (lazyFields.empty())
        return;
    for (const std::string &field : lazyFields) {
        const auto it = record.find(field);
        if (it != record.end() && it->is_string())
            shortenText(it->get_ref<std::string &>(), RecordStore::kLazyFieldLength);
    }
    // Set even when no text was long enough to be cut. put() takes it as the sign that full texts
    // must be fetched from the store.
    record["loaded"] = false;
}

bool isFalse(const Json &record, const char *key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_boolean() && !it->get<bool>();
}

} // namespace

// Borrows its text: the characters must live until the statement has run. The implicit
// constructors let callers write {type, id}, and nullptr stands for SQL NULL.
struct RecordStore::Parameter {
    Parameter(std::string_view text) : data(text.data()), size(static_cast<int>(text.size())), isNull(false) {}
    Parameter(const std::string &text) : Parameter(std::string_view(text)) {}
    Parameter(std::nullptr_t) : data(nullptr), size(0), isNull(true) {}

    const char *data;
    int size;
    bool isNull;
};

RecordStore::RecordStore(QString databasePath, StoredValueCipher cipher)
    : m_databasePath(std::move(databasePath)), m_cipher(std::move(cipher)) {}

RecordStore::~RecordStore() { close(); }

bool RecordStore::snapshotTo(const QString &targetPath) {
    // Without this check connection() would create an empty database just to copy it.
    if (!m_db && !QFileInfo::exists(m_databasePath))
        return false;
    sqlite3 *source = connection();
    sqlite3 *target = nullptr;
    const int opened = sqlite3_open_v2(QFile::encodeName(targetPath).constData(), &target,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // The handle is closed even when opening failed, since SQLite hands one out then too. The
    // explanation is a std::string, copied before closing frees SQLite's message.
    const auto failWith = [&](const char *operation, int code, const std::string &explanation) {
        sqlite3_close_v2(target);
        throw StoreError(operation, code, explanation + ": " + targetPath.toStdString());
    };
    if (opened != SQLITE_OK)
        failWith("opening the snapshot", opened, sqlite3_errstr(opened));
    sqlite3_backup *backup = sqlite3_backup_init(target, "main", source, "main");
    if (!backup)
        failWith("starting the snapshot", sqlite3_extended_errcode(target), sqlite3_errmsg(target));
    sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (finished != SQLITE_OK)
        failWith("writing the snapshot", finished, sqlite3_errstr(finished));
    sqlite3_close_v2(target);
    return true;
}

// Statements are finalised first, because sqlite3_close_v2 keeps a connection alive while any of
// its statements remain. Calling this twice does no harm, and the next action opens the database
// again.
void RecordStore::close() {
    for (auto &[sql, statement] : m_statements)
        sqlite3_finalize(statement);
    m_statements.clear();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

sqlite3 *RecordStore::connection() {
    if (m_db)
        return m_db;
    // SQLite creates a missing file but not the folder it belongs in.
    QDir().mkpath(QFileInfo(m_databasePath).absolutePath());
    sqlite3 *db = nullptr;
    const int opened = sqlite3_open_v2(QFile::encodeName(m_databasePath).constData(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK) {
        const int code = db ? sqlite3_extended_errcode(db) : opened;
        // Copied into a string before the handle that owns the message is closed.
        const std::string explanation = db ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
        sqlite3_close_v2(db);
        throw StoreError("opening the database", code, explanation + ": " + m_databasePath.toStdString());
    }
    sqlite3_extended_result_codes(db, 1);
    // Must be set before the table is created: executeDirectly() calls connection() again and
    // would otherwise open another connection without end.
    m_db = db;
    // Owner-only, also a database an earlier version left readable to others; SQLite gives its
    // side files the database's mode when it makes them.
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
        if (QFileInfo::exists(m_databasePath + suffix))
            QFile::setPermissions(m_databasePath + suffix, QFile::ReadOwner | QFile::WriteOwner);
    try {
        executeDirectly(kCreateTable);
    } catch (...) {
        // Not a usable database (for example not an SQLite file): the next action tries again.
        close();
        throw;
    }
    return m_db;
}

void RecordStore::executeDirectly(const char *sql) {
    sqlite3 *db = connection();
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw StoreError("executing", sqlite3_extended_errcode(db), sqlite3_errmsg(db), sql);
}

// Runs one cached statement to its end, calling onRow for each row. The cache is keyed by the SQL,
// so onRow must not run the same SQL again: it would get this statement while it is still
// stepping. Closing the store from onRow would finalise it midway.
void RecordStore::executeStatement(const char *sql, std::initializer_list<Parameter> parameters,
                                   const std::function<void(sqlite3_stmt *)> &onRow) {
    sqlite3 *db = connection();
    sqlite3_stmt *&statement = m_statements[sql];
    if (!statement && sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        // Keeps a null statement from staying in the cache after a failed preparation.
        m_statements.erase(sql);
        throw StoreError("executing statement", sqlite3_extended_errcode(db), sqlite3_errmsg(db), sql);
    }
    // Cached statements are reset and unbound after each use, whatever the outcome.
    struct Reset {
        // An unreset SELECT would keep its read transaction open, and leftover bindings would
        // point to texts of callers that have returned, since they are bound without a copy.
        sqlite3_stmt *statement;
        ~Reset() {
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        }
    } reset{statement};

    // SQLite numbers parameters from 1.
    int index = 1;
    for (const Parameter &parameter : parameters) {
        const int bound = parameter.isNull ? sqlite3_bind_null(statement, index)
                                           : sqlite3_bind_text(statement, index, parameter.data, parameter.size,
                                                               SQLITE_STATIC);
        if (bound != SQLITE_OK)
            throw StoreError("executing statement", sqlite3_extended_errcode(db), sqlite3_errmsg(db), sql);
        ++index;
    }
    while (true) {
        const int stepped = sqlite3_step(statement);
        if (stepped == SQLITE_DONE)
            return;
        // The error is built before reset is destroyed, so it still describes the failed step.
        if (stepped != SQLITE_ROW)
            throw StoreError("executing statement", sqlite3_extended_errcode(db), sqlite3_errmsg(db), sql);
        if (onRow)
            onRow(statement);
    }
}

// Names the record in the error, whether decryption or parsing failed. Worker threads call this at
// the same time, so it must not touch the connection or the statement cache.
Json RecordStore::decode(std::string_view id, std::string_view stored) const {
    try {
        const QByteArray text = m_cipher.decrypt(QByteArrayView(stored.data(), static_cast<qsizetype>(stored.size())));
        return readJson(std::string_view(text.constData(), static_cast<size_t>(text.size())));
    } catch (const std::exception &error) {
        throw std::runtime_error("The stored record \"" + std::string(id) + "\" cannot be read: " + error.what());
    }
}

Json RecordStore::decode(sqlite3_stmt *row) const {
    return decode(columnText(row, columnIndex(row, "id")), columnText(row, columnIndex(row, "value")));
}

Json RecordStore::load(const std::string &type, Unreadable *unreadable) {
    Json records = Json::array();
    loadEach(type, unreadable, [&records](Json &record) { records.push_back(std::move(record)); });
    return records;
}

// Collects rows into batches, decodes each batch and hands its records to onRecord on the calling
// thread, in the order SQLite gave them. A full batch is handed over while the SELECT is still
// open, so onRecord must not load from the same store.
void RecordStore::loadEach(const std::string &type, Unreadable *unreadable,
                           const std::function<void(Json &)> &onRecord) {
    struct Row {
        std::string id;
        std::string value;
        Json record;
        std::exception_ptr error;
    };
    // Decrypting and parsing is most of a large load: each batch is spread over the cores,
    // while the connection stays with this thread.
    constexpr size_t kRowsPerChunk = 512;
    // 16 * 512 = 8192 rows, the largest number held in memory at one time.
    constexpr size_t kRowsPerBatch = 16 * kRowsPerChunk;
    std::vector<Row> rows;
    const auto decodeRange = [this, &rows](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            Row &row = rows[i];
            try {
                row.record = decode(row.id, row.value);
                // A record deeper than puts accept (from an imported archive or an older
                // version) would carry every load answer past what its readers take.
                if (jsonDepth(row.record, kMaxRecordDepth) > kMaxRecordDepth)
                    throw std::runtime_error("The stored record \"" + row.id + "\" nests deeper than " +
                                             std::to_string(kMaxRecordDepth) + " levels");
                shortenLazyFields(row.record);
            } catch (...) {
                // Kept with its row, so one unreadable record does not stop the others and the
                // error can be reported from the calling thread.
                row.error = std::current_exception();
            }
            // Gives the memory of the encrypted text back at once; clear() would keep its capacity
            // until the batch ends.
            std::string().swap(row.value);
        }
    };
    const auto handBatch = [&] {
        if (rows.size() <= kRowsPerChunk) {
            decodeRange(0, rows.size());
        } else {
            // 1200 rows give the ranges 0-512, 512-1024 and 1024-1200.
            std::vector<std::pair<size_t, size_t>> chunks;
            for (size_t begin = 0; begin < rows.size(); begin += kRowsPerChunk)
                chunks.emplace_back(begin, std::min(begin + kRowsPerChunk, rows.size()));
            // The ranges do not overlap and rows keeps its size meanwhile, so each row belongs to
            // one worker. The call returns only when the chunks are done, which makes the
            // references captured here valid throughout.
            QtConcurrent::blockingMap(chunks, [&decodeRange](const std::pair<size_t, size_t> &chunk) {
                decodeRange(chunk.first, chunk.second);
            });
        }
        for (Row &row : rows) {
            if (!row.error) {
                onRecord(row.record);
                continue;
            }
            // Without a place to report them, unreadable records are left out silently.
            if (!unreadable)
                continue;
            // Only the first failure keeps its message; later ones, also those of later batches,
            // add just their id.
            if (unreadable->ids.empty()) {
                try {
                    std::rethrow_exception(row.error);
                } catch (const std::exception &error) {
                    unreadable->firstError = error.what();
                }
            }
            unreadable->ids.push_back(std::move(row.id));
        }
        rows.clear();
    };
    executeStatement(kSelectByType, {type}, [&](sqlite3_stmt *row) {
        // The columns are copied because their views end with the next step, long before the batch
        // is decoded.
        rows.push_back(Row{std::string(columnText(row, columnIndex(row, "id"))),
                           std::string(columnText(row, columnIndex(row, "value"))), nullptr, nullptr});
        if (rows.size() == kRowsPerBatch)
            handBatch();
    });
    // Takes the last, partly filled batch, which is empty when no row matched or the count was an
    // exact multiple of the batch size.
    handBatch();
}

// Gives the full texts, with no lazy field cut, and nullopt when no row matches. Unlike a load, it
// throws when the record cannot be read.
std::optional<Json> RecordStore::get(const std::string &type, const std::string &id) {
    std::optional<Json> record;
    executeStatement(kSelectById, {type, id}, [&](sqlite3_stmt *row) {
        if (!record)
            record = decode(row);
    });
    return record;
}

std::optional<std::string> RecordStore::typeOf(const std::string &key) {
    std::optional<std::string> type;
    executeStatement(kSelectTypeOfId, {key}, [&](sqlite3_stmt *row) {
        if (!type)
            type = std::string(columnText(row, 0));
    });
    return type;
}

// A new key, or one already held by the same type, passes; otherwise the REPLACE that follows
// would delete the other type's record.
void RecordStore::requireSameKind(const std::string &type, const std::string &key) {
    if (const std::optional<std::string> heldBy = typeOf(key); heldBy && *heldBy != type)
        throw KindConflict(key, type, *heldBy);
}

// Writes a record under its key. One that came shortened from a list gets its lazy texts back from
// the store first, so saving it does not cut them for good; changes made to those texts while
// loaded was false are therefore overwritten.
void RecordStore::put(const std::string &type, const std::string &key, const Json &record) {
    requireSameKind(type, key);
    // The caller's map is never changed; a shortened one is completed on a copy.
    std::optional<Json> completed;
    const std::vector<std::string> lazyFields = lazyFieldNames(record);
    if (!lazyFields.empty() && isFalse(record, "loaded")) {
        // A shortened record from a list: keep the full texts that the store holds.
        completed = record;
        std::optional<Json> stored;
        const auto id = record.find("id");
        if (id != record.end() && id->is_string())
            stored = get(type, id->get_ref<const std::string &>());
        for (const std::string &field : lazyFields) {
            const auto it = completed->find(field);
            // A field that is absent or no text stays as the caller gave it. With nothing stored
            // under the id, the given texts are written as they are.
            if (it == completed->end() || !it->is_string() || !stored || !stored->is_object())
                continue;
            const auto full = stored->find(field);
            if (full != stored->end() && !full->is_null())
                *it = *full;
        }
        (*completed)["loaded"] = true;
    }
    write(type, key, completed ? *completed : record);
}

void RecordStore::write(const std::string &type, const std::string &key, const Json &record) {
    const std::string json = record.dump();
    const QByteArray value = m_cipher.encrypt(QByteArrayView(json.data(), static_cast<qsizetype>(json.size())));
    // Declared outside the loop because the parameters only point into these strings, which must
    // last until the statement has run.
    std::string dates[2];
    Parameter dateParameters[2] = {nullptr, nullptr};
    const char *dateKeys[2] = {"createdAt", "updatedAt"};
    for (int i = 0; i < 2; ++i) {
        const auto it = record.is_object() ? record.find(dateKeys[i]) : record.end();
        // A missing or null date stays SQL NULL. In a table made by kCreateTable the column is NOT
        // NULL and has no default, so the write then fails with a StoreError.
        if (it == record.end() || it->is_null())
            continue;
        // A date that is no text is stored as its JSON form, so the number 1700 becomes "1700".
        dates[i] = it->is_string() ? it->get<std::string>() : it->dump();
        dateParameters[i] = std::string_view(dates[i]);
    }
    executeStatement(kReplace,
                     {key, type, std::string_view(value.constData(), static_cast<size_t>(value.size())),
                      dateParameters[0], dateParameters[1]});
}

// The type must match too: an id held by another type stays, and removing an unknown id is no
// error.
void RecordStore::remove(const std::string &type, const std::string &id) { executeStatement(kDeleteById, {type, id}); }

void RecordStore::clear() { executeDirectly(kDeleteAll); }

// Runs the reads in one transaction, so they see the same state of the database even if another
// connection writes in between. SQLite does not nest BEGIN, so this must not be called while a
// transaction is open.
void RecordStore::readTogether(const std::function<void()> &reads) {
    executeDirectly("BEGIN");
    try {
        reads();
    } catch (...) {
        // Some errors make SQLite end the transaction itself, and the reads may have closed the
        // store; a ROLLBACK would then have nothing to act on. It runs through sqlite3_exec, which
        // does not throw, so the original error is the one passed on.
        if (m_db && !sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    executeDirectly("COMMIT");
}

// Runs the statements in one transaction where possible and gives one outcome for each, null
// meaning success. If the second of three fails by itself, the first and third are still
// committed. A lost transaction makes them run again from the first, so each must be repeatable
// and have no effects outside the database.
std::vector<std::exception_ptr> RecordStore::runEach(const std::vector<std::function<void()>> &statements) {
    std::vector<std::exception_ptr> outcomes(statements.size());
    bool transactionHeld = false;
    try {
        // A failed BEGIN is not reported: the statements then run singly below and record their
        // own errors.
        executeDirectly("BEGIN");
        transactionHeld = true;
    } catch (...) {
    }
    if (transactionHeld) {
        for (size_t i = 0; i < statements.size() && transactionHeld; ++i) {
            try {
                statements[i]();
            } catch (...) {
                outcomes[i] = std::current_exception();
                // A failing statement undoes only itself, except for errors (disk full, I/O)
                // after which SQLite rolls back the whole transaction.
                transactionHeld = m_db && !sqlite3_get_autocommit(m_db);
            }
        }
        if (transactionHeld) {
            try {
                executeDirectly("COMMIT");
                return outcomes;
            } catch (...) {
                // After a failed COMMIT the transaction may still be open; left so, the single
                // statements below would run inside it and not take effect one by one.
                if (m_db && !sqlite3_get_autocommit(m_db))
                    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            }
        }
    }
    // No transaction, or it was lost: run them one by one, as independent statements.
    for (size_t i = 0; i < statements.size(); ++i) {
        try {
            // Drops the error of the first pass, since only the result of this run counts.
            outcomes[i] = nullptr;
            statements[i]();
        } catch (...) {
            outcomes[i] = std::current_exception();
        }
    }
    return outcomes;
}

} // namespace plenk
