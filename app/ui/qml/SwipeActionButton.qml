import QtQuick
import Plenk

// One action behind a slid row: a white icon on a coloured rounded square.
Rectangle {
    id: button

    property string icon
    property color fill: Theme.primary
    // What a screen reader says for the icon, followed by the task it acts on.
    property string label
    property string subject

    signal clicked

    Accessible.role: Accessible.Button
    Accessible.name: button.subject.length > 0 ? Texts.tr("%1：%2").arg(button.label).arg(button.subject) : button.label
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
        color: Theme.onAction
    }

    MouseArea {
        id: mouse

        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
