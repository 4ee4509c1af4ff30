list(APPEND PLENK_QML_FILES
    ui/qml/Root.qml
    ui/qml/HomePage.qml
)
