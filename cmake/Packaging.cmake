# Install rules and the Debian packages. Included from the top CMakeLists.txt
# after src/, so the program targets exist here.
#
# Two packages from one tree: velkor-terminal (the window, the install
# component "terminal", which every install rule without a component of its
# own joins) and velkor-fleet (the component "fleet": the program, its manual
# page and its documents; Qt Core only, so it runs where there is no display).
#
# Every text of the install tree that names the program (desktop entry,
# AppStream metadata, manual pages, Debian changelog) is configured from the
# values below and the project's version.

include(GNUInstallDirs)

set(VELKOR_DISPLAY_NAME "Velkor终端模拟")
set(VELKOR_SUMMARY "Stands in for an LED display terminal to test its center")
set(VELKOR_SUMMARY_ZH "模拟LED显示屏终端，用来测试中心")
set(VELKOR_FLEET_SUMMARY "Logs in a fleet of LED display terminals to test their center")
set(VELKOR_APP_ID "io.github.velkor.terminal")
set(VELKOR_RELEASE_DATE "2026-12-17")
set(VELKOR_HOMEPAGE "https://github.com/velkor/velkor-terminal" CACHE STRING
    "The project's web page, named in the package and the AppStream metadata")
set(VELKOR_MAINTAINER "Velkor maintainers <maintainers@velkor.example>" CACHE STRING
    "Maintainer field of the Debian package")
set(VELKOR_SCREENSHOT_URL "${VELKOR_HOMEPAGE}/raw/main/docs/window.png")

if(WIN32)
    # The installer and the portable zip: the window only.
    include(${CMAKE_CURRENT_LIST_DIR}/WindowsPackaging.cmake)
    return()
endif()
install(TARGETS velkor-terminal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT terminal)
install(TARGETS velkor-fleet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT fleet)

if(NOT UNIX OR APPLE)
    return()
endif()

set(_data ${PROJECT_SOURCE_DIR}/data)
set(_out ${PROJECT_BINARY_DIR}/data)

# The window package's long description, paragraph by paragraph, is the
# metainfo's.
file(READ ${_data}/package-description.txt VELKOR_DESCRIPTION)
string(STRIP "${VELKOR_DESCRIPTION}" VELKOR_DESCRIPTION_XML)
string(REPLACE "&" "&amp;" VELKOR_DESCRIPTION_XML "${VELKOR_DESCRIPTION_XML}")
string(REPLACE "<" "&lt;" VELKOR_DESCRIPTION_XML "${VELKOR_DESCRIPTION_XML}")
string(REPLACE "\n\n" "\n    </p>\n    <p>\n      " VELKOR_DESCRIPTION_XML "${VELKOR_DESCRIPTION_XML}")
string(REGEX REPLACE "([^>])\n([^ ])" "\\1\n      \\2" VELKOR_DESCRIPTION_XML "${VELKOR_DESCRIPTION_XML}")
set(VELKOR_DESCRIPTION_XML "    <p>\n      ${VELKOR_DESCRIPTION_XML}\n    </p>")

configure_file(${_data}/velkor-terminal.desktop.in ${_out}/${VELKOR_APP_ID}.desktop @ONLY)
configure_file(${_data}/velkor-terminal.metainfo.xml.in ${_out}/${VELKOR_APP_ID}.metainfo.xml @ONLY)
install(FILES ${_out}/${VELKOR_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_out}/${VELKOR_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

install(FILES ${_data}/icons/velkor-terminal.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 24 32 48 64 128 256)
    install(FILES ${_data}/icons/velkor-terminal-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME velkor-terminal.png)
endforeach()

# Manual pages and the Debian changelog go in gzipped, as Debian wants them.
# Each program's page goes with its package (velkor-<component>).
set(_gzipped)
foreach(component terminal fleet)
    set(page velkor-${component})
    configure_file(${_data}/man/${page}.1.in ${_out}/man/${page}.1 @ONLY)
    add_custom_command(OUTPUT ${_out}/man/${page}.1.gz
        COMMAND ${CMAKE_COMMAND} -DIN=${_out}/man/${page}.1 -DOUT=${_out}/man/${page}.1.gz
                -P ${PROJECT_SOURCE_DIR}/cmake/Gzip.cmake
        DEPENDS ${_out}/man/${page}.1 ${PROJECT_SOURCE_DIR}/cmake/Gzip.cmake VERBATIM)
    list(APPEND _gzipped ${_out}/man/${page}.1.gz)
    install(FILES ${_out}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT ${component})
endforeach()

# A Debian changelog entry needs the date in RFC 5322 form.
execute_process(COMMAND date -u -R -d "${VELKOR_RELEASE_DATE} 12:00"
    OUTPUT_VARIABLE VELKOR_RELEASE_DATE_RFC OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${_data}/changelog.in ${_out}/changelog @ONLY)
add_custom_command(OUTPUT ${_out}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -DIN=${_out}/changelog -DOUT=${_out}/changelog.gz
            -P ${PROJECT_SOURCE_DIR}/cmake/Gzip.cmake
    DEPENDS ${_out}/changelog ${PROJECT_SOURCE_DIR}/cmake/Gzip.cmake VERBATIM)
list(APPEND _gzipped ${_out}/changelog.gz)
add_custom_target(velkor_gzipped_docs ALL DEPENDS ${_gzipped})

# Both packages come from one source, so they share its copyright and changelog.
foreach(component terminal fleet)
    install(FILES ${_data}/copyright ${_out}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velkor-${component} COMPONENT ${component})
endforeach()

# The example scenarios the fleet's manual page points to, and the one the
# documented Kubernetes Job mounts.
install(FILES ${PROJECT_SOURCE_DIR}/docs/scenarios/led-fleet.yaml
              ${PROJECT_SOURCE_DIR}/docs/scenarios/led-fleet-job.yaml
              ${PROJECT_SOURCE_DIR}/docs/scenarios/center-restart-storm.yaml
              ${PROJECT_SOURCE_DIR}/docs/scenarios/churn-soak.yaml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velkor-fleet/scenarios COMPONENT fleet)

# The Debian packages: `cmake --build <dir> --target package` makes both.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velkor-terminal)
set(CPACK_PACKAGE_VENDOR "Velkor")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# One package per install component. The summary is each description's first
# line (no CPACK_PACKAGE_DESCRIPTION_SUMMARY, which CPack would put over both).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL terminal fleet)
set(CPACK_DEBIAN_PACKAGE_SOURCE velkor-terminal)
set(CPACK_DEBIAN_TERMINAL_PACKAGE_NAME velkor-terminal)
set(CPACK_DEBIAN_TERMINAL_DESCRIPTION "${VELKOR_SUMMARY}\n${VELKOR_DESCRIPTION}")
set(CPACK_DEBIAN_TERMINAL_PACKAGE_SUGGESTS velkor-fleet)
file(READ ${_data}/fleet-package-description.txt _fleet_description)
set(CPACK_DEBIAN_FLEET_PACKAGE_NAME velkor-fleet)
set(CPACK_DEBIAN_FLEET_DESCRIPTION "${VELKOR_FLEET_SUMMARY}\n${_fleet_description}")
# CPACK_DEBIAN_PACKAGE_RECOMMENDS below are the window's; the fleet has none.
set(CPACK_DEBIAN_FLEET_PACKAGE_RECOMMENDS "")
# Until 1.1 the fleet program came inside velkor-terminal: an upgrade hands
# the file over instead of refusing to install.
set(CPACK_DEBIAN_FLEET_PACKAGE_BREAKS "velkor-terminal (<< 1.1)")
set(CPACK_DEBIAN_FLEET_PACKAGE_REPLACES "velkor-terminal (<< 1.1)")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELKOR_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VELKOR_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's Chinese text needs a CJK font; any will do, so not a hard
# dependency. Qt's translations put Qt's own texts in Chinese; without them
# the window covers the edit menus and standard buttons itself.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei, qt6-translations-l10n")
include(CPack)
