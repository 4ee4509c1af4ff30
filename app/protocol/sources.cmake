# The wire types every layer above the ground floor speaks: JSON, record actions, result
# envelopes, commit messages, record ids and timestamps; and the secure link's cryptography and
# sealed frames (libsodium), shared by the server and this instance as a client.
target_sources(plenk_protocol PRIVATE
    protocol/commit_message.cpp protocol/commit_message.h
    protocol/db_action.cpp protocol/db_action.h
    protocol/json.h
    protocol/link_crypto.cpp protocol/link_crypto.h
    protocol/link_frames.cpp protocol/link_frames.h
    protocol/record_id.cpp protocol/record_id.h
    protocol/result_envelope.cpp protocol/result_envelope.h
    protocol/timestamp.cpp protocol/timestamp.h
)
if(WIN32)
    find_package(unofficial-sodium CONFIG REQUIRED)
    target_link_libraries(plenk_protocol PRIVATE unofficial-sodium::sodium)
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
    target_link_libraries(plenk_protocol PRIVATE PkgConfig::SODIUM)
endif()
