pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Plenk

// The sub-tasks of a task page by order. A row dragged by its handle stays dimmed in its place
// while its image follows the pointer at 70 %, over the rows it passes without hiding them; as
// with the categories, the row under the pointer is the target, and the drop goes after it when
// the image's top is level with or below the target's top, else before it. A line shows the
// gap. Ctrl+Up and Ctrl+Down on a focused row make the same move one place at a time.
ListView {
    id: list

    required property TaskDetailModel detail
    property color ringColor: Theme.grey
    // The row being dragged (-1: none), where the pointer took it (in the list's content) and
    // how far the pointer went since.
    property int dragIndex: -1
    property real dragStartY: 0
    property real dragDelta: 0
    readonly property Item draggedRow: list.dragIndex < 0 ? null : list.itemAtIndex(list.dragIndex)
    readonly property real dragImageTop: list.draggedRow ? list.draggedRow.y + list.dragDelta : 0
    // The gap (counted before the row leaves) the drop goes into; -1 over no other row.
    readonly property int dropGap: list.dragIndex < 0 ? -1 : list.gapFor(list.dragIndex, list.dragStartY + list.dragDelta, list.dragImageTop)

    signal openRequested(string taskId)
    signal moveRequested(string taskId)
    signal deleteRequested(string taskId)

    function gapFor(from: int, pointerY: real, imageTop: real): int {
        const target = list.indexAt(list.width / 2, pointerY);
        if (target < 0 || target === from)
            return -1;
        const targetItem = list.itemAtIndex(target);
        return imageTop - targetItem.y >= 0 ? target + 1 : target;
    }
    function gapY(gap: int): real {
        if (list.count === 0 || gap < 0)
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
    // No current row: the view would hand the focus to it on every move of the rows, out of a
    // field being edited. Tab walks the rows, Ctrl+Up / Ctrl+Down move them.
    currentIndex: -1
    keyNavigationEnabled: false

    ScrollIndicator.vertical: ScrollIndicator {}

    delegate: SubtaskRow {
        id: row

        width: list.width
        selectionMode: list.detail.subtaskSelectionMode
        ringColor: list.ringColor
        dragged: list.dragIndex === row.index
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
            if (to >= 0 && to !== from && to !== from + 1)
                list.detail.moveSubtask(from, to);
        }
    }

    // The drag image: the dragged row's card as it is drawn, following the pointer.
    ShaderEffectSource {
        objectName: "subtaskDragImage"
        parent: list.contentItem
        visible: list.draggedRow !== null
        sourceItem: list.draggedRow ? list.draggedRow.cardItem : null
        x: list.draggedRow ? list.draggedRow.cardItem.x : 0
        y: list.dragImageTop
        z: 4
        width: sourceItem ? sourceItem.width : 0
        height: sourceItem ? sourceItem.height : 0
        opacity: 0.7
        live: true
    }

    Rectangle {
        objectName: "dropLine"
        parent: list.contentItem
        visible: list.dropGap >= 0 && list.dropGap !== list.dragIndex && list.dropGap !== list.dragIndex + 1
        x: Theme.dp(28)
        y: list.gapY(list.dropGap)
        z: 3
        width: list.width - x
        height: Theme.dp(2)
        color: Theme.primary
    }
}
