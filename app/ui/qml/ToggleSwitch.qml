import QtQuick
import QtQuick.Controls.Basic
import Plenk

// An on/off switch in the theme's colours: a primary track when on, grey when off. Its text is
// not drawn (the row's label says it) but names it for screen readers. Space and Enter switch it.
Switch {
    id: control

    Keys.onReturnPressed: {
        control.toggle();
        control.toggled();
    }
    Keys.onEnterPressed: {
        control.toggle();
        control.toggled();
    }
    padding: 0
    implicitWidth: Theme.dp(46)
    implicitHeight: Theme.dp(26)
    indicator: Rectangle {
        implicitWidth: control.implicitWidth
        implicitHeight: control.implicitHeight
        radius: height / 2
        color: control.checked ? Theme.primary : Theme.paneDark
        border.width: control.visualFocus ? 2 : 0
        border.color: Qt.darker(Theme.primary, 1.3)

        Behavior on color {
            ColorAnimation {
                duration: 120
            }
        }

        Rectangle {
            x: control.checked ? parent.width - width - Theme.dp(3) : Theme.dp(3)
            anchors.verticalCenter: parent.verticalCenter
            width: parent.height - Theme.dp(6)
            height: width
            radius: width / 2
            color: Theme.onPrimary

            Behavior on x {
                NumberAnimation {
                    duration: 120
                    easing.type: Easing.OutCubic
                }
            }
        }
    }
    contentItem: Item {}
}
