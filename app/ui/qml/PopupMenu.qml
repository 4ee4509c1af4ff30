pragma ComponentBehavior: Bound
import QtQuick
import Plenk

// The card of a PopupMenuButton: one 40-unit row per label. Tapping a row closes the menu
// with that row's index; from the keyboard Up and Down mark a row and Enter or Space takes it.
Item {
    id: menu

    // The text style of menu labels; PopupMenuButton measures them with the same.
    readonly property font labelFont: Theme.font(15)
    property ModalRequest modal
    property var labels: []
    property real menuWidth: 0
    property real anchorRight: 0
    property real anchorTop: 0
    // The row marked from the keyboard (-1: none yet).
    property int current: -1

    anchors.fill: parent
    // The barrier hands the keyboard to the menu.
    focus: true
    Keys.onPressed: event => {
        const count = menu.labels.length;
        if (count === 0)
            return;
        if (event.key === Qt.Key_Down || event.key === Qt.Key_Tab) {
            menu.current = (menu.current + 1) % count;
            event.accepted = true;
        } else if (event.key === Qt.Key_Up || event.key === Qt.Key_Backtab) {
            menu.current = menu.current <= 0 ? count - 1 : menu.current - 1;
            event.accepted = true;
        } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) && menu.current >= 0) {
            event.accepted = true;
            menu.modal.accept(menu.current);
        }
    }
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
                    color: mouse.containsMouse || row.index === menu.current ? Theme.page : "transparent"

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
