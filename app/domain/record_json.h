#pragma once

#include "protocol/json.h"
#include "protocol/timestamp.h"

#include <QString>
#include <QStringList>

#include <optional>

// Reading and writing the fields of a record's JSON map. A missing or null key yields the
// default; a key of the wrong JSON type throws an AppException naming the key.
namespace plenk::record_json {

[[nodiscard]] bool readBool(const Json &map, const char *key, bool fallback);
[[nodiscard]] QString readText(const Json &map, const char *key, const QString &fallback = {});
[[nodiscard]] std::optional<QString> readOptionalText(const Json &map, const char *key);
[[nodiscard]] qint64 readInteger(const Json &map, const char *key, qint64 fallback);
[[nodiscard]] QStringList readTextList(const Json &map, const char *key);
[[nodiscard]] std::optional<Timestamp> readOptionalTime(const Json &map, const char *key);
// "createdAt" and "updatedAt"; each one that is missing is the moment the record is made.
void readCreatedAndUpdated(const Json &map, Timestamp &createdAt, Timestamp &updatedAt);
// The record's id, or a fresh one when it has none; the generator runs only then.
[[nodiscard]] QString readId(const Json &map);
// The map itself must be an object.
void requireObject(const Json &map, const char *kind);

// The same rules as the readers above without making the values (no text converted): each
// throws where its reader throws.
void checkText(const Json &map, const char *key);
void checkTextList(const Json &map, const char *key);
void checkTime(const Json &map, const char *key);

[[nodiscard]] Json text(const QString &value);
[[nodiscard]] Json optionalText(const std::optional<QString> &value);
[[nodiscard]] Json time(const Timestamp &value);
[[nodiscard]] Json optionalTime(const std::optional<Timestamp> &value);
[[nodiscard]] Json textList(const QStringList &values);

} // namespace plenk::record_json
