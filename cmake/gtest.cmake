# GoogleTest from Debian's sources, built by us for whichever target this is.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# GoogleMock is there for a test that links it (GTest::gmock); no test does.
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

# Test code is built to build quickly: the code under test keeps the build's
# optimisation, while the tests, what they share and GoogleTest itself take
# -Og, which compiles them in half the time of -O2 or -O3 (they are most of
# what the three builds compile), with line tables for a debugger's
# backtrace. A Debug build keeps its own flags.
function(netup_test_code)
  if(MSVC)
    return()
  endif()
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE
      $<$<NOT:$<CONFIG:Debug>>:-Og> $<$<CONFIG:RelWithDebInfo>:-g1>)
  endforeach()
endfunction()
netup_test_code(gtest gtest_main gmock gmock_main)

# GoogleTest's header and the standard library's most used ones, compiled
# once for every test binary: each test source parsed them anew, about a
# second each, a fifth of what the builds compile.
file(WRITE ${CMAKE_BINARY_DIR}/netup_test_pch.cpp "")
add_library(netup_test_pch OBJECT ${CMAKE_BINARY_DIR}/netup_test_pch.cpp)
target_link_libraries(netup_test_pch PRIVATE GTest::gtest)
target_precompile_headers(netup_test_pch PRIVATE
  <gtest/gtest.h> <filesystem> <fstream> <functional> <map> <memory> <sstream> <string> <vector>)
netup_test_code(netup_test_pch)

# netup_test(NAME SOURCES... [LIBS libs...]) : one test binary, with what the
# tests share (tests/support), its tests listed at test time (through Wine for
# the win32 build).
function(netup_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} netup_test_support GTest::gtest_main)
  netup_test_code(${name})
  target_precompile_headers(${name} REUSE_FROM netup_test_pch)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${T_PROPERTIES})
endfunction()

# netup_test_properties(NAME [PROPERTY values...]...): test properties of
# lists (ENVIRONMENT, FIXTURES_REQUIRED, RESOURCE_GROUPS, RESOURCE_LOCK,
# LABELS), set on every test that NAME's binary lists once they are listed:
# gtest_discover_tests(PROPERTIES) cannot pass a list on.
function(netup_test_properties name)
  set(kinds ENVIRONMENT FIXTURES_REQUIRED RESOURCE_GROUPS RESOURCE_LOCK LABELS)
  cmake_parse_arguments(P "" "" "${kinds}" ${ARGN})
  set(props "")
  foreach(kind ${kinds})
    if(DEFINED P_${kind})
      string(APPEND props " ${kind} [==[${P_${kind}}]==]")
    endif()
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${script} "foreach(t IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES${props})\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
