/*
 * Reads typed fields out of a record's JSON map and turns values back into JSON. The readers look
 * a key up through present(), which makes missing and null one case, then test the type and throw
 * through wrongType(), so a fallback never hides a wrong type. The text and list checks share
 * their lookup helpers with the readers, so both accept the same input. Call requireObject()
 * before the field readers.
 */
#include "domain/record_json.h"

#include "core/app_exception.h"
#include "protocol/record_id.h"

#include <cmath>
#include <limits>

namespace plenk::record_json {

namespace {

// Being noreturn, it lets readInteger() end in a call to it without a return value.
[[noreturn]] void wrongType(const char *key, const char *expected) {
    throw AppException(QStringLiteral("AppException"),
                       QStringLiteral("field \"%1\" is not %2").arg(QLatin1String(key), QLatin1String(expected)));
}

// The value under key, or nullptr when it is missing or null.
const Json *present(const Json &map, const char *key) {
    const auto it = map.find(key);
    if (it == map.end() || it->is_null())
        return nullptr;
    return &*it;
}

// The text under key, or nullptr when it is missing or null; another type throws.
const Json *textValue(const Json &map, const char *key) {
    const Json *value = present(map, key);
    if (value && !value->is_string())
        wrongType(key, "a text");
    return value;
}

// The list of texts under key, or nullptr when it is missing or null; anything else throws.
const Json *textListValue(const Json &map, const char *key) {
    const Json *value = present(map, key);
    if (!value)
        return nullptr;
    if (!value->is_array())
        wrongType(key, "a list");
    for (const Json &element : *value) {
        if (!element.is_string())
            wrongType(key, "a list of texts");
    }
    return value;
}

} // namespace

// find() on a JSON value that is not an object answers end(), so without this check an array would
// read as a record with every field missing.
void requireObject(const Json &map, const char *kind) {
    if (!map.is_object())
        throw AppException(QStringLiteral("AppException"),
                           QStringLiteral("a %1 record must be a JSON object").arg(QLatin1String(kind)));
}

bool readBool(const Json &map, const char *key, bool fallback) {
    const Json *value = present(map, key);
    if (!value)
        return fallback;
    if (!value->is_boolean())
        wrongType(key, "a boolean");
    return value->get<bool>();
}

QString readText(const Json &map, const char *key, const QString &fallback) {
    return readOptionalText(map, key).value_or(fallback);
}

std::optional<QString> readOptionalText(const Json &map, const char *key) {
    const Json *value = textValue(map, key);
    if (!value)
        return std::nullopt;
    return toQString(*value);
}

void checkText(const Json &map, const char *key) { (void)textValue(map, key); }

qint64 readInteger(const Json &map, const char *key, qint64 fallback) {
    const Json *value = present(map, key);
    if (!value)
        return fallback;
    // A number beyond 64 bits is no integer of ours (converting it would wrap or be undefined).
    if (value->is_number_unsigned() && value->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        wrongType(key, "an integer");
    // True for unsigned numbers as well, so the range test above has to come first.
    if (value->is_number_integer())
        return value->get<qint64>();
    // Another device's JSON may write a whole number as 3.0.
    if (value->is_number_float()) {
        // The largest qint64, 2^63 - 1, has no exact double and would round up to 2^63. The upper
        // bound is therefore exclusive, while -2^63 is exact and allowed.
        constexpr double kBeyond = 9223372036854775808.0; // 2^63
        const double number = value->get<double>();
        // 3.0 passes and gives 3; 3.5 differs from its truncated value and is refused, and NaN
        // fails the comparisons. The range is tested before the cast, which is undefined for a
        // double outside it.
        if (number >= -kBeyond && number < kBeyond && number == std::trunc(number))
            return qint64(number);
    }
    wrongType(key, "an integer");
}

QStringList readTextList(const Json &map, const char *key) {
    const Json *value = textListValue(map, key);
    if (!value)
        return {};
    QStringList list;
    list.reserve(qsizetype(value->size()));
    for (const Json &element : *value)
        list << toQString(element);
    return list;
}

void checkTextList(const Json &map, const char *key) { (void)textListValue(map, key); }

// Whether a text is a date-time shows only by parsing it, so the reader runs in full and its value
// is dropped.
void checkTime(const Json &map, const char *key) { (void)readOptionalTime(map, key); }

std::optional<Timestamp> readOptionalTime(const Json &map, const char *key) {
    const Json *value = present(map, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        wrongType(key, "a date-time text");
    auto parsed = Timestamp::parse(toQString(*value));
    if (!parsed)
        wrongType(key, "an ISO-8601 date-time");
    return parsed;
}

void readCreatedAndUpdated(const Json &map, Timestamp &createdAt, Timestamp &updatedAt) {
    std::optional<Timestamp> created = readOptionalTime(map, "createdAt");
    // Both times are read before either output is written, so a throw leaves the caller's values
    // untouched.
    std::optional<Timestamp> updated = readOptionalTime(map, "updatedAt");
    if (!created || !updated) {
        // One clock reading serves both fields: a record with neither time gets two equal ones.
        const Timestamp now = Timestamp::now();
        createdAt = created.value_or(now);
        updatedAt = updated.value_or(now);
        return;
    }
    createdAt = *created;
    updatedAt = *updated;
}

// Only a missing or null id is replaced; an empty text is returned as it stands. Without an id in
// the map each call makes another one, so keep the result instead of reading twice.
QString readId(const Json &map) {
    if (std::optional<QString> id = readOptionalText(map, "id")) return std::move(*id);
    return newRecordId();
}

Json text(const QString &value) { return value.toStdString(); }

// An absent value is written as an explicit null, which the readers take as missing, so it comes
// back absent.
Json optionalText(const std::optional<QString> &value) { return value ? text(*value) : Json(nullptr); }

Json time(const Timestamp &value) { return value.toString().toStdString(); }

Json optionalTime(const std::optional<Timestamp> &value) { return value ? time(*value) : Json(nullptr); }

Json textList(const QStringList &values) {
    // A default-made Json is null; starting from array() makes an empty list come out as [].
    Json list = Json::array();
    for (const QString &value : values)
        list.push_back(value.toStdString());
    return list;
}

} // namespace plenk::record_json
