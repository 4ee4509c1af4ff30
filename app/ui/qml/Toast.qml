import QtQuick
import Plenk

// The short notice of Dialogs.showToast: 2 seconds at the bottom or top centre. It takes no
// input, so everything under it stays usable; only the action of a toast that has one (such as
// "撤销", 5 seconds) takes a press. It never covers the card of the open modal (its buttons):
// where it would, it goes just above the card, else just below it.
Item {
    id: toast

    readonly property bool hasAction: Dialogs.toastAction.length > 0
    // The layer whose topmost modal the toast keeps clear of.
    property Item modalLayer: null

    // The card of the topmost modal, if that modal has one.
    function topCard(): var {
        const layers = toast.modalLayer ? toast.modalLayer.children : [];
        for (let i = layers.length - 1; i >= 0; --i) {
            let open = [layers[i]];
            for (let depth = 0; depth < 4 && open.length > 0; ++depth) {
                const next = [];
                for (let j = 0; j < open.length; ++j) {
                    if (open[j].objectName === "modalCard")
                        return open[j];
                    const children = open[j].children;
                    for (let k = 0; k < children.length; ++k)
                        next.push(children[k]);
                }
                open = next;
            }
        }
        return null;
    }
    function bubbleY(height: real): real {
        const wanted = Dialogs.toastAtTop ? Theme.dp(56) : toast.height - height - Theme.dp(56);
        const card = Dialogs.modalCount > 0 ? toast.topCard() : null;
        if (!card)
            return wanted;
        const area = card.mapToItem(toast, 0, 0, card.width, card.height);
        const gap = Theme.dp(12);
        if (wanted + height <= area.y || wanted >= area.y + area.height)
            return wanted;
        if (area.y - gap - height >= 0)
            return area.y - gap - height;
        if (area.y + area.height + gap + height <= toast.height)
            return area.y + area.height + gap;
        return Math.max(0, area.y - height); // a card the whole height: over its title row
    }

    enabled: hasAction && Dialogs.toastShown

    Rectangle {
        id: bubble

        objectName: "toast"
        // Said by a screen reader as it appears.
        Accessible.role: Accessible.AlertMessage
        Accessible.name: Dialogs.toastText
        Accessible.ignored: !Dialogs.toastShown
        width: Math.min(content.implicitWidth + Theme.dp(40), toast.width - Theme.dp(64))
        height: content.implicitHeight + Theme.dp(20)
        x: (toast.width - width) / 2
        y: toast.bubbleY(height)
        radius: height / 2
        color: Theme.toast
        opacity: Dialogs.toastShown ? 1 : 0
        visible: opacity > 0

        Behavior on opacity {
            NumberAnimation {
                duration: Theme.fadeDuration
            }
        }

        Row {
            id: content

            anchors.centerIn: parent
            spacing: Theme.dp(20)

            StyledText {
                id: label

                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, toast.width - Theme.dp(104) - (toast.hasAction ? action.width + content.spacing : 0))
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                size: 15
                color: Theme.onToast
                text: Dialogs.toastText
            }

            StyledText {
                id: action

                objectName: "toastAction"
                // On the text's line: a wrapping label's box is taller than its first line.
                anchors.baseline: label.baseline
                visible: toast.hasAction
                size: 15
                emphasised: true
                color: Theme.toastAction
                text: Dialogs.toastAction

                // Takes the press (a tap handler would share it with what lies under the
                // toast); a generous target beyond the word.
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -Theme.dp(10)
                    cursorShape: Qt.PointingHandCursor
                    onClicked: Dialogs.triggerToastAction()
                }
            }
        }
    }
}
