import QtQuick
import Plenk

// The category pane as a drop-down below the header: it starts 56 logical pixels below the
// window top, slides down by 16 units while fading in, and closes after a choice.
Item {
    id: popup

    property ModalRequest modal
    property HomeViewModel home
    property real paneX: 0
    property real paneWidth: 300

    anchors.fill: parent
    Component.onCompleted: entrance.start()

    CategoryPane {
        id: pane

        objectName: "popupCategoryPane"
        x: popup.paneX
        y: 56
        width: popup.paneWidth
        height: Math.min(implicitHeight, popup.height - y - Theme.dp(16))
        home: popup.home
        popup: true
        opacity: 0
        transform: Translate {
            id: slide

            y: -Theme.dp(16)
        }
        onChosen: popup.modal.close()

        // The pane takes its own taps so they never reach the barrier.
        MouseArea {
            anchors.fill: parent
            z: -1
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
            target: pane
            property: "opacity"
            to: 1
            duration: Theme.popupDuration
        }
    }
}
