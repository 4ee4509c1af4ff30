pragma ComponentBehavior: Bound
import QtQuick
import Plenk

// The left column: the category pane (only above 450 pixels), then the header, the input
// line, the task list and, in selection mode, the selection bar.
Rectangle {
    id: pane

    required property HomeViewModel home
    property real categoryPaneWidth: 0
    readonly property int entryCount: list.entryCount

    // Ctrl+N: the input line takes the keyboard.
    function focusInput(): void {
        input.focusField();
    }

    color: Theme.page

    CategoryPane {
        id: categories

        objectName: "inlineCategoryPane"
        visible: pane.categoryPaneWidth > 0
        width: pane.categoryPaneWidth
        height: parent.height
        home: pane.home
    }

    Item {
        id: column

        x: categories.visible ? categories.width : 0
        width: pane.width - x
        height: parent.height

        MainHeader {
            id: header

            width: parent.width
            home: pane.home
            popupWidth: pane.width
            onSearchEnded: input.forceActiveFocus()
            onSearchDownRequested: results.focusList()
        }

        TaskInput {
            id: input

            anchors.top: header.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            home: pane.home
            focus: true
            onDownRequested: list.focusList()
        }

        // Ctrl+F (or the header's magnifier) searches every category.
        Shortcut {
            sequences: [StandardKey.Find]
            enabled: !pane.home.selectionMode
            onActivated: header.beginSearch()
        }

        // The search's matches lie over the category's list, which stays as it was (its
        // scroll position too) for when the search ends.
        TaskList {
            id: list

            objectName: "taskListPane"

            anchors.top: input.bottom
            anchors.topMargin: Theme.dp(4)
            anchors.bottom: selectionBar.visible ? selectionBar.top : parent.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            visible: !pane.home.searching
            home: pane.home
            onLeaveUpRequested: input.focusField()
        }
        TaskList {
            id: results

            anchors.fill: list
            visible: pane.home.searching
            home: pane.home
            searchResults: true
            onLeaveUpRequested: header.focusSearchField()
        }

        SelectionBar {
            id: selectionBar

            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            visible: pane.home.selectionMode
            selectedCount: pane.home.selectedTaskIds.length
            allCount: list.entryCount
            onMoveRequested: {
                const home = pane.home;
                Dialogs.openModal(moveToCategory, {
                    "home": home,
                    "chosenAction": categoryId => home.moveSelectedTo(categoryId)
                });
            }
            onDeleteRequested: {
                const home = pane.home;
                Dialogs.openConfirm(Texts.tr("确认删除选中事项？"), () => home.deleteSelectedTasks());
            }
            onSelectAllRequested: pane.home.selectAllOrNone()
        }
    }

    Component {
        id: moveToCategory

        MoveToCategoryDialog {}
    }
}
