#include "store/store_error.h"

#include <sqlite3.h>

namespace plenk {

namespace {

// "StoreError(1299): while executing statement, NOT NULL constraint failed: store.createdAt,
// constraint failed (code 1299)\n  Causing statement: REPLACE INTO ..." — the parameters are
// left out: they hold record contents.
std::string describe(const std::string &operation, int resultCode, const std::string &explanation,
                     const std::string &statement) {
    std::string text = "StoreError(" + std::to_string(resultCode) + "): while " + operation;
    if (!explanation.empty())
        text += ", " + explanation;
    text += std::string(", ") + sqlite3_errstr(resultCode) + " (code " + std::to_string(resultCode) + ")";
    if (!statement.empty())
        text += "\n  Causing statement: " + statement;
    return text;
}

} // namespace

StoreError::StoreError(std::string operation, int resultCode, const std::string &explanation, std::string statement)
    : std::runtime_error(describe(operation, resultCode, explanation, statement)), m_operation(std::move(operation)),
      m_resultCode(resultCode), m_statement(std::move(statement)) {}

KindConflict::KindConflict(const std::string &key, const std::string &type, const std::string &heldBy)
    : std::invalid_argument("Invalid argument: the id \"" + key + "\" belongs to a record of type \"" + heldBy +
                            "\"; a " + type + " record may not replace it") {}

} // namespace plenk
