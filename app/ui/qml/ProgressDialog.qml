import QtQuick
import Plenk

// A long job under way: its text over a turning ring, in the middle of the window, with no
// title and no buttons. Once the job has run for more than a moment and reports how far it is,
// a bar with the percentage joins. The job's end closes it; nothing else does.
ModalSheet {
    id: dialog

    property string text
    property JobProgress progress
    // A short job shows no bar that would only flash.
    property bool longRunning: false

    position: ModalPosition.Center
    okDisabled: true
    footer: Component {
        Item {}
    }

    Timer {
        interval: 800
        running: true
        onTriggered: dialog.longRunning = true
    }

    StyledText {
        objectName: "progressText"
        width: parent.width
        topPadding: Theme.dp(8)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        size: 17
        text: dialog.text
    }
    Item {
        width: parent.width
        height: Theme.dp(72)

        BusyRing {
            anchors.centerIn: parent
        }
    }
    Item {
        objectName: "progressBar"
        visible: dialog.longRunning && dialog.progress !== null && dialog.progress.percent >= 0
        width: parent.width
        height: visible ? Theme.dp(24) : 0

        Rectangle {
            id: track

            anchors.left: parent.left
            anchors.right: percentText.left
            anchors.rightMargin: Theme.dp(12)
            anchors.verticalCenter: parent.verticalCenter
            height: Theme.dp(4)
            radius: height / 2
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.2)

            Rectangle {
                width: track.width * (dialog.progress ? Math.max(0, dialog.progress.percent) : 0) / 100
                height: parent.height
                radius: parent.radius
                color: Theme.primary
            }
        }
        StyledText {
            id: percentText

            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: Theme.dp(40)
            horizontalAlignment: Text.AlignRight
            color: Theme.darkGrey
            text: (dialog.progress ? Math.max(0, dialog.progress.percent) : 0) + "%"
        }
    }
}
