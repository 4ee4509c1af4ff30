#pragma once

#include "domain/task_queries.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace plenk {

// One row of the tree in which sub-tasks are moved: a task of the tree with its depth below
// the root and the row of its parent (-1 for the root).
struct MoveTreeNode {
    QString id;
    QString title;
    int depth = 0;
    int parentRow = -1;
    bool hasChildren = false;
    // One of the moved tasks or below one of them: neither chosen nor expanded.
    bool disabled = false;
};

// The tree of the first moved task's top-level ancestor in pre-order (children by order, done
// or not), and the initial choice: the first moved task's current parent.
struct MoveTree {
    std::vector<MoveTreeNode> nodes;
    QString initialChoice;
    QStringList titles;
};

// `moving` is non-empty; the tree starts at the root of its first task.
[[nodiscard]] MoveTree buildMoveTree(const TaskIndex &index, const std::vector<TaskPtr> &moving);

} // namespace plenk
