import QtQuick
import Plenk

// One line of text to enter. "确定" stays disabled while the field is empty unless allowEmpty.
// A secret's characters are hidden behind "*" until the eye button at the field's end shows them.
ModalSheet {
    id: dialog

    property string initialText
    property string hint
    property bool allowEmpty: false
    property bool secret: false
    property bool revealed: false
    // Receives the text on "确定", before the dialog closes.
    property var confirmAction: null

    okDisabled: !dialog.allowEmpty && field.text.length === 0
    onOk: {
        if (typeof dialog.confirmAction === "function")
            dialog.confirmAction(field.text);
        dialog.accept(field.text);
    }

    FilledTextField {
        id: field

        objectName: "textInputField"
        width: parent.width
        rightPadding: dialog.secret ? eye.width + Theme.dp(4) : Theme.dp(12)
        echoMode: dialog.secret && !dialog.revealed ? TextInput.Password : TextInput.Normal
        passwordCharacter: "*"
        focus: true
        placeholderText: dialog.hint
        text: dialog.initialText
        onAccepted: {
            if (!dialog.okDisabled)
                dialog.ok();
        }
        Component.onCompleted: field.forceActiveFocus()

        IconAction {
            id: eye

            objectName: "revealSecret"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: dialog.secret
            icon: dialog.revealed ? "eye_off" : "eye"
            label: dialog.revealed ? Texts.tr("隐藏密码") : Texts.tr("显示密码")
            color: Theme.grey
            onClicked: dialog.revealed = !dialog.revealed
        }
    }
}
