// Where the program's DLLs come from: the system folder, and nowhere else.
#pragma once

namespace netup {

// What the program does first of all, as it runs elevated from wherever it
// was saved (often the Downloads folder, where anyone's DLL may wait): from
// here on a DLL loaded by name, by the program or by the system on its
// behalf, is looked for in the system folder only; and the DLLs that the
// ports load on first use (cmake/delay_load.cmake) are loaded now, from
// there, so that code that runs in the process later (the shell's
// extensions, during the DirectX step) cannot widen the search before they
// come. Where the system cannot limit the search (Vista; 7 without the
// update of 2011 that brought it), the current folder is taken out of it
// and the DLLs are loaded by their full paths in the system folder.
void LoadDllsFromSystemFolderOnly();

}  // namespace netup
