target_sources(app PRIVATE
    ui/dialog_service.cpp ui/dialog_service.h
    ui/icon_provider.cpp ui/icon_provider.h
    ui/interface_setup.cpp ui/interface_setup.h
    ui/modal_position.h
    ui/modal_request.cpp ui/modal_request.h
    ui/theme.cpp ui/theme.h
)
list(APPEND PLENK_QML_FILES
    ui/qml/Root.qml
    ui/qml/ApplicationView.qml
    ui/qml/Navigator.qml
    ui/qml/PageFrame.qml
    ui/qml/HomePage.qml
    ui/qml/EmptyDetailPage.qml
    ui/qml/LoginPlaceholderPage.qml
    ui/qml/ModalLayer.qml
    ui/qml/ModalBarrier.qml
    ui/qml/ModalSheet.qml
    ui/qml/SheetButton.qml
    ui/qml/CardShadow.qml
    ui/qml/ConfirmDialog.qml
    ui/qml/TextInputDialog.qml
    ui/qml/ChoiceDialog.qml
    ui/qml/RadioMark.qml
    ui/qml/PopupMenuButton.qml
    ui/qml/PopupMenu.qml
    ui/qml/HeaderBar.qml
    ui/qml/IconAction.qml
    ui/qml/Icon.qml
    ui/qml/Toast.qml
    ui/qml/StyledText.qml
)
