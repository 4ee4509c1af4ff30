import QtQuick
import Plenk

// An icon of assets/icons/ drawn in one colour, sharp at the screen's pixel ratio.
Image {
    id: icon

    property string name
    property color color: Theme.darkGrey

    source: Theme.iconUrl(icon.name, icon.color)
    sourceSize: Qt.size(Math.ceil(icon.width * Screen.devicePixelRatio), Math.ceil(icon.height * Screen.devicePixelRatio))
    fillMode: Image.PreserveAspectFit
    smooth: true
}
