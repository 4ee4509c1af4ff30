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

    // The category being dragged by its handle ("" while none), where the pointer took the tile
    // (the drag image keeps that offset) and the drag image's top in scene coordinates.
    property string draggedId: ""
    property string draggedName: ""
    property color draggedColor: "transparent"
    property real grabOffset: 0
    property real dragImageTop: 0
    property real dragImageX: 0
    property string targetId: ""
    property string dropPosition: ""

    // A tile was tapped to select its category (the popup closes then).
    signal chosen

    function startDrag(tile: Item, scenePoint: point): void {
        const top = tile.mapToItem(null, 0, 0);
        pane.draggedId = tile.categoryId;
        pane.draggedName = tile.name;
        pane.draggedColor = tile.categoryColor;
        pane.grabOffset = scenePoint.y - top.y;
        pane.dragImageX = top.x;
        pane.moveDrag(scenePoint);
    }
    // The tile under the pointer becomes the target: the drop goes after it when the drag
    // image's top is level with or below the tile's top, else before it.
    function moveDrag(scenePoint: point): void {
        pane.dragImageTop = scenePoint.y - pane.grabOffset;
        const inList = userList.contentItem.mapFromItem(null, scenePoint.x, scenePoint.y);
        const target = userList.itemAt(userList.width / 2, inList.y);
        if (!target || target.categoryId === pane.draggedId) {
            pane.targetId = "";
            pane.dropPosition = "";
            return;
        }
        const targetTop = target.mapToItem(null, 0, 0).y;
        pane.targetId = target.categoryId;
        pane.dropPosition = pane.dragImageTop - targetTop >= 0 ? "after" : "before";
    }
    function endDrag(): void {
        if (pane.targetId.length > 0)
            pane.home.reorderCategoryById(pane.draggedId, pane.targetId, pane.dropPosition === "before");
        pane.draggedId = "";
        pane.targetId = "";
        pane.dropPosition = "";
    }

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

    onEditModeChanged: pane.endDrag()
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
            color: Theme.primaryText
            text: pane.editMode ? Texts.tr("完成") : Texts.tr("编辑")
            // From the keyboard: Tab reaches it, Enter or Space flips edit mode.
            activeFocusOnTab: true
            Keys.onReturnPressed: pane.editMode = !pane.editMode
            Keys.onEnterPressed: pane.editMode = !pane.editMode
            Keys.onSpacePressed: pane.editMode = !pane.editMode

            Rectangle {
                anchors.fill: parent
                anchors.margins: -Theme.dp(4)
                radius: Theme.dp(4)
                visible: parent.activeFocus
                color: "transparent"
                border.width: Theme.dp(2)
                border.color: Theme.primary
            }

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
            interactive: pane.draggedId.length === 0
            delegate: CategoryTile {
                id: userTile

                required property int index

                width: userList.width
                editMode: pane.editMode
                opacity: pane.draggedId === userTile.categoryId ? 0.4 : 1
                dropPosition: pane.targetId === userTile.categoryId ? pane.dropPosition : ""
                onTapped: pane.tapped(userTile.categoryId, false)
                onHandlePressed: point => pane.startDrag(userTile, point)
                onHandleMoved: point => pane.moveDrag(point)
                onHandleReleased: pane.endDrag()
                // Ctrl+Up / Ctrl+Down: the drop the drag would make on the neighbour. The model
                // moves this very tile; it stays the view's current item (which the view hands
                // its focus to after every change of the rows), so it keeps the keyboard, and it
                // is kept in view.
                onMoveRequested: step => pane.home.moveCategoryById(userTile.categoryId, step)
                onActiveFocusChanged: {
                    if (!userTile.activeFocus)
                        return;
                    userList.currentIndex = userTile.index;
                    Qt.callLater(userTile.keepInView);
                }
                // Not while the view is still taking the rows' change.
                onIndexChanged: Qt.callLater(userTile.keepInView)

                function keepInView(): void {
                    if (userTile.activeFocus)
                        userList.positionViewAtIndex(userTile.index, ListView.Contain);
                }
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

    // The drag image: the dragged tile's icon and name at its width, 42 units high, at 70 %.
    Rectangle {
        objectName: "categoryDragImage"
        visible: pane.draggedId.length > 0
        parent: pane.Window.window ? pane.Window.window.contentItem : pane
        x: pane.dragImageX
        y: pane.dragImageTop
        z: 100
        width: userList.width
        height: Theme.dp(42)
        radius: Theme.cornerRadius
        color: Theme.card
        opacity: 0.7
        border.width: 1
        border.color: Theme.primary

        CategoryIcon {
            id: dragIcon

            anchors.left: parent.left
            anchors.leftMargin: Theme.dp(12)
            anchors.verticalCenter: parent.verticalCenter
            size: 20
            categoryId: pane.draggedId
            categoryColor: pane.draggedColor
        }
        StyledText {
            anchors.left: dragIcon.right
            anchors.leftMargin: Theme.dp(10)
            anchors.verticalCenter: parent.verticalCenter
            size: 15
            text: pane.draggedName
        }
    }
}
