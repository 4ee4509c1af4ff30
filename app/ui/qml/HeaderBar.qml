import QtQuick
import Plenk

// The 56-unit page header: the leading part (back button, title or selection text) fills the
// width, the actions follow at the right.
Item {
    id: bar

    default property alias leading: leadingArea.data
    property alias actions: actionRow.data

    implicitHeight: Theme.dp(56)
    height: implicitHeight

    Item {
        id: leadingArea

        anchors.left: parent.left
        anchors.right: actionRow.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
    }

    Row {
        id: actionRow

        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
    }
}
