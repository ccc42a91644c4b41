# cmake -DIN=content-manifest.txt -DOUT=content_manifest.cpp -P manifest_source.cmake
cmake_minimum_required(VERSION 3.25)
# The manifest as C++: one line "REQUEST SIZE SHA256" per file request, and
# one line "#game TYPE NAME SIZE SHA256 OLD WHOLE" per file that an
# installation type's update produces (OLD: "SIZE:SHA256", "absent" or
# "unknown"; WHOLE: a request of the manifest, or "none"). The game lines
# begin with "#" so that a reader that knows only requests takes them for
# comments: they add to the requests and change none of them. A manifest
# without them gives an updater that knows no game files.
#
# "#release N ID" names the release of the server's content that the
# manifest was made from: every request carries "v=N", and the server's
# contact reply names the releases it serves by N and ID. A manifest without
# it is of release 1, with no identity.
#
# "#blocks REQUEST BLOCKSIZE SHA256..." states the SHA-256 of each block of a
# request's file (the last one shorter), one after the other, so that the
# repair can fetch only the blocks that differ. Every such line has the same
# block size; without them the repair brings back files whole.
file(STRINGS "${IN}" _lines)

# The block lines first, by the request they are of: the request lines
# below take them up wherever they stand.
set(_block_bytes "")
set(_block_requests "")
foreach(_line IN LISTS _lines)
  if(NOT _line MATCHES "^#blocks ")
    continue()
  endif()
  if(NOT _line MATCHES "^#blocks (vrn/netup\\.php\\?[A-Za-z0-9=&]+) ([1-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?) ([0-9a-f]*)$")
    message(FATAL_ERROR "${IN}: not a block line (#blocks REQUEST BLOCKSIZE SHA256...): ${_line}")
  endif()
  if(_block_bytes AND NOT _block_bytes EQUAL CMAKE_MATCH_2)
    message(FATAL_ERROR "${IN}: a block line of another block size than ${_block_bytes}: ${_line}")
  endif()
  if("${CMAKE_MATCH_1}" IN_LIST _block_requests)
    message(FATAL_ERROR "${IN}: the blocks of ${CMAKE_MATCH_1} are stated twice")
  endif()
  set(_block_bytes ${CMAKE_MATCH_2})
  list(APPEND _block_requests "${CMAKE_MATCH_1}")
  string(MD5 _key "${CMAKE_MATCH_1}")
  set(_blocks_${_key} "${CMAKE_MATCH_3}")
endforeach()

function(check_digest hex size line)
  string(LENGTH "${hex}" _len)
  string(LENGTH "${size}" _slen)
  if(NOT _len EQUAL 64 OR _slen GREATER 18)
    message(FATAL_ERROR "${IN}: bad size or digest: ${line}")
  endif()
endfunction()

function(digest_bytes hex out)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${hex}")
  set(${out} "{{${_bytes}}}" PARENT_SCOPE)
endfunction()

set(_entries "")
set(_seen "")
set(_count 0)
set(_games "")
set(_game_seen "")
set(_game_count 0)
set(_wholes "")  # "REQUEST SIZE SHA256" of each game line's whole copy, checked at the end
set(_release 1)
set(_release_id "")
set(_release_seen 0)
set(_versions "")  # the "v" of every request, checked at the end
set(_block_tables "")
set(_block_count 0)
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^#release ")
    if(NOT _line MATCHES "^#release ([1-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?) ([0-9a-f]+)$")
      message(FATAL_ERROR "${IN}: not a release line (#release NUMBER ID): ${_line}")
    endif()
    string(LENGTH "${CMAKE_MATCH_2}" _len)
    if(NOT _len EQUAL 16 OR _release_seen)
      message(FATAL_ERROR "${IN}: a release line with an identity of other than 16 hex digits, or a second one: ${_line}")
    endif()
    set(_release ${CMAKE_MATCH_1})
    set(_release_id ${CMAKE_MATCH_2})
    set(_release_seen 1)
    continue()
  endif()
  if(_line MATCHES "^#game ")
    if(NOT _line MATCHES "^#game ([0-3]) ([A-Za-z0-9._]+) ([0-9]+) ([0-9a-f]+) (absent|unknown|([0-9]+):([0-9a-f]+)) (none|vrn/netup\\.php\\?[A-Za-z0-9=&]+)$")
      message(FATAL_ERROR "${IN}: not a game file line (#game TYPE NAME SIZE SHA256 OLD WHOLE): ${_line}")
    endif()
    set(_type ${CMAKE_MATCH_1})
    set(_name ${CMAKE_MATCH_2})
    set(_size ${CMAKE_MATCH_3})
    set(_hex ${CMAKE_MATCH_4})
    set(_old ${CMAKE_MATCH_5})
    set(_old_size ${CMAKE_MATCH_6})
    set(_old_hex ${CMAKE_MATCH_7})
    set(_whole ${CMAKE_MATCH_8})
    check_digest("${_hex}" "${_size}" "${_line}")
    if("${_type} ${_name}" IN_LIST _game_seen)
      message(FATAL_ERROR "${IN}: ${_name} of type ${_type} is listed twice")
    endif()
    list(APPEND _game_seen "${_type} ${_name}")
    digest_bytes("${_hex}" _bytes)
    if(_old STREQUAL "absent")
      set(_old_c "OldVersion::Absent, 0u, {}")
    elseif(_old STREQUAL "unknown")
      set(_old_c "OldVersion::Unknown, 0u, {}")
    else()
      check_digest("${_old_hex}" "${_old_size}" "${_line}")
      digest_bytes("${_old_hex}" _old_bytes)
      set(_old_c "OldVersion::Known, ${_old_size}u, ${_old_bytes}")
    endif()
    if(_whole STREQUAL "none")
      set(_whole_c "nullptr")
    else()
      set(_whole_c "u\"${_whole}\"")
      list(APPEND _wholes "${_whole} ${_size} ${_hex}")
    endif()
    string(APPEND _games "    {static_cast<InstallType>(${_type}), u\"${_name}\", ${_size}u, ${_bytes}, ${_old_c}, ${_whole_c}},\n")
    math(EXPR _game_count "${_game_count} + 1")
    continue()
  endif()
  if(_line MATCHES "^#" OR _line STREQUAL "")
    continue()
  endif()
  if(NOT _line MATCHES "^(vrn/netup\\.php\\?[A-Za-z0-9=&]+) ([0-9]+) ([0-9a-f]+)$")
    message(FATAL_ERROR "${IN}: not a manifest line (REQUEST SIZE SHA256): ${_line}")
  endif()
  set(_request ${CMAKE_MATCH_1})
  set(_size ${CMAKE_MATCH_2})
  set(_hex ${CMAKE_MATCH_3})
  check_digest("${_hex}" "${_size}" "${_line}")
  if("${_request}" IN_LIST _seen)
    message(FATAL_ERROR "${IN}: ${_request} is listed twice")
  endif()
  list(APPEND _seen "${_request}")
  list(APPEND _listed "${_line}")
  if(_request MATCHES "&v=([0-9]+)$")
    list(APPEND _versions "${CMAKE_MATCH_1}|${_request}")
  else()
    list(APPEND _versions "none|${_request}")
  endif()
  digest_bytes("${_hex}" _bytes)
  string(MD5 _key "${_request}")
  if(DEFINED _blocks_${_key})
    # 64 hex digits a block: as many blocks as the size makes.
    string(LENGTH "${_blocks_${_key}}" _len)
    math(EXPR _want "(${_size} + ${_block_bytes} - 1) / ${_block_bytes} * 64")
    if(NOT _len EQUAL _want OR _want EQUAL 0)
      message(FATAL_ERROR "${IN}: the block line of ${_request} does not state one digest for each block of its ${_size} bytes")
    endif()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _block_bytes_c "${_blocks_${_key}}")
    string(APPEND _block_tables "const uint8_t kBlocks${_block_count}[] = {${_block_bytes_c}};\n")
    string(APPEND _entries "    {u\"${_request}\", ${_size}u, ${_bytes}, kBlocks${_block_count}, ${_block_bytes}u},\n")
    math(EXPR _block_count "${_block_count} + 1")
    list(REMOVE_ITEM _block_requests "${_request}")
  else()
    string(APPEND _entries "    {u\"${_request}\", ${_size}u, ${_bytes}},\n")
  endif()
  math(EXPR _count "${_count} + 1")
endforeach()
if(_count EQUAL 0)
  message(FATAL_ERROR "${IN}: no entries")
endif()
if(_block_requests)
  message(FATAL_ERROR "${IN}: blocks stated of a request that the manifest does not list: ${_block_requests}")
endif()
# A whole copy is downloaded against its request's line and then taken for
# the new version: the two must be the same file.
foreach(_whole IN LISTS _wholes)
  if(NOT "${_whole}" IN_LIST _listed)
    message(FATAL_ERROR "${IN}: a game file's whole copy is not a request of the manifest with its size and digest: ${_whole}")
  endif()
endforeach()

# The updater asks for its release's files by that number: a request of
# another is one it would never find here.
foreach(_version IN LISTS _versions)
  string(REPLACE "|" ";" _parts "${_version}")
  list(GET _parts 0 _v)
  list(GET _parts 1 _request)
  if(NOT _v STREQUAL "${_release}")
    message(FATAL_ERROR "${IN}: ${_request} is not a request of release ${_release} (v=${_release})")
  endif()
endforeach()

if(_game_count EQUAL 0)
  set(_game_table "")
  set(_manifest "kEntries, sizeof kEntries / sizeof kEntries[0], false, nullptr, 0")
else()
  set(_game_table "const GameFileEntry kGameFiles[] = {
${_games}};
")
  set(_manifest "kEntries, sizeof kEntries / sizeof kEntries[0], false, kGameFiles,
                            sizeof kGameFiles / sizeof kGameFiles[0]")
endif()
string(APPEND _manifest ", ${_release}u, \"${_release_id}\"")
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.
#include \"game/manifest.h\"
namespace netup {
namespace {
${_block_tables}const ManifestEntry kEntries[] = {
${_entries}};
${_game_table}const ContentManifest kManifest{${_manifest}};
}  // namespace
const ContentManifest& BuiltInManifest() { return kManifest; }
}  // namespace netup
")
file(RENAME "${OUT}.tmp" "${OUT}")
