import QtQuick
import QtQuick.Controls.Basic
import Plenk

// A multi-line text field on no background: `minimumLines` high at first, growing with its
// text up to `maximumLines`, then scrolling.
Flickable {
    id: box

    property alias area: field
    property alias text: field.text
    property alias placeholderText: field.placeholderText
    property alias fieldEnabled: field.enabled
    property real textSize: 15
    property int minimumLines: 2
    property int maximumLines: 4
    // Where Tab and Shift+Tab go from the field (a text area would take them as text).
    property Item tabTarget: null
    property Item backtabTarget: null
    readonly property real lineSpacing: metrics.lineSpacing
    readonly property real padding: field.topPadding + field.bottomPadding

    function moveFocus(target: Item, reason: int, event: var): void {
        if (!target)
            return;
        target.forceActiveFocus(reason);
        event.accepted = true;
    }

    implicitHeight: Math.min(Math.max(field.implicitHeight, box.minimumLines * box.lineSpacing + box.padding),
                             box.maximumLines * box.lineSpacing + box.padding)
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    contentWidth: width
    contentHeight: field.implicitHeight

    FontMetrics {
        id: metrics

        font: field.font
    }

    TextArea.flickable: TextArea {
        id: field

        font: Theme.font(box.textSize)
        color: Theme.text
        placeholderTextColor: Theme.grey
        // A field is named by what it is for, which its placeholder says.
        Accessible.name: field.placeholderText
        wrapMode: TextArea.Wrap
        selectByMouse: true
        leftPadding: 0
        rightPadding: 0
        topPadding: Theme.dp(4)
        bottomPadding: Theme.dp(4)
        background: null
        Keys.onTabPressed: event => box.moveFocus(box.tabTarget, Qt.TabFocusReason, event)
        Keys.onBacktabPressed: event => box.moveFocus(box.backtabTarget, Qt.BacktabFocusReason, event)
    }
}
