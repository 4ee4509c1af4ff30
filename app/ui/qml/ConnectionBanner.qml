import QtQuick
import Plenk

// Over everything while the live connection to the other instance is down: a light barrier
// that takes all input, and a card saying that it reconnects, with "关闭连接" back to this
// instance's own data.
FocusScope {
    id: banner

    required property bool online
    property Item previousFocus: null

    objectName: "connectionBanner"
    Accessible.role: Accessible.AlertMessage
    Accessible.name: Texts.tr("连接断开，尝试重连中...")
    Accessible.ignored: !banner.visible
    visible: !banner.online
    // The keyboard comes here while the banner shows, Enter closes the connection, and the
    // focus goes back where it was when the connection is back.
    onVisibleChanged: {
        if (banner.visible) {
            banner.previousFocus = banner.Window.activeFocusItem;
            banner.forceActiveFocus();
        } else if (banner.previousFocus) {
            banner.previousFocus.forceActiveFocus();
        }
    }
    Keys.onReturnPressed: RemoteSession.disconnect()
    Keys.onEnterPressed: RemoteSession.disconnect()

    Rectangle {
        anchors.fill: parent
        color: Theme.barrier
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
    }

    Rectangle {
        anchors.centerIn: parent
        width: Math.min(Theme.dp(320), parent.width - 2 * Theme.dp(16))
        height: column.implicitHeight + 2 * Theme.dp(20)
        radius: Theme.cornerRadius
        color: Theme.card

        CardShadow {
            radius: parent.radius
        }

        Column {
            id: column

            anchors.centerIn: parent
            spacing: Theme.dp(8)

            StyledText {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 15
                text: Texts.tr("连接断开，尝试重连中...")
            }
            StyledText {
                objectName: "closeConnection"
                anchors.horizontalCenter: parent.horizontalCenter
                size: 15
                emphasised: true
                color: Theme.primaryText
                text: Texts.tr("关闭连接")

                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -Theme.dp(8)
                    cursorShape: Qt.PointingHandCursor
                    onClicked: RemoteSession.disconnect()
                }
            }
        }
    }
}
