pragma ComponentBehavior: Bound
import QtQuick
import Plenk

// The list pane's header: the selected category's name (in the compact layout a button with a
// drop-down arrow that opens the category pane as a popup) and the main menu; in selection
// mode the selection header.
HeaderBar {
    id: header

    required property HomeViewModel home
    // The popup is as wide as the list pane.
    property real popupWidth: width
    property bool dropdownOpen: false

    signal searchEnded
    signal searchDownRequested

    // Opens the search (when it is not open) and puts the keyboard in its field.
    function beginSearch(): void {
        header.home.searchOpen = true;
        searchField.begin();
    }
    function focusSearchField(): void {
        searchField.focusField();
    }
    function openDropdown(): void {
        const corner = header.mapToItem(null, 0, 0);
        header.dropdownOpen = true;
        Dialogs.openModal(popupComponent, {
            "home": header.home,
            "paneX": corner.x,
            "paneWidth": header.popupWidth
        }, {
            "dismissible": true,
            "barrierColor": "transparent"
        }).then(() => header.dropdownOpen = false);
    }

    objectName: "mainHeader"
    actions: [
        IconAction {
            objectName: "searchButton"
            visible: !header.home.selectionMode && !header.home.searchOpen
            icon: "search"
            label: Texts.tr("搜索待办")
            onClicked: header.beginSearch()
        },
        // The cross-device server's state, on local data: default, blue while it runs, red
        // after an error.
        IconAction {
            objectName: "serverStatusIcon"
            visible: ServerLink.available && !header.home.selectionMode
            icon: "link"
            label: Texts.tr("Orvane互联")
            color: !ServerLink.started ? Theme.darkGrey : ServerLink.failed ? Theme.serverFailed : Theme.serverOn
            onClicked: ServerLink.open()
        },
        // On another instance's data: back to this one's own, after asking.
        IconAction {
            objectName: "disconnectButton"
            visible: RemoteSession.remote && !header.home.selectionMode
            icon: "link_off"
            label: Texts.tr("断开连接")
            onClicked: Dialogs.openConfirm(Texts.tr("断开当前链接?"), () => RemoteSession.disconnect())
        },
        PopupMenuButton {
            objectName: "mainMenu"
            visible: !header.home.selectionMode
            icon: "more"
            entries: {
                const home = header.home;
                const entries = [];
                // Another instance's data is reached from this one's own only.
                if (!RemoteSession.remote)
                    entries.push({
                        "label": Texts.tr("Orvane互联"),
                        "action": () => Dialogs.openModal(connectDialog)
                    });
                entries.push({
                    "label": Texts.tr("批量操作"),
                    "action": () => home.selectionMode = true
                }, {
                    "label": Texts.tr("更多设置"),
                    "action": () => Navigation.go("/setting", {
                        "animate": false
                    }, {
                        "replaceAll": true
                    })
                });
                return entries;
            }
        }
    ]

    Component {
        id: connectDialog

        ConnectDialog {}
    }

    SelectionHeader {
        anchors.fill: parent
        visible: header.home.selectionMode
        count: header.home.selectedTaskIds.length
        onCloseRequested: header.home.selectionMode = false
    }

    SearchField {
        id: searchField

        objectName: "searchBar"
        anchors.fill: parent
        visible: header.home.searchOpen && !header.home.selectionMode
        home: header.home
        onEnded: header.searchEnded()
        onDownRequested: header.searchDownRequested()
    }

    Item {
        id: titleButton

        objectName: "categoryTitle"
        anchors.fill: parent
        visible: !header.home.selectionMode && !header.home.searchOpen
        // In the compact layout the title is a button: Tab reaches it, Enter or Space opens the pane.
        activeFocusOnTab: header.home.compactLayout
        Keys.onReturnPressed: header.openDropdown()
        Keys.onEnterPressed: header.openDropdown()
        Keys.onSpacePressed: header.openDropdown()

        Rectangle {
            anchors.fill: parent
            anchors.margins: Theme.dp(6)
            radius: Theme.cornerRadius
            visible: titleButton.activeFocus
            color: "transparent"
            border.width: Theme.dp(2)
            border.color: Theme.primary
        }

        Row {
            anchors.left: parent.left
            anchors.leftMargin: Theme.dp(16)
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.dp(4)
            width: Math.min(implicitWidth, titleButton.width - Theme.dp(16))

            StyledText {
                id: titleText

                objectName: "categoryTitleText"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, titleButton.width - Theme.dp(16) - arrow.width)
                size: 24
                emphasised: true
                elide: Text.ElideRight
                text: header.home.selectedCategoryName
            }
            Icon {
                id: arrow

                objectName: "dropdownArrow"
                anchors.verticalCenter: parent.verticalCenter
                visible: header.home.compactLayout
                width: Theme.iconSize
                height: Theme.iconSize
                name: "arrow_down"
                rotation: header.dropdownOpen ? 180 : 0

                Behavior on rotation {
                    NumberAnimation {
                        duration: Theme.popupDuration
                    }
                }
            }
        }
        MouseArea {
            objectName: "categoryTitleButton"
            anchors.fill: parent
            enabled: header.home.compactLayout
            cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: header.openDropdown()
        }
    }

    Component {
        id: popupComponent

        CategoryPopup {}
    }
}
