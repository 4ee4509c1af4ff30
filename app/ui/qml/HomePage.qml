pragma ComponentBehavior: Bound
import QtQuick
import Plenk

// The home view: the list pane on the left and, on a window of 500 pixels or more, the nested
// navigator on the right. Refuses to be closed by a single back request.
FocusScope {
    id: home

    property var routeArguments: ({})
    // Breakpoints and pane widths are logical pixels, not design units.
    readonly property bool twoColumns: width >= 500
    readonly property real listPaneWidth: twoColumns ? (width >= 960 ? 500 : 300) : width

    objectName: "homePage"
    focus: true

    BackExitGuard {
        id: exitGuard

        onExitRequested: home.Window.window.close()
        onNoticeRequested: Dialogs.showToast(Texts.tr("再按一次退出"))
    }

    Connections {
        function onHomeBackRequested(): void {
            exitGuard.request(false);
        }

        target: Navigation
    }

    Rectangle {
        id: listPane

        objectName: "listPane"
        width: home.listPaneWidth
        height: parent.height
        color: Theme.page

        HeaderBar {
            id: header

            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: Theme.dp(16)

            StyledText {
                anchors.verticalCenter: parent.verticalCenter
                size: 24
                emphasised: true
                text: Texts.tr(AppInfo.displayName)
            }
        }
    }

    Rectangle {
        id: divider

        visible: home.twoColumns
        x: listPane.width
        width: 1
        height: parent.height
        color: Theme.pane
    }

    Loader {
        id: rightPane

        objectName: "rightPane"
        x: listPane.width + divider.width
        width: home.width - x
        height: parent.height
        active: home.twoColumns
        // By URL: the navigator's route table holds this page, so a type reference would be a cycle.
        Component.onCompleted: rightPane.setSource(Qt.resolvedUrl("Navigator.qml"), {
            "nested": true,
            "objectName": "nestedNavigator"
        })
    }
}
