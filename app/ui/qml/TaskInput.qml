import QtQuick
import QtQuick.Controls.Basic
import Plenk

// The input line: Enter adds a task with the typed title (as typed; an empty line adds
// nothing), then the field is empty again and keeps the focus. Off in selection mode.
FocusScope {
    id: input

    required property HomeViewModel home

    // Down leaves the line for the task list below.
    signal downRequested

    function focusField(): void {
        field.forceActiveFocus(Qt.ShortcutFocusReason);
    }
    function submit(): void {
        if (field.text.length === 0)
            return;
        input.home.addTaskTitled(field.text);
        field.clear();
        field.forceActiveFocus();
    }

    implicitHeight: Theme.fieldHeight + 2 * Theme.dp(4)

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: Theme.dp(12)
        anchors.rightMargin: Theme.dp(12)
        anchors.topMargin: Theme.dp(4)
        anchors.bottomMargin: Theme.dp(4)
        radius: Theme.cornerRadius
        color: Theme.card
        opacity: field.enabled ? 1 : 0.5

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
            id: field

            objectName: "taskInput"
            anchors.left: addIcon.right
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: Theme.dp(6)
            anchors.rightMargin: Theme.dp(8)
            focus: true
            enabled: !input.home.selectionMode
            font: Theme.font(15)
            color: Theme.text
            placeholderText: Texts.tr("回车添加待办事项")
            Accessible.name: placeholderText
            placeholderTextColor: Theme.grey
            selectByMouse: true
            background: null
            onAccepted: input.submit()
            Keys.onDownPressed: input.downRequested()
        }
    }
}
