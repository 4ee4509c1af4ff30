import QtQuick
import Plenk

// One action behind a slid row: a white icon on a coloured rounded square.
Rectangle {
    id: button

    property string icon
    property color fill: Theme.primary
    // What a screen reader says for the icon.
    property string label

    signal clicked

    Accessible.role: Accessible.Button
    Accessible.name: button.label
    Accessible.onPressAction: button.clicked()

    width: Theme.dp(52)
    height: parent ? parent.height : Theme.dp(52)
    radius: Theme.cornerRadius
    color: mouse.pressed ? Qt.darker(button.fill, 1.15) : button.fill

    Icon {
        anchors.centerIn: parent
        width: Theme.iconSize
        height: width
        name: button.icon
        color: "white"
    }

    MouseArea {
        id: mouse

        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
