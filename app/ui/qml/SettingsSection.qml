import QtQuick
import Plenk

// A titled card of settings rows: the title in grey above a white card with rounded corners.
Column {
    id: section

    property string title
    default property alias rows: rowsColumn.data

    spacing: Theme.dp(6)

    StyledText {
        x: Theme.dp(8)
        size: 14
        color: Theme.grey
        text: section.title
    }
    Rectangle {
        width: section.width
        height: rowsColumn.implicitHeight
        radius: Theme.cornerRadius
        color: Theme.card

        Column {
            id: rowsColumn

            width: parent.width
        }
    }
}
