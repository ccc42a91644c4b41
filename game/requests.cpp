#include "game/requests.h"

namespace netup {
namespace {

struct FileRequestFormat {
  ServerFile file;
  const char16_t* format;  // "%s": the variant letter; "%d": the version
};

constexpr FileRequestFormat kFileRequests[] = {
    {ServerFile::DirectX, u"vrn/netup.php?f=DXUP&v=%d"},
    {ServerFile::MusicResources, u"vrn/netup.php?f=MARBLE&v=%d"},
    {ServerFile::GameResources, u"vrn/netup.php?f=PHYSICS&v=%d"},
    {ServerFile::VoiceResources, u"vrn/netup.php?f=BLAHNESS&v=%d"},
    {ServerFile::Uninstaller, u"vrn/netup.php?f=BAILED&v=%d"},
    {ServerFile::ConfigTool, u"vrn/netup.php?f=CHOOSY%s&v=%d"},
    {ServerFile::GameExecutable, u"vrn/netup.php?f=SUNDRIED%s&v=%d"},
    {ServerFile::WholeGameResources, u"vrn/netup.php?f=WHOLEPHYSICS&v=%d"},
    {ServerFile::WholeVoiceResources, u"vrn/netup.php?f=WHOLEBLAHNESS&v=%d"},
};

}  // namespace

Text ContactRequest() { return u"vrn/netup.php?a=vrn"; }

const char16_t* VariantLetter(InstallType type) { return type == InstallType::kVoicesFolderPatched ? u"T" : u"R"; }

Text FileRequest(ServerFile file, InstallType type) {
  for (const FileRequestFormat& r : kFileRequests) {
    if (r.file == file) return FormatNumber(FormatText(r.format, VariantLetter(type)), kRequestVersion);
  }
  return Text();
}

}  // namespace netup
