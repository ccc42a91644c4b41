# netup_fuzz(NAME LABEL ROOM SEEDS DIR [SECONDS N] SOURCES ... [LIBS ...]
#            [DEPENDS ...] [ARGS ...] [PROPERTIES ...] [CHECKED])
#
# A libFuzzer target (clang only, NETUP_FUZZ=ON) with ASan and UBSan, the
# code under test compiled into it so that it carries the fuzzer's coverage,
# and its short run in the test suite, NAME_short: SECONDS (10) from the
# seeds, the corpus it grows kept in the build folder (fuzz/BASE_corpus, BASE
# being NAME without "_fuzz") for the next run. CHECKED adds the standard
# library's checked indexing, which sees a read past a container's end that
# stays inside its memory, where ASan does not look. ARGS go to the fuzzer
# before the corpus; PROPERTIES to the test.
function(netup_fuzz name)
  cmake_parse_arguments(F "CHECKED" "LABEL;SEEDS;SECONDS" "SOURCES;LIBS;DEPENDS;ARGS;PROPERTIES" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(STATUS "${name} needs clang; not built")
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 10)
  endif()
  set(_sanitizers -fsanitize=fuzzer,address,undefined)
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  if(F_LIBS)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
  endif()
  if(F_DEPENDS)
    add_dependencies(${name} ${F_DEPENDS})
  endif()
  target_compile_options(${name} PRIVATE $<$<BOOL:${F_CHECKED}>:-D_GLIBCXX_ASSERTIONS>
    ${_sanitizers} -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(${name} PRIVATE ${_sanitizers})

  string(REGEX REPLACE "_fuzz$" "" _base ${name})
  set(_corpus ${CMAKE_BINARY_DIR}/fuzz/${_base}_corpus)
  file(MAKE_DIRECTORY ${_corpus})
  add_test(NAME ${name}_short
    COMMAND ${name} -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
            ${F_ARGS} ${_corpus} ${F_SEEDS})
  set_tests_properties(${name}_short PROPERTIES LABELS "${F_LABEL};fuzz" TIMEOUT 120
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
    ${F_PROPERTIES})
endfunction()
