pragma ComponentBehavior: Bound
import QtQuick
import Plenk

// One row of the task list: a card tinted with the category colour of its entry's top-level
// task (30 %), the title with the pin icon and, on the chain's last row, the date label; the
// first line of the content below. Slid sideways it reveals pin (top-level rows only), done,
// move and delete. (Slid by a drag handler rather than SwipeDelegate, whose revealed action
// items outlive their row in Qt 6.4.)
Item {
    id: row

    required property int index
    required property string taskId
    required property string title
    required property string contentLine
    required property string dateLabel
    required property color categoryColor
    required property bool hasColor
    required property real progress
    required property bool pinned
    required property bool done
    required property bool topLevel
    required property bool firstInEntry
    required property bool lastInEntry
    required property bool selected
    required property string titleMarkup
    required property string contentMarkup
    required property string description
    property bool selectionMode: false
    // A row of the search's matches: matched text emphasised, a done task shown as done.
    property bool searchResult: false
    readonly property bool shownDone: row.searchResult && row.done
    // Under the list's keyboard selection (drawn as a ring, which the list's keys act on).
    property bool keySelected: false
    // The space above the card. Never from `index`: a delegate whose height changes with its
    // index while the view removes rows is left behind on screen by ListView (Qt 6.4); the
    // list's negative top margin trims the first row's gap instead.
    readonly property real gap: firstInEntry ? Theme.dp(10) : Theme.dp(2)
    readonly property real side: Theme.dp(12)
    readonly property real actionsWidth: actions.width + Theme.dp(8)
    readonly property bool swipeEnabled: !row.selectionMode
    // How far the card is slid to the left (0 closed, -actionsWidth open).
    readonly property real offset: swipe.offset

    signal tapped
    signal pinRequested
    signal doneRequested
    signal moveRequested
    signal deleteRequested

    function close(): void {
        swipe.close();
    }
    function run(action: var): void {
        row.close();
        action();
    }

    objectName: "taskRow_" + taskId
    // A screen reader meets the row as an item of the list: its title, then the category, the
    // sub-tasks done and pinned; done is its checked state.
    Accessible.role: Accessible.ListItem
    Accessible.name: row.title
    Accessible.description: row.description
    Accessible.checkable: true
    Accessible.checked: row.done
    Accessible.selectable: row.selectionMode
    Accessible.selected: row.selected
    Accessible.onPressAction: row.tapped()
    Accessible.onToggleAction: row.doneRequested()
    implicitHeight: row.gap + card.implicitHeight
    height: implicitHeight
    onSwipeEnabledChanged: row.close()

    Row {
        id: actions

        objectName: "swipeActions"
        anchors.right: parent.right
        anchors.rightMargin: row.side
        y: row.gap
        height: card.height
        spacing: Theme.dp(4)
        visible: row.offset < 0

        SwipeActionButton {
            objectName: "pinAction"
            visible: row.topLevel
            icon: row.pinned ? "unpin" : "pin"
            label: row.pinned ? Texts.tr("取消置顶") : Texts.tr("置顶")
            subject: row.title
            fill: Theme.primary
            onClicked: row.run(() => row.pinRequested())
        }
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

    Rectangle {
        id: card

        objectName: "rowCard"
        x: row.side + row.offset
        y: row.gap

        Behavior on x {
            enabled: !swipe.active

            NumberAnimation {
                duration: 150
                easing.type: Easing.OutCubic
            }
        }
        width: row.width - 2 * row.side
        implicitHeight: content.implicitHeight + 2 * Theme.dp(10)
        height: implicitHeight
        radius: Theme.cornerRadius
        color: Theme.card

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: row.hasColor ? Theme.tintOf(row.categoryColor, Theme.dark) : "transparent"
            border.width: tap.pressed ? 1 : 0
            border.color: Theme.paneDark
        }
        Rectangle {
            objectName: "keySelectionRing"
            anchors.fill: parent
            anchors.margins: -Theme.dp(2)
            radius: parent.radius + Theme.dp(2)
            visible: row.keySelected
            color: "transparent"
            border.width: Theme.dp(2)
            border.color: Theme.primary
        }

        Item {
            id: content

            x: Theme.dp(12)
            y: Theme.dp(10)
            width: card.width - 2 * Theme.dp(12)
            implicitHeight: titleLine.height + (contentText.visible ? contentText.height + Theme.dp(2) : 0)
            height: implicitHeight

                Item {
                    id: titleLine

                    width: parent.width
                    height: titleText.implicitHeight

                    ProgressRing {
                        id: ring

                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        // Hidden while slid: shapes are not clipped by the list on every renderer.
                    visible: row.progress >= 0 && row.offset === 0
                        width: row.progress >= 0 ? Theme.dp(18) : 0
                        height: Theme.dp(18)
                        progress: Math.max(0, row.progress)
                        color: row.hasColor ? Theme.ringOf(row.categoryColor, Theme.dark) : Theme.grey
                    }
                    StyledText {
                        id: titleText

                        anchors.left: ring.right
                        anchors.leftMargin: ring.width > 0 ? Theme.dp(8) : 0
                        anchors.right: trailing.left
                        anchors.rightMargin: Theme.dp(8)
                        objectName: "rowTitle"
                        size: 17
                        elide: Text.ElideRight
                        color: row.shownDone ? (row.hasColor ? Theme.darkGrey : Theme.grey) : Theme.text
                        font.strikeout: row.shownDone
                        textFormat: row.titleMarkup.length > 0 ? Text.StyledText : Text.PlainText
                        text: row.titleMarkup.length > 0 ? row.titleMarkup : row.title
                    }
                    Row {
                        id: trailing

                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: Theme.dp(6)

                        Icon {
                            objectName: "doneMark"
                            anchors.verticalCenter: parent.verticalCenter
                            visible: row.shownDone
                            width: Theme.dp(18)
                            height: width
                            name: "check"
                            color: Theme.successFill
                        }
                        Icon {
                            objectName: "pinIcon"
                            anchors.verticalCenter: parent.verticalCenter
                            visible: row.pinned && !row.selectionMode
                            width: Theme.dp(18)
                            height: width
                            name: "pin"
                            color: row.hasColor ? Theme.primaryText : Theme.primary
                        }
                        StyledText {
                            objectName: "dateLabel"
                            anchors.verticalCenter: parent.verticalCenter
                            visible: row.lastInEntry && !row.selectionMode
                            size: 15
                            color: row.hasColor ? Theme.darkGrey : Theme.grey
                            text: row.dateLabel
                        }
                        CheckMark {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: row.selectionMode && row.topLevel
                            checked: row.selected
                        }
                    }
                }
                StyledText {
                    id: contentText

                    anchors.top: titleLine.bottom
                    anchors.topMargin: Theme.dp(2)
                    anchors.left: parent.left
                    anchors.leftMargin: ring.width > 0 ? ring.width + Theme.dp(8) : 0
                    anchors.right: parent.right
                    visible: row.contentLine.length > 0
                    size: 15
                    objectName: "rowContent"
                    color: Theme.darkGrey
                    elide: Text.ElideRight
                    textFormat: row.contentMarkup.length > 0 ? Text.StyledText : Text.PlainText
                    text: row.contentMarkup.length > 0 ? row.contentMarkup : row.contentLine
                }
        }

        TapHandler {
            id: tap

            onTapped: {
                if (row.offset < 0)
                    row.close();
                else
                    row.tapped();
            }
        }
        SwipeDrag {
            id: swipe

            enabled: row.swipeEnabled
            openWidth: row.actionsWidth
        }
    }
}
