# The Debian package of the program (scripts/package.sh makes it with `cpack -G DEB`):
#
#   /usr/bin/dorvane
#   /usr/lib/dorvane/dorvane-taglib.so   the audio tag reader, opened when first needed
#   /usr/share/applications/org.dorvane.Dorvane.desktop
#   /usr/share/icons/hicolor/<size>/apps/org.dorvane.Dorvane.png   16x16 ... 256x256, 512x512
#   /usr/share/doc/dorvane/copyright, /usr/share/doc/dorvane/LICENSE
#
# Only the program goes in: the tools, the test builds and the benchmarks have no install
# rules. A build with automation switched on is refused, so that a package never lets
# WebDriver drive its view.
include(GNUInstallDirs)

set(DORVANE_DESKTOP_ID org.dorvane.Dorvane)

if(DORVANE_AUTOMATION)
  install(CODE [[message(FATAL_ERROR "this build lets WebDriver drive the window (DORVANE_AUTOMATION): it is never packaged")]])
endif()

install(TARGETS dorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The program looks for it in lib/dorvane beside its own bin folder.
install(TARGETS dorvane-taglib LIBRARY DESTINATION lib/dorvane
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${DORVANE_DESKTOP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The nine icon files, each at the size it was drawn for; icon.png is the 512 by 512 one.
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${DORVANE_DESKTOP_ID}.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/icons/icon.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/512x512/apps
        RENAME ${DORVANE_DESKTOP_ID}.png)

# Debian's machine-readable copyright file, its licence text taken from LICENSE, so that the
# two never differ: a paragraph break becomes " .", every other line is indented by one blank.
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE licence_lines)
list(GET licence_lines 0 licence_name)   # "MIT License"
list(SUBLIST licence_lines 1 -1 licence_lines)
set(licence_body "")
set(copyright_holder "")
foreach(line IN LISTS licence_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(copyright_holder ${CMAKE_MATCH_1})
  elseif(line STREQUAL "")
    if(NOT licence_body STREQUAL "")
      string(APPEND licence_body " .\n")
    endif()
  else()
    string(APPEND licence_body " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE " \\.\n( \\.\n)+" " .\n" licence_body "${licence_body}")
string(REGEX REPLACE " \\.\n$" "" licence_body "${licence_body}")
string(REGEX REPLACE " License$" "" licence_id "${licence_name}")
file(WRITE ${CMAKE_BINARY_DIR}/package/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: dorvane

Files: *
Copyright: ${copyright_holder}
License: ${licence_id}

License: ${licence_id}
${licence_body}")
install(FILES ${CMAKE_BINARY_DIR}/package/copyright ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# `make install` builds only what it installs (the program), not every test suite.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Dorvane developers")
set(CPACK_PACKAGE_CONTACT "The Dorvane developers <developers@dorvane.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keyboard-driven two-panel file manager")
set(CPACK_PACKAGE_DESCRIPTION "Dorvane shows two folders side by side and works on them
with the keyboard: copying and moving with verification, archives opened as
folders, packing and unpacking, find files, a viewer and an audio player.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from dpkg-shlibdeps; the programs the back end starts are named here:
# xdg-open opens files with their applications, udisksctl mounts and unmounts volumes, 7-Zip
# reads 7z, RAR and ISO archives (7zz cannot read RAR, 7z of p7zip can), GStreamer's plugins
# decode audio for the player. zoxide, when installed, adds the shell's folders to the popular
# folders.
#
# dpkg-shlibdeps is run on the two built files by packaging/shlibdeps.cmake when the package
# is made, not by CPack: CPack's own run would also give the package maintainer scripts that
# run ldconfig, because the tag reader is a shared object below /usr/lib. Its private folder
# is none of ldconfig's business, and a postrm would keep the package's record in dpkg after
# `apt-get remove`.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/package/cpack-config.cmake CONTENT
"set(DORVANE_LINKED_FILES \"$<TARGET_FILE:dorvane>;$<TARGET_FILE:dorvane-taglib>\")
set(DORVANE_SHLIBDEPS_DIR \"${CMAKE_BINARY_DIR}/package/shlibdeps\")
include(\"${CMAKE_SOURCE_DIR}/packaging/shlibdeps.cmake\")
")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/package/cpack-config.cmake)
# dpkg-shlibdeps reads the libraries from the files' headers; the ones the program opens
# when first needed (OpenSSL for SHA-256, libarchive for PPMd) are not there, so the
# packages that hold them are named here, asked of dpkg by file.
set(dorvane_depends "xdg-utils")
foreach(lib libcrypto.so.3 libarchive.so.13)
  set(file /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/${lib})
  execute_process(COMMAND dpkg-query -S ${file} OUTPUT_VARIABLE owner RESULT_VARIABLE failed
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(failed OR NOT owner MATCHES "^([^:,]+)[:,]")
    message(FATAL_ERROR "no installed package holds ${file}, which the program opens")
  endif()
  string(APPEND dorvane_depends ", ${CMAKE_MATCH_1}")
endforeach()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${dorvane_depends}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udisks2, 7zip, p7zip-full, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "zoxide")
include(CPack)
