# Installation rules and installers of the shipped executable.
#
# Linux (GTK backend): the executable, a system desktop entry for the
# application identifier, the icons in the hicolor theme, an AppStream
# metainfo file, the manual page, the copyright file and the changelog,
# packed by CPack into a Debian package whose dependencies dpkg-shlibdeps
# works out. packaging/linux/finish_stage.cmake strips the staged ELF files
# the way Debian's tools do before they are packed.
#
# packaging/changelog (Debian changelog format) is the release record: its
# newest entry must carry the project version, and its dates are the release
# dates of the AppStream metadata and the manual page.
#
# Windows (win32 backend): the executable, packed by CPack's External
# generator, which runs packaging/windows/make_installer.cmake: makensis turns
# packaging/windows/quenfold.nsi into a per-user installer.
#
# `cpack` in the build tree makes the artefact of that tree's platform.

if(NOT TARGET quenfold OR NOT QUENFOLD_BACKEND MATCHES "^(gtk|win32)$")
  return()
endif()

# The names the program derives from the service domain (config/config.cc):
# the application identifier is the domain in reverse label order followed by
# "desktop"; the deep-link scheme and product name are fixed.
string(REPLACE "." ";" _quenfold_labels "${QUENFOLD_SERVICE_DOMAIN}")
list(REVERSE _quenfold_labels)
list(JOIN _quenfold_labels "." _quenfold_reversed)
set(QUENFOLD_APP_ID "${_quenfold_reversed}.desktop")
set(QUENFOLD_PRODUCT_NAME "Quenfold")
set(QUENFOLD_SCHEME "quenfold")
set(_quenfold_packaging "${PROJECT_SOURCE_DIR}/packaging")

set(CPACK_PACKAGE_NAME "quenfold")
set(CPACK_PACKAGE_VENDOR "${QUENFOLD_PRODUCT_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop program of the ${QUENFOLD_PRODUCT_NAME} web service")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.${QUENFOLD_SERVICE_DOMAIN}/")
# Every install rule of the project goes into the package (the test suites
# and the libraries they build have none).
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};quenfold;ALL;/")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(QUENFOLD_BACKEND STREQUAL "gtk")
  include(GNUInstallDirs)
  set(QUENFOLD_PACKAGE_MAINTAINER "${QUENFOLD_PRODUCT_NAME} <desktop@${QUENFOLD_SERVICE_DOMAIN}>"
      CACHE STRING "Maintainer field of the Debian package")
  set(_quenfold_staged "${CMAKE_CURRENT_BINARY_DIR}/packaging")
  set(_quenfold_doc "${CMAKE_INSTALL_DATADIR}/doc/quenfold")

  # The release record: every entry's version and date, newest first.
  set(_quenfold_record "${_quenfold_packaging}/changelog")
  file(STRINGS "${_quenfold_record}" _quenfold_record_lines)
  set(_quenfold_versions)
  set(_quenfold_dates)
  set(_quenfold_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  foreach(_line IN LISTS _quenfold_record_lines)
    if(_line MATCHES "^quenfold \\(([^)]+)\\) ")
      list(APPEND _quenfold_versions "${CMAKE_MATCH_1}")
    elseif(_line MATCHES "^ -- .*  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
      set(_day "${CMAKE_MATCH_1}")
      set(_year "${CMAKE_MATCH_3}")
      list(FIND _quenfold_months "${CMAKE_MATCH_2}" _month)
      if(_month LESS 0)
        message(FATAL_ERROR "${_quenfold_record}: unknown month in \"${_line}\"")
      endif()
      string(REGEX REPLACE "^0" "" _day "${_day}")
      math(EXPR _month "${_month} + 1")
      foreach(_part _day _month)
        if(${_part} LESS 10)
          set(${_part} "0${${_part}}")
        endif()
      endforeach()
      list(APPEND _quenfold_dates "${_year}-${_month}-${_day}")
    endif()
  endforeach()
  list(LENGTH _quenfold_versions _count)
  list(LENGTH _quenfold_dates _dated)
  if(_count EQUAL 0 OR NOT _count EQUAL _dated)
    message(FATAL_ERROR "${_quenfold_record}: every entry needs a version line and a dated trailer line")
  endif()
  list(GET _quenfold_versions 0 _newest)
  if(NOT _newest STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${_quenfold_record}: the newest entry is ${_newest}, the project version is "
                        "${PROJECT_VERSION}: add an entry for this version")
  endif()
  list(GET _quenfold_dates 0 QUENFOLD_RELEASE_DATE)
  set(QUENFOLD_RELEASES_XML)
  math(EXPR _last "${_count} - 1")
  foreach(_i RANGE ${_last})
    list(GET _quenfold_versions ${_i} _version)
    list(GET _quenfold_dates ${_i} _date)
    string(APPEND QUENFOLD_RELEASES_XML "    <release version=\"${_version}\" date=\"${_date}\"/>\n")
  endforeach()
  string(REGEX REPLACE "\n$" "" QUENFOLD_RELEASES_XML "${QUENFOLD_RELEASES_XML}")

  install(TARGETS quenfold RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT quenfold)
  # The script bridge's web process extension, where the executable looks for
  # it: <bindir>/../lib/quenfold/web-extensions (src/shell/gtk/bridge_protocol.h).
  if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin")
    message(FATAL_ERROR "the web process extension is looked up from bin/; got ${CMAKE_INSTALL_BINDIR}")
  endif()
  install(TARGETS quenfold_web_extension LIBRARY DESTINATION "lib/quenfold/web-extensions"
          COMPONENT quenfold)
  # The GTK + WebKitGTK backend, loaded from <bindir>/../lib/quenfold/backend
  # (src/shell/linux/backend_library.h); a private library, not on the loader's
  # path, and a folder below lib/quenfold so that no ldconfig call is added.
  install(TARGETS quenfold_gtk_backend LIBRARY DESTINATION "lib/quenfold/backend"
          COMPONENT quenfold)

  # The desktop entry's Exec line is the one the program writes into the
  # per-user entry: the executable's path (quoted only where the Desktop Entry
  # rules need it), then %u. The path is known only at install time (cpack and
  # `cmake --install --prefix` choose the prefix), so the entry is written
  # then, with the launch alias: an entry named the identifier itself, which
  # ends in ".desktop", so that `gtk-launch <identifier>` finds the program.
  set(_quenfold_entry "${_quenfold_staged}/${QUENFOLD_APP_ID}.desktop")
  set(_quenfold_alias "${_quenfold_staged}/alias/${QUENFOLD_APP_ID}")
  install(CODE "
    set(QUENFOLD_APP_ID [[${QUENFOLD_APP_ID}]])
    set(QUENFOLD_PRODUCT_NAME [[${QUENFOLD_PRODUCT_NAME}]])
    set(QUENFOLD_SCHEME [[${QUENFOLD_SCHEME}]])
    set(QUENFOLD_BINDIR [[${CMAKE_INSTALL_BINDIR}]])
    set(QUENFOLD_ENTRY_TEMPLATE [[${_quenfold_packaging}/linux/quenfold.desktop.in]])
    set(QUENFOLD_ENTRY_OUTPUT [[${_quenfold_entry}]])
    set(QUENFOLD_ALIAS_TEMPLATE [[${_quenfold_packaging}/linux/quenfold-alias.desktop.in]])
    set(QUENFOLD_ALIAS_OUTPUT [[${_quenfold_alias}]])
    include([[${_quenfold_packaging}/linux/write_desktop_entry.cmake]])
  " COMPONENT quenfold)
  install(FILES "${_quenfold_entry}" "${_quenfold_alias}"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT quenfold)

  # The icons of the hicolor theme, each rendered from resources/icon.svg,
  # and that file itself as the scalable one.
  set(_quenfold_hicolor "${CMAKE_INSTALL_DATADIR}/icons/hicolor")
  foreach(_size 16 24 32 48 64 128 256)
    install(FILES "${PROJECT_SOURCE_DIR}/resources/icons/${_size}x${_size}.png"
            DESTINATION "${_quenfold_hicolor}/${_size}x${_size}/apps" RENAME "${QUENFOLD_APP_ID}.png"
            COMPONENT quenfold)
  endforeach()
  install(FILES "${PROJECT_SOURCE_DIR}/resources/icon.svg"
          DESTINATION "${_quenfold_hicolor}/scalable/apps" RENAME "${QUENFOLD_APP_ID}.svg"
          COMPONENT quenfold)

  configure_file("${_quenfold_packaging}/linux/quenfold.metainfo.xml.in"
                 "${_quenfold_staged}/${QUENFOLD_APP_ID}.metainfo.xml" @ONLY)
  install(FILES "${_quenfold_staged}/${QUENFOLD_APP_ID}.metainfo.xml"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT quenfold)

  configure_file("${_quenfold_packaging}/linux/copyright.in" "${_quenfold_staged}/copyright" @ONLY)
  install(FILES "${_quenfold_staged}/copyright" DESTINATION "${_quenfold_doc}" COMPONENT quenfold)

  # The manual page and the changelog, compressed as Debian wants them: at
  # the highest level, without the name and time stamp gzip would record.
  find_program(QUENFOLD_GZIP gzip REQUIRED)
  configure_file("${_quenfold_packaging}/linux/quenfold.1.in" "${_quenfold_staged}/quenfold.1" @ONLY)
  configure_file("${_quenfold_record}" "${_quenfold_staged}/changelog" @ONLY)
  foreach(_file quenfold.1 changelog)
    execute_process(COMMAND "${QUENFOLD_GZIP}" -9 -n -c "${_quenfold_staged}/${_file}"
                    OUTPUT_FILE "${_quenfold_staged}/${_file}.gz" RESULT_VARIABLE _status)
    if(NOT _status EQUAL 0)
      message(FATAL_ERROR "gzip of ${_file} failed (${_status})")
    endif()
  endforeach()
  install(FILES "${_quenfold_staged}/quenfold.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
          COMPONENT quenfold)
  install(FILES "${_quenfold_staged}/changelog.gz" DESTINATION "${_quenfold_doc}"
          COMPONENT quenfold)

  set(CPACK_GENERATOR "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
  set(CPACK_DEBIAN_PACKAGE_NAME "quenfold")
  set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUENFOLD_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION "web")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
  # CPack puts the summary line first.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "${QUENFOLD_PRODUCT_NAME} opens one window that shows the service's web application.\n"
      "Links to other sites open in the default browser, signing in completes\n"
      "through ${QUENFOLD_SCHEME}: links, and only one instance runs per user.")
  string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
  # The dependencies are the libraries the staged ELF files link, as
  # dpkg-shlibdeps finds them, and the ICU the program loads at run time
  # (src/web/idna_icu.cc), which no file links: the ICU packages of the
  # releases the package installs on, newest first (CPack puts them before
  # the linked ones).
  set(QUENFOLD_PACKAGE_ICU "libicu76 | libicu72"
      CACHE STRING "The Debian package's dependency on ICU, alternatives by release")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${QUENFOLD_PACKAGE_ICU}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Stripping as Debian's tools do (CPack's own leaves the .comment section).
  set(CPACK_STRIP_FILES OFF)
  set(CPACK_PRE_BUILD_SCRIPTS "${_quenfold_packaging}/linux/finish_stage.cmake")
  set(CPACK_QUENFOLD_STRIP "${CMAKE_STRIP}")
elseif(QUENFOLD_BACKEND STREQUAL "win32")
  install(TARGETS quenfold RUNTIME DESTINATION "." COMPONENT quenfold)
  set(CPACK_STRIP_FILES ON)
  # The web engine's loader, redistributed with its licence.
  install(FILES "${QUENFOLD_WEBVIEW2_LOADER}" DESTINATION "." COMPONENT quenfold)
  install(FILES "${QUENFOLD_WEBVIEW2_LICENSE}" DESTINATION "." RENAME "WebView2Loader-LICENSE.txt"
          COMPONENT quenfold)

  # Four-part version for the installer's version resource.
  set(_quenfold_quad "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0")
  if(NOT "${PROJECT_VERSION_PATCH}" STREQUAL "")
    set(_quenfold_quad "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  endif()

  set(CPACK_GENERATOR "External")
  set(CPACK_EXTERNAL_ENABLE_STAGING ON)
  set(CPACK_EXTERNAL_PACKAGE_SCRIPT "${_quenfold_packaging}/windows/make_installer.cmake")
  set(CPACK_PACKAGE_FILE_NAME "quenfold-${PROJECT_VERSION}-x64-setup")
  # Read by make_installer.cmake.
  set(CPACK_QUENFOLD_NSIS_SCRIPT "${_quenfold_packaging}/windows/quenfold.nsi")
  set(CPACK_QUENFOLD_ICON "${PROJECT_SOURCE_DIR}/resources/icons/icon.ico")
  set(CPACK_QUENFOLD_APP_ID "${QUENFOLD_APP_ID}")
  set(CPACK_QUENFOLD_PRODUCT_NAME "${QUENFOLD_PRODUCT_NAME}")
  set(CPACK_QUENFOLD_SCHEME "${QUENFOLD_SCHEME}")
  set(CPACK_QUENFOLD_VERSION_QUAD "${_quenfold_quad}")
endif()

include(CPack)
