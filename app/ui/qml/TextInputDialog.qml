import QtQuick
import QtQuick.Controls.Basic
import Plenk

// One line of text to enter. "确定" stays disabled while the field is empty unless allowEmpty.
ModalSheet {
    id: dialog

    property string initialText
    property string hint
    property bool allowEmpty: false
    // Receives the text on "确定", before the dialog closes.
    property var confirmAction: null

    okDisabled: !dialog.allowEmpty && field.text.length === 0
    onOk: {
        if (typeof dialog.confirmAction === "function")
            dialog.confirmAction(field.text);
        dialog.accept(field.text);
    }

    TextField {
        id: field

        objectName: "textInputField"
        width: parent.width
        height: Theme.fieldHeight
        leftPadding: Theme.dp(12)
        rightPadding: Theme.dp(12)
        focus: true
        font: Theme.font(15)
        color: Theme.text
        placeholderText: dialog.hint
        placeholderTextColor: Theme.grey
        selectByMouse: true
        text: dialog.initialText
        background: Rectangle {
            radius: Theme.cornerRadius
            color: Theme.page
            border.width: field.activeFocus ? 1 : 0
            border.color: Theme.primary
        }
        onAccepted: {
            if (!dialog.okDisabled)
                dialog.ok();
        }
        Component.onCompleted: field.forceActiveFocus()
    }
}
