import QtQuick
import Plenk

// The root of the interface. Nothing is shown until the window has a size. Below the restart
// scope each generation gets its session (RestartScope.session, the home view-model) and a new
// application with its navigators.
FocusScope {
    id: root

    readonly property bool sized: width > 0 && height > 0
    property bool rebuilding: false

    focus: true

    // The appearance is the settings record's (devices agree); the window's own colour, seen
    // behind the screens while they are built, follows it.
    Binding {
        target: Theme
        property: "appearance"
        value: RestartScope.session ? (RestartScope.session as HomeViewModel).appearance : "system"
    }
    Binding {
        target: root.Window.window
        property: "color"
        value: Theme.page
        when: root.Window.window !== null
    }

    Loader {
        id: body

        anchors.fill: parent
        active: root.sized && !root.rebuilding
        focus: true
        sourceComponent: ApplicationView {
            home: RestartScope.session as HomeViewModel
        }
    }

    Connections {
        function onAboutToRebuild(): void {
            root.rebuilding = true;
        }
        function onRebuilt(): void {
            root.rebuilding = false;
        }

        target: RestartScope
    }
}
