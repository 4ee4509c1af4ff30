#pragma once

#include <nlohmann/json.hpp>

#include <QString>

namespace plenk {

// Records, envelopes and commits keep their keys in the order they were written.
using Json = nlohmann::ordered_json;

inline QString toQString(const Json &text) { return QString::fromStdString(text.get<std::string>()); }
inline std::string toStd(const QString &text) { return text.toStdString(); }

} // namespace plenk
