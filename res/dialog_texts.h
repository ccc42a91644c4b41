// Texts of the dialog templates, shared by netupdate.rc and the terminal
// front end. Plain narrow literals so that the resource compiler reads them;
// C++ widens them with u"" TEXT.
#pragma once

#define NETUP_TXT_CAPTION "Varnholt Net Updater 1.0"
#define NETUP_TXT_START "Start"
#define NETUP_TXT_EXIT "Exit"
#define NETUP_TXT_ABOUT_BUTTON "&About..."
#define NETUP_TXT_STATUS_TEMPLATE "Press the Start button to begin the update process."
#define NETUP_TXT_NOTE "Note: This program requires an active Internet connection to function properly."
#define NETUP_TXT_ABOUT_CAPTION "About Varnholt Net Updater"
#define NETUP_TXT_RIGHTS "Copyright (C) 2026 Brannoch Entertainment"
// The About box's text: the title, an empty line, two lines of rights notice.
// (One literal: resource compilers do not join adjacent strings.)
#ifndef NETUP_UNVERIFIED_DOWNLOADS
#define NETUP_TXT_ABOUT_TEXT "Varnholt Net Updater 1.0\n\nCopyright (C) 2026 Brannoch Entertainment\nAll rights reserved."
#else
// A build without a content manifest says so where the blank line was.
#define NETUP_TXT_ABOUT_TEXT "Varnholt Net Updater 1.0\nDownloads are NOT verified.\nCopyright (C) 2026 Brannoch Entertainment\nAll rights reserved."
#endif
#define NETUP_TXT_OK "OK"
#define NETUP_TXT_DXWAIT_CAPTION "Install DirectX Update"
#define NETUP_TXT_DXWAIT_LINE1 "Determining version of Windows software."
#define NETUP_TXT_DXWAIT_LINE2 "Please wait..."
