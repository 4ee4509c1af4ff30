find_package(Qt6 REQUIRED COMPONENTS Multimedia)

target_sources(app PRIVATE
    attachments/attachment_service.cpp attachments/attachment_service.h
    attachments/audio_attachment_player.cpp attachments/audio_attachment_player.h
    attachments/file_jobs.cpp attachments/file_jobs.h
    attachments/file_names.cpp attachments/file_names.h
    attachments/file_source.cpp attachments/file_source.h
    attachments/local_file_source.cpp attachments/local_file_source.h
    attachments/picked_file.cpp attachments/picked_file.h
    attachments/remote_file_source.cpp attachments/remote_file_source.h
    attachments/system_opener.h
)
if(WIN32)
    target_sources(app PRIVATE attachments/downloads_folder_win.cpp attachments/system_opener_win.cpp)
    target_link_libraries(app PRIVATE shell32 ole32)
else()
    target_sources(app PRIVATE attachments/downloads_folder.cpp attachments/system_opener.cpp)
endif()
target_link_libraries(app PUBLIC Qt6::Multimedia)
