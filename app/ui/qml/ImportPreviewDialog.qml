pragma ComponentBehavior: Bound
import QtQuick
import Plenk

// What importing a calendar file will change, before anything is written: the tasks and
// categories it adds or updates, the tasks already as new here, and the items that are no tasks.
// "导入" (or Enter) closes with true; "取消" or Escape without importing. A file that changes
// nothing offers only "取消".
ModalSheet {
    id: dialog

    property string fileName
    property int addedTasks
    property int updatedTasks
    property int unchangedTasks
    property int addedCategories
    property int skippedItems
    readonly property bool changesSomething: dialog.addedTasks + dialog.updatedTasks + dialog.addedCategories > 0

    objectName: "importPreview"
    title: Texts.tr("从 iCalendar 导入")
    position: ModalPosition.Center
    okText: Texts.tr("导入")
    okDisabled: !dialog.changesSomething
    onOk: dialog.accept(true)

    StyledText {
        objectName: "previewFileName"
        width: parent.width
        bottomPadding: Theme.dp(8)
        size: 14
        color: Theme.grey
        elide: Text.ElideMiddle
        text: dialog.fileName
    }
    Column {
        id: counts

        width: parent.width

        Repeater {
            model: [
                ["previewAdded", Texts.tr("新增任务"), dialog.addedTasks],
                ["previewUpdated", Texts.tr("更新任务"), dialog.updatedTasks],
                ["previewCategories", Texts.tr("新建的分类"), dialog.addedCategories],
                ["previewUnchanged", Texts.tr("已是最新的任务"), dialog.unchangedTasks],
                ["previewSkipped", Texts.tr("跳过的项目（非任务）"), dialog.skippedItems]
            ]

            Item {
                id: line

                required property var modelData

                objectName: line.modelData[0]
                width: counts.width
                height: Theme.dp(36)

                StyledText {
                    anchors.left: parent.left
                    anchors.right: count.left
                    anchors.rightMargin: Theme.dp(8)
                    anchors.verticalCenter: parent.verticalCenter
                    size: 16
                    elide: Text.ElideRight
                    text: line.modelData[1]
                }
                StyledText {
                    id: count

                    objectName: "previewCount"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    size: 16
                    emphasised: true
                    color: line.modelData[2] > 0 ? Theme.text : Theme.grey
                    text: String(line.modelData[2])
                }
            }
        }
    }
    StyledText {
        objectName: "previewNothing"
        visible: !dialog.changesSomething
        width: parent.width
        topPadding: Theme.dp(8)
        size: 14
        color: Theme.grey
        wrapMode: Text.Wrap
        text: Texts.tr("文件中没有比这里更新的任务，无需导入")
    }
}
