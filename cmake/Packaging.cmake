# Installation layout and the Debian package (CPack DEB): `make package` builds
# build/release/plenk_<version>_<arch>.deb. Decisions: docs/packaging.md.
#
#   bin/plenk, bin/plenk-server      RUNPATH $ORIGIN/../lib/plenk
#   lib/plenk/libapp.so              the app library, private to these two programs
#   lib/systemd/user/plenk-server.service
#   share/applications/plenk.desktop, share/icons/hicolor/{scalable,NxN}/apps/plenk.*
#   share/doc/plenk/                 README.md, server.env.example
include_guard(GLOBAL)

set(PLENK_PRIVATE_LIBDIR lib/plenk)
# Installing (and packaging) builds nothing: `make package` builds the two programs first, and
# the package check in `make test` runs on the finished test build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set_target_properties(plenk plenk-server PROPERTIES INSTALL_RPATH "$ORIGIN/../${PLENK_PRIVATE_LIBDIR}")
install(TARGETS plenk plenk-server RUNTIME DESTINATION bin)
install(TARGETS app LIBRARY DESTINATION ${PLENK_PRIVATE_LIBDIR} NAMELINK_SKIP)

set(packaging ${PROJECT_SOURCE_DIR}/packaging)
install(FILES ${packaging}/plenk.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/docs/images/plenk.svg DESTINATION share/icons/hicolor/scalable/apps)
foreach(side IN ITEMS 16 24 32 48 64 128 256)
    install(FILES ${packaging}/icons/${side}x${side}/plenk.png DESTINATION share/icons/hicolor/${side}x${side}/apps)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${packaging}/server.env.example DESTINATION share/doc/plenk)

# The unit names the installed program by its full path, which is known only at install time
# (`cpack` installs under /usr, `cmake --install --prefix` wherever it is told).
install(CODE "set(PLENK_UNIT_TEMPLATE \"${packaging}/plenk-server.service.in\")
set(PLENK_UNIT_STAGING \"${CMAKE_CURRENT_BINARY_DIR}/packaging\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallUserUnit.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plenk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_CONTACT "plenk maintainers <maintainers@plenk.invalid>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "calm personal task manager (Orvane待办) with a home server")
set(CPACK_PACKAGE_DESCRIPTION "plenk keeps tasks in categories, as trees of sub-tasks with attachments,
encrypted in one local SQLite file. The desktop app has a Chinese interface;
plenk-server serves the same data to a browser or to another plenk on the
network, and runs as a systemd user service on a home server.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Libraries the programs link come from dpkg-shlibdeps; libapp.so is found in the package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# (dpkg-shlibdeps runs in the staging root, so the folder is relative to it.)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${PLENK_PRIVATE_LIBDIR})
# What the screens import at run time (QML modules are loaded by name, so no linker sees them).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml6-module-qtquick, qml6-module-qtquick-window, qml6-module-qtquick-controls, qml6-module-qtquick-templates, \
qml6-module-qtquick-layouts, qml6-module-qtquick-shapes, qml6-module-qtquick-dialogs, \
qml6-module-qt-labs-folderlistmodel, qml6-module-qtqml-workerscript, qml6-module-qtqml-models")
# A window needs a display plugin beyond X11's, Chinese text a font, audio attachments a
# media backend; plenk-server alone needs none of these.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "qt6-wayland, fonts-noto-cjk, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, qt6-translations-l10n")
include(CPack)
