import QtQuick
import Plenk

// The application of one session (named so beside QtQuick's own Application type): the root
// navigator, the modal layer above it, the connection banner over both and the toast above
// everything. Escape and the platform
// back key are back requests; Ctrl+Z takes the latest deletion or move back unless a modal is
// open. A text field with typing of its own to undo keeps the key (UndoKeys hands it on when
// the field has none).
FocusScope {
    id: app

    // The session of this generation.
    required property HomeViewModel home

    objectName: "application"
    focus: true
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Escape || event.key === Qt.Key_Back) {
            event.accepted = true;
            Navigation.requestBack();
        }
    }

    // A text field that takes the keys (UndoKeys decides for it).
    function editingText(): bool {
        const item = app.Window.activeFocusItem;
        return item !== null && item.cursorPosition !== undefined && !item.readOnly;
    }

    Shortcut {
        sequences: [StandardKey.Undo]
        context: Qt.WindowShortcut
        enabled: app.home !== null && Dialogs.modalCount === 0 && !app.editingText()
        onActivated: app.home.undoLatest()
    }

    Navigator {
        objectName: "rootNavigator"
        anchors.fill: parent
        focus: true
        nested: false
    }

    ServerOverlay {
        anchors.fill: parent
    }

    ModalLayer {
        id: modalLayer

        anchors.fill: parent
    }

    ConnectionBanner {
        anchors.fill: parent
        online: app.home ? app.home.records.connected : true
    }

    Toast {
        anchors.fill: parent
        modalLayer: modalLayer
    }
}
