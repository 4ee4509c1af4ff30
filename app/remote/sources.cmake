target_sources(plenk_remote PRIVATE
    remote/live_connection.cpp remote/live_connection.h
    remote/remote_client.cpp remote/remote_client.h
    remote/remote_credentials.cpp remote/remote_credentials.h
    remote/remote_session.cpp remote/remote_session.h
    remote/user_data_protection.h
)
if(WIN32)
    target_sources(plenk_remote PRIVATE remote/user_data_protection_win.cpp)
    target_link_libraries(plenk_remote PRIVATE crypt32)
else()
    find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
    target_sources(plenk_remote PRIVATE remote/user_data_protection.cpp)
    target_link_libraries(plenk_remote PRIVATE OpenSSL::Crypto)
endif()
