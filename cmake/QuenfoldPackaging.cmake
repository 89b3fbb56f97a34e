# Installation rules and installers of the shipped executable.
#
# Linux (GTK backend): the executable, a system desktop entry for the
# application identifier, the icons in the hicolor theme and an AppStream
# metainfo file, packed by CPack into a Debian package whose dependencies
# dpkg-shlibdeps works out.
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
set(QUENFOLD_DESCRIPTION "${PROJECT_DESCRIPTION}")
set(_quenfold_packaging "${PROJECT_SOURCE_DIR}/packaging")

set(CPACK_PACKAGE_NAME "quenfold")
set(CPACK_PACKAGE_VENDOR "${QUENFOLD_PRODUCT_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop program of the ${QUENFOLD_PRODUCT_NAME} web service")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.${QUENFOLD_SERVICE_DOMAIN}/")
set(CPACK_STRIP_FILES ON)
# Only the program: test and third-party rules (if any) stay out.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};quenfold;quenfold;/")

if(QUENFOLD_BACKEND STREQUAL "gtk")
  include(GNUInstallDirs)
  install(TARGETS quenfold RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT quenfold)
  # The script bridge's web process extension, where the executable looks for
  # it: <bindir>/../lib/quenfold/web-extensions (src/shell/gtk/bridge_protocol.h).
  if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin")
    message(FATAL_ERROR "the web process extension is looked up from bin/; got ${CMAKE_INSTALL_BINDIR}")
  endif()
  install(TARGETS quenfold_web_extension LIBRARY DESTINATION "lib/quenfold/web-extensions"
          COMPONENT quenfold)

  # The desktop entry's Exec line is the one the program writes into the
  # per-user entry: the executable's path double-quoted, then %u. The path is
  # known only at install time (cpack and `cmake --install --prefix` choose
  # the prefix), so the entry is written then.
  set(_quenfold_entry "${CMAKE_CURRENT_BINARY_DIR}/packaging/${QUENFOLD_APP_ID}.desktop")
  install(CODE "
    set(QUENFOLD_APP_ID [[${QUENFOLD_APP_ID}]])
    set(QUENFOLD_PRODUCT_NAME [[${QUENFOLD_PRODUCT_NAME}]])
    set(QUENFOLD_DESCRIPTION [[${QUENFOLD_DESCRIPTION}]])
    set(QUENFOLD_SCHEME [[${QUENFOLD_SCHEME}]])
    set(QUENFOLD_BINDIR [[${CMAKE_INSTALL_BINDIR}]])
    set(QUENFOLD_ENTRY_TEMPLATE [[${_quenfold_packaging}/linux/quenfold.desktop.in]])
    set(QUENFOLD_ENTRY_OUTPUT [[${_quenfold_entry}]])
    include([[${_quenfold_packaging}/linux/write_desktop_entry.cmake]])
  " COMPONENT quenfold)
  install(FILES "${_quenfold_entry}" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications"
          COMPONENT quenfold)

  # The icons at the sizes that exist; the 256-pixel one also serves 128 at scale 2.
  set(_quenfold_icons "${PROJECT_SOURCE_DIR}/resources/icons")
  set(_quenfold_hicolor "${CMAKE_INSTALL_DATADIR}/icons/hicolor")
  foreach(_pair "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;128x128@2"
                "128x128@2x.png;256x256")
    list(GET _pair 0 _file)
    list(GET _pair 1 _folder)
    install(FILES "${_quenfold_icons}/${_file}" DESTINATION "${_quenfold_hicolor}/${_folder}/apps"
            RENAME "${QUENFOLD_APP_ID}.png" COMPONENT quenfold)
  endforeach()

  # The release date of the metainfo: the configure date, or SOURCE_DATE_EPOCH
  # when it is set (reproducible builds).
  string(TIMESTAMP QUENFOLD_RELEASE_DATE "%Y-%m-%d" UTC)
  configure_file("${_quenfold_packaging}/linux/quenfold.metainfo.xml.in"
                 "${CMAKE_CURRENT_BINARY_DIR}/packaging/${QUENFOLD_APP_ID}.metainfo.xml" @ONLY)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/${QUENFOLD_APP_ID}.metainfo.xml"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT quenfold)

  set(QUENFOLD_PACKAGE_MAINTAINER "${QUENFOLD_PRODUCT_NAME} <desktop@${QUENFOLD_SERVICE_DOMAIN}>"
      CACHE STRING "Maintainer field of the Debian package")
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
  # The dependencies are the libraries the executable links, as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(QUENFOLD_BACKEND STREQUAL "win32")
  install(TARGETS quenfold RUNTIME DESTINATION "." COMPONENT quenfold)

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
