// Not a bound component: the page is built by the navigator in its own context.
import QtQuick
import QtQuick.Controls.Basic
import Plenk

// The route "/login": the other instance wants its password. A centred card titled with the
// app's name holds the password field and one full-width "登录". The back button and Escape go
// back to this instance's own data, as the header's disconnect does.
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
    Keys.onEscapePressed: RemoteSession.disconnect()
    // The field takes the keyboard once the page is in place.
    StackView.onActivated: field.forceActiveFocus()

    Rectangle {
        anchors.fill: parent
        color: Theme.page
    }

    IconAction {
        objectName: "loginBack"
        x: Theme.dp(4)
        y: Theme.dp(4)
        icon: "back"
        label: Texts.tr("返回")
        onClicked: RemoteSession.disconnect()
    }

    ModalSheet {
        title: AppInfo.displayName
        position: ModalPosition.Center
        okDisabled: true
        footer: Component {
            SheetButton {
                objectName: "loginButton"
                text: Texts.tr("登录")
                textColor: Theme.onPrimary
                fill: Theme.primaryFill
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
