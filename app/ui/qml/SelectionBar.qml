pragma ComponentBehavior: Bound
import QtQuick
import Plenk

// The bar under a list in selection mode: move and delete the selected rows (dimmed while
// none is selected) and select all or none.
Rectangle {
    id: bar

    property int selectedCount: 0
    // The number of rows that can be selected: "全选" turns into "取消全选" when all are.
    property int allCount: 0
    readonly property bool allSelected: bar.selectedCount === bar.allCount

    signal moveRequested
    signal deleteRequested
    signal selectAllRequested

    height: Theme.dp(64)
    color: Theme.card

    Row {
        anchors.fill: parent

        Repeater {
            model: [
                {
                    "name": "selectionMove",
                    "icon": "move",
                    "label": Texts.tr("移动"),
                    "needsSelection": true,
                    "action": () => bar.moveRequested()
                },
                {
                    "name": "selectionDelete",
                    "icon": "delete",
                    "label": Texts.tr("删除"),
                    "needsSelection": true,
                    "action": () => bar.deleteRequested()
                },
                {
                    "name": "selectAll",
                    "icon": "check",
                    "label": "",
                    "needsSelection": false,
                    "action": () => bar.selectAllRequested()
                }
            ]

            Item {
                id: button

                required property var modelData
                readonly property bool inert: button.modelData.needsSelection && bar.selectedCount === 0
                readonly property bool highlighted: !button.modelData.needsSelection && bar.allSelected
                readonly property color tint: button.highlighted ? Theme.primary : Theme.darkGrey

                objectName: button.modelData.name
                width: bar.width / 3
                height: bar.height
                opacity: button.inert ? 0.3 : 1
                // From the keyboard: Tab reaches it, Enter or Space presses it.
                activeFocusOnTab: !button.inert
                Keys.onReturnPressed: button.modelData.action()
                Keys.onEnterPressed: button.modelData.action()
                Keys.onSpacePressed: button.modelData.action()

                Rectangle {
                    anchors.fill: parent
                    anchors.margins: Theme.dp(4)
                    radius: Theme.cornerRadius
                    visible: button.activeFocus
                    color: "transparent"
                    border.width: Theme.dp(2)
                    border.color: Theme.primary
                }

                Column {
                    anchors.centerIn: parent
                    spacing: Theme.dp(2)

                    Icon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Theme.iconSize
                        height: width
                        name: button.modelData.icon
                        color: button.tint
                    }
                    StyledText {
                        anchors.horizontalCenter: parent.horizontalCenter
                        size: 15
                        color: button.tint
                        text: button.modelData.label.length > 0 ? button.modelData.label : bar.allSelected ? Texts.tr("取消全选") : Texts.tr("全选")
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: !button.inert
                    cursorShape: Qt.PointingHandCursor
                    onClicked: button.modelData.action()
                }
            }
        }
    }

}
