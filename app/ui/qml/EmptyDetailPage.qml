import QtQuick
import Plenk

// The right-hand pane with no task open: an empty grey area.
Rectangle {
    property var routeArguments: ({})

    objectName: "emptyDetailPage"
    color: Theme.pane
}
