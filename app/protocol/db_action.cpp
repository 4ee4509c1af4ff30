/*
 * Maps the record actions to their spelled names and back through one table, and sorts them into
 * reading and writing ones.
 */
#include "protocol/db_action.h"

#include "core/app_exception.h"

#include <array>

namespace plenk {

namespace {

// Indexed by the enum's value, so the order must be that of DbAction: Put is 3 and kNames[3] is
// "put".
constexpr std::array<const char *, 8> kNames = {"stat", "load", "get", "put", "putMany", "delete", "deleteMany", "clear"};

} // namespace

QString dbActionName(DbAction action) { return QString::fromLatin1(kNames[static_cast<size_t>(action)]); }

QString dbActionText(DbAction action) { return QStringLiteral("DbAction.") + dbActionName(action); }

// The comparison is case-sensitive: "put" is found at 3, "Put" not at all.
std::optional<DbAction> findDbAction(const QString &name) {
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (name == QLatin1String(kNames[i]))
            return static_cast<DbAction>(i);
    }
    return std::nullopt;
}

DbAction parseDbAction(const QString &name) {
    if (const auto action = findDbAction(name))
        return *action;
    throw AppException(QStringLiteral("AppException"), QStringLiteral("Unknown action: ") + name);
}

bool changesData(DbAction action) {
    // With no default label a compiler can warn about an enumerator that has no case here.
    switch (action) {
    case DbAction::Put:
    case DbAction::PutMany:
    case DbAction::Delete:
    case DbAction::DeleteMany:
    case DbAction::Clear:
        return true;
    case DbAction::Stat:
    case DbAction::Load:
    case DbAction::Get:
        return false;
    }
    return false;
}

} // namespace plenk
