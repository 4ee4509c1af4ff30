target_sources(plenk_attachments PRIVATE
    attachments/attachment_service.cpp attachments/attachment_service.h
    attachments/file_jobs.cpp attachments/file_jobs.h
    attachments/file_names.cpp attachments/file_names.h
    attachments/file_source.cpp attachments/file_source.h
    attachments/local_file_source.cpp attachments/local_file_source.h
    attachments/picked_file.cpp attachments/picked_file.h
    attachments/remote_file_source.cpp attachments/remote_file_source.h
)
if(WIN32)
    target_sources(plenk_attachments PRIVATE attachments/downloads_folder_win.cpp)
    target_link_libraries(plenk_attachments PRIVATE shell32 ole32)
else()
    target_sources(plenk_attachments PRIVATE attachments/downloads_folder.cpp)
endif()
