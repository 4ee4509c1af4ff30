pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Plenk

// The category editor: "新增分类" for a new category (empty id), "编辑分类" with a red delete
// button for a user category. The palette's swatches choose the colour (tapping the chosen one
// again goes back to the default grey); the name field shows the colour as its icon. "确定" is
// disabled while the name is empty; the category changes only on "确定". From the keyboard the
// swatch row is one Tab stop: Left/Right move its ring, Enter or Space take the ringed swatch
// like a tap.
ModalSheet {
    id: dialog

    required property HomeViewModel home
    property string categoryId
    property string workingName
    property real workingColor
    readonly property real defaultColor: dialog.home.defaultCategoryColor()
    readonly property var swatches: dialog.home.categoryPalette()

    // An ARGB number as a colour.
    function colorOf(argb: real): color {
        return Qt.rgba(((argb >>> 16) & 255) / 255, ((argb >>> 8) & 255) / 255, (argb & 255) / 255,
                       ((argb >>> 24) & 255) / 255);
    }
    function choose(argb: real): void {
        dialog.workingColor = dialog.workingColor === argb ? dialog.defaultColor : argb;
    }

    title: dialog.categoryId === "" ? Texts.tr("新增分类") : Texts.tr("编辑分类")
    okDisabled: dialog.workingName.length === 0
    onOk: {
        dialog.home.saveCategoryFromEditor(dialog.categoryId, dialog.workingName, dialog.workingColor);
        dialog.accept(true);
    }
    Component.onCompleted: {
        const values = dialog.home.categoryForEditor(dialog.categoryId);
        dialog.workingName = values.name;
        dialog.workingColor = values.color;
    }

    titleExtras: IconAction {
        objectName: "deleteCategory"
        visible: dialog.categoryId !== ""
        icon: "delete"
        label: Texts.tr("删除分类")
        color: Theme.danger
        onClicked: {
            // The editor closes first; the confirmation decides.
            const home = dialog.home;
            const id = dialog.categoryId;
            dialog.close(false);
            Dialogs.openConfirm(Texts.tr("确认删除此分类及其中事项？"), () => home.deleteCategoryById(id));
        }
    }

    Column {
        width: parent.width
        spacing: Theme.dp(12)

        Row {
            id: swatchRow

            readonly property real size: Theme.dp(24)
            // The swatch the keyboard is on: the chosen one when the row takes the keyboard
            // (the first while the colour is the default grey).
            property int marked: 0

            objectName: "swatchRow"
            width: parent.width
            spacing: (width - dialog.swatches.length * size) / Math.max(1, dialog.swatches.length - 1)
            activeFocusOnTab: true
            onActiveFocusChanged: {
                if (swatchRow.activeFocus)
                    swatchRow.marked = Math.max(0, dialog.swatches.indexOf(dialog.workingColor));
            }
            Keys.onLeftPressed: swatchRow.marked = Math.max(0, swatchRow.marked - 1)
            Keys.onRightPressed: swatchRow.marked = Math.min(dialog.swatches.length - 1, swatchRow.marked + 1)
            Keys.onReturnPressed: dialog.choose(dialog.swatches[swatchRow.marked])
            Keys.onEnterPressed: dialog.choose(dialog.swatches[swatchRow.marked])
            Keys.onSpacePressed: dialog.choose(dialog.swatches[swatchRow.marked])

            Repeater {
                model: dialog.swatches

                delegate: Rectangle {
                    id: swatch

                    required property real modelData
                    required property int index
                    readonly property bool chosen: dialog.workingColor === swatch.modelData

                    objectName: "swatch"
                    width: swatchRow.size
                    height: swatchRow.size
                    radius: width / 2
                    color: swatch.chosen ? Theme.onAction : Theme.shadeOf(dialog.colorOf(swatch.modelData), Theme.dark)
                    border.width: swatch.chosen ? Theme.dp(6) : 0
                    border.color: dialog.colorOf(swatch.modelData)

                    // The keyboard's ring, 2 units in primary like every focused control's.
                    Rectangle {
                        objectName: "swatchRing"
                        anchors.fill: parent
                        anchors.margins: -Theme.dp(4)
                        radius: width / 2
                        visible: swatchRow.activeFocus && swatchRow.marked === swatch.index
                        color: "transparent"
                        border.width: Theme.dp(2)
                        border.color: Theme.primary
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: dialog.choose(swatch.modelData)
                    }
                }
            }
        }

        TextField {
            id: field

            objectName: "categoryNameField"
            width: parent.width
            height: Theme.fieldHeight
            leftPadding: Theme.dp(40)
            rightPadding: Theme.dp(12)
            focus: true
            font: Theme.font(15)
            color: Theme.text
            placeholderText: Texts.tr("名称")
            Accessible.name: placeholderText
            placeholderTextColor: Theme.grey
            selectByMouse: true
            text: dialog.workingName
            onTextEdited: dialog.workingName = field.text
            onAccepted: {
                if (!dialog.okDisabled)
                    dialog.ok();
            }
            background: Rectangle {
                radius: Theme.cornerRadius
                color: Theme.page
                border.width: field.activeFocus ? 1 : 0
                border.color: Theme.primary
            }
            Component.onCompleted: field.forceActiveFocus()

            // The working colour: an empty grey circle for the default, else filled at 85 %.
            Rectangle {
                objectName: "colorIcon"
                x: Theme.dp(12)
                anchors.verticalCenter: parent.verticalCenter
                width: Theme.dp(18)
                height: width
                radius: width / 2
                readonly property bool isDefault: dialog.workingColor === dialog.defaultColor
                color: isDefault ? "transparent" : dialog.colorOf(dialog.workingColor)
                opacity: isDefault ? 1 : 0.85
                border.width: isDefault ? Theme.dp(2) : 0
                border.color: Theme.grey
            }
        }
    }
}
