import QtQuick

// Slides a row's card sideways to reveal the actions behind it: follows a horizontal drag and
// settles open (offset -openWidth) when slid past half of it, else closed (offset 0).
DragHandler {
    id: swipe

    property real offset: 0
    property real openWidth: 0
    property real dragStart: 0

    function close(): void {
        swipe.offset = 0;
    }

    target: null
    yAxis.enabled: false
    onActiveChanged: {
        if (swipe.active) {
            swipe.dragStart = swipe.offset;
            return;
        }
        swipe.offset = swipe.offset < -swipe.openWidth / 2 ? -swipe.openWidth : 0;
    }
    onTranslationChanged: {
        if (swipe.active)
            swipe.offset = Math.max(-swipe.openWidth, Math.min(0, swipe.dragStart + swipe.translation.x));
    }
}
