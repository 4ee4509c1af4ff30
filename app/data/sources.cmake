if(WIN32)
    # vcpkg's libzip comes with its CMake package (Windows has no pkg-config); the tests link
    # it under the same name, so it is global.
    find_package(libzip CONFIG REQUIRED GLOBAL)
    add_library(PkgConfig::LIBZIP ALIAS libzip::zip)
    # vcpkg's libical installs its pkg-config file; vcpkg's pkgconf finds it.
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LIBICAL REQUIRED IMPORTED_TARGET GLOBAL libical)
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
    pkg_check_modules(LIBICAL REQUIRED IMPORTED_TARGET GLOBAL libical)
endif()

target_sources(plenk_data PRIVATE
    data/data_archive.cpp data/data_archive.h
    data/data_management.cpp data/data_management.h
    data/data_restore.cpp
    data/task_calendar.cpp data/task_calendar.h
    data/task_transfer.cpp data/task_transfer.h
)
target_link_libraries(plenk_data PRIVATE PkgConfig::LIBZIP PkgConfig::LIBICAL)
