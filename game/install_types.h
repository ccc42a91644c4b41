// The kinds of installation that the updater knows (m_nInstallType), as the
// inspection finds them in the game folder. The type picks the files that
// the update brings, and the variant of the programs that it asks for.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace netup {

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

}  // namespace netup
