# cmake -DSCRIPT=cmake/manifest_source.cmake -DWORK=DIR -P manifest_source_test.cmake
# The generator refuses a game file line it cannot trust, naming the fault,
# and writes no source then; one that is sound it compiles in.
cmake_minimum_required(VERSION 3.25)
set(_sha_a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")
set(_sha_b "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb")
set(_requests "vrn/netup.php?f=BAILED&v=1 14 ${_sha_a}\nvrn/netup.php?f=SUNDRIEDR&v=1 9 ${_sha_b}\n")
set(_good "#game 0 uninstall.exe 14 ${_sha_a} 12:${_sha_b} vrn/netup.php?f=BAILED&v=1\n")
# Blocks of 8 bytes: the 14-byte file has two, the 9-byte one two.
set(_two "${_sha_a}${_sha_b}")
set(_blocks "#blocks vrn/netup.php?f=BAILED&v=1 8 ${_two}\n")

# NAME, the lines after the requests, and what the refusal says ("" : taken).
set(_cases
  "sound|${_blocks}${_good}#game 3 vrnwin.exe 9 ${_sha_b} unknown none\n#game 0 music.rsc 9 ${_sha_b} absent none\n#release 1 0123456789abcdef\n|"
  "blocks short of the size|#blocks vrn/netup.php?f=BAILED&v=1 8 ${_sha_a}\n|does not state one digest for each block"
  "blocks of no request|#blocks vrn/netup.php?f=MARBLE&v=1 8 ${_two}\n|blocks stated of a request that the manifest does not list"
  "blocks stated twice|${_blocks}${_blocks}|are stated twice"
  "blocks of two sizes|${_blocks}#blocks vrn/netup.php?f=SUNDRIEDR&v=1 5 ${_two}\n|another block size"
  "blocks with a short digest|#blocks vrn/netup.php?f=BAILED&v=1 8 abc\n|does not state one digest for each block"
  "requests of another release|#release 2 0123456789abcdef\n|is not a request of release 2"
  "a release without its identity|#release 1 0123\n|identity of other than 16 hex digits"
  "a release of no number|#release 01 0123456789abcdef\n|not a release line"
  "an old version of no known form|#game 0 uninstall.exe 14 ${_sha_a} old vrn/netup.php?f=BAILED&v=1\n|not a game file line"
  "a type there is not|#game 4 uninstall.exe 14 ${_sha_a} unknown none\n|not a game file line"
  "a name with a path|#game 0 R/vrnwin.exe 9 ${_sha_b} unknown none\n|not a game file line"
  "a short digest|#game 0 uninstall.exe 14 abc unknown none\n|bad size or digest"
  "a short old digest|#game 0 uninstall.exe 14 ${_sha_a} 12:abc none\n|bad size or digest"
  "the same file twice|${_good}${_good}|uninstall.exe of type 0 is listed twice"
  "a whole copy that is no request|#game 0 vrn.rsc 14 ${_sha_a} unknown vrn/netup.php?f=WHOLEPHYSICS&v=1\n|whole copy is not a request of the manifest"
  "a whole copy that is another file|#game 0 uninstall.exe 14 ${_sha_b} unknown vrn/netup.php?f=BAILED&v=1\n|whole copy is not a request of the manifest"
  "a whole copy of another size|#game 0 uninstall.exe 15 ${_sha_a} unknown vrn/netup.php?f=BAILED&v=1\n|whole copy is not a request of the manifest"
)
set(_failed 0)
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _parts "${_case}")
  list(GET _parts 0 _name)
  list(GET _parts 1 _lines)
  list(GET _parts 2 _says)
  set(_in "${WORK}/manifest.txt")
  set(_out "${WORK}/manifest.cpp")
  file(REMOVE "${_out}")
  file(WRITE "${_in}" "${_requests}${_lines}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${_in} -DOUT=${_out} -P ${SCRIPT}
                  RESULT_VARIABLE _rc ERROR_VARIABLE _err OUTPUT_QUIET)
  if(_says STREQUAL "")
    if(NOT _rc EQUAL 0 OR NOT EXISTS "${_out}")
      message(SEND_ERROR "${_name}: refused: ${_err}")
      set(_failed 1)
    else()
      file(READ "${_out}" _source)
      foreach(_want "{static_cast<InstallType>(3), u\"vrnwin.exe\", 9u" "OldVersion::Unknown" "OldVersion::Absent"
                    "OldVersion::Known, 12u" "u\"vrn/netup.php?f=BAILED&v=1\"}" "kGameFiles,"
                    "1u, \"0123456789abcdef\"}" "kBlocks0[] = {0xaa,0xaa," "0xbb,0xbb,}"
                    "}}, kBlocks0, 8u},")
        string(FIND "${_source}" "${_want}" _at)
        if(_at EQUAL -1)
          message(SEND_ERROR "${_name}: the source lacks ${_want}")
          set(_failed 1)
        endif()
      endforeach()
    endif()
  else()
    # CMake wraps a message to its width, where the path's length decides.
    string(REGEX REPLACE "[ \t\r\n]+" " " _said "${_err}")
    string(FIND "${_said}" "${_says}" _at)
    if(_rc EQUAL 0 OR _at EQUAL -1 OR EXISTS "${_out}")
      message(SEND_ERROR "${_name}: expected a refusal saying \"${_says}\" and no source; got ${_rc}: ${_err}")
      set(_failed 1)
    endif()
  endif()
endforeach()
if(_failed)
  message(FATAL_ERROR "manifest_source.cmake took or refused the wrong lines")
endif()
