import QtQuick
import QtQuick.Controls.Basic
import Plenk

// The header's search field: a magnifier, the text that filters the list as it is typed, and
// a close button. Escape or the close button ends the search.
FocusScope {
    id: search

    required property HomeViewModel home

    // The search ended from the field: the keyboard goes back to the list pane.
    signal ended
    // Down in the field: the keyboard goes to the matches.
    signal downRequested

    function begin(): void {
        field.forceActiveFocus();
        field.selectAll();
    }
    // Back from the matches (Up on their first row): the field takes the keyboard, text kept.
    function focusField(): void {
        field.forceActiveFocus();
    }
    function end(): void {
        search.home.searchOpen = false;
        search.ended();
    }

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: Theme.dp(12)
        anchors.topMargin: Theme.dp(8)
        anchors.bottomMargin: Theme.dp(8)
        radius: Theme.cornerRadius
        color: Theme.card

        Icon {
            id: magnifier

            anchors.left: parent.left
            anchors.leftMargin: Theme.dp(10)
            anchors.verticalCenter: parent.verticalCenter
            width: Theme.dp(20)
            height: width
            name: "search"
            color: Theme.grey
        }
        TextField {
            id: field

            objectName: "searchField"
            anchors.left: magnifier.right
            anchors.right: closeSearch.left
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: Theme.dp(6)
            focus: true
            font: Theme.font(15)
            color: Theme.text
            placeholderText: Texts.tr("搜索待办")
            Accessible.name: placeholderText
            placeholderTextColor: Theme.grey
            selectByMouse: true
            background: null
            text: search.home.searchText
            onTextEdited: search.home.searchText = field.text
            Keys.onEscapePressed: search.end()
            Keys.onDownPressed: search.downRequested()
        }
        IconAction {
            id: closeSearch

            objectName: "closeSearch"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: Theme.dp(36)
            height: Theme.dp(36)
            icon: "close"
            label: Texts.tr("关闭搜索")
            onClicked: search.end()
        }
    }
}
