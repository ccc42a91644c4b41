# DLLs that load on first use instead of when the process starts. Windows
# looks for a DLL that is not one of its KnownDLLs beside the program first,
# and a program started from the Downloads folder, elevated, would run
# whatever a web page left there before its first line. Loaded later, they
# come from where the program's entry point has limited the search to: the
# system folder (app/win32/main.cpp). So are the KnownDLLs that load others
# of that kind: user32 (Wine's imports version.dll), shell32, ole32, oleaut32.
#
#   netup_delay_load(TARGET SCOPE DLL...)  links TARGET with the DLLs (names
#                                          without ".dll"), delay-loaded
#
# mingw-w64: a delay-import library per DLL, made at configure time by
# dlltool from the functions that the toolchain's import library holds.
# GNU ld drops the code stub of an import library's member that nothing
# names, and a call through __declspec(dllimport) names only the pointer;
# in a delay-import library that stub is what loads the DLL, so its section
# is renamed and marked as data, which ld leaves alone (it still lands in
# .text). MSVC: /DELAYLOAD.
function(netup_delay_load target scope)
  if(MSVC)
    target_link_libraries(${target} ${scope} delayimp ${ARGN})
    foreach(dll ${ARGN})
      target_link_options(${target} ${scope} /DELAYLOAD:${dll}.dll)
    endforeach()
    return()
  endif()
  if(NOT CMAKE_NM OR NOT CMAKE_DLLTOOL OR NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "netup_delay_load needs the toolchain's nm, dlltool and objcopy")
  endif()
  set(_dir ${CMAKE_BINARY_DIR}/delay-load)
  file(MAKE_DIRECTORY ${_dir})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(_lead "_")
  else()
    set(_lead "")
  endif()
  set_property(GLOBAL APPEND PROPERTY NETUP_DELAY_LOADED ${ARGN})
  foreach(dll ${ARGN})
    set(_lib ${_dir}/lib${dll}-delay.a)
    unset(_import)
    find_library(_import NAMES ${dll} NO_CACHE REQUIRED)
    if(EXISTS ${_lib} AND NOT ${_import} IS_NEWER_THAN ${_lib}
       AND NOT ${CMAKE_CURRENT_FUNCTION_LIST_FILE} IS_NEWER_THAN ${_lib})
      target_link_libraries(${target} ${scope} ${_lib})
      continue()
    endif()
    # A function's member defines its stub (_WinHttpOpen@20 on x86: the
    # compiler's name, with the argument bytes of stdcall) and the pointer
    # to it (__imp__WinHttpOpen@20); a data export has the pointer alone,
    # and cannot be delay-loaded. dlltool takes the name without the leading
    # underscore; --kill-at drops the @N from the name asked of the DLL.
    execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${_import}
      OUTPUT_VARIABLE _symbols RESULT_VARIABLE _failed)
    if(_failed)
      message(FATAL_ERROR "${CMAKE_NM} could not read ${_import}")
    endif()
    string(REGEX MATCHALL " T ${_lead}[^\n]+" _stubs "${_symbols}")
    set(_def "LIBRARY ${dll}.dll\nEXPORTS\n")
    foreach(_stub ${_stubs})
      string(REGEX REPLACE "^ T ${_lead}" "" _name "${_stub}")
      string(FIND "${_symbols}" " I __imp_${_lead}${_name}\n" _at)
      if(_at GREATER_EQUAL 0)
        string(APPEND _def "${_name}\n")
      endif()
    endforeach()
    file(WRITE ${_dir}/${dll}.def "${_def}")
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${_dir}/${dll}.def --dllname ${dll}.dll
                            --output-delaylib ${_lib} --kill-at
      RESULT_VARIABLE _failed)
    if(NOT _failed)
      execute_process(COMMAND ${CMAKE_OBJCOPY} --rename-section ".text=.text$zdl,contents,alloc,load,readonly,data"
                              ${_lib}
        RESULT_VARIABLE _failed)
    endif()
    if(_failed)
      file(REMOVE ${_lib})
      message(FATAL_ERROR "could not make the delay-import library of ${dll}.dll")
    endif()
    target_link_libraries(${target} ${scope} ${_lib})
  endforeach()
endfunction()
