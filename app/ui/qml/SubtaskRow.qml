pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Plenk
import "TextFields.js" as TextFields

// One sub-task on its parent's page: a drag handle, a card with the title above the
// description, and an open button (a check mark in selection mode). A tap on a field of an
// undone sub-task edits it with the caret where the tap landed; leaving the field ends the
// edit. Slid sideways it reveals done, move and delete.
Item {
    id: row

    required property int index
    required property string taskId
    required property string title
    required property string content
    required property real progress
    required property bool done
    required property bool selected
    property bool selectionMode: false
    property color ringColor: Theme.grey
    // While its handle drags it, the row stays dimmed in its place (the list draws its image).
    property bool dragged: false
    readonly property alias cardItem: card
    readonly property bool editable: !row.selectionMode && !row.done
    readonly property bool editing: titleField.activeFocus || descriptionBox.area.activeFocus
    readonly property bool swipeEnabled: !row.selectionMode && !row.editing
    readonly property real offset: swipe.offset

    signal toggled
    signal openRequested
    signal doneRequested
    signal moveRequested
    signal deleteRequested
    signal titleEdited(string text)
    signal contentEdited(string text)
    // The drag handle, in the coordinates of the row's parent.
    signal handlePressed(real y)
    signal handleMoved(real y)
    signal handleReleased
    // One place up (-1) or down (1), from the keyboard.
    signal stepRequested(int delta)

    function close(): void {
        swipe.close();
    }
    function run(action: var): void {
        row.close();
        action();
    }
    // Starts editing a field at the tapped point of it.
    function edit(field: Item, x: real, y: real): void {
        field.enabled = true;
        field.forceActiveFocus(Qt.MouseFocusReason);
        field.cursorPosition = field.positionAt(x, y);
    }

    objectName: "subtaskRow_" + row.taskId
    Accessible.role: Accessible.ListItem
    Accessible.name: row.title.length > 0 ? row.title : Texts.tr("标题")
    Accessible.description: row.content
    Accessible.checkable: true
    Accessible.checked: row.done
    Accessible.selectable: row.selectionMode
    Accessible.selected: row.selected
    Accessible.onPressAction: row.openRequested()
    Accessible.onToggleAction: row.doneRequested()
    implicitHeight: card.height + Theme.dp(6)
    height: implicitHeight
    opacity: row.dragged ? 0.4 : 1
    onSwipeEnabledChanged: row.close()
    // The fields start with the record's text and then take over changes without a binding,
    // which would move the caret on every save of the row's own typing.
    // Out of editing the title shows its start, also in a card narrowed by the slide.
    Component.onCompleted: {
        titleField.text = row.title;
        titleField.cursorPosition = 0;
        descriptionBox.area.text = row.content;
    }
    onTitleChanged: TextFields.takeOver(titleField, row.title)
    onContentChanged: TextFields.takeOver(descriptionBox.area, row.content)
    // The row's own keys, while it has the focus and none of its fields does: Delete and
    // Ctrl+M are its slide actions, Ctrl+Up / Ctrl+Down move it one place like its handle.
    Keys.onPressed: event => {
        const ctrl = (event.modifiers & Qt.ControlModifier) !== 0;
        event.accepted = true;
        if ((event.key === Qt.Key_Up || event.key === Qt.Key_Down) && ctrl) {
            // Taken while a field edits too: the list would move its current item, and the focus.
            if (!row.editing)
                row.stepRequested(event.key === Qt.Key_Down ? 1 : -1);
        } else if (event.key === Qt.Key_Delete && !row.editing && !row.selectionMode) {
            row.deleteRequested();
        } else if (event.key === Qt.Key_M && ctrl && !row.editing && !row.selectionMode) {
            row.moveRequested();
        } else {
            event.accepted = false;
        }
    }

    Row {
        id: actions

        objectName: "swipeActions"
        anchors.right: parent.right
        y: card.y
        height: card.height
        spacing: Theme.dp(4)
        visible: row.offset < 0

        SwipeActionButton {
            objectName: "doneAction"
            icon: row.done ? "undo" : "check"
            label: Texts.tr("完成")
            subject: row.title
            fill: Theme.successFill
            onClicked: row.run(() => row.doneRequested())
        }
        SwipeActionButton {
            objectName: "moveAction"
            icon: "move"
            label: Texts.tr("移动")
            subject: row.title
            fill: Theme.moveFill
            onClicked: row.run(() => row.moveRequested())
        }
        SwipeActionButton {
            objectName: "deleteAction"
            icon: "delete"
            label: Texts.tr("删除")
            subject: row.title
            fill: Theme.dangerFill
            onClicked: row.run(() => row.deleteRequested())
        }
    }

    // Slid open, the card gives way from the right and keeps its left edge, so the title stays
    // in view beside the actions (moved left as a whole, the list cut its start away).
    Item {
        id: card

        width: row.width + row.offset
        height: Math.max(cardBody.height, Theme.rowHeight)
        opacity: row.done ? 0.7 : 1

        Behavior on width {
            enabled: !swipe.active

            NumberAnimation {
                duration: 150
                easing.type: Easing.OutCubic
            }
        }

        Item {
            id: handle

            objectName: "dragHandle"
            width: Theme.dp(28)
            height: parent.height

            Icon {
                anchors.centerIn: parent
                width: Theme.dp(20)
                height: width
                name: "drag"
                color: Theme.grey
            }
            MouseArea {
                anchors.fill: parent
                preventStealing: true
                cursorShape: Qt.SizeVerCursor
                onPressed: mouse => row.handlePressed(mapToItem(row.parent, mouse.x, mouse.y).y)
                onPositionChanged: mouse => row.handleMoved(mapToItem(row.parent, mouse.x, mouse.y).y)
                onReleased: row.handleReleased()
                onCanceled: row.handleReleased()
            }
        }

        Rectangle {
            id: cardBody

            objectName: "subtaskCard"
            anchors.left: handle.right
            anchors.right: parent.right
            height: fields.height + 2 * Theme.dp(8)
            radius: Theme.cornerRadius
            color: row.done ? Theme.doneCard : Theme.card
            border.width: row.selected || row.activeFocus ? 1 : 0
            border.color: Theme.primary

            ProgressRing {
                id: ring

                anchors.left: parent.left
                anchors.leftMargin: Theme.dp(10)
                y: Theme.dp(8) + (titleField.height - height) / 2
                visible: row.progress >= 0 && row.offset === 0
                width: row.progress >= 0 ? Theme.dp(18) : 0
                height: Theme.dp(18)
                progress: Math.max(0, row.progress)
                color: row.ringColor
            }

            Column {
                id: fields

                anchors.left: ring.visible ? ring.right : parent.left
                anchors.leftMargin: Theme.dp(10)
                anchors.right: trailing.left
                anchors.rightMargin: Theme.dp(4)
                y: Theme.dp(8)

                // A disabled field takes no taps: the tap that starts an edit lands beside it.
                Item {
                    width: parent.width
                    height: titleField.implicitHeight

                    TextField {
                        id: titleField

                        objectName: "subtaskTitle"
                        anchors.fill: parent
                        enabled: false
                        font: Theme.font(16)
                        color: Theme.text
                        placeholderText: Texts.tr("标题")
                        Accessible.name: placeholderText
                        placeholderTextColor: Theme.grey
                        selectByMouse: true
                        leftPadding: 0
                        rightPadding: 0
                        topPadding: Theme.dp(2)
                        bottomPadding: Theme.dp(2)
                        background: null
                        onTextEdited: row.titleEdited(titleField.text)
                        onActiveFocusChanged: {
                            if (activeFocus)
                                return;
                            titleField.enabled = false;
                            titleField.cursorPosition = 0;
                        }
                        Keys.onReturnPressed: descriptionBox.area.forceActiveFocus()
                        Keys.onEscapePressed: row.forceActiveFocus()
                    }
                    MouseArea {
                        objectName: "subtaskTitleTap"
                        anchors.fill: parent
                        enabled: !titleField.enabled
                        onClicked: mouse => {
                            if (row.editable)
                                row.edit(titleField, mouse.x, mouse.y);
                        }
                    }
                }
                GrowingTextArea {
                    id: descriptionBox

                    objectName: "subtaskDescription"
                    width: parent.width
                    height: implicitHeight
                    textSize: 14
                    minimumLines: 2
                    maximumLines: 4
                    fieldEnabled: false
                    placeholderText: Texts.tr("描述")
                    area.color: Theme.darkGrey
                    area.onTextChanged: {
                        if (descriptionBox.area.activeFocus)
                            row.contentEdited(descriptionBox.area.text);
                    }
                    area.onActiveFocusChanged: {
                        if (!descriptionBox.area.activeFocus)
                            descriptionBox.fieldEnabled = false;
                    }
                    area.Keys.onEscapePressed: row.forceActiveFocus()

                    MouseArea {
                        objectName: "subtaskDescriptionTap"
                        anchors.fill: parent
                        enabled: !descriptionBox.fieldEnabled
                        onClicked: mouse => {
                            if (!row.editable)
                                return;
                            const at = mapToItem(descriptionBox.area, mouse.x, mouse.y);
                            row.edit(descriptionBox.area, at.x, at.y);
                        }
                    }
                }
            }

            Item {
                id: trailing

                anchors.right: parent.right
                width: Theme.dp(44)
                height: parent.height

                IconAction {
                    objectName: "openSubtask"
                    anchors.centerIn: parent
                    visible: !row.selectionMode
                    icon: "open"
                    label: Texts.tr("打开：%1").arg(row.title)
                    color: Theme.grey
                    onClicked: row.openRequested()
                }
                CheckMark {
                    anchors.centerIn: parent
                    visible: row.selectionMode
                    checked: row.selected
                }
            }

            // In selection mode a tap anywhere toggles the row; a slid row closes first.
            MouseArea {
                objectName: "subtaskToggle"
                anchors.fill: parent
                z: 1
                enabled: row.selectionMode || row.offset < 0
                onClicked: {
                    if (row.offset < 0)
                        row.close();
                    else
                        row.toggled();
                }
            }
            SwipeDrag {
                id: swipe

                enabled: row.swipeEnabled
                openWidth: actions.width + Theme.dp(8)
            }
        }
    }
}
