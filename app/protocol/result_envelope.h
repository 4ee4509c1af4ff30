#pragma once

#include "protocol/json.h"

#include <QString>

#include <optional>

namespace plenk {

// The message of a refused /auth answer (data false) while the sender is held back for too
// many wrong codes: the code may have been right, and was not even compared.
inline constexpr auto kHeldBackMessage = "held back";

// The outcome of one executed action, and the body of every API reply: {success, message, data}.
struct ResultEnvelope {
    bool success = false;
    // "success" on success, the error's text form on failure.
    QString message;
    Json data;
    // A refused /auth while the sender is held back: whole seconds until it is heard again
    // (written after "data"; clients that do not know it ignore it).
    std::optional<qint64> retryAfter;

    [[nodiscard]] static ResultEnvelope ok(Json data);
    [[nodiscard]] static ResultEnvelope failure(QString message);

    [[nodiscard]] Json toJson() const;
    // Missing keys take their defaults (false, "", null); a key of the wrong type throws.
    [[nodiscard]] static ResultEnvelope fromJson(const Json &json);
};

} // namespace plenk
