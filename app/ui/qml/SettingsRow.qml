import QtQuick
import Plenk

// One row of a settings card: the label with an optional grey description on the left; on the
// right either a control (a switch), or a grey value text of at most 200 units, followed by a
// chevron when the row can be tapped. A tappable row takes the tap anywhere on it and shows
// the press; a control handles its own input.
Item {
    id: row

    property string label
    property string description
    property string value
    property var tapAction: null
    default property alias control: controlSlot.data
    readonly property bool tappable: typeof row.tapAction === "function"
    readonly property bool hasControl: controlSlot.children.length > 0

    width: parent ? parent.width : 0
    implicitHeight: Math.max(Theme.dp(52), texts.implicitHeight + Theme.dp(20))
    height: implicitHeight
    activeFocusOnTab: row.tappable
    Keys.onReturnPressed: {
        if (row.tappable)
            row.tapAction();
    }
    Keys.onSpacePressed: {
        if (row.tappable)
            row.tapAction();
    }

    Rectangle {
        visible: !row.Positioner.isFirstItem
        x: Theme.dp(16)
        width: parent.width - x
        height: 1
        color: Theme.page
    }
    Rectangle {
        objectName: "settingsRowHighlight"
        anchors.fill: parent
        radius: Theme.cornerRadius
        color: rowArea.pressed ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.15)
             : row.activeFocus ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.08) : "transparent"
    }
    MouseArea {
        id: rowArea

        objectName: "settingsRowArea"
        anchors.fill: parent
        enabled: row.tappable && !row.hasControl
        cursorShape: Qt.PointingHandCursor
        onClicked: row.tapAction()
    }

    Column {
        id: texts

        anchors.left: parent.left
        anchors.leftMargin: Theme.dp(16)
        anchors.right: valueArea.left
        anchors.rightMargin: Theme.dp(8)
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.dp(2)

        StyledText {
            width: parent.width
            size: 16
            elide: Text.ElideRight
            text: row.label
        }
        StyledText {
            width: parent.width
            visible: row.description.length > 0
            size: 13
            color: Theme.grey
            wrapMode: Text.Wrap
            text: row.description
        }
    }

    Item {
        id: valueArea

        objectName: "settingsValue"
        anchors.right: parent.right
        anchors.rightMargin: Theme.dp(12)
        height: parent.height
        width: row.hasControl ? controlSlot.childrenRect.width : Math.max(row.tappable ? Theme.dp(80) : 0, valueRow.implicitWidth)

        Row {
            id: valueRow

            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: !row.hasControl
            spacing: Theme.dp(2)

            StyledText {
                objectName: "settingsValueText"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, Theme.dp(200))
                size: 15
                color: Theme.grey
                elide: Text.ElideRight
                text: row.value
            }
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                visible: row.tappable
                width: Theme.dp(20)
                height: width
                name: "open"
                color: Theme.grey
            }
        }
        Item {
            id: controlSlot

            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: childrenRect.width
            height: childrenRect.height
        }
    }
}
