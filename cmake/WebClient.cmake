# The browser client: web/ is bundled by Vite (scripts/build-web.sh) into a folder of the build
# tree, whose files become the target's resources "assets/web/<file>". The bundle has fixed
# file names (the page names them with their tag, "app.js?v=<md5>") and a gzip copy of each, so
# the list below names every output.
function(plenk_add_web_client target)
    set(web_dir ${PROJECT_SOURCE_DIR}/web)
    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/web)
    set(outputs index.html app.js app.css index.html.gz app.js.gz app.css.gz)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${web_dir}/src/*.ts ${web_dir}/src/*.tsx ${web_dir}/src/*.css)
    list(FILTER sources EXCLUDE REGEX "\\.test\\.ts$")
    file(GLOB texts CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/assets/locale_*.json ${PROJECT_SOURCE_DIR}/assets/icons/*.svg)
    set(files "")
    foreach(name IN LISTS outputs)
        list(APPEND files ${out_dir}/${name})
        set_source_files_properties(${out_dir}/${name} PROPERTIES GENERATED TRUE QT_RESOURCE_ALIAS "assets/web/${name}")
    endforeach()
    if(WIN32)
        # Git for Windows' bash; the bash.exe in System32 would start WSL instead.
        find_program(PLENK_BASH bash REQUIRED
                     PATHS "$ENV{ProgramW6432}/Git/bin" "$ENV{ProgramFiles}/Git/bin" NO_DEFAULT_PATH)
    else()
        set(PLENK_BASH bash)
    endif()
    add_custom_command(
        OUTPUT ${files}
        COMMAND ${PLENK_BASH} ${PROJECT_SOURCE_DIR}/scripts/build-web.sh ${web_dir} ${out_dir}
        DEPENDS ${sources} ${texts} ${web_dir}/index.html ${web_dir}/vite.config.ts ${web_dir}/package-lock.json
                ${PROJECT_SOURCE_DIR}/scripts/build-web.sh
        COMMENT "Building the browser client"
        VERBATIM)
    add_custom_target(${target}_web DEPENDS ${files})
    add_dependencies(${target} ${target}_web)
    qt_add_resources(${target} "plenk_web" PREFIX "/" FILES ${files})
endfunction()
