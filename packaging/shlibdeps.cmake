# Read by cpack before it makes the Debian package (CPACK_PROJECT_CONFIG_FILE, written by
# cmake/package.cmake): adds to the Depends field the packages that hold the libraries the
# packaged files link, as dpkg-shlibdeps names them.
#
#   DORVANE_LINKED_FILES    the program and the tag reader, as built
#   DORVANE_SHLIBDEPS_DIR   a scratch folder
#
# dpkg-shlibdeps wants a debian/control file in the folder it runs in; an empty one will do.
file(REMOVE_RECURSE "${DORVANE_SHLIBDEPS_DIR}")
file(MAKE_DIRECTORY "${DORVANE_SHLIBDEPS_DIR}/debian")
file(WRITE "${DORVANE_SHLIBDEPS_DIR}/debian/control" "")
execute_process(COMMAND dpkg-shlibdeps -O ${DORVANE_LINKED_FILES}
                WORKING_DIRECTORY "${DORVANE_SHLIBDEPS_DIR}"
                RESULT_VARIABLE failed
                OUTPUT_VARIABLE found
                ERROR_VARIABLE errors
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(failed OR NOT found MATCHES "^shlibs:Depends=(.+)$")
  message(FATAL_ERROR "dpkg-shlibdeps found no dependencies of ${DORVANE_LINKED_FILES}: ${errors}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${CMAKE_MATCH_1}")
