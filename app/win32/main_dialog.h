// The main dialog on Win32: a modal dialog from template IDD_MAINDLG whose
// message map forwards to the portable dialog logic.
#pragma once

#include <windows.h>

#include <memory>

#include "app/dialog_logic.h"
#include "platform/win32/unique.h"
#include "update/run.h"
#include "update/run_end.h"

namespace netup {

// Private notifications, posted by the worker to the dialog's window. The
// run's end comes as WM_UPDATE_DONE where the run did its job, else as
// WM_UPDATE_ERROR; either carries the end and its message (EndParam).
constexpr UINT WM_UPDATE_STATUS = WM_APP + 1;
constexpr UINT WM_UPDATE_ERROR = WM_APP + 2;
constexpr UINT WM_UPDATE_PROGRESS = WM_APP + 3;
constexpr UINT WM_UPDATE_DONE = WM_APP + 4;

// The end's wParam: the message's string id in the low word (a string
// table's ids are 16 bits), the end in
// the high one; its lParam is the message's argument.
constexpr WPARAM EndParam(RunEnd end, unsigned stringId) {
  return static_cast<WPARAM>((static_cast<unsigned>(end) << 16) | (stringId & 0xFFFFu));
}

class CMainDlg final : public IDialogView {
 public:
  explicit CMainDlg(const StepPlan& plan);

  // DialogBoxParamW on IDD_MAINDLG; returns its result.
  INT_PTR DoModal(HINSTANCE instance, HWND owner);

  // The process's exit code once DoModal has returned `result`: the
  // table's for how the dialog ended (app/exit_codes.h), or -1 when no
  // dialog could be made.
  int ExitCode(INT_PTR result) const;

  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);

  // IDialogView
  void SetStatusText(const Text& text) override;
  void SetProgressPos(unsigned pos) override;
  void SetExitButtonText(const Text& text) override;
  void EnableStartButton(bool enable) override;
  void ShowMessageBox(const Text& caption, const Text& text) override;
  void ShowAboutBox() override;
  void EndDialog(int result) override;
  void PostQuit() override;

 private:
  LRESULT OnInitDialog(WPARAM, LPARAM);
  LRESULT OnUpdateStatus(WPARAM, LPARAM);
  LRESULT OnUpdateError(WPARAM, LPARAM);
  LRESULT OnUpdateProgress(WPARAM, LPARAM);
  LRESULT OnUpdateDone(WPARAM, LPARAM);
  void OnRunEnd(WPARAM, LPARAM);
  LRESULT OnAbout(WPARAM, LPARAM);
  LRESULT OnStart(WPARAM, LPARAM);
  LRESULT OnExit(WPARAM, LPARAM);
  LRESULT OnQueryEndSession(WPARAM, LPARAM);
  LRESULT OnEndSession(WPARAM, LPARAM);

  // What a handler threw ends the dialog with the run's failure message.
  void OnHandlerFailed(const char* what) noexcept;

  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  HWND m_hWnd = nullptr;
  HINSTANCE m_hInstance = nullptr;
  // WM_SETICON does not take them over: they go with the dialog object,
  // after its window.
  UniqueIcon m_bigIcon, m_smallIcon;
  MainDialogLogic m_logic;
  // Shared with the worker, which keeps it alive after the dialog is gone.
  std::shared_ptr<Run> m_run;
};

}  // namespace netup
