import QtQuick
import Plenk

// A question with "取消" and "确定", at the bottom. "确定" closes with true.
ModalSheet {
    id: dialog

    // Shown as given (callers pass it through Texts.tr).
    property string message
    // Run on "确定" before the dialog closes; not awaited.
    property var okAction: null

    position: ModalPosition.Bottom
    onOk: {
        if (typeof dialog.okAction === "function")
            dialog.okAction();
        dialog.accept(true);
    }

    StyledText {
        objectName: "confirmMessage"
        width: parent.width
        topPadding: Theme.dp(16)
        bottomPadding: Theme.dp(16)
        wrapMode: Text.Wrap
        size: 17
        text: dialog.message
    }
}
