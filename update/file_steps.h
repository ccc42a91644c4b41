// The file steps: each brings one game file by one download into the game
// folder's "tempfile.dat", put into effect as the file's way says: the
// missing music file installed, a resource file patched, a program
// replaced. The update's steps by their names, the file each brings, and
// the pieces that the repair's own file step shares with them.
#pragma once

#include <cstdint>

#include "game/requests.h"
#include "platform/text.h"
#include "string_ids.h"
#include "update/step.h"

namespace netup {

// The files' shares of the bar, in progress units: the bytes of each
// download, and the allowance for applying the voices patch.
constexpr uint64_t kMusicBudget = 52894196;
constexpr uint64_t kGameResourcesBudget = 278192;
constexpr uint64_t kVoiceResourcesBudget = 344478;
constexpr uint64_t kVoicePatchApplyBudget = 4500000;
constexpr uint64_t kUninstallerBudget = 65536;
constexpr uint64_t kConfigToolBudget = 1455104;
constexpr uint64_t kGameExecutableBudget = 269312;

// What a file's download is made into.
enum class FileWay {
  kInstall,  // put in place where the folder has none
  kPatch,    // a resource patch, applied to the folder's file
  kReplace,  // put in place of the folder's file
};

// One game file as its update brings it: what it asks the server for, what
// it does with the download, its status line and its shares of the bar.
struct GameFileStep {
  const char16_t* name;         // in the game folder, as the manifest's game files name it
  ServerFile request;
  FileWay way;
  const char16_t* patchOutput;  // kPatch: the output beside the resource file
  unsigned statusId;
  uint64_t budget;              // the download, in progress units
  uint64_t secondBudget;        // applying the patch, where that takes long
};

inline constexpr GameFileStep kMusicFile{u"music.rsc", ServerFile::MusicResources, FileWay::kInstall, nullptr,
                                         IDS_DOWNLOADING, kMusicBudget, 0};
inline constexpr GameFileStep kGameResourcesFile{u"vrn.rsc", ServerFile::GameResources, FileWay::kPatch, u"vrn.tmp",
                                                 IDS_UPDATING_FILE, kGameResourcesBudget, 0};
inline constexpr GameFileStep kVoiceResourcesFile{u"voices.rsc", ServerFile::VoiceResources, FileWay::kPatch,
                                                  u"voices.tmp", IDS_UPDATING_FILE, kVoiceResourcesBudget,
                                                  kVoicePatchApplyBudget};
inline constexpr GameFileStep kUninstallerFile{u"uninstall.exe", ServerFile::Uninstaller, FileWay::kReplace, nullptr,
                                               IDS_DOWNLOADING, kUninstallerBudget, 0};
inline constexpr GameFileStep kConfigToolFile{u"config.exe", ServerFile::ConfigTool, FileWay::kReplace, nullptr,
                                              IDS_DOWNLOADING, kConfigToolBudget, 0};
inline constexpr GameFileStep kGameExecutableFile{u"vrnwin.exe", ServerFile::GameExecutable, FileWay::kReplace,
                                                  nullptr, IDS_DOWNLOADING, kGameExecutableBudget, 0};

// The update's step for the game file `name`; null for a file it does not bring.
const GameFileStep* GameFileStepOf(TextView name);

// The update's file steps, as the plan names them: each brings its row's
// file. A patched result that is not the new version is named in the log,
// and the run completes with that difference.
bool ReplaceMusicResources(const PlannedStep& step, RunState& run, RunContext& ctx);
bool PatchGameResources(const PlannedStep& step, RunState& run, RunContext& ctx);
bool PatchVoiceResources(const PlannedStep& step, RunState& run, RunContext& ctx);
bool ReplaceUninstaller(const PlannedStep& step, RunState& run, RunContext& ctx);
bool ReplaceConfigTool(const PlannedStep& step, RunState& run, RunContext& ctx);
bool ReplaceGameExecutable(const PlannedStep& step, RunState& run, RunContext& ctx);

// The update's way for the row's file: its opening, its download, and the
// file patched or put in place; *isNew false when the patched result is not
// the new version.
bool UpdateGameFile(const PlannedStep& step, RunState& run, RunContext& ctx, bool* isNew);

// Replaces `target` by `from` atomically, or says which file could not be
// replaced; `name` is a constant that lives as long as the program.
bool PutInPlace(RunContext& ctx, const Text& from, const Text& target, const char16_t* name);

// The update's end once every step went on: "Update is complete!".
void CompleteUpdate(RunState& run, RunContext& ctx);

}  // namespace netup
