import QtQuick
import QtQuick.Controls.Basic
import Plenk

// The one-line field of the dialogs and the login page: filled light grey, rounded, a primary
// outline while it has the keyboard.
TextField {
    id: field

    height: Theme.fieldHeight
    leftPadding: Theme.dp(12)
    rightPadding: Theme.dp(12)
    font: Theme.font(15)
    color: Theme.text
    placeholderTextColor: Theme.grey
    Accessible.name: field.placeholderText
    selectByMouse: true
    background: Rectangle {
        radius: Theme.cornerRadius
        color: Theme.page
        border.width: field.activeFocus ? 1 : 0
        border.color: Theme.primary
    }
}
