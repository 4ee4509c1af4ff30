pragma ComponentBehavior: Bound
import QtQuick
import Plenk

// The bar under the list in selection mode: move and delete the selected tasks (dimmed while
// none is selected) and select all or none.
Rectangle {
    id: bar

    required property HomeViewModel home
    // The number of display entries: "全选" turns into "取消全选" when all are selected.
    property int entryCount: 0
    readonly property int selectedCount: bar.home.selectedTaskIds.length
    readonly property bool allSelected: bar.selectedCount === bar.entryCount

    function moveSelected(): void {
        const home = bar.home;
        Dialogs.openModal(moveToCategory, {
            "home": home,
            "chosenAction": categoryId => home.moveSelectedTo(categoryId)
        });
    }
    function deleteSelected(): void {
        const home = bar.home;
        Dialogs.openConfirm(Texts.tr("确认删除选中事项？"), () => home.deleteSelectedTasks());
    }

    height: Theme.dp(64)
    color: Theme.card

    Row {
        anchors.fill: parent

        Repeater {
            model: [
                {
                    "icon": "move",
                    "label": Texts.tr("移动"),
                    "needsSelection": true,
                    "action": bar.moveSelected
                },
                {
                    "icon": "delete",
                    "label": Texts.tr("删除"),
                    "needsSelection": true,
                    "action": bar.deleteSelected
                },
                {
                    "icon": "check",
                    "label": "",
                    "needsSelection": false,
                    "action": () => bar.home.selectAllOrNone()
                }
            ]

            Item {
                id: button

                required property var modelData
                readonly property bool inert: button.modelData.needsSelection && bar.selectedCount === 0
                readonly property bool highlighted: !button.modelData.needsSelection && bar.allSelected
                readonly property color tint: button.highlighted ? Theme.primary : Theme.darkGrey

                width: bar.width / 3
                height: bar.height
                opacity: button.inert ? 0.3 : 1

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

    Component {
        id: moveToCategory

        MoveToCategoryDialog {}
    }
}
