// The main dialog's window and the module whose resources hold the dialog
// templates, for what the worker thread shows on the dialog's behalf (the
// DirectX wait box) and for the launches it owns.
#pragma once

#include <windows.h>

namespace netup {

// Set by the main dialog once its window exists; null before.
void SetMainWindow(HWND window);
HWND MainWindow();

// The module whose resources the program loads: the program itself unless
// set (tests load the program's resources from its file).
void SetResourceInstance(HINSTANCE instance);
HINSTANCE ResourceInstance();

// The wait box's dialog template among those resources: the program's to
// name (app/win32); 0, no template, until it does.
void SetWaitBoxTemplate(WORD id);
WORD WaitBoxTemplate();

}  // namespace netup
