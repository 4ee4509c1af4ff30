pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Plenk

// The modal frame of every dialog: a white card at most 414 units wide with a title row, the
// content and two buttons ("取消" closes with false; the confirm button only emits ok(), and
// each dialog closes itself from there).
Item {
    id: sheet

    property ModalRequest modal
    property string title
    property alias titleExtras: extras.data
    property Component header
    property Component footer
    property string okText: Texts.tr("确定")
    property bool okDisabled: false
    property int position: ModalPosition.Bottom
    default property alias content: body.data
    readonly property alias card: card

    signal ok

    function close(value: var): void {
        if (sheet.modal)
            sheet.modal.close(value);
    }
    // Closes as confirmed: the value is the dialog's answer.
    function accept(value: var): void {
        if (sheet.modal)
            sheet.modal.accept(value);
    }

    anchors.fill: parent

    Component.onCompleted: entrance.start()

    Rectangle {
        id: card

        readonly property real inset: Theme.dp(16)
        readonly property real finalY: {
            if (sheet.position === ModalPosition.Top)
                return inset;
            if (sheet.position === ModalPosition.Center)
                return (sheet.height - height) / 2;
            return sheet.height - height - inset;
        }

        objectName: "modalCard"
        width: Math.min(Theme.dp(414), sheet.width - 2 * inset)
        height: column.implicitHeight
        x: (sheet.width - width) / 2
        y: finalY
        radius: Theme.cornerRadius
        color: Theme.card
        transform: Translate {
            id: slide
        }

        CardShadow {
            radius: card.radius
        }

        // The card takes its own taps so they never reach the barrier.
        MouseArea {
            anchors.fill: parent
        }

        ColumnLayout {
            id: column

            x: Theme.dp(16)
            width: card.width - 2 * Theme.dp(16)
            spacing: 0

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: Theme.dp(48)
                visible: sheet.title.length > 0

                StyledText {
                    anchors.left: parent.left
                    anchors.right: extras.left
                    anchors.verticalCenter: parent.verticalCenter
                    size: 17
                    emphasised: true
                    elide: Text.ElideRight
                    text: sheet.title
                }
                Row {
                    id: extras

                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                }
            }

            Loader {
                Layout.fillWidth: true
                active: sheet.title.length === 0 && sheet.header !== null
                visible: active
                sourceComponent: sheet.header
            }

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: sheet.title.length === 0 && sheet.header === null ? Theme.dp(16) : 0
            }

            Column {
                id: body

                Layout.fillWidth: true
            }

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: Theme.dp(16)
            }

            Loader {
                Layout.fillWidth: true
                active: sheet.footer !== null
                visible: active
                sourceComponent: sheet.footer
            }

            RowLayout {
                Layout.fillWidth: true
                visible: sheet.footer === null
                spacing: Theme.dp(12)

                SheetButton {
                    objectName: "modalCancel"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: Texts.tr("取消")
                    textColor: Theme.darkGrey
                    fill: Theme.page
                    onClicked: sheet.close(false)
                }
                SheetButton {
                    objectName: "modalOk"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: sheet.okText
                    textColor: Theme.primaryText
                    fill: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)
                    enabled: !sheet.okDisabled
                    opacity: sheet.okDisabled ? 0.4 : 1
                    onClicked: sheet.ok()
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: Theme.dp(16)
            }
        }
    }

    ParallelAnimation {
        id: entrance

        readonly property bool centred: sheet.position === ModalPosition.Center

        NumberAnimation {
            target: slide
            property: "y"
            from: sheet.position === ModalPosition.Top ? -(card.finalY + card.height) : sheet.height - card.finalY
            to: 0
            duration: entrance.centred ? 0 : 220
            easing.type: Easing.OutCubic
        }
        NumberAnimation {
            target: card
            property: "scale"
            from: entrance.centred ? 0.95 : 1
            to: 1
            duration: 180
            easing.type: Easing.OutCubic
        }
        NumberAnimation {
            target: card
            property: "opacity"
            from: entrance.centred ? 0 : 1
            to: 1
            duration: 180
        }
    }
}
