// Resource ids, for the .rc file and the Win32 code.
#pragma once

#define IDI_APP 128
#define IDD_MAINDLG 129
#define IDD_ABOUTBOX 100
#define IDD_DXWAIT 114
#define IDC_PROGRESS 1000
#define IDC_STATUS 1001
#define ID_APP_ABOUT 57664
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
