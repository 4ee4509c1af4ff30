pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Plenk

// Moves sub-tasks within their tree: the tree of the first task's top-level ancestor, the
// root expanded, every other node collapsed. The moved tasks and everything below them are
// dimmed and inert. "确定" hands the chosen parent id to chosenAction and closes. The keys
// (handed over by the barrier) move the choice through the shown nodes and open or close them.
ModalSheet {
    id: dialog

    property HomeViewModel home
    property var taskIds: []
    property var chosenAction: null
    readonly property var tree: dialog.home ? dialog.home.moveTree(dialog.taskIds) : ({})
    readonly property var nodes: dialog.tree.nodes || []
    property string chosenId: dialog.tree.initialChoice || ""
    // Expanded node ids; replaced on every toggle so that bindings follow.
    property var expanded: dialog.nodes.length > 0 ? ({
            [dialog.nodes[0].id]: true
        }) : ({})

    function shown(row: int): bool {
        for (let parent = dialog.nodes[row].parentRow; parent >= 0; parent = dialog.nodes[parent].parentRow) {
            if (!dialog.expanded[dialog.nodes[parent].id])
                return false;
        }
        return true;
    }
    function toggle(id: string): void {
        const next = Object.assign({}, dialog.expanded);
        next[id] = !next[id];
        dialog.expanded = next;
    }
    function choosable(row: int): bool {
        return row >= 0 && row < dialog.nodes.length && !dialog.nodes[row].disabled && dialog.shown(row);
    }
    function chosenRow(): int {
        return dialog.nodes.findIndex(node => node.id === dialog.chosenId);
    }
    function choose(row: int): void {
        dialog.chosenId = dialog.nodes[row].id;
        let top = 0;
        for (let i = 0; i < row; ++i)
            top += dialog.shown(i) ? Theme.rowHeight : 0;
        if (top < treeView.contentY)
            treeView.contentY = top;
        else if (top + Theme.rowHeight > treeView.contentY + treeView.height)
            treeView.contentY = top + Theme.rowHeight - treeView.height;
    }
    // Up and Down (handed over by the barrier): the shown node before or after the chosen one
    // that can be chosen; the dimmed ones are passed over.
    function step(delta: int): void {
        const from = dialog.chosenRow();
        for (let row = from < 0 && delta < 0 ? dialog.nodes.length - 1 : from + delta; row >= 0 && row < dialog.nodes.length; row += delta) {
            if (dialog.choosable(row)) {
                dialog.choose(row);
                return;
            }
        }
    }
    // Right and Left, as in a tree view: Right opens the chosen node, or goes to its first child
    // that can be chosen when it is open; Left closes it, or goes to its parent when it is closed.
    function expandChoice(open: bool): void {
        const row = dialog.chosenRow();
        if (row < 0)
            return;
        const node = dialog.nodes[row];
        const isOpen = dialog.expanded[node.id] === true;
        if (open && node.hasChildren && !isOpen) {
            dialog.toggle(node.id);
        } else if (open && isOpen) {
            for (let child = row + 1; child < dialog.nodes.length && dialog.nodes[child].depth > node.depth; ++child) {
                if (dialog.nodes[child].parentRow === row && dialog.choosable(child)) {
                    dialog.choose(child);
                    return;
                }
            }
        } else if (!open && node.hasChildren && isOpen) {
            dialog.toggle(node.id);
        } else if (!open && dialog.choosable(node.parentRow)) {
            dialog.choose(node.parentRow);
        }
    }
    // Space: opens or closes the chosen node.
    function toggleChoice(): void {
        const row = dialog.chosenRow();
        if (row >= 0 && dialog.nodes[row].hasChildren)
            dialog.toggle(dialog.nodes[row].id);
    }

    title: Texts.tr("移动“%1”到...").arg((dialog.tree.titles || []).join(","))
    okDisabled: dialog.chosenId.length === 0
    position: ModalPosition.Bottom
    onOk: {
        if (typeof dialog.chosenAction === "function")
            dialog.chosenAction(dialog.chosenId);
        dialog.accept(dialog.chosenId);
    }

    Flickable {
        id: treeView

        objectName: "moveTree"
        width: parent.width
        height: Theme.sheetListHeight
        clip: true
        contentHeight: column.height
        boundsBehavior: Flickable.StopAtBounds

        ScrollIndicator.vertical: ScrollIndicator {}

        Column {
            id: column

            width: parent.width

            Repeater {
                model: dialog.nodes

                Item {
                    id: node

                    required property var modelData
                    required property int index
                    readonly property bool open: dialog.expanded[node.modelData.id] === true

                    objectName: "treeNode_" + node.modelData.id
                    width: column.width
                    height: dialog.shown(node.index) ? Theme.rowHeight : 0
                    clip: true
                    opacity: node.modelData.disabled ? 0.3 : 1

                    Behavior on height {
                        NumberAnimation {
                            duration: Theme.expandDuration
                        }
                    }

                    Item {
                        id: arrowBox

                        x: Theme.dp(20) * node.modelData.depth
                        width: Theme.dp(28)
                        height: Theme.rowHeight

                        Icon {
                            objectName: "expandArrow"
                            anchors.centerIn: parent
                            visible: node.modelData.hasChildren
                            width: Theme.dp(22)
                            height: width
                            name: "arrow_down"
                            rotation: node.open ? 0 : -90

                            Behavior on rotation {
                                NumberAnimation {
                                    duration: Theme.expandDuration
                                }
                            }
                        }
                        MouseArea {
                            objectName: "expandButton"
                            anchors.fill: parent
                            enabled: node.modelData.hasChildren && !node.modelData.disabled
                            onClicked: dialog.toggle(node.modelData.id)
                        }
                    }
                    StyledText {
                        anchors.left: arrowBox.right
                        anchors.right: mark.left
                        anchors.rightMargin: Theme.dp(8)
                        anchors.verticalCenter: arrowBox.verticalCenter
                        size: 15
                        elide: Text.ElideRight
                        text: node.modelData.title
                    }
                    RadioMark {
                        id: mark

                        anchors.right: parent.right
                        anchors.rightMargin: Theme.dp(4)
                        anchors.verticalCenter: arrowBox.verticalCenter
                        checked: node.modelData.id === dialog.chosenId
                    }
                    MouseArea {
                        objectName: "chooseButton"
                        anchors.left: arrowBox.right
                        anchors.right: parent.right
                        height: Theme.rowHeight
                        enabled: !node.modelData.disabled
                        cursorShape: Qt.PointingHandCursor
                        onClicked: dialog.chosenId = node.modelData.id
                    }
                }
            }
        }
    }
}
