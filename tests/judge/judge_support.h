// Shared pieces of the installation judge's tests: scratch game folders, the
// PE fixtures that the build makes with windres, and small fake ports.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/probes.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "tests/support/temp_folder.h"
#include "update/notify.h"

namespace judge {

using netup::Text;

// A PE fixture by file name ("v1107.exe"). JUDGE_FIXTURE_DIR is "Z:/..." in
// the Windows build, where Wine shows the Linux root as drive Z:.
inline std::filesystem::path FixtureFile(const std::string& name) {
  return (std::filesystem::path(JUDGE_FIXTURE_DIR) / name).make_preferred();
}
inline Text Fixture(const std::string& name) { return FixtureFile(name).u16string(); }
inline Text FixtureFolder() { return std::filesystem::path(JUDGE_FIXTURE_DIR).make_preferred().u16string(); }

// A scratch game folder (tests/support/temp_folder.h) that takes the PE
// fixtures too.
class ScratchFolder : public netup::test::TempFolder {
 public:
  void Copy(const std::string& name, const std::string& fixture) const {
    std::filesystem::copy_file(FixtureFile(fixture), Native(name), std::filesystem::copy_options::overwrite_existing);
  }
  void MakeFolder(const std::string& name) const { std::filesystem::create_directories(Native(name)); }
};

// What the worker posted, in order.
class RecordingNotifier final : public netup::INotifier {
 public:
  void PostStatus(unsigned id, const char16_t*) override { statuses.push_back(id); }
  void PostProgress(unsigned) override { ++progress; }
  void PostEnd(netup::RunEnd end, unsigned id, const char16_t* arg) override {
    if (end == netup::RunEnd::kCompleted || end == netup::RunEnd::kCompletedWithDifferences) return void(++done);
    errors.push_back(id);
    errorArgs.push_back(arg ? arg : u"");
  }

  std::vector<unsigned> statuses, errors;
  std::vector<netup::Text> errorArgs;
  int progress = 0, done = 0;
};

class FakeProbes final : public netup::IProbes {
 public:
  FakeProbes(bool vista, bool xaudio) : vista_(vista), xaudio_(xaudio) {}
  bool IsVistaOrLater() override { ++vistaAsked; return vista_; }
  bool IsXAudio2Available() override { ++xaudioAsked; return xaudio_; }
  netup::SysError LastError() const override { return {}; }
  int vistaAsked = 0, xaudioAsked = 0;

 private:
  bool vista_, xaudio_;
};

// A string table of given texts, cut to the asked capacity as LoadStringW cuts.
class FakeStrings final : public netup::IStringTable {
 public:
  explicit FakeStrings(std::vector<std::pair<unsigned, Text>> texts) : texts_(std::move(texts)) {}
  Text Load(unsigned id, size_t capacity) const override {
    for (const auto& [i, t] : texts_)
      if (i == id) return capacity == 0 ? Text() : t.substr(0, capacity - 1);
    return Text();
  }

 private:
  std::vector<std::pair<unsigned, Text>> texts_;
};

}  // namespace judge
