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
    // While another category is dragged over this one: "before", "after" or "".
    property string dropPosition: ""
    readonly property bool draggable: tile.editMode && !tile.addTile

    signal tapped
    // The drag handle, with the pointer in scene coordinates.
    signal handlePressed(point scenePoint)
    signal handleMoved(point scenePoint)
    signal handleReleased
    // Ctrl+Up (-1) / Ctrl+Down (+1) on a draggable tile: the keyboard's reorder.
    signal moveRequested(int step)

    Accessible.role: tile.addTile ? Accessible.Button : Accessible.ListItem
    Accessible.name: tile.name
    Accessible.description: tile.addTile || tile.editMode ? "" : Texts.tr("%1项").arg(tile.taskCount)
    Accessible.selectable: !tile.addTile
    Accessible.selected: tile.selected
    Accessible.onPressAction: tile.tapped()

    height: Theme.rowHeight
    radius: Theme.cornerRadius
    color: tile.selected ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.15) : mouse.containsMouse ? Theme.page : "transparent"
    border.width: tile.activeFocus ? Theme.dp(2) : 0
    border.color: Theme.primary
    // From the keyboard: Tab reaches it, Enter or Space taps it; in edit mode Ctrl+Up and
    // Ctrl+Down move it one place, as its handle would.
    activeFocusOnTab: true
    Keys.onPressed: event => {
        if (!tile.draggable || !(event.modifiers & Qt.ControlModifier))
            return;
        if (event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
            event.accepted = true;
            tile.moveRequested(event.key === Qt.Key_Down ? 1 : -1);
        }
    }
    Keys.onReturnPressed: tile.tapped()
    Keys.onEnterPressed: tile.tapped()
    Keys.onSpacePressed: tile.tapped()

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
        color: tile.addTile ? Theme.primaryText : Theme.text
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
    Rectangle {
        objectName: "dropLine"
        visible: tile.dropPosition.length > 0
        y: tile.dropPosition === "before" ? 0 : parent.height - height
        width: parent.width
        height: Theme.dp(2)
        color: Theme.primary
    }
    MouseArea {
        id: mouse

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: tile.tapped()
    }
    // In edit mode a handle in place of the count: the tile can be dragged by it.
    Item {
        objectName: "categoryDragHandle"
        anchors.right: parent.right
        width: Theme.dp(44)
        height: parent.height
        visible: tile.draggable

        Icon {
            anchors.centerIn: parent
            width: Theme.dp(20)
            height: width
            name: "drag"
            color: Theme.grey
        }
        MouseArea {
            anchors.fill: parent
            preventStealing: true
            cursorShape: Qt.SizeVerCursor
            onPressed: mouse => tile.handlePressed(mapToItem(null, mouse.x, mouse.y))
            onPositionChanged: mouse => tile.handleMoved(mapToItem(null, mouse.x, mouse.y))
            onReleased: tile.handleReleased()
            onCanceled: tile.handleReleased()
        }
    }
}
