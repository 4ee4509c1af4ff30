#pragma once

#include "protocol/json.h"
#include "store/stored_value_cipher.h"

#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace plenk {

// Typed JSON records in the table `store` of one SQLite file, each record's JSON kept
// encrypted. It belongs to the store worker thread: one connection, opened (with CREATE TABLE
// IF NOT EXISTS) on the first statement and kept until close(). Every failure is thrown as a
// StoreError, CipherError or JSON error; nothing is caught here.
class RecordStore {
public:
    // Lazy text fields are cut to this many UTF-16 code units by load().
    static constexpr int kLazyFieldLength = 50;

    RecordStore(QString databasePath, StoredValueCipher cipher);
    ~RecordStore();
    RecordStore(const RecordStore &) = delete;
    RecordStore &operator=(const RecordStore &) = delete;

    // Every record of the type, in the order the database returns them, lazy fields shortened.
    // A row whose value does not decrypt, is no JSON or nests deeper than kMaxRecordDepth is
    // left out (one damaged row must not hide the others); its id goes to `unreadable` when
    // given, with the first such error.
    struct Unreadable {
        std::vector<std::string> ids;
        std::string firstError;
    };
    [[nodiscard]] Json load(const std::string &type, Unreadable *unreadable = nullptr);
    // The same records one after another, in the same order, each handed to onRecord as soon
    // as its batch is decoded: a large type is never held whole. onRecord must not use the store.
    void loadEach(const std::string &type, Unreadable *unreadable, const std::function<void(Json &)> &onRecord);
    // The complete record, or nothing when no row of the type has the id.
    [[nodiscard]] std::optional<Json> get(const std::string &type, const std::string &id);
    // Writes the record under the key, replacing the row of that key when it is of the same
    // type. A key held by a row of another type is refused (KindConflict) and nothing is written:
    // the key is the id alone, and a put of one kind must never delete a record of another (a
    // put of an unknown kind with the settings' id would lose the settings). A shortened
    // record (lazy fields, loaded false) is completed from the stored one first.
    void put(const std::string &type, const std::string &key, const Json &record);
    // The type of the row that holds the key, of whatever type; nothing when there is none.
    [[nodiscard]] std::optional<std::string> typeOf(const std::string &key);
    // Throws KindConflict when a row of another type than `type` holds the key.
    void requireSameKind(const std::string &type, const std::string &key);
    // Runs `reads` in one read transaction: a thousand lookups take the file's lock once instead
    // of once each (a lock and a check of the journal per statement otherwise). Whatever
    // `reads` throws is thrown on after the transaction ended.
    void readTogether(const std::function<void()> &reads);
    // Deleting a missing row is no error.
    void remove(const std::string &type, const std::string &id);
    // Empties the whole table: every type, not only one.
    void clear();

    // Runs the statements in one transaction for speed, while each still succeeds or fails on
    // its own: the end state is that of running them one after another. Returns each one's
    // error (null on success), in order.
    std::vector<std::exception_ptr> runEach(const std::vector<std::function<void()>> &statements);

    // Writes a consistent copy of the database into a new file at targetPath with SQLite's
    // backup API (every committed change, never a half-written page). False, and nothing
    // written, when the database file does not exist.
    bool snapshotTo(const QString &targetPath);

    // Releases the connection (the file may then be replaced); the next statement reopens it.
    void close();
    [[nodiscard]] bool isOpen() const { return m_db != nullptr; }
    [[nodiscard]] const QString &databasePath() const { return m_databasePath; }

private:
    struct Parameter;
    sqlite3 *connection();
    void executeDirectly(const char *sql);
    // Prepares (once per connection), binds, steps to the end, calling onRow for each row.
    void executeStatement(const char *sql, std::initializer_list<Parameter> parameters,
                          const std::function<void(sqlite3_stmt *)> &onRow = {});
    [[nodiscard]] Json decode(std::string_view id, std::string_view stored) const;
    [[nodiscard]] Json decode(sqlite3_stmt *row) const;
    void write(const std::string &type, const std::string &key, const Json &record);

    QString m_databasePath;
    StoredValueCipher m_cipher;
    sqlite3 *m_db = nullptr;
    std::unordered_map<const char *, sqlite3_stmt *> m_statements;
};

} // namespace plenk
