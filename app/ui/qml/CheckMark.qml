import QtQuick
import Plenk

// The square mark of a selectable row; it only shows the state (the row tap toggles it).
Rectangle {
    id: mark

    property bool checked: false

    width: Theme.dp(20)
    height: width
    radius: Theme.dp(4)
    color: mark.checked ? Theme.primary : "transparent"
    border.width: mark.checked ? 0 : Theme.dp(2)
    border.color: Theme.paneDark

    Icon {
        anchors.centerIn: parent
        visible: mark.checked
        width: parent.width * 0.8
        height: width
        name: "check"
        color: Theme.onPrimary
    }
}
