#pragma once
// The few calls of comctl32, comdlg32 and shell32 that the property page and the file
// dialog make, bound at their first use instead of at module load. Loading those
// libraries (comctl32 registers its window classes and themes) was most of what
// creating the filter cost under Wine, though only a page that is shown needs them.
// Each library, once loaded, stays for the process's lifetime. Any thread may call.
// When a library or function cannot be had, the call fails as its own failure would.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

BOOL LateInitCommonControlsEx(const INITCOMMONCONTROLSEX *controls);
BOOL LateGetOpenFileNameW(OPENFILENAMEW *ofn);
BOOL LateGetSaveFileNameW(OPENFILENAMEW *ofn);
DWORD LateCommDlgExtendedError();
UINT LateDragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT chars);
void LateDragFinish(HDROP drop);
