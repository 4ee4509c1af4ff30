// Not a bound component: the page is built by the navigator in its own context.
import QtQuick
import QtQuick.Controls.Basic
import Plenk

// The route "/login": the other instance wants its password. A centred card titled with the
// app's name holds the password field and one full-width "登录"; there is no other way off the
// page (the connection banner's "关闭连接" and a restart aside).
FocusScope {
    id: page

    property var routeArguments: ({})
    property bool busy: false

    function submit(): void {
        if (field.text.length === 0 || page.busy)
            return;
        page.busy = true;
        RemoteSession.login(field.text).then(() => page.busy = false);
    }

    objectName: "loginPage"
    focus: true
    // The field takes the keyboard once the page is in place.
    StackView.onActivated: field.forceActiveFocus()

    Rectangle {
        anchors.fill: parent
        color: Theme.page
    }

    ModalSheet {
        title: AppInfo.displayName
        position: ModalPosition.Center
        okDisabled: true
        footer: Component {
            SheetButton {
                objectName: "loginButton"
                text: Texts.tr("登录")
                textColor: "white"
                fill: Theme.primary
                enabled: field.text.length > 0 && !page.busy
                opacity: enabled ? 1 : 0.4
                onClicked: page.submit()
            }
        }

        FilledTextField {
            id: field

            objectName: "passwordField"
            width: parent.width
            leftPadding: lock.x + lock.width + Theme.dp(8)
            echoMode: TextInput.Password
            passwordCharacter: "*"
            focus: true
            placeholderText: Texts.tr("密码")
            onAccepted: page.submit()
            Component.onCompleted: field.forceActiveFocus()

            Icon {
                id: lock

                x: Theme.dp(10)
                anchors.verticalCenter: parent.verticalCenter
                width: Theme.dp(18)
                height: width
                name: "lock"
                color: Theme.grey
            }
        }
    }
}
