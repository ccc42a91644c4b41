// The update run: the worker thread's whole job. Owned by the main dialog
// (app/), built and tested without a window.
#pragma once

#include <cstdint>

#include "platform/ports.h"
#include "platform/text.h"

namespace netup {

// A signed 64-bit version number of four 16-bit fields, major first.
using PackedVersion = int64_t;

// Fixed progress amounts, in progress units (bytes received, plus the two
// allowances for the server contact and for applying the voices patch).
constexpr uint32_t kContactBudget = 10000;
constexpr uint32_t kDirectXBudget = 1211000;
constexpr uint32_t kMusicBudget = 52894196;
constexpr uint32_t kGameResourcesBudget = 278192;
constexpr uint32_t kVoiceResourcesBudget = 344478;
constexpr uint32_t kVoicePatchApplyBudget = 4500000;
constexpr uint32_t kUninstallerBudget = 65536;
constexpr uint32_t kConfigToolBudget = 1455104;
constexpr uint32_t kGameExecutableBudget = 269312;

// ⌊pos × 1000 ÷ total⌋ with the product in 64 bits; 0 while there is no total.
unsigned ProgressThousandths(uint32_t pos, uint32_t total);

struct FileStep;
struct ContentManifest;
const ContentManifest& BuiltInManifest();  // net/manifest.h

class UpdateRun {
 public:
  explicit UpdateRun(Ports ports) : m_ports(std::move(ports)) {}
  virtual ~UpdateRun() = default;
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  // The whole run, on the calling thread.
  void RunUpdate();

  // The steps: true to go on, false to stop the run. Virtual so that tests
  // can stand in for them.
  virtual bool LocateInstallation();
  virtual bool InspectInstallation();
  virtual bool ContactServer();
  virtual bool InstallDirectX();
  virtual bool ReplaceMusicResources();
  virtual bool PatchGameResources();
  virtual bool PatchVoiceResources();
  virtual bool ReplaceUninstaller();
  virtual bool ReplaceConfigTool();
  virtual bool ReplaceGameExecutable();

  // HTTP transfers from the update server (net/): one GET each, progress
  // posted per chunk, ending on m_nStepEnd. DownloadFile streams the body
  // into `localPath`; FetchText returns it as text (empty when no reply).
  bool DownloadFile(const Text& serverPath, const Text& localPath);
  Text FetchText(const Text& serverPath);

  // The runtime probes, answered by the platform.
  virtual bool IsVistaOrLater();
  virtual bool IsXAudio2Available();
  // The DirectX step's condition: Vista or later, and no XAudio2 2.7 engine.
  // The engine is asked only on Vista or later.
  bool DirectXStepNeeded();

  // Update state, written and read by the worker alone.
  int32_t m_nInstallType = 0;
  Text m_strInstallDir;
  PackedVersion m_nInstalledVersion = 0;
  uint32_t m_nProgressPos = 0;
  uint32_t m_nStepEnd = 0;
  uint32_t m_nProgressTotal = 0;
  // What DownloadFile checks each download against: the build's manifest,
  // unless a test or benchmark names another.
  const ContentManifest* m_pManifest = &BuiltInManifest();

  const Ports& ports() const { return m_ports; }

 protected:
  // Posts WM_UPDATE_STATUS / WM_UPDATE_ERROR / WM_UPDATE_PROGRESS (the value
  // from the progress members). A step that fails with a message of its own
  // reports it here, and the run then adds none.
  void PostStatus(unsigned stringId, const char16_t* arg = nullptr);
  void ReportError(unsigned stringId, const char16_t* arg = nullptr);
  void PostProgress();
  // A step's opening: its status line, then its share of the progress range.
  void BeginStep(unsigned statusId, const char16_t* arg, uint32_t budget);
  // "%s\name" with the game folder.
  Text GamePath(TextView name) const;
  // One file step: its opening, the download, and putting the file in place.
  bool RunFileStep(const FileStep& step);
  // Replaces `target` by `from` atomically, or says which file could not be
  // replaced; `name` is a constant that lives as long as the program.
  bool PutInPlace(const Text& from, const Text& target, const char16_t* name);

  Ports m_ports;
  bool m_bErrorReported = false;
};

}  // namespace netup
