pragma ComponentBehavior: Bound
import QtQuick
import Plenk

// The task's attachments under its content: one chip per name, flowing onto further lines. A
// chip only opens its file (audio too, with the system's application).
Flow {
    id: chips

    required property TaskAttachments attachments
    property var names: []

    spacing: Theme.dp(8)

    Repeater {
        model: chips.names

        Rectangle {
            id: chip

            required property string modelData
            // Another instance's file on its way over the secure link.
            readonly property bool fetching: chips.attachments.opening.indexOf(chip.modelData) >= 0

            objectName: "attachmentChip_" + chip.modelData
            width: label.width + 2 * Theme.dp(16) + (chip.fetching ? ring.width + Theme.dp(6) : 0)
            height: label.implicitHeight + 2 * Theme.dp(8)
            radius: Theme.dp(24)
            color: chip.activeFocus ? Theme.paneDark : Theme.pane
            activeFocusOnTab: true
            Keys.onReturnPressed: chips.attachments.open(chip.modelData)
            Keys.onSpacePressed: chips.attachments.open(chip.modelData)

            Accessible.role: Accessible.Button
            Accessible.name: chip.modelData
            Accessible.description: chip.fetching ? Texts.tr("正在获取附件…") : ""
            Accessible.onPressAction: chips.attachments.open(chip.modelData)

            BusyRing {
                id: ring

                objectName: "attachmentFetching"
                anchors.left: parent.left
                anchors.leftMargin: Theme.dp(12)
                anchors.verticalCenter: parent.verticalCenter
                visible: chip.fetching
                width: Theme.dp(14)
                stroke: Theme.dp(2)
            }
            StyledText {
                id: label

                anchors.centerIn: parent
                anchors.horizontalCenterOffset: chip.fetching ? (ring.width + Theme.dp(6)) / 2 : 0
                width: Math.min(implicitWidth, Theme.dp(400))
                elide: Text.ElideMiddle
                size: 13
                text: chip.modelData
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: chips.attachments.open(chip.modelData)
            }
        }
    }
}
