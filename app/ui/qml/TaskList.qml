pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Plenk

// The task list of the selected category: each display entry as a block of rows, or the
// empty-state picture when there is none. Rows open their task, and reveal their actions
// when slid sideways. With `searchResults` it lists the search's matches instead, with the
// matched text emphasised, and says so calmly when there are none.
Item {
    id: list

    required property HomeViewModel home
    property bool searchResults: false
    readonly property int entryCount: tasks.entryCount

    function openTask(taskId: string): void {
        Navigation.go("/plenk", {
            "id": taskId,
            "animate": false
        }, {
            "replaceAll": true
        });
    }
    function tap(taskId: string, topLevel: bool): void {
        if (!list.home.selectionMode)
            list.openTask(taskId);
        else if (topLevel)
            list.home.toggleSelected(taskId);
    }
    function confirmDelete(taskId: string): void {
        const records = list.home.records;
        Dialogs.openConfirm(Texts.tr("确认删除此事项？"), () => records.deleteTaskById(taskId));
    }
    function move(taskId: string, topLevel: bool): void {
        const home = list.home;
        const records = home.records;
        if (topLevel) {
            Dialogs.openModal(moveToCategory, {
                "home": home,
                "chosenAction": categoryId => records.setCategoryById(taskId, categoryId)
            });
        } else {
            Dialogs.openModal(moveInTree, {
                "home": home,
                "taskIds": [taskId],
                "chosenAction": parentId => records.setParentById(taskId, parentId)
            });
        }
    }

    TaskListModel {
        id: tasks

        // Set before the view-model, whose arrival computes the rows (the matches list would
        // otherwise build the whole category's rows once for nothing).
        searchResults: list.searchResults
        home: list.home
    }

    ListView {
        id: view

        objectName: list.searchResults ? "searchResultList" : "taskList"
        anchors.fill: parent
        clip: true
        model: tasks
        boundsBehavior: Flickable.StopAtBounds
        bottomMargin: Theme.dp(16)
        reuseItems: false

        ScrollBar.vertical: ScrollBar {}

        delegate: TaskRowDelegate {
            width: view.width
            selectionMode: list.home.selectionMode
            searchResult: list.searchResults
            onTapped: list.tap(taskId, topLevel)
            onPinRequested: list.home.records.togglePinnedById(taskId)
            onDoneRequested: list.home.records.toggleDoneById(taskId)
            onMoveRequested: list.move(taskId, topLevel)
            onDeleteRequested: list.confirmDelete(taskId)
        }
    }

    Image {
        objectName: "emptyState"
        anchors.centerIn: parent
        visible: tasks.count === 0 && !list.searchResults
        width: Theme.dp(128)
        height: width
        sourceSize: Qt.size(width * 2, height * 2)
        fillMode: Image.PreserveAspectFit
        source: "qrc:/assets/images/empty_state.png"
    }

    StyledText {
        objectName: "noSearchResults"
        anchors.horizontalCenter: parent.horizontalCenter
        y: Theme.dp(48)
        visible: tasks.count === 0 && list.searchResults
        size: 15
        color: Theme.grey
        text: Texts.tr("没有找到相关待办")
    }

    Component {
        id: moveToCategory

        MoveToCategoryDialog {}
    }
    Component {
        id: moveInTree

        MoveInTreeDialog {}
    }
}
