import QtQuick
import Plenk

// Where modals appear: above both columns of the main screen and every page.
Item {
    id: layer

    objectName: "modalLayer"
    Component.onCompleted: Dialogs.attachLayer(layer)
    Component.onDestruction: Dialogs.detachLayer(layer)
}
