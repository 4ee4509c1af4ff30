/*
 * Carries an action's outcome to a JSON object and back. Writing puts out three fixed keys and a
 * fourth only when it is set, while reading starts from the defaults and overwrites what it finds,
 * refusing JSON that is not an object.
 */
#include "protocol/result_envelope.h"

#include <stdexcept>

namespace plenk {

ResultEnvelope ResultEnvelope::ok(Json data) { return {true, QStringLiteral("success"), std::move(data)}; }

// The data is null and retryAfter stays unset, so toJson leaves that key out unless the caller
// sets it.
ResultEnvelope ResultEnvelope::failure(QString message) { return {false, std::move(message), nullptr}; }

Json ResultEnvelope::toJson() const {
    Json json = Json::object();
    json["success"] = success;
    json["message"] = toStd(message);
    json["data"] = data;
    if (retryAfter)
        json["retryAfter"] = *retryAfter;
    return json;
}

ResultEnvelope ResultEnvelope::fromJson(const Json &json) {
    if (!json.is_object())
        throw std::invalid_argument("A result envelope must be a JSON object");
    ResultEnvelope envelope;
    // An explicit null counts as a missing key here and for the message, so the default stays.
    if (const auto it = json.find("success"); it != json.end() && !it->is_null())
        envelope.success = it->get<bool>();
    if (const auto it = json.find("message"); it != json.end() && !it->is_null())
        envelope.message = toQString(*it);
    if (const auto it = json.find("data"); it != json.end())
        envelope.data = *it;
    // Only a count of seconds is read; anything else is as if it were absent.
    if (const auto it = json.find("retryAfter"); it != json.end() && it->is_number_integer() && it->get<qint64>() > 0)
        envelope.retryAfter = it->get<qint64>();
    return envelope;
}

} // namespace plenk
