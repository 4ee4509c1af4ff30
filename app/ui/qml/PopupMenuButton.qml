pragma ComponentBehavior: Bound
import QtQuick
import Plenk

// An icon button that opens a menu of entries ([{label, action}], labels shown as given) below
// itself. The menu is as wide as the widest label plus 32 units.
IconAction {
    id: button

    property var entries: []

    label: Texts.tr("更多")

    function menuWidth(): real {
        let widest = 0;
        for (const entry of button.entries)
            widest = Math.max(widest, metrics.advanceWidth(entry.label));
        return widest + Theme.dp(32);
    }
    function open(): void {
        const corner = button.mapToItem(null, button.width, button.height);
        const labels = button.entries.map(entry => entry.label);
        Dialogs.openModal(menuComponent, {
            "labels": labels,
            "menuWidth": button.menuWidth(),
            "anchorRight": corner.x - Theme.dp(8),
            "anchorTop": corner.y
        }, {
            "dismissible": true,
            "barrierColor": "transparent"
        }).then(index => {
            // The menu is closed by now; the entry's action runs after it.
            if (index !== undefined && index >= 0 && index < button.entries.length)
                button.entries[index].action();
        });
    }

    onClicked: button.open()

    FontMetrics {
        id: metrics

        font: Theme.font(15) // the style of PopupMenu.labelFont
    }

    Component {
        id: menuComponent

        PopupMenu {}
    }
}
