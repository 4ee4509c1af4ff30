// Not a bound component: its footer is built by the sheet's Loader, in the sheet's context.
import QtQuick
import Plenk

// "快捷键": what the keyboard does, one row per key and its action, in a centred sheet that
// "知道了", Enter or Escape close.
ModalSheet {
    id: sheet

    readonly property var shortcuts: [
        ["Ctrl+N", Texts.tr("新建待办")],
        ["Ctrl+F", Texts.tr("搜索")],
        ["↑ / ↓", Texts.tr("选择待办")],
        ["Home / End", Texts.tr("选择第一项/最后一项")],
        ["PgUp / PgDn", Texts.tr("翻页选择")],
        ["Enter", Texts.tr("打开")],
        [Texts.tr("空格"), Texts.tr("完成/取消完成")],
        ["Ctrl+P", Texts.tr("置顶/取消置顶")],
        ["Ctrl+M", Texts.tr("移动")],
        ["Delete", Texts.tr("删除")],
        ["Ctrl+↑ / Ctrl+↓", Texts.tr("子任务上移/下移")],
        ["Ctrl+↑ / Ctrl+↓", Texts.tr("上移/下移分类（编辑分类时）")],
        ["← / →", Texts.tr("收起/展开（选择移动位置时）")],
        ["← / →", Texts.tr("选择颜色（分类编辑框）")],
        ["Ctrl+A", Texts.tr("全选（批量操作时）")],
        ["Ctrl+Z", Texts.tr("撤销")],
        ["Tab / Shift+Tab", Texts.tr("切换到下一项/上一项")],
        ["Esc", Texts.tr("返回/关闭")]
    ]

    objectName: "shortcutSheet"
    title: Texts.tr("快捷键")
    position: ModalPosition.Center
    onOk: sheet.close(true)
    footer: Component {
        SheetButton {
            objectName: "shortcutSheetClose"
            text: Texts.tr("知道了")
            textColor: Theme.primaryText
            fill: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)
            onClicked: sheet.close(true)
        }
    }

    Flickable {
        width: parent.width
        height: Math.min(rows.implicitHeight, sheet.height - Theme.dp(200))
        contentHeight: rows.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: rows

            width: parent.width

            Repeater {
                model: sheet.shortcuts

                Item {
                    id: entry

                    required property var modelData

                    width: rows.width
                    height: Theme.dp(34)

                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: keyText.implicitWidth + Theme.dp(12)
                        height: Theme.dp(24)
                        radius: Theme.dp(4)
                        color: Theme.page
                        border.width: 1
                        border.color: Theme.paneDark

                        StyledText {
                            id: keyText

                            anchors.centerIn: parent
                            size: 14
                            emphasised: true
                            text: entry.modelData[0]
                        }
                    }
                    StyledText {
                        x: Theme.dp(150)
                        width: parent.width - x
                        anchors.verticalCenter: parent.verticalCenter
                        size: 15
                        color: Theme.darkGrey
                        elide: Text.ElideRight
                        text: entry.modelData[1]
                    }
                }
            }
        }
    }
}
