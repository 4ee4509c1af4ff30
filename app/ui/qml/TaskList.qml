pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Plenk

// The task list of the selected category: each display entry as a block of rows, or the
// empty-state picture when there is none. Rows open their task, and reveal their actions
// when slid sideways. With `searchResults` it lists the search's matches instead, with the
// matched text emphasised, and says so calmly when there are none.
//
// The keyboard selection moves per row, not per entry: every row is a task of its own that a
// tap opens and a slide completes or deletes, so the keys reach what the pointer reaches. It
// follows its task by id through every change of the list; when that task leaves the list it
// goes to the row that took its place. It is drawn while the list has the focus, and is
// unrelated to the selection mode's multi-selection.
Item {
    id: list

    required property HomeViewModel home
    property bool searchResults: false
    readonly property int entryCount: tasks.entryCount
    // The task under the keyboard selection ("" for none), and the row it was last seen at.
    property string keyTaskId: ""
    property int keyRow: -1
    readonly property alias keyboardActive: view.activeFocus

    signal leaveUpRequested

    // Focuses the list from the line above it (Down from the input or the search field): the
    // keyboard selection starts on the first row, whatever it was when the list last had the keys.
    function focusList(): void {
        view.forceActiveFocus(Qt.TabFocusReason);
        list.selectRow(0);
    }
    function selectRow(row: int): void {
        if (tasks.count === 0) {
            list.keyTaskId = "";
            list.keyRow = -1;
            return;
        }
        const clamped = Math.max(0, Math.min(row, tasks.count - 1));
        list.keyTaskId = tasks.taskIdAt(clamped);
        list.keyRow = clamped;
        view.positionViewAtIndex(clamped, ListView.Contain);
    }
    // After a change of the list: the selection stays on its task, or takes the row in its place.
    function followKeyTask(): void {
        if (list.keyTaskId === "" && !view.activeFocus)
            return;
        const row = tasks.rowOfTask(list.keyTaskId);
        if (row >= 0) {
            list.keyRow = row;
            if (view.activeFocus)
                view.positionViewAtIndex(row, ListView.Contain);
        } else {
            list.selectRow(Math.max(0, list.keyRow));
        }
    }
    // Rows a page-step moves: about as many as fit in the view (by the rows' mean height), at
    // least one.
    function pageRows(): int {
        const rowHeight = tasks.count > 0 ? Math.max(Theme.dp(40), view.contentHeight / tasks.count) : Theme.dp(60);
        return Math.max(1, Math.floor(view.height / rowHeight) - 1);
    }
    function handleKey(event: var): void {
        const row = tasks.rowOfTask(list.keyTaskId);
        const taskId = list.keyTaskId;
        const ctrl = (event.modifiers & Qt.ControlModifier) !== 0;
        const selecting = list.home.selectionMode;
        event.accepted = true;
        if (event.key === Qt.Key_Down && !ctrl)
            list.selectRow(row < 0 ? 0 : row + 1);
        else if (event.key === Qt.Key_Up && !ctrl) {
            if (row <= 0 && !selecting)
                list.leaveUpRequested();
            else
                list.selectRow(row - 1);
        } else if (event.key === Qt.Key_Home)
            list.selectRow(0);
        else if (event.key === Qt.Key_End)
            list.selectRow(tasks.count - 1);
        else if (event.key === Qt.Key_PageDown)
            list.selectRow(Math.max(0, row) + list.pageRows());
        else if (event.key === Qt.Key_PageUp)
            list.selectRow(Math.max(0, row) - list.pageRows());
        else if (row < 0)
            event.accepted = false;
        else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
            list.tap(taskId, tasks.topLevelAt(row));
        else if (event.key === Qt.Key_Space && selecting)
            list.tap(taskId, tasks.topLevelAt(row));
        else if (event.key === Qt.Key_Space)
            list.home.records.toggleDoneById(taskId);
        else if (event.key === Qt.Key_P && ctrl && !selecting && tasks.topLevelAt(row))
            list.home.records.togglePinnedById(taskId);
        else if (event.key === Qt.Key_M && ctrl && !selecting)
            list.move(taskId, tasks.topLevelAt(row));
        else if (event.key === Qt.Key_Delete && !selecting)
            list.confirmDelete(taskId);
        else
            event.accepted = false;
    }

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
    Connections {
        function onRowsInserted(): void {
            Qt.callLater(list.followKeyTask);
        }
        function onRowsRemoved(): void {
            Qt.callLater(list.followKeyTask);
        }
        function onRowsMoved(): void {
            Qt.callLater(list.followKeyTask);
        }
        function onModelReset(): void {
            Qt.callLater(list.followKeyTask);
        }

        target: tasks
    }

    ListView {
        id: view

        objectName: list.searchResults ? "searchResultList" : "taskList"
        anchors.fill: parent
        clip: true
        model: tasks
        boundsBehavior: Flickable.StopAtBounds
        topMargin: -Theme.dp(6) // the first row's gap is 4, not 10
        bottomMargin: Theme.dp(16)
        reuseItems: false
        // The list is one stop of the Tab chain; the arrows move inside it.
        activeFocusOnTab: true
        keyNavigationEnabled: false
        Keys.onPressed: event => list.handleKey(event)
        onActiveFocusChanged: {
            if (view.activeFocus)
                list.followKeyTask();
        }

        ScrollBar.vertical: ScrollBar {
            Accessible.name: Texts.tr("滚动")
        }

        delegate: TaskRowDelegate {
            width: view.width
            selectionMode: list.home.selectionMode
            searchResult: list.searchResults
            keySelected: view.activeFocus && taskId === list.keyTaskId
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
