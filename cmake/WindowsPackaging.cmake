# The window for Windows: what goes beside velkor-terminal.exe, in the build
# folder (so the programs and tests run there under Wine) and in the install
# tree that the NSIS installer and the portable zip are made of
# (scripts/build-windows.sh). windeployqt is not built in a cross build, so
# the files are listed here.

get_filename_component(VELKOR_QT_PREFIX "${Qt6_DIR}/../../.." ABSOLUTE)
set(VELKOR_QT_TRANSLATIONS /usr/share/qt6/translations CACHE PATH
    "Qt's translations (qtbase_zh_CN.qm): Debian's qt6-translations-l10n, the same on every system")

set(_qt_dlls Core Gui Widgets Network)
list(TRANSFORM _qt_dlls PREPEND "${VELKOR_QT_PREFIX}/bin/Qt6")
list(TRANSFORM _qt_dlls APPEND ".dll")
set(_runtime)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    find_file(_found_${dll} ${dll} PATHS ${VELKOR_MINGW_RUNTIME_DIRS} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT _found_${dll})
        message(FATAL_ERROR "${dll} not found in ${VELKOR_MINGW_RUNTIME_DIRS}")
    endif()
    list(APPEND _runtime ${_found_${dll}})
endforeach()
set(_translation ${VELKOR_QT_TRANSLATIONS}/qtbase_zh_CN.qm)
if(NOT EXISTS ${_translation})
    message(FATAL_ERROR "${_translation} not found: install qt6-translations-l10n")
endif()
# Plugins, Qt's translations and the licence are found beside the program.
set(_qt_conf ${PROJECT_BINARY_DIR}/windows/qt.conf)
file(WRITE ${_qt_conf} "[Paths]\nPrefix = .\nPlugins = .\nTranslations = translations\n")

# Beside the programs of the build folder; the offscreen platform for the tests.
set(_bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
if(_bin)
    file(COPY ${_qt_dlls} ${VELKOR_QT_PREFIX}/bin/Qt6Test.dll ${_runtime} ${_qt_conf} DESTINATION ${_bin})
    file(COPY ${VELKOR_QT_PREFIX}/plugins/platforms/qwindows.dll
              ${VELKOR_QT_PREFIX}/plugins/platforms/qoffscreen.dll DESTINATION ${_bin}/platforms)
    file(COPY ${VELKOR_QT_PREFIX}/plugins/styles/qwindowsvistastyle.dll DESTINATION ${_bin}/styles)
    file(COPY ${_translation} DESTINATION ${_bin}/translations)
endif()

# The install tree: one folder, the program at its top.
install(TARGETS velkor-terminal RUNTIME DESTINATION . COMPONENT terminal)
install(FILES ${_qt_dlls} ${_runtime} ${_qt_conf} DESTINATION . COMPONENT terminal)
install(FILES ${VELKOR_QT_PREFIX}/plugins/platforms/qwindows.dll DESTINATION platforms COMPONENT terminal)
install(FILES ${VELKOR_QT_PREFIX}/plugins/styles/qwindowsvistastyle.dll DESTINATION styles COMPONENT terminal)
install(FILES ${_translation} DESTINATION translations COMPONENT terminal)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT terminal)

# velkor-terminal.exe's resources: its icon, made from the PNGs of data/icons
# (the 256-pixel one kept as PNG, as Windows takes it), its version block and
# its manifest.
find_program(VELKOR_ICOTOOL icotool REQUIRED) # Debian's icoutils
enable_language(RC)
set(_res ${PROJECT_BINARY_DIR}/windows/resources)
set(VELKOR_ICO ${_res}/velkor-terminal.ico)
set(_icon_pngs)
foreach(size 16 24 32 48 64 128)
    list(APPEND _icon_pngs ${PROJECT_SOURCE_DIR}/data/icons/velkor-terminal-${size}.png)
endforeach()
add_custom_command(OUTPUT ${VELKOR_ICO}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_res}
    COMMAND ${VELKOR_ICOTOOL} -c -o ${VELKOR_ICO} ${_icon_pngs}
            --raw=${PROJECT_SOURCE_DIR}/data/icons/velkor-terminal-256.png
    DEPENDS ${_icon_pngs} ${PROJECT_SOURCE_DIR}/data/icons/velkor-terminal-256.png VERBATIM)
add_custom_target(velkor_windows_icon DEPENDS ${VELKOR_ICO})
set(VELKOR_PUBLISHER "Velkor")
# The copyright line of the project's own licence, with the sign Windows shows.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE _copyright REGEX "^Copyright \\(c\\) " LIMIT_COUNT 1)
string(REPLACE "(c)" "©" VELKOR_COPYRIGHT "${_copyright}")
set(VELKOR_FILE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0)
set(VELKOR_VERSION_COMMAS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0)
set(VELKOR_MANIFEST ${_res}/velkor-terminal.manifest)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/velkor-terminal.manifest ${VELKOR_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/velkor-terminal.rc.in ${_res}/velkor-terminal.rc @ONLY)
set_source_files_properties(${_res}/velkor-terminal.rc PROPERTIES OBJECT_DEPENDS "${VELKOR_ICO};${VELKOR_MANIFEST}")
target_sources(velkor-terminal PRIVATE ${_res}/velkor-terminal.rc)
add_dependencies(velkor-terminal velkor_windows_icon)
