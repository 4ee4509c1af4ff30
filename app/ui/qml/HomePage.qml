pragma ComponentBehavior: Bound
import QtQuick
import Plenk

// The home view: the list pane on the left and, on a window of 500 pixels or more, a resize
// handle and the nested navigator on the right. Refuses to be closed by a single back request.
FocusScope {
    id: page

    property var routeArguments: ({})
    readonly property HomeViewModel home: RestartScope.session as HomeViewModel

    // compactLayout is posted after the frame; the view-model notifies only real changes.
    function publishCompactLayout(): void {
        if (page.home)
            page.home.compactLayout = split.compactLayout;
    }

    objectName: "homePage"
    focus: true
    // Escape ends a search. Selection mode from the keyboard: Ctrl+A selects every entry,
    // Escape leaves the mode.
    Keys.onPressed: event => {
        if (page.home && page.home.searchOpen && event.key === Qt.Key_Escape) {
            page.home.searchOpen = false;
            listPane.focusInput();
            event.accepted = true;
            return;
        }
        if (!page.home || !page.home.selectionMode)
            return;
        if (event.key === Qt.Key_Escape) {
            page.home.selectionMode = false;
            event.accepted = true;
        } else if (event.key === Qt.Key_A && (event.modifiers & Qt.ControlModifier)) {
            if (page.home.selectedTaskIds.length !== listPane.entryCount)
                page.home.selectAllOrNone();
            event.accepted = true;
        }
    }
    Component.onCompleted: Qt.callLater(page.publishCompactLayout)

    // Ctrl+N, from anywhere on the main screen (a task or settings page beside the list too):
    // the input line takes the keyboard. In the narrow layout a page pushed over the main
    // screen closes first. Not while a dialog, the server panel or the connection banner is up,
    // nor in selection mode, where the line is off.
    Shortcut {
        objectName: "newTaskShortcut"
        sequence: StandardKey.New
        enabled: page.home !== null && !page.home.selectionMode && page.home.records.connected && Dialogs.modalCount === 0 && ServerLink.hidden
        onActivated: {
            for (let i = 0; i < 8 && Navigation.pop(); ++i) {}
            listPane.focusInput();
        }
    }

    SplitLayout {
        id: split

        objectName: "splitLayout"
        home: page.home
        availableWidth: page.width
        onLayoutChanged: Qt.callLater(page.publishCompactLayout)
    }

    BackExitGuard {
        id: exitGuard

        onExitRequested: page.Window.window.close()
        onNoticeRequested: Dialogs.showToast(Texts.tr("再按一次退出"))
    }

    // The input line is off in selection mode: the page takes the keys meanwhile.
    Connections {
        function onSelectionChanged(): void {
            if (!page.home.selectionMode)
                return;
            for (let item = page.Window.activeFocusItem; item; item = item.parent) {
                if (item === rightPane)
                    return; // typing on a task page stays there
            }
            page.forceActiveFocus();
        }

        target: page.home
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
        home: page.home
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
        width: Math.max(0, page.width - x)
        height: parent.height
        active: split.twoColumns
        // By URL: the navigator's route table holds this page, so a type reference would be a cycle.
        Component.onCompleted: rightPane.setSource(Qt.resolvedUrl("Navigator.qml"), {
            "nested": true,
            "objectName": "nestedNavigator"
        })
    }
}
