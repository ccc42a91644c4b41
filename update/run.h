// The update run: the worker thread's whole job, a sequence of steps over
// one run context. Shared by the dialog and the worker (app/), built and
// tested without a window.
#pragma once

#include <cstdint>

#include "kit/run_context.h"
#include "platform/text.h"

namespace netup {

// A signed 64-bit version number of four 16-bit fields, major first.
using PackedVersion = int64_t;

// Fixed progress amounts, in progress units (bytes received, plus the two
// allowances for the server contact and for applying the voices patch). The
// DirectX step's is kDirectXBudget (runtime/directx.h).
constexpr uint32_t kContactBudget = 10000;
constexpr uint32_t kMusicBudget = 52894196;
constexpr uint32_t kGameResourcesBudget = 278192;
constexpr uint32_t kVoiceResourcesBudget = 344478;
constexpr uint32_t kVoicePatchApplyBudget = 4500000;
constexpr uint32_t kUninstallerBudget = 65536;
constexpr uint32_t kConfigToolBudget = 1455104;
constexpr uint32_t kGameExecutableBudget = 269312;

struct FileStep;

class UpdateRun {
 public:
  explicit UpdateRun(Ports ports) : m_ctx(std::move(ports)) {}
  virtual ~UpdateRun() = default;
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  // The whole run, on the calling thread. No exception leaves it: whatever a
  // step throws ends the run with IDS_UPDATE_FAILED.
  void RunUpdate() noexcept;

  // The steps: true to go on, false to stop the run. Virtual so that tests
  // can stand in for them.
  virtual bool LocateInstallation();
  virtual bool InspectInstallation();
  virtual bool CheckGameClosed();  // the game must not be running: update/game_closed.cpp
  virtual bool ContactServer();
  virtual bool InstallDirectX();  // runtime/directx.h
  virtual bool ReplaceMusicResources();
  virtual bool PatchGameResources();
  virtual bool PatchVoiceResources();
  virtual bool ReplaceUninstaller();
  virtual bool ReplaceConfigTool();
  virtual bool ReplaceGameExecutable();

  RunContext& context() { return m_ctx; }
  const ProgressMeter& progress() const { return m_ctx.progress; }

  // Update state, written and read by the worker alone.
  int32_t m_nInstallType = 0;
  Text m_strInstallDir;
  PackedVersion m_nInstalledVersion = 0;

 protected:
  // "%s\name" with the game folder.
  Text GamePath(TextView name) const;
  // One file step: its opening, the download, and putting the file in place.
  bool RunFileStep(const FileStep& step);
  // Replaces `target` by `from` atomically, or says which file could not be
  // replaced; `name` is a constant that lives as long as the program.
  bool PutInPlace(const Text& from, const Text& target, const char16_t* name);
  // The steps after the preparation, which may fail without a message of
  // their own.
  void RunUpdateSteps();

  RunContext m_ctx;
};

}  // namespace netup
