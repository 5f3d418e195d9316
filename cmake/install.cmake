# The version header, the install rules, the icon, manual pages and bash
# completion (made from the programs themselves at build time), and the Debian
# package. Included at the end of the top CMakeLists.txt; the version is the
# one of project() there.
include(GNUInstallDirs)
set(VEXO_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/generated)

# --version of both programs.
configure_file(cmake/vexo_version.hpp.in ${VEXO_GENERATED}/version/vexo_version.hpp @ONLY)
add_library(vexo_version INTERFACE)
target_include_directories(vexo_version INTERFACE ${VEXO_GENERATED}/version)
target_link_libraries(vexo PRIVATE vexo_version)

# The release date of this version, from its heading "## VERSION (YYYY-MM-DD)"
# in CHANGELOG.md; it dates the metainfo release, the Debian changelog and the
# manual pages, so a build of the same version gives the same files.
string(REPLACE "." "\\." VEXO_VERSION_PATTERN ${PROJECT_VERSION})
file(STRINGS CHANGELOG.md VEXO_RELEASE_HEADING REGEX "^## ${VEXO_VERSION_PATTERN} \\([0-9]+-[0-9]+-[0-9]+\\)$")
if(NOT VEXO_RELEASE_HEADING MATCHES "\\(([0-9]+-[0-9]+-[0-9]+)\\)")
  message(FATAL_ERROR "CHANGELOG.md has no heading \"## ${PROJECT_VERSION} (YYYY-MM-DD)\"")
endif()
set(VEXO_RELEASE_DATE ${CMAKE_MATCH_1})
execute_process(COMMAND date -u -d ${VEXO_RELEASE_DATE} +%s OUTPUT_VARIABLE VEXO_RELEASE_EPOCH
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND date -u -R -d ${VEXO_RELEASE_DATE} OUTPUT_VARIABLE VEXO_RELEASE_RFC2822
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# The Windows build installs nothing: scripts/windows.sh packs its zip.
if(WIN32)
  return()
endif()

set(VEXO_MAINTAINER "Vexo developers <vexo@example.org>" CACHE STRING "Maintainer of the Debian package")
set(VEXO_APP_ID io.github.vexo.vexo)

# A program into bin. A stripped install (cmake --install --strip, CPack) also
# drops the compiler's .comment and the .note section, as Debian's own strip
# step does; strip alone keeps them.
function(vexo_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>")
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note \"${installed}\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")
endfunction()

vexo_install_program(vexo)
install(FILES packaging/vexo.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME vexo)
install(FILES packaging/vexo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(packaging/vexo.metainfo.xml.in ${VEXO_GENERATED}/${VEXO_APP_ID}.metainfo.xml @ONLY)
install(FILES ${VEXO_GENERATED}/${VEXO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Documentation. The copyright file carries the licence; changelog.gz is the
# Debian form of this version's CHANGELOG.md entry.
configure_file(packaging/changelog.in ${VEXO_GENERATED}/doc/changelog @ONLY)
add_custom_command(
  OUTPUT ${VEXO_GENERATED}/doc/changelog.gz
  COMMAND gzip -9nfk ${VEXO_GENERATED}/doc/changelog
  DEPENDS ${VEXO_GENERATED}/doc/changelog)
add_custom_target(vexo_changelog ALL DEPENDS ${VEXO_GENERATED}/doc/changelog.gz)
install(FILES README.md CHANGELOG.md packaging/copyright ${VEXO_GENERATED}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Manual pages, written by help2man from --help and --version of the built
# programs and include files of sections the help has not got. vexo-tool's
# page gains a section per command from that command's --help.
find_program(VEXO_HELP2MAN help2man)
set(VEXO_MAN_DIR ${VEXO_GENERATED}/man)
file(MAKE_DIRECTORY ${VEXO_MAN_DIR})
function(vexo_manual_page program summary)
  set(page ${VEXO_MAN_DIR}/${program}.1)
  set(sections ${CMAKE_CURRENT_SOURCE_DIR}/packaging/${program}.h2m)
  set(includes --include=${sections})
  set(commands)
  if(program STREQUAL "vexo-tool")
    list(APPEND includes --include=${VEXO_MAN_DIR}/${program}-commands.h2m)
    set(commands COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/packaging/commands-h2m.sh $<TARGET_FILE:${program}>
                         ${VEXO_MAN_DIR}/${program}-commands.h2m)
  endif()
  add_custom_command(
    OUTPUT ${page}.gz
    ${commands}
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${VEXO_RELEASE_EPOCH} ${VEXO_HELP2MAN} --no-info --section=1
            --name=${summary} ${includes} --output=${page} $<TARGET_FILE:${program}>
    COMMAND gzip -9nf ${page}
    DEPENDS ${program} ${sections} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/commands-h2m.sh
    COMMENT "Writing the manual page ${program}.1"
    VERBATIM)
  add_custom_target(${program}_manual ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
if(VEXO_HELP2MAN)
  vexo_manual_page(vexo "keyboard-driven editor of the face portraits of a portrait archive")
else()
  message(STATUS "help2man not found: no manual pages (scripts/deps.sh test installs it)")
endif()

if(VEXO_BUILD_TOOL)
  vexo_install_program(vexo-tool)
  install(FILES packaging/vexo-tool.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME vexo-tool)
  if(VEXO_HELP2MAN)
    vexo_manual_page(vexo-tool "portraits of a portrait archive as PNG pictures")
  endif()

  # The icon, drawn by code with the tool's PNG writer, at each size of the
  # hicolor theme (build_tools/icon).
  set(VEXO_ICON_SIZES 16 32 48 64 128)
  set(icons)
  foreach(size ${VEXO_ICON_SIZES})
    list(APPEND icons ${VEXO_GENERATED}/icons/vexo-${size}.png)
    install(FILES ${VEXO_GENERATED}/icons/vexo-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME vexo.png)
  endforeach()
  add_custom_command(
    OUTPUT ${icons}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VEXO_GENERATED}/icons
    COMMAND draw_icon ${VEXO_GENERATED}/icons
    DEPENDS draw_icon
    COMMENT "Drawing the icon")
  add_custom_target(vexo_icons ALL DEPENDS ${icons})
endif()

# The studio page (web/build's folder) that vexo-tool studio serves, beside
# the programs: share/vexo/studio. scripts/package.sh builds it and names it.
set(VEXO_STUDIO_PAGE "" CACHE PATH "The built studio page to install (web/build's output folder)")
if(VEXO_BUILD_TOOL AND VEXO_STUDIO_PAGE)
  if(NOT EXISTS ${VEXO_STUDIO_PAGE}/index.html)
    message(FATAL_ERROR "VEXO_STUDIO_PAGE (${VEXO_STUDIO_PAGE}) holds no index.html: build it with web/build")
  endif()
  install(DIRECTORY ${VEXO_STUDIO_PAGE}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vexo/studio)
endif()

if(VEXO_BUILD_TESTS)
  add_test(NAME package.command_lines
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/package/check_command_lines.sh $<TARGET_FILE:vexo>
                   $<TARGET_FILE:vexo-tool> ${PROJECT_VERSION})
  add_test(NAME package.help_in_manual_and_completion
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/package/check_help_coverage.sh $<TARGET_FILE:vexo-tool>
                   ${VEXO_MAN_DIR}/vexo-tool.1.gz ${CMAKE_CURRENT_SOURCE_DIR}/packaging/vexo-tool.bash-completion
                   ${CMAKE_CURRENT_SOURCE_DIR}/packaging/description.txt)
  # Bash's own completion, in an interactive bash on a terminal, on partial lines.
  add_test(NAME package.completion
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/package/check_completion.py
                   $<TARGET_FILE:vexo> $<TARGET_FILE:vexo-tool> ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
  # vexo-tool studio --end-with-page, as the desktop's Studio action starts it
  # (the action itself, with the page installed: tests/package/check_deb.sh).
  add_test(NAME package.studio_start
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/package/studio_start.py
                   $<TARGET_FILE:vexo-tool>)
  set_tests_properties(package.command_lines package.help_in_manual_and_completion package.completion
                       package.studio_start PROPERTIES LABELS package)
endif()

# The Debian package: cpack -G DEB in a build configured with
# CMAKE_INSTALL_PREFIX=/usr (scripts/package.sh).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexo)
set(CPACK_PACKAGE_VENDOR "Vexo developers")
set(CPACK_PACKAGE_CONTACT ${VEXO_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VEXO_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keyboard-driven editor of 64 x 80 face portraits")
# The long description names every vexo-tool command
# (package.help_in_manual_and_completion checks it).
file(READ packaging/description.txt CPACK_PACKAGE_DESCRIPTION)
string(STRIP "${CPACK_PACKAGE_DESCRIPTION}" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
