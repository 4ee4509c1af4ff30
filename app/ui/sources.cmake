find_package(Qt6 REQUIRED COMPONENTS Multimedia)

target_sources(plenk_ui PRIVATE
    ui/audio_attachment_player.cpp ui/audio_attachment_player.h
    ui/back_exit_guard.cpp ui/back_exit_guard.h
    ui/category_pane_model.cpp ui/category_pane_model.h
    ui/data_jobs.cpp ui/data_jobs.h
    ui/date_label.cpp ui/date_label.h
    ui/dialog_service.cpp ui/dialog_service.h
    ui/home_list_model.cpp ui/home_list_model.h
    ui/home_view_model.cpp ui/home_view_model.h
    ui/icon_provider.cpp ui/icon_provider.h
    ui/interface_setup.cpp ui/interface_setup.h
    ui/job_progress.cpp ui/job_progress.h
    ui/keyed_list_model.cpp ui/keyed_list_model.h
    ui/modal_position.h
    ui/modal_request.cpp ui/modal_request.h
    ui/navigation_service.cpp ui/navigation_service.h
    ui/qml_types.h
    ui/remote_session_actions.cpp ui/remote_session_actions.h
    ui/route_table.cpp ui/route_table.h
    ui/server_link.cpp ui/server_link.h
    ui/server_settings.cpp ui/server_settings.h
    ui/split_layout.cpp ui/split_layout.h
    ui/split_rules.cpp ui/split_rules.h
    ui/system_opener.h
    ui/task_attachments.cpp ui/task_attachments.h
    ui/task_detail_model.cpp ui/task_detail_model.h
    ui/task_list_model.cpp ui/task_list_model.h
    ui/theme.cpp ui/theme.h
    ui/window_frame.h
    ui/undo_keys.cpp ui/undo_keys.h
    ui/undo_prompt.cpp ui/undo_prompt.h
)
list(APPEND PLENK_QML_FILES
    ui/qml/Root.qml
    ui/qml/ApplicationView.qml
    ui/qml/Navigator.qml
    ui/qml/PageFrame.qml
    ui/qml/HomePage.qml
    ui/qml/SplitHandle.qml
    ui/qml/ListPane.qml
    ui/qml/MainHeader.qml
    ui/qml/CategoryPopup.qml
    ui/qml/CategoryPane.qml
    ui/qml/CategoryTile.qml
    ui/qml/CategoryIcon.qml
    ui/qml/TaskInput.qml
    ui/qml/TaskList.qml
    ui/qml/TaskRowDelegate.qml
    ui/qml/SwipeActionButton.qml
    ui/qml/ProgressRing.qml
    ui/qml/BusyRing.qml
    ui/qml/ProgressDialog.qml
    ui/qml/CheckMark.qml
    ui/qml/SelectionBar.qml
    ui/qml/CategoryEditorDialog.qml
    ui/qml/MoveToCategoryDialog.qml
    ui/qml/MoveInTreeDialog.qml
    ui/qml/EmptyDetailPage.qml
    ui/qml/TaskDetailPage.qml
    ui/qml/SubtaskList.qml
    ui/qml/SubtaskRow.qml
    ui/qml/CategoryChip.qml
    ui/qml/GrowingTextArea.qml
    ui/qml/TextFields.js
    ui/qml/SelectionHeader.qml
    ui/qml/SearchField.qml
    ui/qml/SwipeDrag.qml
    ui/qml/SettingsPage.qml
    ui/qml/SettingsSection.qml
    ui/qml/ShortcutSheet.qml
    ui/qml/SettingsRow.qml
    ui/qml/ToggleSwitch.qml
    ui/qml/ServerOverlay.qml
    ui/qml/FilledTextField.qml
    ui/qml/LoginPage.qml
    ui/qml/AttachmentManager.qml
    ui/qml/AttachmentRow.qml
    ui/qml/AttachmentChips.qml
    ui/qml/AudioPlayerRow.qml
    ui/qml/ConnectDialog.qml
    ui/qml/ConnectionBanner.qml
    ui/qml/ModalLayer.qml
    ui/qml/ModalBarrier.qml
    ui/qml/ModalSheet.qml
    ui/qml/SheetButton.qml
    ui/qml/CardShadow.qml
    ui/qml/ConfirmDialog.qml
    ui/qml/ImportPreviewDialog.qml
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
if(WIN32)
    target_sources(plenk_ui PRIVATE ui/system_opener_win.cpp ui/window_frame_win.cpp)
    target_link_libraries(plenk_ui PRIVATE dwmapi)
    target_link_libraries(plenk_ui PRIVATE shell32 ole32)
else()
    target_sources(plenk_ui PRIVATE ui/system_opener.cpp ui/window_frame.cpp)
endif()
