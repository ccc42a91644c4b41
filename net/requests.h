// The requests that the update server understands: one script path with a
// query. The table stands once, in requests.cpp; the steps ask it by what
// they want.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/text.h"

namespace netup {

// The kinds of installation that the updater knows (m_nInstallType), as the
// inspection finds them in the game folder. The type picks the files that
// the update brings, and the variant of the programs that it asks for.
enum class InstallType : int32_t {
  kWithoutMusic = 0,          // no voices folder; voices.rsc; no music.rsc
  kWithMusic = 1,             // no voices folder; voices.rsc and music.rsc
  kVoicesFolder = 2,          // a "Varnholt Voices" folder
  kVoicesFolderPatched = 3,   // that folder, and the one scripts.rsc of the "T" variant
};

// Every type, in order.
constexpr InstallType kInstallTypes[] = {InstallType::kWithoutMusic, InstallType::kWithMusic,
                                         InstallType::kVoicesFolder, InstallType::kVoicesFolderPatched};

// A set of installation types.
class InstallTypes {
 public:
  constexpr InstallTypes(std::initializer_list<InstallType> types) {
    for (InstallType t : types) bits_ |= Bit(t);
  }
  static constexpr InstallTypes Every() { return {kInstallTypes[0], kInstallTypes[1], kInstallTypes[2], kInstallTypes[3]}; }
  constexpr bool Has(InstallType t) const { return (bits_ & Bit(t)) != 0; }

 private:
  static constexpr unsigned Bit(InstallType t) { return 1u << static_cast<int32_t>(t); }
  unsigned bits_ = 0;
};

// What a file request asks for.
enum class ServerFile {
  DirectX,          // the DirectX runtime redistributable, a zip archive
  MusicResources,   // music.rsc, whole
  GameResources,    // the patch for vrn.rsc
  VoiceResources,   // the patch for voices.rsc
  Uninstaller,      // uninstall.exe, whole
  ConfigTool,       // config.exe, in the variant of the installation type
  GameExecutable,   // vrnwin.exe, in the variant of the installation type
  // Our own, not the original server's: the new version's resource files
  // whole, for an installation whose own copy no patch can turn into it.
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
