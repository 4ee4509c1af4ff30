import QtQuick
import Plenk

// The application of one session (named so beside QtQuick's own Application type): the root
// navigator, the modal layer above it, the connection banner over both and the toast above
// everything. Escape and the platform
// back key are back requests.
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
        anchors.fill: parent
    }

    ConnectionBanner {
        anchors.fill: parent
        online: app.home ? app.home.records.connected : true
    }

    Toast {
        anchors.fill: parent
    }
}
