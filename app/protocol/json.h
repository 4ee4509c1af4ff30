#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plenk {

// Records, envelopes and commits keep their keys in the order they were written.
using Json = nlohmann::ordered_json;

inline QString toQString(const Json &text) { return QString::fromStdString(text.get<std::string>()); }
inline std::string toStd(const QString &text) { return text.toStdString(); }

// Nesting of arrays and objects accepted in JSON text from outside (a body, an answer, a live
// message, a stored row). Copying, comparing or writing a value recurses once per level, so a
// few hundred KiB of brackets would end the process on its stack; the app's own JSON nests four
// levels at most.
inline constexpr int kMaxJsonDepth = 512;

// Nesting of one record, the record itself being level 1: stored only up to this, so that a
// load answer (an envelope around a list around the records) or a commit stays far inside
// every reader's limit (kMaxJsonDepth here and in the browser's client). The app's own records
// nest three levels at most.
inline constexpr int kMaxRecordDepth = 64;

// How deeply the value nests: 0 for a text, number, boolean or null, 1 for an object or array
// of those, and so on. Counts no further than `stopAfter` + 1 (enough to tell it is deeper).
[[nodiscard]] inline int jsonDepth(const Json &value, int stopAfter = kMaxJsonDepth) {
    if (!value.is_structured())
        return 0;
    if (stopAfter <= 0)
        return 1;
    int deepest = 0;
    for (const Json &element : value) {
        deepest = std::max(deepest, jsonDepth(element, stopAfter - 1));
        if (deepest >= stopAfter)
            break;
    }
    return 1 + deepest;
}

// Json::parse for JSON text from outside: text nested deeper than kMaxJsonDepth is refused
// with std::invalid_argument, like other text that does not parse.
[[nodiscard]] inline Json parseJson(std::string_view text) {
    int depth = 0;
    bool inText = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inText) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inText = false;
        } else if (c == '"') {
            inText = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth)
                throw std::invalid_argument("JSON nested deeper than " + std::to_string(kMaxJsonDepth) +
                                            " levels");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return Json::parse(text.begin(), text.end());
}

} // namespace plenk
