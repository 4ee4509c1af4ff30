import QtQuick
import Plenk

// The 10-unit handle between the columns: a 2-unit line with 4 units on each side. Reports
// every step of a drag in logical pixels.
Item {
    id: handle

    property real lastX: 0

    signal dragged(real dx)

    width: Theme.dp(10)

    Rectangle {
        anchors.centerIn: parent
        width: Theme.dp(2)
        height: parent.height
        color: mouse.pressed || mouse.containsMouse ? Theme.paneDark : Theme.pane
    }

    MouseArea {
        id: mouse

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.SplitHCursor
        preventStealing: true
        onPressed: event => handle.lastX = handle.mapToItem(null, event.x, 0).x
        onPositionChanged: event => {
            if (!pressed)
                return;
            const x = handle.mapToItem(null, event.x, 0).x;
            const dx = x - handle.lastX;
            handle.lastX = x;
            if (dx !== 0)
                handle.dragged(dx);
        }
    }
}
