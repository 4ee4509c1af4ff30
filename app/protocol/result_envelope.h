#pragma once

#include "protocol/json.h"

#include <QString>

namespace plenk {

// The outcome of one executed action, and the body of every API reply: {success, message, data}.
struct ResultEnvelope {
    bool success = false;
    // "success" on success, the error's text form on failure.
    QString message;
    Json data;

    [[nodiscard]] static ResultEnvelope ok(Json data);
    [[nodiscard]] static ResultEnvelope failure(QString message);

    [[nodiscard]] Json toJson() const;
    // Missing keys take their defaults (false, "", null); a key of the wrong type throws.
    [[nodiscard]] static ResultEnvelope fromJson(const Json &json);
};

} // namespace plenk
