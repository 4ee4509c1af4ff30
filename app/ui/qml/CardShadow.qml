import QtQuick
import Plenk

// A soft shadow under the rounded card it is put in, drawn as a few translucent layers behind
// the card (negative z).
Item {
    id: shadow

    property real radius: Theme.cornerRadius

    anchors.fill: parent
    z: -1

    Repeater {
        model: 3

        Rectangle {
            required property int index
            readonly property real spread: Theme.dp(1 + index * 3)

            x: -spread
            y: -spread + Theme.dp(2 + index * 2)
            width: shadow.width + 2 * spread
            height: shadow.height + 2 * spread
            radius: shadow.radius + spread
            color: Qt.rgba(Theme.shadow.r, Theme.shadow.g, Theme.shadow.b, Theme.shadow.a * (1 - index * 0.3))
        }
    }
}
