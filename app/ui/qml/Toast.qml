import QtQuick
import Plenk

// The short notice of Dialogs.showToast: 2 seconds at the bottom or top centre. It takes no
// input, so everything under it stays usable.
Item {
    id: toast

    enabled: false

    Rectangle {
        id: bubble

        objectName: "toast"
        width: Math.min(label.implicitWidth + Theme.dp(40), toast.width - Theme.dp(64))
        height: label.implicitHeight + Theme.dp(20)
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

        StyledText {
            id: label

            anchors.centerIn: parent
            width: Math.min(implicitWidth, toast.width - Theme.dp(104))
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            size: 15
            color: "white"
            text: Dialogs.toastText
        }
    }
}
