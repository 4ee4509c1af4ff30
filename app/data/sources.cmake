if(WIN32)
    # vcpkg's libzip comes with its CMake package (Windows has no pkg-config); the tests link
    # it under the same name, so it is global.
    find_package(libzip CONFIG REQUIRED GLOBAL)
    add_library(PkgConfig::LIBZIP ALIAS libzip::zip)
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
endif()

target_sources(app PRIVATE
    data/data_archive.cpp data/data_archive.h
    data/data_management.cpp data/data_management.h
    data/data_restore.cpp
)
target_link_libraries(app PRIVATE PkgConfig::LIBZIP)
