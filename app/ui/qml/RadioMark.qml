import QtQuick
import Plenk

// The round mark of a single-choice row.
Rectangle {
    id: mark

    property bool checked: false

    width: Theme.dp(20)
    height: width
    radius: width / 2
    color: "transparent"
    border.width: Theme.dp(2)
    border.color: mark.checked ? Theme.primary : Theme.paneDark

    Rectangle {
        anchors.centerIn: parent
        width: parent.width / 2
        height: width
        radius: width / 2
        color: Theme.primary
        visible: mark.checked
    }
}
