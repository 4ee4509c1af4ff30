#pragma once

#include <stdexcept>
#include <string>

namespace plenk {

// A failed SQLite call of the record store: what the store was doing ("opening the database",
// "executing", "executing statement"), SQLite's extended result code and its explanation.
class StoreError : public std::runtime_error {
public:
    StoreError(std::string operation, int resultCode, const std::string &explanation, std::string statement = {});

    [[nodiscard]] const std::string &operation() const { return m_operation; }
    [[nodiscard]] int resultCode() const { return m_resultCode; }
    [[nodiscard]] const std::string &statement() const { return m_statement; }

private:
    std::string m_operation;
    int m_resultCode;
    std::string m_statement;
};

// A write refused because its key belongs to a record of another type. Its text starts with
// "Invalid argument", like the other refusals of an action's parameters.
class KindConflict : public std::invalid_argument {
public:
    KindConflict(const std::string &key, const std::string &type, const std::string &heldBy);
};

} // namespace plenk
