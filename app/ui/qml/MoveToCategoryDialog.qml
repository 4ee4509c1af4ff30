pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Plenk

// "移动待办": the inbox and the user's categories as 44-unit rows with radio marks, five rows
// high; the inbox is chosen at first. "确定" hands the chosen id to chosenAction and closes.
ModalSheet {
    id: dialog

    property HomeViewModel home
    property var chosenAction: null
    property string chosenId: "0"
    readonly property var targets: dialog.home ? dialog.home.moveTargets() : []

    title: Texts.tr("移动待办")
    position: ModalPosition.Bottom
    // Up and Down (handed over by the barrier): the target before or after the chosen one.
    function step(delta: int): void {
        const ids = dialog.targets.map(target => target.id);
        const next = Math.max(0, Math.min(ids.length - 1, ids.indexOf(dialog.chosenId) + delta));
        if (next < ids.length) {
            dialog.chosenId = ids[next];
            list.positionViewAtIndex(next, ListView.Contain);
        }
    }

    onOk: {
        if (typeof dialog.chosenAction === "function")
            dialog.chosenAction(dialog.chosenId);
        dialog.accept(dialog.chosenId);
    }

    ListView {
        id: list

        objectName: "moveTargets"
        width: parent.width
        height: Theme.sheetListHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: dialog.targets

        ScrollIndicator.vertical: ScrollIndicator {}

        delegate: Item {
            id: target

            required property var modelData

            objectName: "moveTarget_" + target.modelData.id
            width: list.width
            height: Theme.rowHeight

            CategoryIcon {
                id: icon

                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                size: 20
                categoryId: target.modelData.id
                categoryColor: target.modelData.color
            }
            StyledText {
                anchors.left: icon.right
                anchors.leftMargin: Theme.dp(10)
                anchors.right: mark.left
                anchors.verticalCenter: parent.verticalCenter
                size: 15
                elide: Text.ElideRight
                text: target.modelData.name
            }
            RadioMark {
                id: mark

                anchors.right: parent.right
                anchors.rightMargin: Theme.dp(4)
                anchors.verticalCenter: parent.verticalCenter
                checked: target.modelData.id === dialog.chosenId
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: dialog.chosenId = target.modelData.id
            }
        }
    }
}
