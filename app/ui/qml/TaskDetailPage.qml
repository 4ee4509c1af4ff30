// Not a bound component: the page is built by the navigator in its own context.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Plenk
import "TextFields.js" as TextFields

// The page of one task (route "/plenk", argument "id"): its title, creation date, category,
// content, attachments and sub-tasks, all edited in place and saved at once. A task that does not exist
// leaves an empty grey page, which closes itself when it can go back.
FocusScope {
    id: page

    property var routeArguments: ({})
    // The item on the navigator's stack: the page, or the page frame around it.
    property Item stackItem: page
    readonly property HomeViewModel home: RestartScope.session as HomeViewModel
    readonly property string taskId: page.routeArguments && page.routeArguments.id !== undefined ? String(page.routeArguments.id) : ""
    readonly property bool canGoBack: page.stackItem.StackView.index > 0
    readonly property int stackStatus: page.stackItem.StackView.status
    readonly property alias detail: detail
    property bool covered: false
    property bool closing: false

    function close(): void {
        if (page.closing || !page.stackItem.StackView.view)
            return;
        page.closing = true;
        page.stackItem.StackView.view.closePage(page.stackItem);
    }
    function confirmDelete(taskId: string): void {
        const records = page.home.records;
        Dialogs.openConfirm(Texts.tr("确认删除此事项？"), () => records.deleteTaskById(taskId));
    }
    function openMove(taskIds: var): void {
        const model = detail;
        Dialogs.openModal(moveInTree, {
            "home": page.home,
            "taskIds": taskIds,
            "chosenAction": parentId => model.moveSubtasks(taskIds, parentId)
        });
    }
    function openSubtask(taskId: string): void {
        Navigation.go("/plenk", {
            "id": taskId
        });
    }

    objectName: "taskDetailPage"
    // A page covered by a sub-task's page shows its records afresh when it comes back.
    onStackStatusChanged: {
        if (page.stackStatus === StackView.Inactive) {
            page.covered = true;
        } else if (page.stackStatus === StackView.Active) {
            if (page.covered) {
                page.covered = false;
                body.active = false;
                body.active = Qt.binding(() => detail.exists);
            }
            if (!detail.exists)
                missingTimer.restart();
        }
    }
    Component.onCompleted: {
        if (!detail.exists)
            missingTimer.start();
    }
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Escape && detail.subtaskSelectionMode) {
            detail.subtaskSelectionMode = false;
            event.accepted = true;
        } else if (event.key === Qt.Key_Escape && page.canGoBack && page.stackItem.StackView.view.nested) {
            page.close();
            event.accepted = true;
        } else if (event.key === Qt.Key_A && (event.modifiers & Qt.ControlModifier) && detail.subtaskSelectionMode) {
            if (detail.selectedSubtaskIds.length !== detail.count)
                detail.selectAllOrNone();
            event.accepted = true;
        }
    }

    TaskDetailModel {
        id: detail

        home: page.home
        taskId: page.taskId
        onTaskChanged: {
            if (!detail.exists)
                missingTimer.restart();
        }
    }

    TaskAttachments {
        id: files

        objectName: "taskAttachments"
        detail: detail
        onPickFileRequested: {
            attachmentPicker.currentFolder = files.pickFolder();
            attachmentPicker.open();
        }
    }
    // The system's own open-file dialog for "上传附件" and the manager's "上传".
    FileDialog {
        id: attachmentPicker

        objectName: "attachmentPicker"
        title: Texts.tr("上传附件")
        fileMode: FileDialog.OpenFile
        onAccepted: files.filePicked(selectedFile)
        onRejected: files.filePicked("")
    }
    Component {
        id: attachmentManager

        AttachmentManager {}
    }

    // After each build without a task the page closes itself, once, if it can go back.
    Timer {
        id: missingTimer

        interval: 30
        // A page still moving in closes once it has arrived.
        onTriggered: {
            if (!detail.exists && page.canGoBack && page.stackStatus === StackView.Active)
                page.close();
        }
    }

    Rectangle {
        objectName: "emptyDetailPage"
        anchors.fill: parent
        color: Theme.pane
    }

    Loader {
        id: body

        anchors.fill: parent
        active: detail.exists
        focus: true
        sourceComponent: Rectangle {
            id: content

            color: Theme.page
            focus: true

            HeaderBar {
                id: header

                width: parent.width
                actions: [
                    PopupMenuButton {
                        objectName: "pageMenu"
                        icon: "more"
                        entries: [
                            {
                                "label": Texts.tr("批量操作"),
                                "action": () => detail.subtaskSelectionMode = !detail.subtaskSelectionMode
                            },
                            {
                                "label": Texts.tr("上传附件"),
                                "action": () => files.upload()
                            },
                            {
                                "label": Texts.tr("附件管理"),
                                "action": () => Dialogs.openModal(attachmentManager, {
                                        "attachments": files
                                    })
                            }
                        ]
                    }
                ]

                Item {
                    anchors.fill: parent
                    visible: !detail.subtaskSelectionMode

                    IconAction {
                        id: back

                        objectName: "backButton"
                        anchors.left: parent.left
                        anchors.leftMargin: Theme.dp(4)
                        anchors.verticalCenter: parent.verticalCenter
                        visible: page.canGoBack
                        width: visible ? implicitWidth : 0
                        icon: "back"
                        label: Texts.tr("返回")
                        onClicked: page.close()
                    }
                    TextField {
                        id: titleField

                        objectName: "titleField"
                        anchors.left: back.right
                        anchors.leftMargin: Theme.dp(page.canGoBack ? 4 : 16)
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        font: Theme.font(22, true)
                        color: Theme.text
                        placeholderText: Texts.tr("标题")
                        Accessible.name: placeholderText
                        placeholderTextColor: Theme.grey
                        selectByMouse: true
                        leftPadding: 0
                        background: null
                        focus: true
                        activeFocusOnTab: true
                        KeyNavigation.tab: contentBox.area
                        // Without the keyboard a long title shows its start, not its end; the
                        // keyboard (not a click, which places the caret) goes on at its end.
                        Component.onCompleted: {
                            titleField.text = detail.title;
                            titleField.cursorPosition = 0;
                        }
                        onActiveFocusChanged: {
                            if (!titleField.activeFocus)
                                titleField.cursorPosition = 0;
                            else if (titleField.focusReason !== Qt.MouseFocusReason)
                                titleField.cursorPosition = titleField.text.length;
                        }
                        onTextEdited: detail.setTitle(titleField.text)
                    }
                }
                SelectionHeader {
                    anchors.fill: parent
                    visible: detail.subtaskSelectionMode
                    count: detail.selectedSubtaskIds.length
                    onCloseRequested: detail.subtaskSelectionMode = false
                }
            }

            // Changes from elsewhere replace the text; one that already matches leaves the caret.
            Connections {
                function onTaskChanged(): void {
                    if (!detail.exists)
                        return;
                    TextFields.takeOver(titleField, detail.title);
                    TextFields.takeOver(contentBox.area, detail.content);
                }

                target: detail
            }

            Item {
                id: dateRow

                anchors.top: header.bottom
                x: Theme.dp(16)
                width: parent.width - 2 * Theme.dp(16)
                height: Theme.dp(36)

                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: Theme.dp(10)

                    StyledText {
                        objectName: "createdDate"
                        anchors.verticalCenter: parent.verticalCenter
                        size: 14
                        color: Theme.grey
                        text: detail.dateText
                    }
                    CategoryChip {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: detail.topLevel
                        home: page.home
                        categoryName: detail.categoryName
                        categoryColor: detail.categoryColor
                        onChosen: categoryId => detail.setCategory(categoryId)
                    }
                }
            }

            Rectangle {
                id: contentCard

                anchors.top: dateRow.bottom
                x: Theme.dp(16)
                width: parent.width - 2 * Theme.dp(16)
                height: contentBox.height + 2 * Theme.dp(8)
                radius: Theme.cornerRadius
                color: Theme.card

                GrowingTextArea {
                    id: contentBox

                    objectName: "contentField"
                    x: Theme.dp(12)
                    y: Theme.dp(8)
                    width: parent.width - 2 * Theme.dp(12)
                    height: implicitHeight
                    minimumLines: 8
                    maximumLines: 12
                    placeholderText: Texts.tr("待办详情...")
                    area.activeFocusOnTab: true
                    tabTarget: subtaskField
                    backtabTarget: titleField
                    area.onTextChanged: detail.setContent(contentBox.area.text)
                    Component.onCompleted: contentBox.area.text = detail.content
                }
            }

            AttachmentChips {
                id: chips

                objectName: "attachmentChips"
                anchors.top: contentCard.bottom
                anchors.topMargin: visible ? Theme.dp(12) : 0
                x: Theme.dp(16)
                width: parent.width - 2 * Theme.dp(16)
                height: visible ? implicitHeight : 0
                visible: detail.attachments.length > 0
                names: detail.attachments
                attachments: files
            }

            Rectangle {
                id: subtaskInput

                anchors.top: chips.bottom
                anchors.topMargin: Theme.dp(12)
                x: Theme.dp(16)
                width: parent.width - 2 * Theme.dp(16)
                height: Theme.fieldHeight
                radius: Theme.cornerRadius
                color: Theme.card

                Icon {
                    id: addIcon

                    anchors.left: parent.left
                    anchors.leftMargin: Theme.dp(10)
                    anchors.verticalCenter: parent.verticalCenter
                    width: Theme.dp(22)
                    height: width
                    name: "add"
                    color: Theme.grey
                }
                TextField {
                    id: subtaskField

                    objectName: "subtaskInput"
                    anchors.left: addIcon.right
                    anchors.leftMargin: Theme.dp(6)
                    anchors.right: parent.right
                    anchors.rightMargin: Theme.dp(8)
                    anchors.verticalCenter: parent.verticalCenter
                    font: Theme.font(15)
                    color: Theme.text
                    placeholderText: Texts.tr("回车添加待办事项")
                    Accessible.name: placeholderText
                    placeholderTextColor: Theme.grey
                    selectByMouse: true
                    background: null
                    activeFocusOnTab: true
                    EnterKey.type: Qt.EnterKeyDone
                    KeyNavigation.backtab: contentBox.area
                    onAccepted: {
                        if (detail.addSubtask(subtaskField.text))
                            subtaskField.clear();
                    }
                }
            }

            SubtaskList {
                id: subtasks

                anchors.top: subtaskInput.bottom
                anchors.topMargin: Theme.dp(8)
                anchors.bottom: selectionBar.visible ? selectionBar.top : parent.bottom
                anchors.bottomMargin: selectionBar.visible ? 0 : Theme.dp(16)
                x: Theme.dp(16)
                width: parent.width - 2 * Theme.dp(16)
                detail: page.detail
                ringColor: page.detail.categoryColor.a > 0 && !Qt.colorEqual(page.detail.categoryColor, "#ffcccccc") ? Theme.ringOf(page.detail.categoryColor, Theme.dark) : Theme.grey
                onOpenRequested: taskId => page.openSubtask(taskId)
                onMoveRequested: taskId => page.openMove([taskId])
                onDeleteRequested: taskId => page.confirmDelete(taskId)
            }

            SelectionBar {
                id: selectionBar

                objectName: "subtaskSelectionBar"
                anchors.bottom: parent.bottom
                width: parent.width
                visible: detail.subtaskSelectionMode
                selectedCount: detail.selectedSubtaskIds.length
                allCount: detail.count
                onMoveRequested: page.openMove(detail.selectedSubtaskIds)
                onDeleteRequested: Dialogs.openConfirm(Texts.tr("确认删除选中事项？"), () => detail.deleteSelectedSubtasks())
                onSelectAllRequested: detail.selectAllOrNone()
            }
        }
    }

    Component {
        id: moveInTree

        MoveInTreeDialog {}
    }
}
