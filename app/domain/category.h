#pragma once

#include "protocol/json.h"
#include "protocol/timestamp.h"

#include <QString>

#include <optional>

namespace plenk {

// A user's category of tasks (store type "category"). Only categories without a pid are listed.
struct Category {
    static constexpr qint64 defaultColor = 4291611852; // 0xFFCCCCCC

    bool loaded = true;
    std::optional<QString> pid;
    QString id;
    QString name;
    qint64 color = defaultColor; // 32-bit ARGB
    qint64 order = 0;
    Timestamp createdAt;
    Timestamp updatedAt;
    QString lazyFields;

    static constexpr const char *storeType = "category";

    [[nodiscard]] static Category make(const QString &name = {}, qint64 color = defaultColor);
    [[nodiscard]] static Category fromJson(const Json &map);
    [[nodiscard]] Json toJson() const;

    friend bool operator==(const Category &, const Category &) = default;
};

} // namespace plenk
