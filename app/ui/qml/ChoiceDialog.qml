pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Plenk

// One option out of a list of 44-unit rows with radio marks; from five options on the list is
// 220 units high and scrolls. "确定" closes with the chosen value.
ModalSheet {
    id: dialog

    property var currentValue
    // [{name, value}, ...]; names are shown as given.
    property var options: []
    property var chosenValue: dialog.currentValue
    // Receives the chosen value on "确定", before the dialog closes.
    property var selectAction: null

    // Up and Down (handed over by the barrier): the option before or after the chosen one.
    function step(delta: int): void {
        let at = -1;
        for (let i = 0; i < dialog.options.length; ++i) {
            if (dialog.options[i].value === dialog.chosenValue)
                at = i;
        }
        const next = Math.max(0, Math.min(dialog.options.length - 1, at < 0 ? 0 : at + delta));
        if (next < dialog.options.length) {
            dialog.chosenValue = dialog.options[next].value;
            list.positionViewAtIndex(next, ListView.Contain);
        }
    }

    onOk: {
        if (typeof dialog.selectAction === "function")
            dialog.selectAction(dialog.chosenValue);
        dialog.accept(dialog.chosenValue);
    }

    ListView {
        id: list

        objectName: "choiceList"
        width: parent.width
        height: dialog.options.length < 5 ? Theme.rowHeight * dialog.options.length : Theme.sheetListHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: dialog.options

        ScrollIndicator.vertical: ScrollIndicator {}

        delegate: Item {
            id: row

            required property var modelData
            readonly property bool chosen: row.modelData.value === dialog.chosenValue

            width: list.width
            height: Theme.rowHeight

            StyledText {
                anchors.left: parent.left
                anchors.right: mark.left
                anchors.verticalCenter: parent.verticalCenter
                size: 15
                elide: Text.ElideRight
                text: row.modelData.name
            }
            RadioMark {
                id: mark

                anchors.right: parent.right
                anchors.rightMargin: Theme.dp(4)
                anchors.verticalCenter: parent.verticalCenter
                checked: row.chosen
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: dialog.chosenValue = row.modelData.value
            }
        }
    }
}
