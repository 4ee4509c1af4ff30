import QtQuick
import Plenk

// One of the two buttons at the foot of a ModalSheet: 40 units high, rounded.
Rectangle {
    id: button

    property string text
    property color textColor: Theme.darkGrey
    property color fill: Theme.page
    // The text's own width, for a button that grows with a longer text.
    readonly property real labelWidth: label.implicitWidth

    signal clicked

    implicitHeight: Theme.dp(40)
    radius: Theme.cornerRadius
    color: mouse.pressed ? Qt.darker(button.fill, 1.08) : mouse.containsMouse ? Qt.darker(button.fill, 1.03) : button.fill
    border.width: button.activeFocus ? Theme.dp(2) : 0
    border.color: Theme.primary
    // From the keyboard: Tab reaches it, Enter or Space presses it.
    activeFocusOnTab: true
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    Keys.onSpacePressed: button.clicked()

    StyledText {
        id: label

        anchors.centerIn: parent
        size: 15
        emphasised: true
        color: button.textColor
        text: button.text
    }

    MouseArea {
        id: mouse

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
