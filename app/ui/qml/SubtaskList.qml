pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Plenk

// The sub-tasks of a task page by order. A row dragged by its handle follows the pointer; a
// line shows the gap it will drop into, and the drop renumbers every sub-task. Ctrl+Up and
// Ctrl+Down on a focused row make the same move one place at a time.
ListView {
    id: list

    required property TaskDetailModel detail
    property color ringColor: Theme.grey
    // The row being dragged (-1: none), how far it is lifted, and the gap it would drop into.
    property int dragIndex: -1
    property real dragStartY: 0
    property real dragDelta: 0
    readonly property int dropGap: list.dragIndex < 0 ? -1 : list.gapFor(list.dragIndex, list.dragDelta)

    signal openRequested(string taskId)
    signal moveRequested(string taskId)
    signal deleteRequested(string taskId)

    // The gap (counted before the row leaves) whose neighbours the dragged row's middle lies
    // between: the other rows whose middle is above it come first.
    function gapFor(from: int, delta: real): int {
        const dragged = list.itemAtIndex(from);
        if (!dragged)
            return from;
        const middle = dragged.y + dragged.height / 2 + delta;
        let above = 0;
        for (let i = 0; i < list.count; ++i) {
            const other = list.itemAtIndex(i);
            if (i !== from && other && other.y + other.height / 2 < middle)
                ++above;
        }
        return above >= from ? above + 1 : above;
    }
    function gapY(gap: int): real {
        if (list.count === 0)
            return 0;
        if (gap >= list.count) {
            const last = list.itemAtIndex(list.count - 1);
            return last ? last.y + last.height - Theme.dp(3) : 0;
        }
        const next = list.itemAtIndex(gap);
        return next ? next.y - Theme.dp(3) : 0;
    }

    objectName: "subtaskList"
    clip: true
    spacing: 0
    boundsBehavior: Flickable.StopAtBounds
    interactive: list.dragIndex < 0
    model: list.detail

    ScrollIndicator.vertical: ScrollIndicator {}

    delegate: SubtaskRow {
        id: row

        width: list.width
        selectionMode: list.detail.subtaskSelectionMode
        ringColor: list.ringColor
        dragged: list.dragIndex === row.index
        dragOffset: row.dragged ? list.dragDelta : 0
        activeFocusOnTab: true
        onToggled: list.detail.toggleSubtaskSelected(row.taskId)
        onOpenRequested: list.openRequested(row.taskId)
        onDoneRequested: list.detail.toggleSubtaskDone(row.taskId)
        onMoveRequested: list.moveRequested(row.taskId)
        onDeleteRequested: list.deleteRequested(row.taskId)
        onTitleEdited: text => list.detail.setSubtaskTitle(row.taskId, text)
        onContentEdited: text => list.detail.setSubtaskContent(row.taskId, text)
        onHandlePressed: y => {
            list.dragIndex = row.index;
            list.dragStartY = y;
            list.dragDelta = 0;
        }
        onHandleMoved: y => {
            if (list.dragIndex === row.index)
                list.dragDelta = y - list.dragStartY;
        }
        // The same move as a drop into the gap above the row before or below the row after.
        onStepRequested: delta => {
            const to = delta < 0 ? row.index - 1 : row.index + 2;
            if (list.dragIndex < 0 && to >= 0 && to <= list.count)
                list.detail.moveSubtask(row.index, to);
        }
        // A row moved by the keys keeps the focus and stays in view.
        onIndexChanged: {
            if (row.activeFocus)
                list.positionViewAtIndex(row.index, ListView.Contain);
        }
        onHandleReleased: {
            if (list.dragIndex !== row.index)
                return;
            const from = list.dragIndex;
            const to = list.dropGap;
            list.dragIndex = -1;
            list.dragDelta = 0;
            if (to !== from && to !== from + 1)
                list.detail.moveSubtask(from, to);
        }
    }

    Rectangle {
        objectName: "dropLine"
        parent: list.contentItem
        visible: list.dragIndex >= 0 && list.dropGap !== list.dragIndex && list.dropGap !== list.dragIndex + 1
        x: Theme.dp(28)
        y: list.gapY(list.dropGap)
        z: 3
        width: list.width - x
        height: Theme.dp(2)
        color: Theme.primary
    }
}
