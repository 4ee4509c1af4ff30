import QtQuick
import Plenk

// One file of the attachment manager: a .mp3 or .wav plays in place, any other file opens on a
// tap of its name; the download button at the right; slid sideways, the red delete action.
Item {
    id: row

    required property string name
    required property TaskAttachments attachments
    readonly property bool audio: /\.(mp3|wav)$/i.test(row.name)

    objectName: "attachmentRow_" + row.name
    height: Theme.dp(40)
    activeFocusOnTab: true
    Keys.onReturnPressed: {
        if (!row.audio)
            row.attachments.open(row.name);
    }
    Keys.onDeletePressed: row.askDelete()

    function askDelete(): void {
        swipe.close();
        const attachments = row.attachments;
        const name = row.name;
        Dialogs.openConfirm(Texts.tr("确认删除此附件？"), () => attachments.remove(name));
    }

    SwipeActionButton {
        objectName: "deleteAttachment"
        anchors.right: parent.right
        width: row.width * 0.2
        height: row.height
        visible: swipe.offset < 0
        icon: "delete"
        fill: Theme.dangerFill
        onClicked: row.askDelete()
    }

    Rectangle {
        id: card

        x: swipe.offset
        width: row.width
        height: row.height
        radius: Theme.cornerRadius
        color: row.activeFocus ? Theme.pane : Theme.page

        Loader {
            anchors.left: parent.left
            anchors.leftMargin: Theme.dp(4)
            anchors.right: download.left
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: row.audio ? audioPart : filePart
        }
        IconAction {
            id: download

            objectName: "downloadAttachment"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            icon: "download"
            label: Texts.tr("下载")
            color: Theme.darkGrey
            onClicked: row.attachments.download(row.name)
        }

        SwipeDrag {
            id: swipe

            openWidth: row.width * 0.2
        }
    }

    Component {
        id: filePart

        Row {
            spacing: Theme.dp(6)

            Icon {
                anchors.verticalCenter: parent.verticalCenter
                visible: !ring.visible
                width: Theme.dp(20)
                height: width
                name: "file"
                color: Theme.grey
            }
            // Another instance's file on its way over the secure link.
            BusyRing {
                id: ring

                objectName: "attachmentFetching"
                anchors.verticalCenter: parent.verticalCenter
                visible: row.attachments.opening.indexOf(row.name) >= 0
                width: Theme.dp(20)
                stroke: Theme.dp(2)
            }
            StyledText {
                objectName: "attachmentName"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, Theme.dp(240))
                elide: Text.ElideMiddle
                text: row.name

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: row.attachments.open(row.name)
                }
            }
        }
    }
    Component {
        id: audioPart

        AudioPlayerRow {
            fileName: row.name
            taskId: row.attachments.detail ? row.attachments.detail.taskId : ""
        }
    }
}
