# Install-time step (see Packaging.cmake): writes plenk-server.service with the installed
# program's path and installs it among the systemd user units.
set(bin_dir "${CMAKE_INSTALL_PREFIX}/bin")
set(doc_dir "${CMAKE_INSTALL_PREFIX}/share/doc/plenk-server")
file(READ "${PLENK_UNIT_TEMPLATE}" unit)
string(REPLACE "@PLENK_BIN_DIR@" "${bin_dir}" unit "${unit}")
string(REPLACE "@PLENK_DOC_DIR@" "${doc_dir}" unit "${unit}")
file(WRITE "${PLENK_UNIT_STAGING}/plenk-server.service" "${unit}")
file(INSTALL "${PLENK_UNIT_STAGING}/plenk-server.service"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/user"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
