import QtQuick
import Plenk

// Text in one of the theme's styles: `size` in design units, plain or emphasised. The theme's
// line height spaces wrapped lines; a single line keeps its natural box so it centres truly.
// Plain text unless a caller asks otherwise: what it shows is mostly typed by users (titles,
// names, file names), and Text's automatic format would take "<img src=…>" in a title as markup.
Text {
    property real size: 15
    property bool emphasised: false

    textFormat: Text.PlainText
    font: Theme.font(size, emphasised)
    color: Theme.text
    lineHeight: wrapMode === Text.NoWrap ? 1 : Theme.lineHeight
}
