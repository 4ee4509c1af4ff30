find_package(SQLite3 REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)

target_sources(plenk_store PRIVATE
    store/aes_ctr_cipher.cpp store/aes_ctr_cipher.h
    store/json_reader.cpp store/json_reader.h
    store/record_store.cpp store/record_store.h
    store/store_error.cpp store/store_error.h
    store/store_job.h
    store/store_worker.cpp store/store_worker.h
    store/stored_value_cipher.cpp store/stored_value_cipher.h
    store/wire_cipher.cpp store/wire_cipher.h
)
target_link_libraries(plenk_store PRIVATE SQLite::SQLite3 OpenSSL::Crypto)
