/*
 * Flattens the task tree around the moved tasks into pre-order rows. Each step popped from the
 * stack becomes one row, and passes its row number and disabled flag on to its children.
 */
#include "domain/move_tree.h"

#include <QSet>

namespace plenk {

MoveTree buildMoveTree(const TaskIndex &index, const std::vector<TaskPtr> &moving) {
    MoveTree tree;
    if (moving.empty())
        return tree;
    QSet<QString> moved;
    for (const TaskPtr &task : moving) {
        moved.insert(task->id);
        tree.titles << task->title;
    }
    tree.initialChoice = moving.front()->pid.value_or(QString());

    struct Step {
        TaskPtr task;
        int depth;
        int parentRow;
        bool disabled;
    };
    // Depth first with an explicit stack; `seen` stops a walk round a cycle in damaged data.
    QSet<QString> seen;
    std::vector<Step> stack{{queries::rootOf(index, moving.front()), 0, -1, false}};
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        if (seen.contains(step.task->id))
            continue;
        seen.insert(step.task->id);
        const std::vector<TaskPtr> &children = index.children(step.task->id);
        const bool disabled = step.disabled || moved.contains(step.task->id);
        // Taken before the push, so it is this node's own index; a parent's row is therefore lower
        // than its children's.
        const int row = int(tree.nodes.size());
        tree.nodes.push_back({step.task->id, step.task->title, step.depth, step.parentRow, !children.empty(), disabled});
        // Pushed in reverse because the stack pops the last first: for children A, B it pushes B
        // then A, and A's whole sub-tree gets its rows before B.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back({*it, step.depth + 1, row, disabled});
    }
    return tree;
}

} // namespace plenk
