#include "platform/late_bound_ui.h"

#include <atomic>

namespace {

// The address of `name` in `library`, looked up once; null if it cannot be had.
// Racing first calls look it up twice and agree.
template <class Function>
Function Bind(std::atomic<Function> &slot, const wchar_t *library, const char *name)
{
    Function function = slot.load(std::memory_order_acquire);
    if (function)
        return function;
    HMODULE module = LoadLibraryW(library);
    if (!module)
        return nullptr;
    function = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    if (function)
        slot.store(function, std::memory_order_release);
    else
        FreeLibrary(module);
    return function;
}

using InitControls = BOOL(WINAPI *)(const INITCOMMONCONTROLSEX *);
using FileDialog = BOOL(WINAPI *)(OPENFILENAMEW *);
using DialogError = DWORD(WINAPI *)();
using DragQuery = UINT(WINAPI *)(HDROP, UINT, LPWSTR, UINT);
using DragEnd = void(WINAPI *)(HDROP);

std::atomic<InitControls> g_initControls{nullptr};
std::atomic<FileDialog> g_openDialog{nullptr};
std::atomic<FileDialog> g_saveDialog{nullptr};
std::atomic<DialogError> g_dialogError{nullptr};
std::atomic<DragQuery> g_dragQuery{nullptr};
std::atomic<DragEnd> g_dragEnd{nullptr};

}  // namespace

BOOL LateInitCommonControlsEx(const INITCOMMONCONTROLSEX *controls)
{
    const InitControls f = Bind(g_initControls, L"comctl32.dll", "InitCommonControlsEx");
    return f ? f(controls) : FALSE;
}

BOOL LateGetOpenFileNameW(OPENFILENAMEW *ofn)
{
    const FileDialog f = Bind(g_openDialog, L"comdlg32.dll", "GetOpenFileNameW");
    return f ? f(ofn) : FALSE;
}

BOOL LateGetSaveFileNameW(OPENFILENAMEW *ofn)
{
    const FileDialog f = Bind(g_saveDialog, L"comdlg32.dll", "GetSaveFileNameW");
    return f ? f(ofn) : FALSE;
}

DWORD LateCommDlgExtendedError()
{
    const DialogError f = Bind(g_dialogError, L"comdlg32.dll", "CommDlgExtendedError");
    return f ? f() : CDERR_INITIALIZATION;
}

UINT LateDragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT chars)
{
    const DragQuery f = Bind(g_dragQuery, L"shell32.dll", "DragQueryFileW");
    return f ? f(drop, index, file, chars) : 0;
}

void LateDragFinish(HDROP drop)
{
    if (const DragEnd f = Bind(g_dragEnd, L"shell32.dll", "DragFinish"))
        f(drop);
}
