// The requests that the update server understands: one script path with a
// query. The table stands once, in requests.cpp; the steps ask it by what
// they want.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/install_types.h"
#include "platform/text.h"

namespace netup {

// What a file request asks for.
enum class ServerFile {
  DirectX,          // the DirectX runtime redistributable, a zip archive
  MusicResources,   // music.rsc, whole
  GameResources,    // the patch for vrn.rsc
  VoiceResources,   // the patch for voices.rsc
  Uninstaller,      // uninstall.exe, whole
  ConfigTool,       // config.exe, in the variant of the installation type
  GameExecutable,   // vrnwin.exe, in the variant of the installation type
  // For the repair: the new version's resource files whole, for an
  // installation whose own copy no patch can turn into it.
  WholeGameResources,   // vrn.rsc, whole
  WholeVoiceResources,  // voices.rsc, whole
};

// "vrn/netup.php?a=vrn": the contact request, whose reply is text.
Text ContactRequest();

// A release of the content that a server made by netup-publish serves, as
// its contact reply names it: one line "release N ID" each, N the number
// that its file requests carry, ID the release's identity (16 hex digits),
// so that an updater can tell whether the server still holds the very
// files it was built for before it changes anything. The reply is still a
// text of 8 characters or more, and a server's that names no release is as
// good as ever.
struct NamedRelease {
  uint32_t number = 0;
  std::string id;
};

// "release 2 0123456789abcdef\n"
std::string ReleaseLine(const NamedRelease& release);

// Every release line of a contact reply, in its order; none in a reply that
// names none. Anything else in the reply is passed over.
std::vector<NamedRelease> NamedReleases(TextView reply);

// The variant of the programs for an installation type: "T" for the
// voices folder with the patched scripts, "R" for every other type.
const char16_t* VariantLetter(InstallType type);

// The server path and query of a file, for the given installation type, in
// the given release of the server's content: its number is the request's
// "v", so that a server keeps each release still in players' hands under
// requests of its own.
Text FileRequest(ServerFile file, InstallType type, uint32_t release);

}  // namespace netup
