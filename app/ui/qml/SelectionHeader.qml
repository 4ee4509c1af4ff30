import QtQuick
import Plenk

// The header of a list in selection mode: a close button that leaves the mode and the number
// of selected items.
Item {
    id: header

    property int count: 0

    signal closeRequested

    IconAction {
        id: closeSelection

        objectName: "closeSelection"
        anchors.left: parent.left
        anchors.leftMargin: Theme.dp(4)
        anchors.verticalCenter: parent.verticalCenter
        icon: "close"
        label: Texts.tr("退出选择")
        onClicked: header.closeRequested()
    }
    StyledText {
        objectName: "selectionCount"
        anchors.left: closeSelection.right
        anchors.leftMargin: Theme.dp(8)
        anchors.verticalCenter: parent.verticalCenter
        size: 20
        emphasised: true
        text: Texts.tr("%1 事项已选中").arg(header.count)
    }
}
