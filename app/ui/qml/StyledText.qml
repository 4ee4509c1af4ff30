import QtQuick
import Plenk

// Text in one of the theme's styles: `size` in design units, plain or emphasised. The theme's
// line height spaces wrapped lines; a single line keeps its natural box so it centres truly.
Text {
    property real size: 15
    property bool emphasised: false

    font: Theme.font(size, emphasised)
    color: Theme.text
    lineHeight: wrapMode === Text.NoWrap ? 1 : Theme.lineHeight
}
