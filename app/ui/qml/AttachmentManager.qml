import QtQuick
import QtQuick.Controls.Basic
import Plenk

// "附件管理": the task's files in a 240-unit area with "上传" at its foot; while an upload
// runs, a cover with its progress. The close button in the title row is the only way out.
ModalSheet {
    id: manager

    required property TaskAttachments attachments
    readonly property var names: manager.attachments.detail ? manager.attachments.detail.attachments : []

    title: Texts.tr("附件管理")
    okDisabled: true
    footer: Component {
        Item {}
    }
    titleExtras: IconAction {
        objectName: "closeAttachments"
        icon: "close"
        label: Texts.tr("关闭")
        onClicked: manager.close(false)
    }

    Item {
        objectName: "attachmentArea"
        width: parent.width
        height: Theme.dp(240)

        Image {
            objectName: "attachmentsEmpty"
            anchors.centerIn: list
            visible: manager.names.length === 0
            width: Theme.dp(72)
            fillMode: Image.PreserveAspectFit
            source: "qrc:/assets/images/empty_state.png"
        }

        ListView {
            id: list

            objectName: "attachmentList"
            anchors.fill: parent
            anchors.bottomMargin: Theme.dp(48)
            clip: true
            spacing: Theme.dp(8)
            boundsBehavior: Flickable.StopAtBounds
            model: manager.names

            ScrollIndicator.vertical: ScrollIndicator {}

            delegate: AttachmentRow {
                required property string modelData

                width: ListView.view.width
                name: modelData
                attachments: manager.attachments
            }
        }

        Rectangle {
            objectName: "uploadButton"
            anchors.bottom: parent.bottom
            width: parent.width
            height: Theme.dp(40)
            radius: height / 2
            color: upload.pressed ? Qt.darker(Theme.primary, 1.1) : Theme.primary
            activeFocusOnTab: true
            Keys.onReturnPressed: manager.attachments.upload()
            Keys.onSpacePressed: manager.attachments.upload()
            border.width: activeFocus ? 2 : 0
            border.color: Qt.darker(Theme.primary, 1.3)

            StyledText {
                anchors.centerIn: parent
                emphasised: true
                color: Theme.onPrimary
                text: Texts.tr("上传")
            }
            MouseArea {
                id: upload

                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: manager.attachments.upload()
            }
        }

        // An upload under way covers the area.
        Rectangle {
            objectName: "uploadCover"
            anchors.fill: parent
            visible: manager.attachments.uploadProgress >= 0
            color: Theme.card

            MouseArea {
                anchors.fill: parent
            }
            Column {
                anchors.centerIn: parent
                spacing: Theme.dp(8)

                BusyRing {
                    anchors.horizontalCenter: parent.horizontalCenter
                }
                StyledText {
                    objectName: "uploadProgressText"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: manager.attachments.uploadProgress > 0
                    color: Theme.darkGrey
                    text: Texts.tr("正在上传中%1%").arg(manager.attachments.uploadProgress)
                }
            }
        }
    }
}
