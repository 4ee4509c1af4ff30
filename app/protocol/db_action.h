#pragma once

#include <QString>

#include <optional>

namespace plenk {

// The record operations of `request`, `DataService::execute` and the API path, in this order.
enum class DbAction { Stat, Load, Get, Put, PutMany, Delete, DeleteMany, Clear };

// "stat", "putMany", ... as the API path and the commits spell them.
[[nodiscard]] QString dbActionName(DbAction action);
// "DbAction." + name.
[[nodiscard]] QString dbActionText(DbAction action);
// Exact match of a name; nothing for any other text.
[[nodiscard]] std::optional<DbAction> findDbAction(const QString &name);
// Exact match of a name; an AppException for any other text.
[[nodiscard]] DbAction parseDbAction(const QString &name);
// Whether the action changes data (and so publishes a commit).
[[nodiscard]] bool changesData(DbAction action);

} // namespace plenk
