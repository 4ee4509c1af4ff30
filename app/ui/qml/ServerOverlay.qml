pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Plenk

// The cross-device server's panel over the whole window while it is not hidden: a black layer
// at 12 % that does not close it, and a centred card by state (starting, ready with the access
// addresses, unavailable). Only the panel's buttons close it.
Rectangle {
    id: overlay

    readonly property bool ready: ServerLink.started && !ServerLink.starting && !ServerLink.failed
    readonly property bool unavailable: ServerLink.started && !ServerLink.starting && ServerLink.failed

    property Item previousFocus: null

    objectName: "serverOverlay"
    visible: !ServerLink.hidden
    color: Theme.barrier
    // The keyboard comes here too, so no key reaches the screen below; Tab goes round the
    // panel's buttons, and the focus goes back where it was when the panel is hidden.
    onVisibleChanged: {
        if (overlay.visible) {
            overlay.previousFocus = overlay.Window.activeFocusItem;
            overlay.forceActiveFocus();
        } else if (overlay.previousFocus) {
            overlay.previousFocus.forceActiveFocus();
        }
    }
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab)
            (stopButton.activeFocus && backgroundButton.visible ? backgroundButton : stopButton).forceActiveFocus(Qt.TabFocusReason);
        event.accepted = true;
    }

    // Takes every input so nothing under the layer reacts.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
    }

    Rectangle {
        id: card

        objectName: "serverPanel"
        anchors.centerIn: parent
        width: ServerLink.starting ? startingText.implicitWidth + Theme.dp(48) : Math.min(Theme.dp(414), overlay.width - Theme.dp(32))
        height: (ServerLink.starting ? startingText.implicitHeight : column.implicitHeight) + Theme.dp(40)
        radius: Theme.cornerRadius
        color: Theme.card

        CardShadow {
            radius: card.radius
        }

        StyledText {
            id: startingText

            objectName: "serverStarting"
            anchors.centerIn: parent
            visible: ServerLink.starting
            size: 15
            text: Texts.tr("Orvane互联开启中...")
        }

        Column {
            id: column

            x: Theme.dp(20)
            y: Theme.dp(20)
            width: card.width - 2 * Theme.dp(20)
            visible: !ServerLink.starting
            spacing: Theme.dp(12)

            StyledText {
                size: 18
                emphasised: true
                text: Texts.tr("Orvane互联")
            }
            StyledText {
                objectName: "serverUnavailable"
                visible: overlay.unavailable
                width: parent.width
                wrapMode: Text.Wrap
                size: 15
                text: Texts.tr("服务暂时不可用，请检查网络或者权限是否开启")
            }
            StyledText {
                visible: overlay.ready
                width: parent.width
                wrapMode: Text.Wrap
                size: 15
                text: Texts.tr("在目标设备客户端或浏览器中打开以下地址开启跨设备访问")
            }
            StyledText {
                objectName: "serverNoAddress"
                visible: overlay.ready && ServerLink.noNetworkAddress
                width: parent.width
                wrapMode: Text.Wrap
                size: 15
                color: Theme.danger
                text: Texts.tr("未检测到局域网地址，请确认本机已连接网络")
            }
            // Too many wrong codes from all senders together: new logins wait, devices that
            // logged in before go on.
            StyledText {
                objectName: "serverLoginsPaused"
                visible: overlay.ready && ServerLink.loginPauseMinutes > 0
                width: parent.width
                wrapMode: Text.Wrap
                size: 15
                color: Theme.danger
                text: Texts.tr("检测到大量错误密码尝试，新登录已暂停") + Texts.tr("（%1分钟后恢复）").arg(ServerLink.loginPauseMinutes)
            }
            Repeater {
                model: overlay.ready ? ServerLink.accessUrls : []

                Rectangle {
                    id: address

                    required property string modelData

                    objectName: "accessUrl"
                    width: column.width
                    height: Theme.dp(40)
                    radius: Theme.cornerRadius
                    color: Theme.page

                    StyledText {
                        anchors.left: parent.left
                        anchors.leftMargin: Theme.dp(10)
                        anchors.right: copy.left
                        anchors.verticalCenter: parent.verticalCenter
                        size: 15
                        elide: Text.ElideRight
                        text: address.modelData
                    }
                    IconAction {
                        id: copy

                        objectName: "copyAccessUrl"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        icon: "copy"
                        label: Texts.tr("复制地址")
                        color: Theme.primary
                        onClicked: {
                            ServerLink.copyToClipboard(address.modelData);
                            Dialogs.showToast(Texts.tr("已复制到剪贴板"), Dialogs.Top);
                        }
                    }
                }
            }
            // Which way in the running server takes: the settings' "仅允许安全连接".
            Row {
                visible: overlay.ready
                width: parent.width
                spacing: Theme.dp(6)

                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    width: Theme.dp(18)
                    height: width
                    name: "lock"
                    color: ServerLink.secureOnly ? Theme.primary : Theme.grey
                }
                StyledText {
                    objectName: "serverLinkMode"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - Theme.dp(24)
                    wrapMode: Text.Wrap
                    size: 14
                    text: ServerLink.secureOnly ? Texts.tr("连接方式：仅安全连接") : Texts.tr("连接方式：安全连接与旧式连接")
                }
            }
            StyledText {
                visible: overlay.ready
                width: parent.width
                wrapMode: Text.Wrap
                size: 13
                color: Theme.grey
                text: Texts.tr("注：Orvane互联用于局域网内或者基于IP V6公网内应用的跨设备访问。")
            }
            Row {
                anchors.right: parent.right
                spacing: Theme.dp(10)

                SheetButton {
                    id: backgroundButton

                    objectName: "serverBackground"
                    visible: overlay.ready
                    implicitWidth: Math.max(Theme.dp(100), backgroundButton.labelWidth + Theme.dp(24))
                    text: Texts.tr("后台运行")
                    onClicked: ServerLink.runInBackground()
                    KeyNavigation.tab: stopButton
                    KeyNavigation.backtab: stopButton
                }
                SheetButton {
                    id: stopButton

                    objectName: "serverStop"
                    implicitWidth: Math.max(Theme.dp(100), stopButton.labelWidth + Theme.dp(24))
                    fill: Theme.primaryFill
                    textColor: Theme.onPrimary
                    text: Texts.tr("关闭服务")
                    onClicked: ServerLink.stop()
                    KeyNavigation.tab: backgroundButton.visible ? backgroundButton : stopButton
                    KeyNavigation.backtab: backgroundButton.visible ? backgroundButton : stopButton
                }
            }
        }
    }
}
