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

# The licences of all it ships, in licenses\ beside the program: Qt's
# (LGPL-3.0, which adds to GPL-3.0) with Debian's record of the code Qt
# bundles, the GCC runtime's (GPL-3.0 with its runtime library exception),
# winpthreads' and the Wine headers' built into Qt's platform plugin, and a
# notice naming each, its version, the one change made and where its source
# is had. Versions are those of the Debian packages they were built from;
# texts are Debian's own, written with Windows' line ends.
function(velkor_debian_version out package)
    execute_process(COMMAND dpkg-query -W -f=\${Version} ${package}
        OUTPUT_VARIABLE version RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0 OR version STREQUAL "")
        message(FATAL_ERROR "Debian package ${package} is not installed: its version goes in the notices")
    endif()
    set(${out} ${version} PARENT_SCOPE)
endfunction()
function(velkor_windows_text from to)
    file(READ ${from} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${to} "${text}")
endfunction()
set(VELKOR_QT_VERSION ${Qt6Core_VERSION})
velkor_debian_version(VELKOR_QT_DEBIAN_VERSION qt6-base-dev-tools) # the source's version, checked by the build
velkor_debian_version(VELKOR_QT_TRANSLATIONS_VERSION qt6-translations-l10n)
velkor_debian_version(VELKOR_GCC_DEBIAN_VERSION gcc-mingw-w64-x86-64-posix-runtime)
velkor_debian_version(VELKOR_MINGW_VERSION mingw-w64-x86-64-dev)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpfullversion OUTPUT_VARIABLE VELKOR_GCC_VERSION
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(STRINGS ${PROJECT_SOURCE_DIR}/third_party/wine-wintab/README.md _wine REGEX "libwine-dev` [^ ]+" LIMIT_COUNT 1)
string(REGEX REPLACE ".*libwine-dev` ([^ ]+).*" "\\1" VELKOR_WINE_VERSION "${_wine}")
set(VELKOR_COMMON_LICENSES /usr/share/common-licenses CACHE PATH "The licence texts Debian ships (base-files)")
set(_lic ${PROJECT_BINARY_DIR}/windows/licenses)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/THIRD-PARTY-NOTICES.txt.in ${_lic}.in/notices @ONLY)
file(READ ${_lic}.in/notices _notices)
set(_gcc_copyright /usr/share/doc/gcc-mingw-w64-base/copyright)
file(READ ${_gcc_copyright} _gcc)
string(FIND "${_gcc}" "GCC RUNTIME LIBRARY EXCEPTION" _from)
string(FIND "${_gcc}" "copyleft\nrequirements of the license of GCC." _to)
if(_from LESS 0 OR _to LESS 0)
    message(FATAL_ERROR "the GCC Runtime Library Exception is not in ${_gcc_copyright}")
endif()
math(EXPR _length "${_to} + 46 - ${_from}")
string(SUBSTRING "${_gcc}" ${_from} ${_length} _exception)
file(WRITE ${_lic}.in/notices "${_notices}\n${_exception}\n")
velkor_windows_text(${_lic}.in/notices ${_lic}/THIRD-PARTY-NOTICES.txt)
velkor_windows_text(${VELKOR_COMMON_LICENSES}/LGPL-3 ${_lic}/LGPL-3.0.txt)
velkor_windows_text(${VELKOR_COMMON_LICENSES}/GPL-3 ${_lic}/GPL-3.0.txt)
velkor_windows_text(${VELKOR_COMMON_LICENSES}/LGPL-2.1 ${_lic}/LGPL-2.1.txt)
velkor_windows_text(/usr/share/doc/libqt6core6/copyright ${_lic}/qt6-base.copyright.txt)
velkor_windows_text(${_gcc_copyright} ${_lic}/gcc-mingw-w64.copyright.txt)
velkor_windows_text(/usr/share/doc/mingw-w64-common/copyright ${_lic}/mingw-w64.copyright.txt)
install(DIRECTORY ${_lic}/ DESTINATION licenses COMPONENT terminal)
