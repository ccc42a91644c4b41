/*
 * Builds the request texts for the server and reads the releases that its reply names. A file
 * request comes from a table of formats, filled in with the variant letter and the release number;
 * a reply is cut into lines, and those that parse strictly as a release are kept in their order.
 */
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

namespace {

constexpr char kReleaseWord[] = "release ";
constexpr size_t kReleaseIdDigits = 16;
constexpr size_t kReleaseNumberDigits = 9;  // fits 32 bits

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// "release N ID" exactly: N without leading zeros, ID of 16 lowercase hex digits.
bool ParseReleaseLine(const std::string& line, NamedRelease* release) {
  if (line.rfind(kReleaseWord, 0) != 0) return false;
  const size_t begin = sizeof kReleaseWord - 1;
  const size_t space = line.find(' ', begin);
  // An empty number is refused here, and one over nine digits, so the sum below stays at most
  // 999999999 and cannot overflow.
  if (space == std::string::npos || space == begin || space - begin > kReleaseNumberDigits) return false;
  // Refuses 0 itself too, so a parsed number is at least 1.
  if (line[begin] == '0') return false;
  uint32_t number = 0;
  for (size_t i = begin; i < space; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    number = number * 10 + static_cast<uint32_t>(line[i] - '0');
  }
  // All that follows the second space is taken as the ID, so a trailing blank or a further word
  // fails the checks below.
  const std::string id = line.substr(space + 1);
  if (id.size() != kReleaseIdDigits) return false;
  for (char c : id) {
    if (!IsLowerHex(c)) return false;
  }
  *release = NamedRelease{number, id};
  return true;
}

}  // namespace

std::string ReleaseLine(const NamedRelease& release) {
  return kReleaseWord + std::to_string(release.number) + " " + release.id + "\n";
}

std::vector<NamedRelease> NamedReleases(TextView reply) {
  std::vector<NamedRelease> named;
  const std::string text = Utf8FromText(reply);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    // A last line without a newline still counts; the step past its end then stops the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    NamedRelease r;
    if (ParseReleaseLine(line, &r)) named.push_back(r);
    at = end + 1;
  }
  return named;
}

const char16_t* VariantLetter(InstallType type) { return type == InstallType::kVoicesFolderPatched ? u"T" : u"R"; }

Text FileRequest(ServerFile file, InstallType type, uint32_t release) {
  for (const FileRequestFormat& r : kFileRequests) {
    // The letter goes in before the number: GameExecutable for kVoicesFolderPatched at release 2
    // gives "vrn/netup.php?f=SUNDRIEDT&v=2".
    if (r.file == file) return FormatNumber(FormatText(r.format, VariantLetter(type)), release);
  }
  // Empty for a file that the table does not list.
  return Text();
}

}  // namespace netup
