import QtQuick
import Plenk

// Stands for the login screen of the remote session until that screen exists.
Rectangle {
    property var routeArguments: ({})

    objectName: "loginPage"
    color: Theme.page

    StyledText {
        anchors.centerIn: parent
        size: 20
        color: Theme.darkGrey
        text: Texts.tr("登录已失效，请重新连接")
    }
}
