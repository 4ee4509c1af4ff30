import QtQuick
import Plenk

// The short notice of Dialogs.showToast: 2 seconds at the bottom or top centre. It takes no
// input, so everything under it stays usable; only the action of a toast that has one (such as
// "撤销", 5 seconds) takes a press.
Item {
    id: toast

    readonly property bool hasAction: Dialogs.toastAction.length > 0

    enabled: hasAction && Dialogs.toastShown

    Rectangle {
        id: bubble

        objectName: "toast"
        width: Math.min(content.implicitWidth + Theme.dp(40), toast.width - Theme.dp(64))
        height: content.implicitHeight + Theme.dp(20)
        x: (toast.width - width) / 2
        y: Dialogs.toastAtTop ? Theme.dp(56) : toast.height - height - Theme.dp(56)
        radius: height / 2
        color: Qt.rgba(0.1, 0.1, 0.1, 0.85)
        opacity: Dialogs.toastShown ? 1 : 0
        visible: opacity > 0

        Behavior on opacity {
            NumberAnimation {
                duration: Theme.fadeDuration
            }
        }

        Row {
            id: content

            anchors.centerIn: parent
            spacing: Theme.dp(20)

            StyledText {
                id: label

                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, toast.width - Theme.dp(104) - (toast.hasAction ? action.width + content.spacing : 0))
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                size: 15
                color: "white"
                text: Dialogs.toastText
            }

            StyledText {
                id: action

                objectName: "toastAction"
                // On the text's line: a wrapping label's box is taller than its first line.
                anchors.baseline: label.baseline
                visible: toast.hasAction
                size: 15
                emphasised: true
                color: Qt.lighter(Theme.primary, 1.25)
                text: Dialogs.toastAction

                // Takes the press (a tap handler would share it with what lies under the
                // toast); a generous target beyond the word.
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -Theme.dp(10)
                    cursorShape: Qt.PointingHandCursor
                    onClicked: Dialogs.triggerToastAction()
                }
            }
        }
    }
}
