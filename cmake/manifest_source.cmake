# cmake -DIN=content-manifest.txt -DOUT=content_manifest.cpp -P manifest_source.cmake
cmake_minimum_required(VERSION 3.25)
# The manifest as C++: one line "REQUEST SIZE SHA256" per file request.
file(STRINGS "${IN}" _lines)
set(_entries "")
set(_seen "")
set(_count 0)
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^#" OR _line STREQUAL "")
    continue()
  endif()
  if(NOT _line MATCHES "^(vrn/netup\\.php\\?[A-Za-z0-9=&]+) ([0-9]+) ([0-9a-f]+)$")
    message(FATAL_ERROR "${IN}: not a manifest line (REQUEST SIZE SHA256): ${_line}")
  endif()
  set(_request ${CMAKE_MATCH_1})
  set(_size ${CMAKE_MATCH_2})
  set(_hex ${CMAKE_MATCH_3})
  string(LENGTH "${_hex}" _len)
  string(LENGTH "${_size}" _slen)
  if(NOT _len EQUAL 64 OR _slen GREATER 18)
    message(FATAL_ERROR "${IN}: bad size or digest: ${_line}")
  endif()
  if("${_request}" IN_LIST _seen)
    message(FATAL_ERROR "${IN}: ${_request} is listed twice")
  endif()
  list(APPEND _seen "${_request}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(APPEND _entries "    {u\"${_request}\", ${_size}u, {{${_bytes}}}},\n")
  math(EXPR _count "${_count} + 1")
endforeach()
if(_count EQUAL 0)
  message(FATAL_ERROR "${IN}: no entries")
endif()
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.
#include \"platform/manifest.h\"
namespace netup {
namespace {
const ManifestEntry kEntries[] = {
${_entries}};
const ContentManifest kManifest{kEntries, sizeof kEntries / sizeof kEntries[0], false};
}  // namespace
const ContentManifest& BuiltInManifest() { return kManifest; }
}  // namespace netup
")
file(RENAME "${OUT}.tmp" "${OUT}")
