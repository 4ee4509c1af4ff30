import QtQuick
import Plenk

// A category's mark, drawn at (size + 4) units: a done, list or inbox mark for the built-in
// categories, an empty circle for a user category of the default colour, else a filled circle
// in its colour at 80 %.
Item {
    id: icon

    property string categoryId
    property color categoryColor
    // The size the caller asks for, in design units.
    property real size: 20
    readonly property bool builtIn: categoryId === "-1" || categoryId === "-2" || categoryId === "0"
    readonly property bool defaultColour: Qt.colorEqual(icon.categoryColor, "#ffcccccc")
    readonly property color shade: Theme.shadeOf(icon.categoryColor, Theme.dark)

    width: Theme.dp(icon.size + 4)
    height: width

    Icon {
        anchors.fill: parent
        visible: icon.builtIn
        name: icon.categoryId === "-2" ? "category_done" : icon.categoryId === "-1" ? "category_all" : "category_inbox"
        color: Theme.darkGrey
    }
    Rectangle {
        anchors.centerIn: parent
        visible: !icon.builtIn
        width: parent.width * 0.6
        height: width
        radius: width / 2
        color: icon.defaultColour ? "transparent" : Qt.rgba(icon.shade.r, icon.shade.g, icon.shade.b, 0.8)
        border.width: icon.defaultColour ? Theme.dp(2) : 0
        border.color: Theme.darkGrey
    }
}
