// The filter's pages in the OLE property frame, as a host shows them: the frame
// asks the filter for its pages, creates ours through COM, measures, activates
// and shows it. A helper thread checks the page inside the running (modal) frame
// and closes it. Needs a display (DISPLAY for Wine).
//
// scripts/screenshot-property-page runs this program to take docs/property-page.png:
// with BPS_SCREENSHOT_READY and BPS_SCREENSHOT_DONE set (Windows paths), the
// helper writes the frame's screen rectangle ("x y width height") to the first
// file once the page is up, and waits for the second file before it closes the
// frame.
#include <windows.h>
#include <commctrl.h>
#include <ocidl.h>
#include <olectl.h>

#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "QvxBmpPushSrc.h"
#include "resources/resource.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/module_under_test.h"

namespace {

const DWORD kWaitMs = 10000;
const DWORD kScreenshotWaitMs = 60000;
const wchar_t kCaption[] = L"Quorvex BMP Push Source";

std::wstring Environment(LPCWSTR name)
{
    wchar_t value[MAX_PATH] = L"";
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    return length && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

bool FileExists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// What the helper thread saw of the frame while it was up.
struct FrameWatch {
    std::wstring readyFile;  // empty: no screenshot wanted
    std::wstring doneFile;
    bool found = false;
    bool closed = false;
    bool screenshotTaken = false;
    std::wstring caption;
    std::vector<std::wstring> rows;
    std::wstring width, height, frameLength;
    bool loopChecked = false;
    RECT frameRect = {};
    int controls = 0;
    std::vector<std::wstring> hiddenControls;  // controls outside the shown part of the page
};

// Top-level dialogs of this process that are shown.
std::vector<HWND> ShownDialogs()
{
    std::vector<HWND> dialogs;
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, L"#32770", nullptr)) != nullptr) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId() && IsWindowVisible(window))
            dialogs.push_back(window);
    }
    return dialogs;
}

BOOL CALLBACK FindPageWindow(HWND window, LPARAM param)
{
    // Our page: the dialog that holds the file list, wherever the frame nests it.
    HWND list = GetDlgItem(window, IDC_FILE_LIST);
    wchar_t name[32] = L"";
    if (list && GetClassNameW(list, name, 32) && lstrcmpiW(name, WC_LISTVIEWW) == 0 && IsWindowVisible(window)) {
        *reinterpret_cast<HWND *>(param) = window;
        return FALSE;
    }
    return TRUE;
}

// The frame: a shown top-level dialog of this process with our page inside.
HWND FindFrame(HWND *page)
{
    for (HWND dialog : ShownDialogs()) {
        *page = nullptr;
        EnumChildWindows(dialog, FindPageWindow, reinterpret_cast<LPARAM>(page));
        if (*page)
            return dialog;
    }
    return nullptr;
}

// Cancels and closes the given window until it is gone; true when it went.
bool CloseWindowWithin(HWND window, DWORD timeoutMs)
{
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    for (DWORD waited = 0; waited < timeoutMs; waited += 50) {
        if (!IsWindow(window))
            return true;
        if (waited == timeoutMs / 2)
            PostMessageW(window, WM_CLOSE, 0, 0);
        Sleep(50);
    }
    return !IsWindow(window);
}

std::wstring TextOf(HWND window)
{
    wchar_t text[512] = L"";
    SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, kWaitMs, nullptr);
    return text;
}

DWORD WINAPI WatchFrame(LPVOID param)
{
    FrameWatch &watch = *static_cast<FrameWatch *>(param);
    HWND frame = nullptr;
    HWND page = nullptr;
    for (DWORD waited = 0; !frame && waited < kWaitMs; waited += 50) {
        frame = FindFrame(&page);
        if (!frame)
            Sleep(50);
    }
    if (!frame) {
        // Whatever the frame shows instead, it must not keep the test waiting.
        for (HWND dialog : ShownDialogs())
            CloseWindowWithin(dialog, kWaitMs / 2);
        return 0;
    }
    watch.found = true;
    // Let the frame finish painting before anyone looks at it.
    SendMessageTimeoutW(frame, WM_NULL, 0, 0, SMTO_NORMAL, kWaitMs, nullptr);
    Sleep(300);

    watch.caption = TextOf(frame);
    GetWindowRect(frame, &watch.frameRect);
    // Wine's frame may hand the page a larger rectangle than the one it shows;
    // what counts is that every control lies in the part that is shown.
    RECT shown;
    GetWindowRect(GetParent(page), &shown);
    for (HWND control = GetWindow(page, GW_CHILD); control; control = GetWindow(control, GW_HWNDNEXT)) {
        RECT rect, overlap;
        GetWindowRect(control, &rect);
        if (!IntersectRect(&overlap, &rect, &shown) || !EqualRect(&overlap, &rect))
            watch.hiddenControls.push_back(TextOf(control) + L" #" + std::to_wstring(GetDlgCtrlID(control)));
        ++watch.controls;
    }
    watch.width = TextOf(GetDlgItem(page, IDC_WIDTH));
    watch.height = TextOf(GetDlgItem(page, IDC_HEIGHT));
    watch.frameLength = TextOf(GetDlgItem(page, IDC_FRAMELENGTH));
    DWORD_PTR check = 0;
    SendMessageTimeoutW(GetDlgItem(page, IDC_LOOP_LIST), BM_GETCHECK, 0, 0, SMTO_NORMAL, kWaitMs, &check);
    watch.loopChecked = check == BST_CHECKED;
    // Same process: the list view can write into this thread's buffer.
    HWND list = GetDlgItem(page, IDC_FILE_LIST);
    DWORD_PTR count = 0;
    SendMessageTimeoutW(list, LVM_GETITEMCOUNT, 0, 0, SMTO_NORMAL, kWaitMs, &count);
    for (int row = 0; row < static_cast<int>(count) && row < 100; ++row) {
        wchar_t text[MAX_PATH] = L"";
        LVITEMW item = {};
        item.iSubItem = 1;
        item.pszText = text;
        item.cchTextMax = MAX_PATH;
        SendMessageTimeoutW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item),
                            SMTO_NORMAL, kWaitMs, nullptr);
        watch.rows.push_back(text);
    }

    if (!watch.readyFile.empty()) {
        const RECT &r = watch.frameRect;
        const std::string line = std::to_string(r.left) + " " + std::to_string(r.top) + " " +
                                 std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top) + "\n";
        HANDLE file = CreateFileW(watch.readyFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            CloseHandle(file);
        }
        for (DWORD waited = 0; waited < kScreenshotWaitMs && !watch.screenshotTaken; waited += 100) {
            watch.screenshotTaken = FileExists(watch.doneFile);
            if (!watch.screenshotTaken)
                Sleep(100);
        }
    }

    watch.closed = CloseWindowWithin(frame, kWaitMs);
    return 0;
}

TEST(PropertyFrame, ShowsTheFiltersPageAndCloses)
{
    ComScope com(COINIT_APARTMENTTHREADED);
    ModuleUnderTest module;
    ASSERT_TRUE(module.Loaded());
    {
        // The frame creates the page through COM: serve the module's class
        // without registering the module.
        ComPtr<IClassFactory> factory;
        ASSERT_HRESULT_SUCCEEDED(module.GetClassObject(CLSID_BmpPushSourcePropertyPage, IID_IClassFactory,
                                                       reinterpret_cast<void **>(factory.GetAddressOf())));
        DWORD cookie = 0;
        ASSERT_HRESULT_SUCCEEDED(CoRegisterClassObject(CLSID_BmpPushSourcePropertyPage, factory.Get(),
                                                       CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie));

        ComPtr<IBaseFilter> filter;
        ASSERT_HRESULT_SUCCEEDED(module.Create(CLSID_BmpPushSource, filter.GetAddressOf()));
        ComPtr<IBmpPushSourceParams> params;
        ASSERT_HRESULT_SUCCEEDED(filter.As(&params));
        const std::vector<std::wstring> files = {L"C:\\Pictures\\sunrise.bmp", L"C:\\Pictures\\harbour.bmp",
                                                 L"C:\\Pictures\\evening.BMP"};
        CStringArray list;
        for (const std::wstring &file : files)
            list.Add(file.c_str());
        VARIANT value = {};
        value.byref = &list;
        ASSERT_EQ(params->SetValue(&BPS_FileList, &value), S_OK);
        BmpPushConfig config = {640, 480, 400000, 0};
        value = VARIANT{};
        value.byref = &config;
        ASSERT_EQ(params->SetValue(&BPS_Config, &value), S_OK);
        value = VARIANT{};
        value.boolVal = VARIANT_TRUE;
        ASSERT_EQ(params->SetValue(&BPS_Loop, &value), S_OK);

        ComPtr<ISpecifyPropertyPages> specify;
        ASSERT_HRESULT_SUCCEEDED(filter.As(&specify));
        CAUUID pages = {};
        ASSERT_EQ(specify->GetPages(&pages), S_OK);

        FrameWatch watch;
        watch.readyFile = Environment(L"BPS_SCREENSHOT_READY");
        watch.doneFile = Environment(L"BPS_SCREENSHOT_DONE");
        HANDLE thread = CreateThread(nullptr, 0, WatchFrame, &watch, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        IUnknown *object = filter.Get();
        const HRESULT hr = OleCreatePropertyFrame(nullptr, 40, 40, kCaption, 1, &object, pages.cElems, pages.pElems,
                                                  LOCALE_USER_DEFAULT, 0, nullptr);
        EXPECT_EQ(WaitForSingleObject(thread, 2 * kWaitMs + kScreenshotWaitMs), WAIT_OBJECT_0);
        CloseHandle(thread);
        CoTaskMemFree(pages.pElems);
        CoRevokeClassObject(cookie);

        EXPECT_EQ(hr, S_OK);
        ASSERT_TRUE(watch.found) << "no property frame with the page appeared";
        EXPECT_TRUE(watch.closed) << "the property frame did not close";
        if (!watch.readyFile.empty()) {
            EXPECT_TRUE(watch.screenshotTaken) << "no screenshot was taken";
        }
        EXPECT_NE(watch.caption.find(kCaption), std::wstring::npos) << testing::PrintToString(watch.caption);
        EXPECT_EQ(watch.rows, files);
        EXPECT_EQ(watch.width, L"640");
        EXPECT_EQ(watch.height, L"480");
        EXPECT_EQ(watch.frameLength, L"400000");
        EXPECT_TRUE(watch.loopChecked);
        EXPECT_EQ(watch.controls, 10);
        EXPECT_TRUE(watch.hiddenControls.empty()) << testing::PrintToString(watch.hiddenControls);
    }
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

}  // namespace
