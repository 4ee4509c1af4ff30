import QtQuick
import Plenk

// The barrier under one modal: tinted, swallowing input, closing without a value on Escape or
// the back key (unless the modal must stay) and, when dismissible, on a tap outside the content;
// Enter confirms a dialog; the arrows (and Space) move a dialog's choice.
FocusScope {
    id: barrier

    required property ModalRequest request
    required property color barrierColor
    required property bool dismissible
    required property bool closesOnBack
    readonly property alias contentArea: area
    property Item previousFocus: null
    readonly property bool isModalBarrier: true

    signal dismissed

    function present(): void {
        barrier.previousFocus = barrier.Window.activeFocusItem;
        barrier.forceActiveFocus();
        enter.start();
    }
    function focusTakenByAnotherModal(): bool {
        for (let item = barrier.Window.activeFocusItem; item; item = item.parent) {
            if (item !== barrier && item.isModalBarrier === true)
                return true;
        }
        return false;
    }
    function dismiss(): void {
        barrier.enabled = false;
        exit.start();
    }

    anchors.fill: parent
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Escape || event.key === Qt.Key_Back) {
            event.accepted = true;
            if (barrier.closesOnBack)
                barrier.request.close();
        } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && barrier.Window.activeFocusItem === barrier) {
            // Enter confirms a dialog whose fields do not hold the focus (a field confirms itself).
            const content = area.children.length > 0 ? area.children[0] : null;
            if (content && content.okDisabled === false && typeof content.ok === "function") {
                event.accepted = true;
                content.ok();
            }
        } else if (event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
            // Up and Down move the choice of a dialog that offers one.
            const content = area.children.length > 0 ? area.children[0] : null;
            if (content && typeof content.step === "function") {
                event.accepted = true;
                content.step(event.key === Qt.Key_Down ? 1 : -1);
            }
        } else if (event.key === Qt.Key_Left || event.key === Qt.Key_Right) {
            // Left and Right close and open the choice of a dialog whose choices nest.
            const content = area.children.length > 0 ? area.children[0] : null;
            if (content && typeof content.expandChoice === "function") {
                event.accepted = true;
                content.expandChoice(event.key === Qt.Key_Right);
            }
        } else if (event.key === Qt.Key_Space && barrier.Window.activeFocusItem === barrier) {
            const content = area.children.length > 0 ? area.children[0] : null;
            if (content && typeof content.toggleChoice === "function") {
                event.accepted = true;
                content.toggleChoice();
            }
        }
    }

    Rectangle {
        id: shade

        anchors.fill: parent
        color: barrier.barrierColor
        opacity: 0
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onClicked: {
            if (barrier.dismissible)
                barrier.request.close();
        }
        onWheel: wheel => wheel.accepted = true
    }

    Item {
        id: area

        anchors.fill: parent
    }

    NumberAnimation {
        id: enter

        target: shade
        property: "opacity"
        to: 1
        duration: Theme.fadeDuration
    }

    SequentialAnimation {
        id: exit

        NumberAnimation {
            targets: [shade, area]
            property: "opacity"
            to: 0
            duration: 120
        }
        ScriptAction {
            script: {
                // The keyboard goes back where it was, unless a modal opened meanwhile (a menu's
                // choice that opens a dialog) has it now.
                if (barrier.previousFocus && !barrier.focusTakenByAnotherModal())
                    barrier.previousFocus.forceActiveFocus();
                barrier.dismissed();
            }
        }
    }
}
