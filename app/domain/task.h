#pragma once

#include "protocol/json.h"
#include "protocol/timestamp.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace plenk {

// A to-do item (store type "plenk"). Tasks form a tree by pid; a task with a pid is a step of
// its parent.
struct Task {
    bool loaded = true;
    std::optional<QString> pid;
    QString id;
    QString title;
    QString content;
    QStringList attachments;
    QString category = QStringLiteral("0");
    qint64 order = 0;
    bool onTop = false;
    bool done = false;
    std::optional<Timestamp> doneAt;
    Timestamp createdAt;
    Timestamp updatedAt;
    QString lazyFields;

    static constexpr const char *storeType = "plenk";

    // A new task with a fresh id, made now.
    [[nodiscard]] static Task make(const QString &title = {});
    [[nodiscard]] static Task fromJson(const Json &map);
    // Throws what fromJson throws for the map, without making the task.
    static void check(const Json &map);
    [[nodiscard]] Json toJson() const;

    [[nodiscard]] bool isTopLevel() const { return !pid.has_value(); }
    friend bool operator==(const Task &, const Task &) = default;
};

} // namespace plenk
