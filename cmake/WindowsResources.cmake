# The icon and version resource of a Windows program (cmake/plenk.rc.in). The fourth version
# number counts builds of one release: 1.0.1.1 is the first build of 1.0.1.
include_guard(GLOBAL)

set(PLENK_WINDOWS_BUILD_NUMBER 1 CACHE STRING "Fourth number of the Windows file version")

function(plenk_add_windows_resources target)
    set(PLENK_RC_NAME ${target})
    set(PLENK_RC_FILE ${target}.exe)
    set(PLENK_RC_ICON "${PROJECT_SOURCE_DIR}/runner/plenk.ico")
    set(PLENK_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${PLENK_WINDOWS_BUILD_NUMBER}")
    # The text form: the release, "+" and the build ("1.0.1+1").
    set(PLENK_RC_VERSION_TEXT "${PROJECT_VERSION}+${PLENK_WINDOWS_BUILD_NUMBER}")
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/plenk.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${PLENK_RC_ICON})
endfunction()
