# Installation layout and the two Debian packages (CPack DEB, one component each): `make package`
# builds build/release/plenk-server_<version>_<arch>.deb and plenk_<version>_<arch>.deb.
# Decisions: docs/packaging.md.
#
# plenk-server (component "server"): the server alone, no interface library
#   bin/plenk-server                 RUNPATH $ORIGIN/../lib/plenk
#   lib/plenk/libplenk_{core,protocol,store,remote,domain,attachments,data,server,composition}.so
#   lib/systemd/user/plenk-server.service
#   share/doc/plenk-server/          README.md, server.env.example
# plenk (component "desktop"): the window, depending on plenk-server of the same version
#   bin/plenk                        RUNPATH $ORIGIN/../lib/plenk
#   lib/plenk/libplenk_{ui,shell}.so
#   share/applications/plenk.desktop, share/icons/hicolor/{scalable,NxN}/apps/plenk.*
#   share/doc/plenk/README.md
include_guard(GLOBAL)

set(PLENK_PRIVATE_LIBDIR lib/plenk)
# Installing (and packaging) builds nothing: `make package` builds the two programs first, and
# the package check in `make test` runs on the finished test build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set_target_properties(plenk plenk-server PROPERTIES INSTALL_RPATH "$ORIGIN/../${PLENK_PRIVATE_LIBDIR}")
install(TARGETS plenk-server RUNTIME DESTINATION bin COMPONENT server)
install(TARGETS plenk_core plenk_protocol plenk_store plenk_remote plenk_domain plenk_attachments plenk_data
                plenk_server plenk_composition
        LIBRARY DESTINATION ${PLENK_PRIVATE_LIBDIR} NAMELINK_SKIP COMPONENT server)
install(TARGETS plenk RUNTIME DESTINATION bin COMPONENT desktop)
install(TARGETS plenk_ui plenk_shell LIBRARY DESTINATION ${PLENK_PRIVATE_LIBDIR} NAMELINK_SKIP COMPONENT desktop)

set(packaging ${PROJECT_SOURCE_DIR}/packaging)
install(FILES ${packaging}/plenk.desktop DESTINATION share/applications COMPONENT desktop)
install(FILES ${PROJECT_SOURCE_DIR}/docs/images/plenk.svg DESTINATION share/icons/hicolor/scalable/apps COMPONENT desktop)
foreach(side IN ITEMS 16 24 32 48 64 128 256)
    install(FILES ${packaging}/icons/${side}x${side}/plenk.png DESTINATION share/icons/hicolor/${side}x${side}/apps
            COMPONENT desktop)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/plenk COMPONENT desktop)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${packaging}/server.env.example DESTINATION share/doc/plenk-server
        COMPONENT server)

# The unit names the installed program by its full path, which is known only at install time
# (`cpack` installs under /usr, `cmake --install --prefix` wherever it is told).
install(CODE "set(PLENK_UNIT_TEMPLATE \"${packaging}/plenk-server.service.in\")
set(PLENK_UNIT_STAGING \"${CMAKE_CURRENT_BINARY_DIR}/packaging\")" COMPONENT server)
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallUserUnit.cmake COMPONENT server)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server desktop)
set(CPACK_PACKAGE_NAME plenk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_CONTACT "plenk maintainers <maintainers@plenk.invalid>" CACHE STRING
    "Maintainer field of the Debian packages")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Libraries the programs link come from dpkg-shlibdeps; the layers' libraries are found in the
# packages themselves (dpkg-shlibdeps runs in a component's staging root, beside the server's).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${PLENK_PRIVATE_LIBDIR} ../server/usr/${PLENK_PRIVATE_LIBDIR})

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME plenk-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "cross-device server of the plenk task manager, without a window
plenk-server serves the tasks of a plenk data directory (categories, trees of
sub-tasks, attachments, kept encrypted in one SQLite file) to a browser and to
plenk desktop apps on the network, and runs as a systemd user service on a
home server. It needs no display and no graphics libraries.")

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME plenk)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_DESKTOP_DEPENDS server)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION "calm personal task manager (Orvane待办) with a home server
plenk keeps tasks in categories, as trees of sub-tasks with attachments,
encrypted in one local SQLite file. The desktop app has a Chinese interface;
its own server (plenk-server) serves the same data to a browser or to another
plenk on the network.")
# What the screens import at run time (QML modules are loaded by name, so no linker sees them).
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS
    "qml6-module-qtquick, qml6-module-qtquick-window, qml6-module-qtquick-controls, qml6-module-qtquick-templates, \
qml6-module-qtquick-layouts, qml6-module-qtquick-shapes, qml6-module-qtquick-dialogs, \
qml6-module-qt-labs-folderlistmodel, qml6-module-qtqml-workerscript, qml6-module-qtqml-models")
# A window needs a display plugin beyond X11's, Chinese text a font, audio attachments a
# media backend.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS
    "qt6-wayland, fonts-noto-cjk, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, qt6-translations-l10n")
include(CPack)
