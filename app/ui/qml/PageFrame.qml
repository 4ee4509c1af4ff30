import QtQuick
import QtQuick.Controls.Basic
import Plenk

// Frame of every root page but the login screen: starts the home-view initialisation once per
// session and shows a progress indicator until the session is ready.
FocusScope {
    id: frame

    property string page: "home"
    property var routeArguments: ({})
    property Component pageComponent
    readonly property HomeViewModel home: RestartScope.session as HomeViewModel
    readonly property bool ready: frame.home !== null && frame.home.ready

    objectName: "pageFrame"
    Component.onCompleted: Navigation.initialiseHome(frame.home)

    Rectangle {
        anchors.fill: parent
        color: Theme.page
    }

    BusyIndicator {
        objectName: "pageProgress"
        anchors.centerIn: parent
        running: !frame.ready
        visible: running
    }

    Loader {
        anchors.fill: parent
        active: frame.ready
        focus: true
        sourceComponent: frame.pageComponent
        onLoaded: {
            if (item.routeArguments !== undefined)
                item.routeArguments = frame.routeArguments;
            if (item.stackItem !== undefined)
                item.stackItem = frame;
        }
    }
}
