// The requests that the update server understands: one script path with a
// query. The table stands once, in requests.cpp; the steps ask it by what
// they want.
#pragma once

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

// Every file request carries this version.
constexpr long kRequestVersion = 1;

// "vrn/netup.php?a=vrn": the contact request, whose reply is text.
Text ContactRequest();

// The variant of the programs for an installation type: "T" for the
// voices folder with the patched scripts, "R" for every other type.
const char16_t* VariantLetter(InstallType type);

// The server path and query of a file, for the given installation type.
Text FileRequest(ServerFile file, InstallType type);

}  // namespace netup
