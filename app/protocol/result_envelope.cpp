#include "protocol/result_envelope.h"

#include <stdexcept>

namespace plenk {

ResultEnvelope ResultEnvelope::ok(Json data) { return {true, QStringLiteral("success"), std::move(data)}; }

ResultEnvelope ResultEnvelope::failure(QString message) { return {false, std::move(message), nullptr}; }

Json ResultEnvelope::toJson() const {
    Json json = Json::object();
    json["success"] = success;
    json["message"] = toStd(message);
    json["data"] = data;
    return json;
}

ResultEnvelope ResultEnvelope::fromJson(const Json &json) {
    if (!json.is_object())
        throw std::invalid_argument("A result envelope must be a JSON object");
    ResultEnvelope envelope;
    if (const auto it = json.find("success"); it != json.end() && !it->is_null())
        envelope.success = it->get<bool>();
    if (const auto it = json.find("message"); it != json.end() && !it->is_null())
        envelope.message = toQString(*it);
    if (const auto it = json.find("data"); it != json.end())
        envelope.data = *it;
    return envelope;
}

} // namespace plenk
