pragma ComponentBehavior: Bound
import QtQuick
import Plenk

// The card of a PopupMenuButton: one 40-unit row per label. Tapping a row closes the menu
// with that row's index.
Item {
    id: menu

    // The text style of menu labels; PopupMenuButton measures them with the same.
    readonly property font labelFont: Theme.font(15)
    property ModalRequest modal
    property var labels: []
    property real menuWidth: 0
    property real anchorRight: 0
    property real anchorTop: 0

    anchors.fill: parent
    Component.onCompleted: entrance.start()

    Rectangle {
        id: card

        objectName: "popupMenu"
        width: menu.menuWidth
        height: menu.labels.length * Theme.dp(40)
        x: menu.anchorRight - width
        y: menu.anchorTop + Theme.dp(8)
        radius: Theme.cornerRadius
        color: Theme.card
        opacity: 0
        transform: Translate {
            id: slide

            y: -Theme.dp(16)
        }

        CardShadow {
            radius: card.radius
        }

        Column {
            anchors.fill: parent

            Repeater {
                model: menu.labels

                Rectangle {
                    id: row

                    required property string modelData
                    required property int index

                    width: card.width
                    height: Theme.dp(40)
                    radius: Theme.cornerRadius
                    color: mouse.containsMouse ? Theme.page : "transparent"

                    StyledText {
                        anchors.verticalCenter: parent.verticalCenter
                        x: Theme.dp(16)
                        font: menu.labelFont
                        text: row.modelData
                    }
                    MouseArea {
                        id: mouse

                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: menu.modal.accept(row.index)
                    }
                }
            }
        }
    }

    ParallelAnimation {
        id: entrance

        NumberAnimation {
            target: slide
            property: "y"
            to: 0
            duration: Theme.popupDuration
            easing.type: Easing.OutCubic
        }
        NumberAnimation {
            target: card
            property: "opacity"
            to: 1
            duration: Theme.popupDuration
        }
    }
}
