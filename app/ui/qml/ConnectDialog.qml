pragma ComponentBehavior: Bound
import QtQuick
import Plenk

// "Orvane互联": the address of another instance, typed or picked from the recently opened ones.
// "确定" waits for a character; a failed check leaves the dialog open with its text.
ModalSheet {
    id: dialog

    property var recentAddresses: RemoteSession.history()

    function connectTo(connecting: var): void {
        connecting.then(switching => {
            if (switching)
                dialog.accept(true);
        });
    }

    title: Texts.tr("Orvane互联")
    okDisabled: field.text.length === 0
    onOk: dialog.connectTo(RemoteSession.connectTyped(field.text))

    FilledTextField {
        id: field

        objectName: "addressField"
        width: parent.width
        focus: true
        placeholderText: Texts.tr("请输入远程地址")
        inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
        onAccepted: {
            if (!dialog.okDisabled)
                dialog.ok();
        }
        Component.onCompleted: Qt.callLater(() => field.forceActiveFocus())
    }

    StyledText {
        visible: dialog.recentAddresses.length > 0
        topPadding: Theme.dp(16)
        bottomPadding: Theme.dp(4)
        size: 13
        color: Theme.grey
        text: Texts.tr("最近打开")
    }

    Repeater {
        objectName: "recentAddresses"
        model: dialog.recentAddresses

        Item {
            id: entry

            required property string modelData
            required property int index

            objectName: "recentAddress_" + entry.index
            // The dialog's closing takes the rows out of their column before they go.
            width: entry.parent ? entry.parent.width : 0
            height: Theme.dp(40)
            activeFocusOnTab: true
            Keys.onReturnPressed: dialog.connectTo(RemoteSession.connectRecent(entry.modelData))

            Rectangle {
                anchors.fill: parent
                radius: Theme.cornerRadius
                color: pick.containsMouse || entry.activeFocus ? Theme.page : "transparent"
            }
            StyledText {
                objectName: "recentAddressText"
                anchors.left: parent.left
                anchors.leftMargin: Theme.dp(8)
                anchors.right: remove.left
                anchors.verticalCenter: parent.verticalCenter
                elide: Text.ElideRight
                text: entry.modelData
            }
            MouseArea {
                id: pick

                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: dialog.connectTo(RemoteSession.connectRecent(entry.modelData))
            }
            IconAction {
                id: remove

                objectName: "removeRecent"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                icon: "close"
                label: Texts.tr("移除") + " " + entry.modelData
                color: Theme.grey
                onClicked: dialog.recentAddresses = RemoteSession.removeFromHistory(dialog.recentAddresses, entry.modelData)
            }
        }
    }
}
