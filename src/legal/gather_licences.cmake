# Collects the licences of the libraries Dorvane links into one Markdown text, at build
# time, from the copyright files that Debian installs with each library's package.
#
#   cmake -DLIST=<libraries.txt> -DOUT=<file.md> -P gather_licences.cmake
#
# Each line of LIST is "<name>|<file>", the file being one that the library installs (its
# shared object, or a header for a header-only or source-only library). The package that
# owns the file is found with dpkg; its /usr/share/doc/<package>/copyright is copied in,
# and the full texts of the common licences those files refer to follow at the end. A
# library or a file that cannot be found is noted in the text instead of failing the build.

file(STRINGS "${LIST}" entries)
find_program(DPKG_QUERY dpkg-query)

set(text "# Licences of the libraries\n\nDorvane links the libraries below. For each one, this text holds the copyright file that Debian installs with the package providing it. The complete texts of the common licences that these files refer to follow at the end.\n")
set(common "")

function(owning_package file out_pkg)
  set(${out_pkg} "" PARENT_SCOPE)
  if(NOT DPKG_QUERY)
    return()
  endif()
  # On a merged /usr, dpkg may know the file under /lib rather than /usr/lib.
  set(candidates "${file}")
  if(file MATCHES "^/usr(/(lib|lib64|bin|sbin)/.*)$")
    list(APPEND candidates "${CMAKE_MATCH_1}")
  endif()
  foreach(c IN LISTS candidates)
    execute_process(COMMAND "${DPKG_QUERY}" -S "${c}" OUTPUT_VARIABLE found RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND found MATCHES "^([^:, \n]+)[:,]")
      set(${out_pkg} "${CMAKE_MATCH_1}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^([^|]+)\\|(.*)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  set(probe "${CMAKE_MATCH_2}")
  string(APPEND text "\n## ${name}\n\n")
  if(probe STREQUAL "" OR probe MATCHES "NOTFOUND$" OR NOT EXISTS "${probe}")
    string(APPEND text "(The library was not found when this program was built, so its licence could not be included here.)\n")
    continue()
  endif()
  file(REAL_PATH "${probe}" real)
  owning_package("${real}" pkg)
  if(pkg STREQUAL "")
    string(APPEND text "(No installed package owns ${real}, so the licence of this library could not be included here.)\n")
    continue()
  endif()
  execute_process(COMMAND "${DPKG_QUERY}" -W "-f=\${Version}" "${pkg}" OUTPUT_VARIABLE version ERROR_QUIET)
  string(STRIP "${version}" version)
  string(APPEND text "Debian package: ${pkg} ${version}\n\n")
  set(copyright "/usr/share/doc/${pkg}/copyright")
  if(NOT EXISTS "${copyright}")
    string(APPEND text "(The file ${copyright} was missing when this program was built, so the licence of this library could not be included here.)\n")
    continue()
  endif()
  file(READ "${copyright}" body)
  string(STRIP "${body}" body)
  string(APPEND text "${body}\n")
  string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.+_-]+" refs "${body}")
  foreach(ref IN LISTS refs)
    string(REGEX REPLACE "\\.+$" "" ref "${ref}")
    if(EXISTS "${ref}" AND NOT IS_DIRECTORY "${ref}")
      file(REAL_PATH "${ref}" ref)
      list(APPEND common "${ref}")
    endif()
  endforeach()
endforeach()

list(REMOVE_DUPLICATES common)
list(SORT common)
if(common)
  string(APPEND text "\n## Common licence texts\n")
  foreach(ref IN LISTS common)
    get_filename_component(lname "${ref}" NAME)
    file(READ "${ref}" body)
    string(STRIP "${body}" body)
    string(APPEND text "\n### ${lname}\n\n${body}\n")
  endforeach()
endif()

# Written only when it changed, so an unchanged text does not rebuild the program.
file(WRITE "${OUT}.part" "${text}")
file(COPY_FILE "${OUT}.part" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.part")
