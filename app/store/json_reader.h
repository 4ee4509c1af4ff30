#pragma once

#include "protocol/json.h"

#include <string_view>

namespace plenk {

// Parses JSON text exactly as Json::parse does, several times faster on the shapes records take
// (objects, arrays, texts, integers, booleans, null). Anything else — a fraction or exponent,
// an integer beyond 64 bits, deep nesting, and every error — goes to parseJson, so results and
// error messages stay those of nlohmann::json, and nesting beyond kMaxJsonDepth is refused.
[[nodiscard]] Json readJson(std::string_view text);

} // namespace plenk
