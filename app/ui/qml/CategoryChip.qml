pragma ComponentBehavior: Bound
import QtQuick
import Plenk

// The category of a top-level task on its page: the name and a drop-down arrow on the category
// colour at 30 %. Pressing it lists the inbox and the user's categories in a small card below;
// choosing one files the task there.
Rectangle {
    id: chip

    property HomeViewModel home
    property string categoryName
    property color categoryColor: "transparent"

    signal chosen(string categoryId)

    function open(): void {
        const corner = chip.mapToItem(null, chip.width / 2, chip.height);
        Dialogs.openModal(choicesComponent, {
            "home": chip.home,
            "centreX": corner.x,
            "cardTop": corner.y + Theme.dp(4)
        }, {
            "dismissible": true,
            "barrierColor": "transparent"
        }).then(categoryId => {
            if (typeof categoryId === "string")
                chip.chosen(categoryId);
        });
    }

    objectName: "categoryChip"
    implicitWidth: chipRow.implicitWidth + Theme.dp(16)
    implicitHeight: Theme.dp(26)
    radius: height / 2
    color: chip.categoryColor.a > 0 ? Theme.tintOf(chip.categoryColor, Theme.dark) : "transparent"
    border.width: chip.categoryColor.a === 0 ? 1 : 0
    border.color: Theme.paneDark
    activeFocusOnTab: true
    Keys.onSpacePressed: chip.open()
    Keys.onReturnPressed: chip.open()

    Row {
        id: chipRow

        anchors.centerIn: parent
        spacing: Theme.dp(2)

        StyledText {
            objectName: "categoryChipName"
            anchors.verticalCenter: parent.verticalCenter
            size: 14
            text: chip.categoryName
        }
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            width: Theme.dp(18)
            height: width
            name: "arrow_down"
            color: Theme.darkGrey
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: chip.open()
    }

    Component {
        id: choicesComponent

        Item {
            id: popup

            property ModalRequest modal
            property HomeViewModel home
            property real centreX: 0
            property real cardTop: 0
            readonly property var choices: popup.home ? popup.home.moveTargets() : []
            // The row marked from the keyboard (-1: none yet).
            property int current: -1

            anchors.fill: parent
            // The barrier hands the keyboard here: Up and Down mark a row, Enter or Space takes it.
            focus: true
            Keys.onPressed: event => {
                const count = popup.choices.length;
                if (count === 0)
                    return;
                if (event.key === Qt.Key_Down || event.key === Qt.Key_Tab) {
                    popup.current = (popup.current + 1) % count;
                    list.positionViewAtIndex(popup.current, ListView.Contain);
                    event.accepted = true;
                } else if (event.key === Qt.Key_Up || event.key === Qt.Key_Backtab) {
                    popup.current = popup.current <= 0 ? count - 1 : popup.current - 1;
                    list.positionViewAtIndex(popup.current, ListView.Contain);
                    event.accepted = true;
                } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) && popup.current >= 0) {
                    event.accepted = true;
                    popup.modal.accept(popup.choices[popup.current].id);
                }
            }
            Component.onCompleted: entrance.start()

            Rectangle {
                id: card

                objectName: "categoryChoices"
                width: Theme.dp(150)
                height: Math.min(list.contentHeight, Theme.dp(200))
                x: Math.max(0, Math.min(popup.width - width, popup.centreX - width / 2))
                y: popup.cardTop
                radius: Theme.cornerRadius
                color: Theme.card
                opacity: 0
                transform: Translate {
                    id: slide

                    y: -Theme.dp(8)
                }

                CardShadow {
                    radius: card.radius
                }
                MouseArea {
                    anchors.fill: parent
                }
                ListView {
                    id: list

                    anchors.fill: parent
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: popup.choices

                    delegate: Item {
                        id: choice

                        required property var modelData
                        required property int index

                        objectName: "categoryChoice_" + choice.modelData.id
                        width: list.width
                        height: Theme.dp(36)

                        Rectangle {
                            anchors.fill: parent
                            color: mouse.containsMouse || choice.index === popup.current ? Theme.page : "transparent"
                        }
                        CategoryIcon {
                            id: icon

                            anchors.left: parent.left
                            anchors.leftMargin: Theme.dp(10)
                            anchors.verticalCenter: parent.verticalCenter
                            size: 18
                            categoryId: choice.modelData.id
                            categoryColor: choice.modelData.color
                        }
                        StyledText {
                            anchors.left: icon.right
                            anchors.leftMargin: Theme.dp(8)
                            anchors.right: parent.right
                            anchors.rightMargin: Theme.dp(8)
                            anchors.verticalCenter: parent.verticalCenter
                            size: 15
                            elide: Text.ElideRight
                            text: choice.modelData.name
                        }
                        Rectangle {
                            visible: choice.index > 0
                            width: parent.width
                            height: 1
                            color: Theme.page
                        }
                        MouseArea {
                            id: mouse

                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: popup.modal.accept(choice.modelData.id)
                        }
                    }
                }
            }

            ParallelAnimation {
                id: entrance

                NumberAnimation {
                    target: slide
                    property: "y"
                    to: 0
                    duration: 100
                    easing.type: Easing.OutCubic
                }
                NumberAnimation {
                    target: card
                    property: "opacity"
                    to: 1
                    duration: 100
                }
            }
        }
    }
}
