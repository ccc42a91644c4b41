# cmake -DIN=content-manifest.txt -DOUT=bare-content-manifest.txt -P bare_manifest.cmake
cmake_minimum_required(VERSION 3.25)
# The manifest of the same release as netup-publish writes it without
# --full: the resource files have no whole copy. Their requests stay listed
# (a manifest only adds what can be checked); the game lines name none.
file(STRINGS "${IN}" _lines)
set(_out "")
foreach(_line IN LISTS _lines)
  string(REGEX REPLACE "^(#game [0-3] (vrn|voices)\\.rsc .*) [^ ]+$" "\\1 none" _line "${_line}")
  string(APPEND _out "${_line}\n")
endforeach()
file(WRITE "${OUT}" "${_out}")
