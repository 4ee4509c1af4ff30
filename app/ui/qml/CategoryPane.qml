pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Plenk

// The category pane, inline beside the list or as the header's drop-down: a card with the
// three built-in categories, "分类管理" with its edit switch, then the user's categories and
// "新增" in a scrolling card.
Rectangle {
    id: pane

    required property HomeViewModel home
    property bool popup: false
    property bool editMode: false
    readonly property real gap: Theme.dp(8)

    // A tile was tapped to select its category (the popup closes then).
    signal chosen

    function tapped(categoryId: string, builtIn: bool): void {
        if (pane.editMode && !builtIn) {
            pane.openEditor(categoryId);
            return;
        }
        pane.home.selectCategoryById(categoryId);
        pane.chosen();
    }
    // The category editor; an empty id asks for a new category.
    function openEditor(categoryId: string): void {
        Dialogs.openModal(editorComponent, {
            home: pane.home,
            categoryId: categoryId
        });
    }

    Component {
        id: editorComponent

        CategoryEditorDialog {}
    }

    implicitHeight: specials.height + manageRow.height + userCard.implicitHeight + 4 * gap
    color: pane.popup ? Theme.page : Theme.pane
    radius: pane.popup ? Theme.cornerRadius : 0

    CardShadow {
        visible: pane.popup
        radius: pane.radius
    }

    Rectangle {
        id: specials

        x: pane.gap
        y: pane.gap
        width: pane.width - 2 * pane.gap
        height: specialsColumn.height
        radius: Theme.cornerRadius
        color: Theme.card

        Column {
            id: specialsColumn

            width: parent.width

            Repeater {
                model: CategoryPaneModel {
                    home: pane.home
                    builtIns: true
                }

                CategoryTile {
                    width: specialsColumn.width
                    editMode: false
                    onTapped: pane.tapped(categoryId, true)
                }
            }
        }
    }

    Item {
        id: manageRow

        anchors.top: specials.bottom
        anchors.topMargin: pane.gap
        x: pane.gap
        width: pane.width - 2 * pane.gap
        height: Theme.dp(36)

        StyledText {
            anchors.left: parent.left
            anchors.leftMargin: Theme.dp(8)
            anchors.verticalCenter: parent.verticalCenter
            size: 15
            color: Theme.grey
            text: Texts.tr("分类管理")
        }
        StyledText {
            objectName: "editCategories"
            anchors.right: parent.right
            anchors.rightMargin: Theme.dp(8)
            anchors.verticalCenter: parent.verticalCenter
            size: 15
            color: Theme.primary
            text: pane.editMode ? Texts.tr("完成") : Texts.tr("编辑")

            MouseArea {
                anchors.fill: parent
                anchors.margins: -Theme.dp(8)
                cursorShape: Qt.PointingHandCursor
                onClicked: pane.editMode = !pane.editMode
            }
        }
    }

    Rectangle {
        id: userCard

        // The list scrolls above the "新增" tile, which always stays at the card's end. (A
        // ListView footer cannot be a bound component: the view creates it in a context of its
        // own, and it would never show.)
        implicitHeight: userList.contentHeight + newCategory.height
        anchors.top: manageRow.bottom
        anchors.topMargin: pane.gap
        x: pane.gap
        width: pane.width - 2 * pane.gap
        height: Math.min(implicitHeight, pane.height - y - pane.gap)
        radius: Theme.cornerRadius
        color: Theme.card

        ListView {
            id: userList

            objectName: "userCategories"
            width: parent.width
            height: parent.height - newCategory.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: CategoryPaneModel {
                home: pane.home
            }
            delegate: CategoryTile {
                width: userList.width
                editMode: pane.editMode
                onTapped: pane.tapped(categoryId, false)
            }

            ScrollIndicator.vertical: ScrollIndicator {}
        }
        CategoryTile {
            id: newCategory

            objectName: "newCategory"
            anchors.top: userList.bottom
            width: parent.width
            categoryId: ""
            name: Texts.tr("新增")
            taskCount: 0
            selected: false
            categoryColor: "transparent"
            editMode: true
            addTile: true
            onTapped: pane.openEditor("")
        }
    }
}
