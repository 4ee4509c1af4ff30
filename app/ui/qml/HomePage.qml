pragma ComponentBehavior: Bound
import QtQuick
import Plenk

// The home view: the list pane on the left and, on a window of 500 pixels or more, a resize
// handle and the nested navigator on the right. Refuses to be closed by a single back request.
FocusScope {
    id: home

    property var routeArguments: ({})
    readonly property MainController session: RestartScope.session as MainController

    // compactLayout is posted after the frame; the session notifies only real changes.
    function publishCompactLayout(): void {
        if (home.session)
            home.session.compactLayout = split.compactLayout;
    }

    objectName: "homePage"
    focus: true
    Component.onCompleted: Qt.callLater(home.publishCompactLayout)

    SplitLayout {
        id: split

        objectName: "splitLayout"
        session: home.session
        availableWidth: home.width
        onLayoutChanged: Qt.callLater(home.publishCompactLayout)
    }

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

    ListPane {
        id: listPane

        objectName: "listPane"
        width: split.listPaneWidth
        height: parent.height
        session: home.session
        categoryPaneWidth: split.categoryPaneWidth
        focus: true
    }

    SplitHandle {
        id: handle

        objectName: "splitHandle"
        visible: split.twoColumns
        x: listPane.width
        height: parent.height
        onDragged: dx => split.drag(dx)
    }

    Loader {
        id: rightPane

        objectName: "rightPane"
        x: listPane.width + handle.width
        width: Math.max(0, home.width - x)
        height: parent.height
        active: split.twoColumns
        // By URL: the navigator's route table holds this page, so a type reference would be a cycle.
        Component.onCompleted: rightPane.setSource(Qt.resolvedUrl("Navigator.qml"), {
            "nested": true,
            "objectName": "nestedNavigator"
        })
    }
}
