# dorvane_module(NAME [LIBS lib...]) builds src/NAME/*.cpp into the static library
# dorvane_NAME. Sources are globbed so that a new file needs no edit here.
function(dorvane_module name)
  cmake_parse_arguments(M "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  add_library(dorvane_${name} STATIC ${srcs})
  target_include_directories(dorvane_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(dorvane_${name} PUBLIC ${M_LIBS})
endfunction()

# dorvane_test_suite(MODULE [LIBS lib...] [LABELS label...]) builds tests/cpp/MODULE/*.cpp
# into test_MODULE and registers every GoogleTest case with CTest.
function(dorvane_test_suite name)
  cmake_parse_arguments(T "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/cpp/${name}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE dorvane_testsupport ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(TARGET dorvane-taglib)
    dorvane_beside_taglib_module(test_${name})
  endif()
  target_compile_definitions(test_${name} PRIVATE
    DORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" DORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(test_${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${name};${T_LABELS}" ENVIRONMENT "TZ=UTC;LANG=C.UTF-8")
endfunction()

# dorvane_beside_taglib_module(TARGET) links the TagLib module (dorvane-taglib.so, built at
# the top of the build folder) into the folder of TARGET, a program of the build that reads
# audio details in a folder of its own. Programs find the module only beside themselves or
# in the lib/dorvane folder of their installation, never at a path fixed when they were
# built, which could name a folder that others may write to.
function(dorvane_beside_taglib_module target)
  add_dependencies(${target} dorvane-taglib)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:dorvane-taglib>
            $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_NAME:dorvane-taglib>
    VERBATIM)
endfunction()
