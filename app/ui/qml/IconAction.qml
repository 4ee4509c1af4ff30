import QtQuick
import Plenk

// A 40 × 40 tappable square with a 28-unit icon, dark grey unless a colour is given.
Item {
    id: action

    property string icon
    property color color: Theme.darkGrey
    // What a screen reader says for the icon.
    property string label

    signal clicked

    Accessible.role: Accessible.Button
    Accessible.name: action.label
    Accessible.onPressAction: action.clicked()

    implicitWidth: Theme.dp(40)
    implicitHeight: Theme.dp(40)
    // From the keyboard: Tab reaches it, Enter or Space presses it.
    activeFocusOnTab: true
    Keys.onReturnPressed: action.clicked()
    Keys.onEnterPressed: action.clicked()
    Keys.onSpacePressed: action.clicked()

    Rectangle {
        anchors.fill: parent
        radius: Theme.cornerRadius
        color: mouse.pressed ? Theme.pressed : mouse.containsMouse ? Theme.hover : "transparent"
        border.width: action.activeFocus ? Theme.dp(2) : 0
        border.color: Theme.primary
    }

    Icon {
        anchors.centerIn: parent
        width: Theme.dp(28)
        height: Theme.dp(28)
        name: action.icon
        color: action.color
    }

    MouseArea {
        id: mouse

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: action.clicked()
    }
}
