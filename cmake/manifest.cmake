# The content manifest compiled into the updater (game/manifest.h): the size
# and SHA-256 of every file the updater may download, from the file that
# netup-publish writes beside the server's content tree.
#
#   NETUP_CONTENT_MANIFEST=FILE  the publisher's manifest for this release; it
#                                wins over NETUP_DEMO_CONTENT (a preset's)
#   NETUP_DEMO_CONTENT=ON        Linux builds: make the demo content with this
#                                build's netup-publish (in <build>/demo-content)
#                                and build with its manifest
#   NETUP_ALLOW_UNVERIFIED=ON    no manifest: downloads are taken unchecked,
#                                and the About text says so
#
# Included from the top-level CMakeLists.txt before app/; defines
# netup_manifest, which every program that runs updates links (the
# publisher's tools, which make the manifest, do not). With the tests, also
# netup_manifest_bare: the same release as if published without --full (no
# whole resource files), for an updater that the tests of the repair run.
set(NETUP_CONTENT_MANIFEST "" CACHE FILEPATH "content manifest (content-manifest.txt written by netup-publish)")
option(NETUP_DEMO_CONTENT "make the demo content with this build's netup-publish and use its manifest (Linux builds)" OFF)
option(NETUP_ALLOW_UNVERIFIED "build without a content manifest: downloads are not verified" OFF)

set(_gen ${NETUP_GENERATED_DIR}/content_manifest.cpp)
set(_script ${CMAKE_SOURCE_DIR}/cmake/manifest_source.cmake)
set(NETUP_DEMO_CONTENT_DIR "")
set(_manifest "")
if(NETUP_CONTENT_MANIFEST)
  # A release's manifest, given on top of a preset that makes the demo
  # content: the release's wins, and no demo content is made.
  get_filename_component(_manifest "${NETUP_CONTENT_MANIFEST}" ABSOLUTE)
  if(NOT EXISTS "${_manifest}")
    message(FATAL_ERROR "NETUP_CONTENT_MANIFEST names ${_manifest}, which does not exist. "
      "netup-publish writes it beside the content tree (for the demo content: build the "
      "native preset first, which makes build/native/demo-content/content-manifest.txt).")
  endif()
  if(NETUP_DEMO_CONTENT AND NOT NETUP_WIN32)
    message(STATUS "Content manifest: ${_manifest} (NETUP_CONTENT_MANIFEST; no demo content is made)")
  endif()
  # The folder netup-publish wrote: the end-to-end tests serve its content.
  get_filename_component(NETUP_DEMO_CONTENT_DIR "${_manifest}" DIRECTORY)
elseif(NETUP_DEMO_CONTENT)
  if(NETUP_WIN32)
    message(FATAL_ERROR "NETUP_DEMO_CONTENT needs a Linux build, which runs its own netup-publish. "
      "Build the native preset first and configure this build with "
      "-DNETUP_CONTENT_MANIFEST=<native build>/demo-content/content-manifest.txt")
  endif()
  set(NETUP_DEMO_CONTENT_DIR ${CMAKE_BINARY_DIR}/demo-content)
  set(_manifest ${NETUP_DEMO_CONTENT_DIR}/content-manifest.txt)
  add_custom_command(OUTPUT ${_manifest}
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/make-demo.sh ${CMAKE_BINARY_DIR} ${NETUP_DEMO_CONTENT_DIR}
    DEPENDS netup-publish rsctool demo_programs ${CMAKE_SOURCE_DIR}/scripts/make-demo.sh
            ${CMAKE_SOURCE_DIR}/demo/game.c ${CMAKE_SOURCE_DIR}/demo/game.rc
    COMMENT "Making the demo content with netup-publish" VERBATIM)
  add_custom_target(demo_content DEPENDS ${_manifest})
elseif(NETUP_ALLOW_UNVERIFIED)
  message(WARNING "NETUP_ALLOW_UNVERIFIED: this updater takes downloads unverified, and its About text says so.")
  add_compile_definitions(NETUP_UNVERIFIED_DOWNLOADS)
else()
  message(FATAL_ERROR "No content manifest. The updater checks every download against the sizes and "
    "SHA-256 digests of the release's files: set -DNETUP_CONTENT_MANIFEST=<content-manifest.txt "
    "written by netup-publish> (see server/README.md), or -DNETUP_DEMO_CONTENT=ON on Linux for the "
    "demo content (the presets do this), or -DNETUP_ALLOW_UNVERIFIED=ON for a build that accepts "
    "unverified downloads.")
endif()

if(_manifest)
  add_custom_command(OUTPUT ${_gen}
    COMMAND ${CMAKE_COMMAND} -DIN=${_manifest} -DOUT=${_gen} -P ${_script}
    DEPENDS ${_manifest} ${_script} VERBATIM)
else()
  file(CONFIGURE OUTPUT ${_gen} CONTENT "// Generated: a build without a content manifest.
#include \"game/manifest.h\"
namespace netup {
const ContentManifest& BuiltInManifest() { return kUnverifiedDownloads; }
}  // namespace netup
")
endif()
add_library(netup_manifest STATIC ${_gen})
target_link_libraries(netup_manifest PUBLIC netup_game)

if(_manifest AND NETUP_TESTS)
  set(_bare ${NETUP_GENERATED_DIR}/bare-content-manifest.txt)
  set(_bare_gen ${NETUP_GENERATED_DIR}/bare_content_manifest.cpp)
  add_custom_command(OUTPUT ${_bare_gen}
    COMMAND ${CMAKE_COMMAND} -DIN=${_manifest} -DOUT=${_bare} -P ${CMAKE_SOURCE_DIR}/cmake/bare_manifest.cmake
    COMMAND ${CMAKE_COMMAND} -DIN=${_bare} -DOUT=${_bare_gen} -P ${_script}
    DEPENDS ${_manifest} ${_script} ${CMAKE_SOURCE_DIR}/cmake/bare_manifest.cmake VERBATIM)
  add_library(netup_manifest_bare STATIC ${_bare_gen})
  target_link_libraries(netup_manifest_bare PUBLIC netup_game)
endif()
