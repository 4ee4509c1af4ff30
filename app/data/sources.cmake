find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)

target_sources(app PRIVATE
    data/data_archive.cpp data/data_archive.h
    data/data_management.cpp data/data_management.h
    data/data_restore.cpp
)
target_link_libraries(app PRIVATE PkgConfig::LIBZIP)
