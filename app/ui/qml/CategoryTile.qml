import QtQuick
import Plenk

// One category of the pane: icon, name and, outside edit mode, the number of tasks that its
// list shows; the selected one on a light primary background.
Rectangle {
    id: tile

    required property string categoryId
    required property string name
    required property color categoryColor
    required property int taskCount
    required property bool selected
    property bool editMode: false
    property bool addTile: false

    signal tapped

    height: Theme.rowHeight
    radius: Theme.cornerRadius
    color: tile.selected ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.15) : mouse.containsMouse ? Theme.page : "transparent"

    Icon {
        id: addIcon

        anchors.left: parent.left
        anchors.leftMargin: Theme.dp(12)
        anchors.verticalCenter: parent.verticalCenter
        visible: tile.addTile
        width: Theme.dp(20 + 4)
        height: width
        name: "add"
        color: Theme.primary
    }
    CategoryIcon {
        id: icon

        anchors.left: parent.left
        anchors.leftMargin: Theme.dp(12)
        anchors.verticalCenter: parent.verticalCenter
        visible: !tile.addTile
        size: 20
        categoryId: tile.categoryId
        categoryColor: tile.categoryColor
    }
    StyledText {
        anchors.left: icon.right
        anchors.leftMargin: Theme.dp(10)
        anchors.right: count.visible ? count.left : parent.right
        anchors.rightMargin: Theme.dp(8)
        anchors.verticalCenter: parent.verticalCenter
        size: 15
        elide: Text.ElideRight
        color: tile.addTile ? Theme.primary : Theme.text
        text: tile.name
    }
    StyledText {
        id: count

        anchors.right: parent.right
        anchors.rightMargin: Theme.dp(12)
        anchors.verticalCenter: parent.verticalCenter
        visible: !tile.editMode
        size: 15
        color: Theme.grey
        text: tile.taskCount
    }
    MouseArea {
        id: mouse

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: tile.tapped()
    }
}
