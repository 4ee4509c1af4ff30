import QtQuick
import Plenk

// The home view; the task screens fill it.
Rectangle {
    id: page

    objectName: "homePage"
    color: "#F5F6FA"

    Text {
        anchors.centerIn: parent
        color: "#9AA0B4"
        font.pixelSize: 28
        text: Texts.tr(AppInfo.displayName)
    }
}
