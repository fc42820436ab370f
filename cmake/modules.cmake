# dorvane_module(NAME [LIBS lib...]) builds src/NAME/*.cpp into the static library
# dorvane_NAME. Sources are globbed so that a new file needs no edit here.
function(dorvane_module name)
  cmake_parse_arguments(M "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  add_library(dorvane_${name} STATIC ${srcs})
  target_include_directories(dorvane_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(dorvane_${name} PUBLIC ${M_LIBS})
endfunction()

# dorvane_test_suite(MODULE [LIBS lib...]) builds tests/cpp/MODULE/*.cpp
# into test_MODULE and registers every GoogleTest case with CTest. The target cpp_tests
# builds every such program (and what they run).
#
# Each case gets a time limit of its own, so that one that hangs fails instead of holding
# the run (CTest's own default is about 116 days); the sanitized builds run several times
# slower. Every case runs with the same time zone and locale, whatever the machine's are; the
# discovered cases' properties cannot hold a list (its separators are lost on the way), so
# each variable is a property of its own.
if(DORVANE_SANITIZE)
  set(DORVANE_TEST_TIMEOUT 900)
else()
  set(DORVANE_TEST_TIMEOUT 300)
endif()
function(dorvane_test_suite name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/cpp/${name}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE dorvane_testsupport ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(TARGET dorvane-taglib)
    dorvane_beside_taglib_module(test_${name})  # one link serves every suite in the folder
  endif()
  target_compile_definitions(test_${name} PRIVATE
    DORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" DORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT TARGET cpp_tests)
    add_custom_target(cpp_tests)
  endif()
  add_dependencies(cpp_tests test_${name})
  gtest_discover_tests(test_${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${DORVANE_TEST_TIMEOUT} LABELS ${name}
      ENVIRONMENT "TZ=UTC" ENVIRONMENT_MODIFICATION "LANG=set:C.UTF-8")
endfunction()

# dorvane_beside_taglib_module(TARGET) links the TagLib module (dorvane-taglib.so, built at
# the top of the build folder) into the folder of TARGET, a program of the build that reads
# audio details in a folder of its own. Programs find the module only beside themselves or
# in the lib/dorvane folder of their installation, never at a path fixed when they were
# built, which could name a folder that others may write to.
# TARGET must be defined in the folder of the calling CMakeLists.txt, where its program lands.
# The link is made once per folder, by one rule: several programs making the same link at
# once in a parallel build would trip over each other.
function(dorvane_beside_taglib_module target)
  set(link ${CMAKE_CURRENT_BINARY_DIR}/dorvane-taglib.so)
  string(MAKE_C_IDENTIFIER "dorvane_taglib_link_${CMAKE_CURRENT_BINARY_DIR}" link_target)
  if(NOT TARGET ${link_target})
    add_custom_command(OUTPUT ${link}
      COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:dorvane-taglib> ${link}
      DEPENDS dorvane-taglib
      VERBATIM)
    add_custom_target(${link_target} DEPENDS ${link})
  endif()
  add_dependencies(${target} ${link_target})
endfunction()
