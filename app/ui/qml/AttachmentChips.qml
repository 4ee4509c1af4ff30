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

            objectName: "attachmentChip_" + chip.modelData
            width: label.width + 2 * Theme.dp(16)
            height: label.implicitHeight + 2 * Theme.dp(8)
            radius: Theme.dp(24)
            color: chip.activeFocus ? Theme.paneDark : Theme.pane
            activeFocusOnTab: true
            Keys.onReturnPressed: chips.attachments.open(chip.modelData)
            Keys.onSpacePressed: chips.attachments.open(chip.modelData)

            StyledText {
                id: label

                anchors.centerIn: parent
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
