import QtQuick
import Plenk

// Everything below the restart scope is built anew for each generation.
Item {
    id: root

    Loader {
        id: body

        anchors.fill: parent
        sourceComponent: HomePage {}
    }

    Connections {
        function onAboutToRebuild() {
            body.active = false;
        }
        function onRebuilt() {
            body.active = true;
        }

        target: RestartScope
    }
}
