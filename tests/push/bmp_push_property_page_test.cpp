// The property page as the module serves it: created through the class factory,
// connected to a real filter of the same module, activated into a real window
// and driven with the messages a user's actions produce. Needs a display
// (DISPLAY for Wine). Wine's property frame never calls Apply, so a frame's
// Apply is the test calling IPropertyPage::Apply.
#include <windows.h>
#include <commctrl.h>
#include <ocidl.h>
#include <shlobj.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

#include "QvxBmpPushSrc.h"
#include "resources/resource.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/module_under_test.h"

namespace {

// Milliseconds, applied to one wait at a time: finding the dialog, a message sent to it, its
// closing. The test that joins the driver thread allows three times this value.
const DWORD kWaitMs = 10000;

// The frame's side of the page: it records every status change the page reports.
class TestPageSite : public IPropertyPageSite {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // Two interfaces are known here. A successful query adds a reference, so a page that
        // queries and forgets to release shows up in References(); other requests get a null
        // pointer and E_NOINTERFACE.
        if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
            *ppv = static_cast<IPropertyPageSite *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
    // Reaching zero destroys nothing, because the site is a member of the fixture. The count is
    // kept purely as evidence: it starts at 1 and TearDown expects 1 again once the page has let
    // go.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&m_cRef)); }
    STDMETHODIMP OnStatusChange(DWORD dwFlags) override
    {
        // Reports are kept in order and not merged, so a test can tell one report from two, or
        // check which came first.
        statusChanges.push_back(dwFlags);
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID *pLocaleID) override
    {
        if (!pLocaleID)
            return E_POINTER;
        *pLocaleID = LOCALE_USER_DEFAULT;
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown **ppUnk) override
    {
        if (ppUnk)
            *ppUnk = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP TranslateAccelerator(MSG *) override { return S_FALSE; }

    LONG References() const { return m_cRef; }

    std::vector<DWORD> statusChanges;

private:
    volatile LONG m_cRef = 1;  // the test's own
};

// One list row as displayed. The number is the text of the first column and not the row's
// position: after deletions the second row can read "4".
struct Row {
    std::wstring number;
    std::wstring path;
    bool operator==(const Row &other) const { return number == other.number && path == other.path; }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Row. Without it a failed row comparison would print raw bytes instead of the two texts.
void PrintTo(const Row &row, std::ostream *os)
{
    *os << "{" << testing::PrintToString(row.number) << ", " << testing::PrintToString(row.path) << "}";
}

std::wstring WindowText(HWND window)
{
    // The reported length may be larger than the text really is, so the string is cut to the count
    // GetWindowTextW returns. For "320" the buffer holds 4 characters, 3 are copied, and the
    // result has size 3.
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, &text[0], length + 1)));
    return text;
}

std::wstring CellText(HWND list, int row, int column)
{
    // Longer than the longest path the tests list, which has 607 characters; a smaller buffer
    // would cut the text and make a correct row look wrong.
    std::vector<wchar_t> buffer(4096, L'\0');
    LVITEMW item = {};
    item.iSubItem = column;
    item.pszText = buffer.data();
    item.cchTextMax = static_cast<int>(buffer.size());
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return buffer.data();
}

// A shell drop of these paths, as Explorer hands it to a window: a movable
// global block holding DROPFILES and a double-NUL list of UTF-16 paths.
HDROP MakeDrop(const std::vector<std::wstring> &paths)
{
    // Starts at 1 for the NUL that ends the list; each path then adds its length and its own NUL.
    // Paths "ab" and "c" need 1 + 3 + 2 = 6 characters.
    size_t chars = 1;
    for (const std::wstring &path : paths)
        chars += path.size() + 1;
    // GHND also zero-fills the block. The closing NUL of the list and the DROPFILES fields not set
    // below rely on that.
    HGLOBAL block = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
    if (!block)
        return nullptr;
    auto *drop = static_cast<DROPFILES *>(GlobalLock(block));
    // An offset in bytes from the start of the block, not a pointer: the names begin right behind
    // the header.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    auto *p = reinterpret_cast<wchar_t *>(drop + 1);
    for (const std::wstring &path : paths) {
        CopyMemory(p, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
        p += path.size() + 1;
    }
    GlobalUnlock(block);
    // The handle itself is the drop. Whoever receives it has to free it, so a caller must not use
    // it again after sending it.
    return static_cast<HDROP>(block);
}

std::wstring LongPath(const std::wstring &path)
{
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetLongPathNameW(path.c_str(), buffer, MAX_PATH);
    // The function returns 0 on failure, for instance when the path does not exist, and the
    // required size when the buffer is too small. In both cases the path is handed back as it
    // came. Expanding 8.3 names lets paths built by the tests compare equal to those in long form.
    return length && length < MAX_PATH ? std::wstring(buffer, length) : path;
}

bool CreateEmptyFile(const std::wstring &path, DWORD attributes = FILE_ATTRIBUTE_NORMAL)
{
    // CREATE_ALWAYS empties a file that is already there. The handle is closed at once, since with
    // a share mode of 0 nobody else could open the file in the meantime.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

// A folder of files for drops and the file dialog, removed with everything in it.
class TempFolder {
public:
    explicit TempFolder(LPCWSTR leaf) : m_path(LongPath(TempDirectory(leaf))) {}
    ~TempFolder()
    {
        SHFILEOPSTRUCTW operation = {};
        std::wstring from = m_path + L'\0';  // double NUL
        operation.wFunc = FO_DELETE;
        operation.pFrom = from.c_str();
        // With these flags a failed removal shows no window that would wait for a user. The result
        // is not checked, so leftovers do not fail a test.
        operation.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
        SHFileOperationW(&operation);
    }
    // The destructor deletes the folder, so a copy would remove it while the other object still
    // hands out paths into it.
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::wstring &Path() const { return m_path; }
    // An empty name gives the folder with a trailing backslash, which the drop test uses to count
    // the characters in front of a file name.
    std::wstring operator/(const std::wstring &name) const { return m_path + L"\\" + name; }

private:
    std::wstring m_path;
};

// Drives the Add Files dialog from a helper thread while the test thread runs
// it: finds the dialog, opens the folder, then types the names and confirms
// them, or cancels. Every wait is bounded; a dialog that stays open is cancelled
// so the test fails instead of hanging.
class DialogDriver {
public:
    // An empty typed text means cancel. The thread gets a bare pointer to this object, so the
    // object must outlive the thread.
    DialogDriver(HWND parent, std::wstring folder, std::wstring typed)
        : m_parent(parent), m_folder(std::move(folder)), m_typed(std::move(typed))
    {
    }

    static DWORD WINAPI Run(LPVOID param)
    {
        static_cast<DialogDriver *>(param)->Drive();
        return 0;
    }

    // These three results are written by the helper thread without a lock. The test thread may
    // read them once it has waited for that thread to end.
    bool found = false;
    bool closed = false;
    HWND owner = nullptr;

private:
    static const int kFileNameCombo = 0x47C;  // cmb13
    static const int kFileNameEdit = 0x480;   // edt1

    // A visible top-level dialog of this process other than the parent: the
    // test shows no other.
    HWND FindDialog() const
    {
        HWND window = nullptr;
        // Passing the previous window continues the search behind it, so dialogs of other
        // processes and hidden ones are stepped over instead of ending the search.
        while ((window = FindWindowExW(nullptr, window, L"#32770", nullptr)) != nullptr) {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process == GetCurrentProcessId() && window != m_parent && IsWindowVisible(window))
                return window;
        }
        return nullptr;
    }

    static HWND FileNameBox(HWND dialog)
    {
        // The file-name box can be a combo box or a plain edit control, depending on the style of
        // the dialog. The combo box is tried first, and the result is null when neither is there.
        HWND box = GetDlgItem(dialog, kFileNameCombo);
        return box ? box : GetDlgItem(dialog, kFileNameEdit);
    }

    // Types into the file-name box and presses Open; returns once the dialog
    // has handled that (and perhaps closed), or after the timeout.
    static void Submit(HWND dialog, const std::wstring &text)
    {
        // Sent rather than posted, so the text is in place before Open is pressed, and the folder
        // has been handled before the next Submit types file names. The timeout keeps the thread
        // from hanging on a dialog that stops answering.
        SendMessageTimeoutW(FileNameBox(dialog), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                            SMTO_NORMAL, kWaitMs, nullptr);
        SendMessageTimeoutW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                            reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)), SMTO_NORMAL, kWaitMs, nullptr);
    }

    bool WaitClosed(HWND dialog, DWORD timeoutMs) const
    {
        // Time is counted in sleeps of 50 ms, so 10000 ms means up to 200 checks. The check after
        // the loop catches a dialog that closed during the last sleep.
        for (DWORD waited = 0; waited < timeoutMs; waited += 50) {
            if (!IsWindow(dialog))
                return true;
            Sleep(50);
        }
        return !IsWindow(dialog);
    }

    void Drive()
    {
        HWND dialog = nullptr;
        for (DWORD waited = 0; !dialog && waited < kWaitMs; waited += 50) {
            dialog = FindDialog();
            if (!dialog)
                Sleep(50);
        }
        if (!dialog)
            return;
        found = true;
        // Taken while the dialog is open, since a closed window no longer has an owner to ask for.
        owner = GetWindow(dialog, GW_OWNER);
        if (m_typed.empty()) {
            // Posted, so the thread does not wait inside the dialog's own closing and goes
            // straight on to WaitClosed.
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
        } else {
            // A folder confirmed in the file-name box opens that folder.
            Submit(dialog, m_folder + L"\\");
            // The names are bare and are resolved against the folder that the first Submit opened,
            // so the two calls cannot change places. Quoted names separated by a space select
            // several files.
            Submit(dialog, m_typed);
        }
        // Recorded before the forced cancelling below. A dialog that has to be forced shut
        // therefore still counts as not closed and fails the test.
        closed = WaitClosed(dialog, kWaitMs);
        // At most 20 rounds of 200 ms, about 4 seconds. The test thread is blocked in the click
        // that opened the dialog until the dialog goes away.
        for (int round = 0; round < 20 && IsWindow(dialog); ++round) {
            // Perhaps behind a message box: cancel everything.
            if (HWND box = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); box && box != dialog)
                PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            Sleep(200);
        }
    }

    HWND m_parent;
    std::wstring m_folder;
    std::wstring m_typed;
};

LRESULT CALLBACK ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Plays three parts around one page: the filter's owner, the property frame and the user. A test
// that needs known values calls SetFilter, then Connect, then Activate, because the page shows
// what it took from the filter. Helpers that use ASSERT return from the helper alone; the test
// body goes on after such a failure.
class PropertyPageTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT here skips the test body, but TearDown still runs, which is why TearDown
        // checks the page and the parent window for null.
        ASSERT_TRUE(m_module.Loaded()) << "QVX_BMPPushSrc.ax not found beside the test program";
        ASSERT_HRESULT_SUCCEEDED(m_module.Create(CLSID_BmpPushSource, m_filter.GetAddressOf()));
        ASSERT_HRESULT_SUCCEEDED(m_filter.As(&m_params));
        ASSERT_HRESULT_SUCCEEDED(m_module.Create(CLSID_BmpPushSourcePropertyPage, m_page.GetAddressOf()));
        // The site must be in place before the page is filled, because filling it already produces
        // status reports that the tests look at.
        ASSERT_EQ(m_page->SetPageSite(&m_site), S_OK);

        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = ParentProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"BpsPageTestParent";
        RegisterClassW(&windowClass);  // fails harmlessly when already registered
        // Hidden: under Wine, destroying a shown top-level window waits long for the display.
        m_parent = CreateWindowExW(0, L"BpsPageTestParent", L"page test", WS_OVERLAPPEDWINDOW, 0, 0, 480, 320,
                                   nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(m_parent, nullptr) << "the page tests need a display (DISPLAY for Wine)";
    }

    void TearDown() override
    {
        // The order follows the page's life backwards: window, filter, site, then the page itself.
        // Deactivate is called only if a test left the page shown, since the helper of that name
        // clears m_pageWindow. The parent window goes last because the page's window is its child.
        if (m_page) {
            if (m_pageWindow)
                m_page->Deactivate();
            m_page->SetObjects(0, nullptr);
            m_page->SetPageSite(nullptr);
            m_page.Reset();
        }
        // Checked after the page has been given a null site and released. A higher count means a
        // reference was not returned, a lower one that it was returned twice.
        EXPECT_EQ(m_site.References(), 1) << "the page kept or over-released its site";
        m_params.Reset();
        m_filter.Reset();
        if (m_parent)
            DestroyWindow(m_parent);
    }

    // The filter's side, set and read through its parameter interface.
    void SetFilter(LONG width, LONG height, LONGLONG frameLength, const std::vector<std::wstring> &files,
                   VARIANT_BOOL loop)
    {
        BmpPushConfig config = {width, height, frameLength, 0};
        VARIANT value = {};
        // The parameter is chosen by its GUID and the VARIANT merely carries an address; its type
        // field stays VT_EMPTY. The address is that of a local variable, so it is good for the
        // duration of the call and no longer.
        value.byref = &config;
        ASSERT_EQ(m_params->SetValue(&BPS_Config, &value), S_OK);
        SetFilterList(files);
        // byref and boolVal share the same storage, and boolVal fills just two bytes of it.
        // Clearing the whole value keeps parts of the old pointer from travelling along with the
        // flag.
        value = VARIANT{};
        value.boolVal = loop;
        ASSERT_EQ(m_params->SetValue(&BPS_Loop, &value), S_OK);
    }
    void SetFilterList(const std::vector<std::wstring> &files)
    {
        // The module works directly on this object through its address, so the test and the module
        // must be built with the same layout of CStringArray.
        CStringArray list;
        for (const std::wstring &file : files)
            list.Add(file.c_str());
        VARIANT value = {};
        value.byref = &list;
        ASSERT_EQ(m_params->SetValue(&BPS_FileList, &value), S_OK);
    }
    BmpPushConfig FilterConfig()
    {
        BmpPushConfig config = {};
        VARIANT value = {};
        value.byref = &config;
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one. The same holds for the other getters here.
        EXPECT_EQ(m_params->GetValue(&BPS_Config, &value), S_OK);
        return config;
    }
    std::vector<std::wstring> FilterList()
    {
        CStringArray list;
        VARIANT value = {};
        value.byref = &list;
        EXPECT_EQ(m_params->GetValue(&BPS_FileList, &value), S_OK);
        std::vector<std::wstring> files;
        for (INT_PTR i = 0; i < list.GetSize(); ++i)
            files.push_back(list[i].GetString());
        return files;
    }
    VARIANT_BOOL FilterLoop()
    {
        // Returned raw and not turned into a bool, so that a test can tell 1 from VARIANT_TRUE,
        // which is -1.
        VARIANT value = {};
        EXPECT_EQ(m_params->GetValue(&BPS_Loop, &value), S_OK);
        return value.boolVal;
    }

    ULONG FilterReferences()
    {
        // COM has no call that reads a count, so it is raised and lowered again and the value from
        // Release is used. The tests compare two such readings and do not rely on the absolute
        // number.
        m_filter->AddRef();
        return m_filter->Release();
    }

    // The frame's side.
    HRESULT Connect()
    {
        // The raw pointer is lent for the call. A page that keeps the filter must take its own
        // reference, which the deactivation test measures.
        IUnknown *object = m_filter.Get();
        return m_page->SetObjects(1, &object);
    }
    void Activate()
    {
        const RECT rect = {0, 0, 470, 290};
        ASSERT_EQ(m_page->Activate(m_parent, &rect, FALSE), S_OK);
        // The page's window is not handed out by IPropertyPage, so it is looked up as the first
        // child of the parent, which has no children of its own.
        m_pageWindow = GetWindow(m_parent, GW_CHILD);
        ASSERT_NE(m_pageWindow, nullptr);
        // The style bit is read because the parent is hidden: IsWindowVisible also looks at the
        // parents and would report false for a page that was shown correctly.
        ASSERT_TRUE(GetWindowLongW(m_pageWindow, GWL_STYLE) & WS_VISIBLE) << "the page was not shown";
    }
    void Deactivate()
    {
        ASSERT_EQ(m_page->Deactivate(), S_OK);
        EXPECT_FALSE(IsWindow(m_pageWindow));
        // Tells TearDown that there is no shown page left to deactivate.
        m_pageWindow = nullptr;
    }
    // A clean page answers S_FALSE, which is also a success code. Testing with SUCCEEDED would
    // make the page look dirty at all times.
    bool Dirty() { return m_page->IsPageDirty() == S_OK; }
    // A frame's Apply, leaving the page clean and the status record empty.
    void ApplyClean()
    {
        // Activation itself leaves a connected page dirty, so tests call this before the action
        // whose effect they watch. The record is cleared last, which also drops reports made
        // during Apply.
        ASSERT_EQ(m_page->Apply(), S_OK);
        ASSERT_FALSE(Dirty());
        m_site.statusChanges.clear();
    }

    // The user's side.
    HWND Item(int id) { return GetDlgItem(m_pageWindow, id); }
    HWND List() { return Item(IDC_FILE_LIST); }
    std::wstring Text(int id) { return WindowText(Item(id)); }
    void Type(int id, const std::wstring &text)
    {
        // Replaces the whole text, and the edit control then notifies the page as it does for
        // typing, even when the new text equals the old. It also works on the width and height
        // boxes, which are disabled and closed to a real user.
        SendMessageW(Item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    // Returns after the page has handled the click. For the Add Files button that means after the
    // dialog has closed, so whatever operates the dialog must already be running on another
    // thread.
    void Click(int id) { SendMessageW(Item(id), BM_CLICK, 0, 0); }
    bool Checked() { return SendMessageW(Item(IDC_LOOP_LIST), BM_GETCHECK, 0, 0) == BST_CHECKED; }
    std::vector<Row> Rows()
    {
        // Read back from the control, so the result is what a user would see and not what the page
        // may hold internally.
        std::vector<Row> rows;
        const int count = static_cast<int>(SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < count; ++i)
            rows.push_back({CellText(List(), i, 0), CellText(List(), i, 1)});
        return rows;
    }
    // Selects exactly these rows (-1: all of them).
    void Select(const std::vector<int> &rows)
    {
        LVITEMW state = {};
        state.stateMask = LVIS_SELECTED;
        // Row -1 addresses all rows, and the mask limits the change to the selection. With the
        // state still 0 this clears old selections, so an empty argument leaves nothing selected
        // and {-1} selects everything.
        SendMessageW(List(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
        state.state = LVIS_SELECTED;
        for (int row : rows)
            SendMessageW(List(), LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
    }
    void Drop(const std::vector<std::wstring> &paths)
    {
        // Ownership passes to the page with the message, so the handle is not freed here. Because
        // the message is sent and not posted, the new rows can be read as soon as this returns.
        HDROP drop = MakeDrop(paths);
        ASSERT_NE(drop, nullptr);
        // The page releases the drop (DragFinish), as a drop target must.
        SendMessageW(m_pageWindow, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
    }

    // Members are destroyed in reverse order, so the interface pointers go before the module
    // object, and the COM scope declared first goes last. Keep new interface members below these
    // two.
    ComScope m_com{COINIT_APARTMENTTHREADED};
    ModuleUnderTest m_module;
    ComPtr<IBaseFilter> m_filter;
    ComPtr<IBmpPushSourceParams> m_params;
    ComPtr<IPropertyPage> m_page;
    TestPageSite m_site;
    HWND m_parent = nullptr;
    HWND m_pageWindow = nullptr;
    ULONG m_filterReferences = 0;
};

TEST_F(PropertyPageTest, ResourcesGiveTheTitleAndThePageSize)
{
    wchar_t title[64] = L"";
    // The return value counts characters without the closing NUL: "Properties" has 10.
    EXPECT_EQ(LoadStringW(m_module.Handle(), IDS_BMPPUSH_PAGE_TITLE, title, 64), 10);
    EXPECT_STREQ(title, L"Properties");

    PROPPAGEINFO info = {};
    ASSERT_EQ(m_page->GetPageInfo(&info), S_OK);
    EXPECT_STREQ(info.pszTitle, L"Properties");
    // The title comes in task memory that belongs to the caller.
    CoTaskMemFree(info.pszTitle);

    // Measured before activation, the size is the template's 235 x 135 units in
    // the page's font: the list view class must already be registered then.
    ASSERT_EQ(Connect(), S_OK);
    Activate();
    RECT units = {0, 0, 235, 135};
    // The conversion uses the font of an existing dialog, so the page has to be activated first.
    // The rectangle starts at 0, so right and bottom are the width and height in pixels.
    ASSERT_TRUE(MapDialogRect(m_pageWindow, &units));
    EXPECT_EQ(info.size.cx, units.right);
    EXPECT_EQ(info.size.cy, units.bottom);
}

// The template as the module stores it: an extended dialog template read field by field.
TEST_F(PropertyPageTest, DialogTemplateIsTheDocumentedLayout)
{
    HRSRC resource = FindResourceW(m_module.Handle(), MAKEINTRESOURCEW(IDD_BMPPUSH_PAGE), MAKEINTRESOURCEW(5));
    ASSERT_NE(resource, nullptr);
    const DWORD size = SizeofResource(m_module.Handle(), resource);
    const auto *base = static_cast<const BYTE *>(LockResource(LoadResource(m_module.Handle(), resource)));
    ASSERT_NE(base, nullptr);
    const BYTE *end = base + size;
    const BYTE *p = base;
    bool overrun = false;
    // Reads a little-endian word and moves on. Past the end it returns 0 and sets a flag that
    // stays set, so the remaining reads come to an end and one check per control is enough.
    auto word = [&]() -> WORD {
        if (p + 2 > end) {
            overrun = true;
            return 0;
        }
        const WORD w = static_cast<WORD>(p[0] | (p[1] << 8));
        p += 2;
        return w;
    };
    auto dword = [&]() -> DWORD {
        // The low word gets its own statement because the operands of | may be evaluated in either
        // order, and the two reads must happen in file order.
        const DWORD low = word();
        return low | (static_cast<DWORD>(word()) << 16);
    };
    // A name or class: an ordinal (0xFFFF, value) shown as "#value", or a string.
    auto nameOrOrdinal = [&]() -> std::wstring {
        // A first word of 0 is an empty string, which is how an absent menu, the default class and
        // a missing caption are stored.
        const WORD first = word();
        if (first == 0xFFFF)
            return L"#" + std::to_wstring(word());
        std::wstring text;
        for (WORD c = first; c != 0 && !overrun; c = word())
            text += static_cast<wchar_t>(c);
        return text;
    };
    // Rounds the offset from the start of the template up to a multiple of 4, as the format
    // requires before each control. Offset 58 becomes 60, and 60 stays 60.
    auto align = [&]() { p = base + ((p - base + 3) & ~3); };

    EXPECT_EQ(word(), 1);  // dlgVer
    EXPECT_EQ(word(), 0xFFFF);  // signature: extended template
    EXPECT_EQ(dword(), 0u);  // helpID
    EXPECT_EQ(dword(), static_cast<DWORD>(WS_EX_ACCEPTFILES));
    EXPECT_EQ(dword(), static_cast<DWORD>(WS_CHILD | DS_SETFONT | DS_FIXEDSYS));
    const WORD controls = word();
    // Must be fatal: the loop below reads exactly ten controls, and with another count it would
    // run past them or leave some unread.
    ASSERT_EQ(controls, 10);
    // A braced list is evaluated from left to right, so the four reads give x, y, width and height
    // in that order. Passed as function arguments, the order would not be guaranteed.
    const short frame[4] = {static_cast<short>(word()), static_cast<short>(word()), static_cast<short>(word()),
                            static_cast<short>(word())};
    EXPECT_EQ(std::vector<short>(frame, frame + 4), (std::vector<short>{0, 0, 235, 135}));
    EXPECT_EQ(nameOrOrdinal(), L"");  // no menu
    EXPECT_EQ(nameOrOrdinal(), L"");  // the standard dialog class
    EXPECT_EQ(nameOrOrdinal(), L"");  // no caption
    EXPECT_EQ(word(), 8);  // points
    EXPECT_EQ(word(), 400);  // weight
    EXPECT_EQ(*p++, 0);  // not italic
    EXPECT_EQ(*p++, 1);  // character set
    EXPECT_EQ(nameOrOrdinal(), L"MS Shell Dlg");

    const DWORD child = WS_CHILD | WS_VISIBLE;
    struct Control {
        DWORD id;
        std::wstring windowClass;  // "#128" button, "#129" edit, "#130" static
        std::wstring text;
        DWORD style;
        short x, y, cx, cy;
    };
    // Listed in the order in which the template stores its controls, which is also the tab order.
    // The reader goes forward only, so moving an entry makes the comparisons after it fail. The id
    // 0xFFFFFFFF marks labels that no code addresses.
    const Control expected[] = {
        {IDC_FILE_LIST, L"SysListView32", L"",
         child | WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_ALIGNLEFT, 7, 7, 221, 83},
        {IDC_HEIGHT, L"#129", L"", child | WS_DISABLED | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 193, 96, 35, 14},
        {0xFFFFFFFF, L"#130", L"Height", child | WS_GROUP | SS_LEFT, 168, 101, 21, 11},
        {IDC_WIDTH, L"#129", L"", child | WS_DISABLED | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 193, 111, 35, 14},
        {0xFFFFFFFF, L"#130", L"Width", child | WS_GROUP | SS_LEFT, 168, 117, 21, 11},
        {IDC_FRAMELENGTH, L"#129", L"", child | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 122, 111, 35, 14},
        {0xFFFFFFFF, L"#130", L"Frame length", child | WS_GROUP | SS_RIGHT, 59, 117, 57, 11},
        {IDC_LOOP_LIST, L"#128", L"Loop list", child | WS_TABSTOP | BS_AUTOCHECKBOX, 73, 96, 43, 11},
        {IDC_ADD_FILES, L"#128", L"Add Files", child | WS_TABSTOP | BS_PUSHBUTTON, 7, 94, 51, 13},
        {IDC_DELETE_CHOSEN, L"#128", L"Delete Chosen", child | WS_TABSTOP | BS_PUSHBUTTON, 7, 110, 51, 13},
    };
    for (const Control &c : expected) {
        align();
        SCOPED_TRACE(testing::Message() << "control " << static_cast<long>(c.id) << " "
                                        << testing::PrintToString(c.text));
        EXPECT_EQ(dword(), 0u);  // helpID
        EXPECT_EQ(dword(), 0u);  // extended style
        EXPECT_EQ(dword(), c.style);
        // Declarators in one declaration are evaluated in turn, so x is read before y.
        const short x = static_cast<short>(word()), y = static_cast<short>(word());
        const short cx = static_cast<short>(word()), cy = static_cast<short>(word());
        EXPECT_EQ(std::vector<short>({x, y, cx, cy}), std::vector<short>({c.x, c.y, c.cx, c.cy}));
        EXPECT_EQ(dword(), c.id);
        // Class names are matched as Windows does, without regard to case
        // (windres stores them upper-cased).
        EXPECT_EQ(CompareStringOrdinal(nameOrOrdinal().c_str(), -1, c.windowClass.c_str(), -1, TRUE), CSTR_EQUAL);
        EXPECT_EQ(nameOrOrdinal(), c.text);
        // A non-zero size would mean extra bytes behind the control, which this reader does not
        // skip, and the next control would be read from the wrong place.
        EXPECT_EQ(word(), 0);  // no creation data
        ASSERT_FALSE(overrun);
    }
}

TEST_F(PropertyPageTest, ApplyOnAFreshPageWritesBackWhatItShowed)
{
    // 3 + 600 + 4 = 607 characters, well over MAX_PATH, so a buffer of that size anywhere between
    // filter, list and Apply would show as a cut path.
    const std::wstring longPath = L"C:\\" + std::wstring(600, L'p') + L".bmp";
    const std::vector<std::wstring> files = {L"C:\\pics\\one.bmp", L"D:\\two.BMP", longPath};
    SetFilter(320, 240, 333333, files, VARIANT_TRUE);
    ASSERT_EQ(Connect(), S_OK);
    Activate();

    EXPECT_EQ(Text(IDC_WIDTH), L"320");
    EXPECT_EQ(Text(IDC_HEIGHT), L"240");
    EXPECT_EQ(Text(IDC_FRAMELENGTH), L"333333");
    EXPECT_TRUE(Checked());
    EXPECT_EQ(Rows(), (std::vector<Row>{{L"1", files[0]}, {L"2", files[1]}, {L"3", longPath}}));
    // Filling the boxes counts as an edit.
    EXPECT_TRUE(Dirty());
    ASSERT_FALSE(m_site.statusChanges.empty());
    EXPECT_EQ(m_site.statusChanges.front(), static_cast<DWORD>(PROPPAGESTATUS_DIRTY));

    // What reaches the filter is the page's copy, not what the filter holds now.
    SetFilter(1, 2, 5, {}, VARIANT_FALSE);
    ASSERT_EQ(m_page->Apply(), S_OK);
    EXPECT_FALSE(Dirty());
    const BmpPushConfig config = FilterConfig();
    EXPECT_EQ(config.width, 320);
    EXPECT_EQ(config.height, 240);
    EXPECT_EQ(config.frameLength, 333333);
    EXPECT_EQ(FilterList(), files);
    EXPECT_EQ(FilterLoop(), 1);  // the check box sends 1, not VARIANT_TRUE

    // Each box goes back to the field it shows, however often the page applies.
    for (int round = 0; round < 3; ++round) {
        // The typed text is the one already shown, yet it makes the page dirty, and Apply then
        // sends all three boxes. Width and height differ, so crossing them between reading and
        // sending would show as 240 by 320.
        Type(IDC_FRAMELENGTH, L"333333");
        ASSERT_TRUE(Dirty());
        ASSERT_EQ(m_page->Apply(), S_OK);
        const BmpPushConfig again = FilterConfig();
        EXPECT_EQ(again.width, 320) << "round " << round;
        EXPECT_EQ(again.height, 240) << "round " << round;
        EXPECT_EQ(Text(IDC_WIDTH), L"320");
        EXPECT_EQ(Text(IDC_HEIGHT), L"240");
    }
}

TEST_F(PropertyPageTest, BoxesAreReadAsSaturatingDecimalNumbers)
{
    SetFilter(10, 20, 400000, {}, VARIANT_FALSE);
    ASSERT_EQ(Connect(), S_OK);
    Activate();
    enum Field { kFrameLength, kWidth, kHeight };
    struct Case {
        int box;
        Field field;
        std::wstring text;
        LONGLONG expected;
    };
    // Leading blanks and a sign are accepted, reading stops at the first other character, and no
    // digits give 0. Values out of range stop at the limit of the field: 64 bits for the frame
    // length, 32 for width and height. For the length limits, 62 zeros and a 5 are 63 characters
    // and give 5; with one more zero the 5 is the 64th and is lost.
    const Case cases[] = {
        {IDC_FRAMELENGTH, kFrameLength, L"  42", 42},
        {IDC_FRAMELENGTH, kFrameLength, L"-5", -5},
        {IDC_FRAMELENGTH, kFrameLength, L"12abc", 12},
        {IDC_FRAMELENGTH, kFrameLength, L"abc", 0},
        {IDC_FRAMELENGTH, kFrameLength, L"", 0},
        {IDC_FRAMELENGTH, kFrameLength, L"+7", 7},
        {IDC_FRAMELENGTH, kFrameLength, L"99999999999999999999", LLONG_MAX},
        {IDC_FRAMELENGTH, kFrameLength, L"-99999999999999999999", LLONG_MIN},
        // At most 63 characters are read.
        {IDC_FRAMELENGTH, kFrameLength, std::wstring(62, L'0') + L"5", 5},
        {IDC_FRAMELENGTH, kFrameLength, std::wstring(63, L'0') + L"5", 0},
        {IDC_WIDTH, kWidth, L" 640", 640},
        {IDC_WIDTH, kWidth, L"99999999999", INT_MAX},
        {IDC_HEIGHT, kHeight, L"-99999999999", INT_MIN},
        // At most 31 characters are read.
        {IDC_WIDTH, kWidth, std::wstring(30, L'0') + L"9", 9},
        {IDC_WIDTH, kWidth, std::wstring(31, L'0') + L"9", 0},
    };
    for (const Case &c : cases) {
        // The other two boxes keep their text from earlier cases and are sent along, so each case
        // checks its own field alone.
        Type(c.box, c.text);
        ASSERT_TRUE(Dirty());
        ASSERT_EQ(m_page->Apply(), S_OK);
        const BmpPushConfig config = FilterConfig();
        const LONGLONG actual =
            c.field == kFrameLength ? config.frameLength : c.field == kWidth ? config.width : config.height;
        EXPECT_EQ(actual, c.expected) << testing::PrintToString(c.text);
    }
}

TEST_F(PropertyPageTest, OnlyBmpFilesBecomeRowsAndApplySendsTheRows)
{
    SetFilter(0, 0, 400000, {L"C:\\p\\x.bmp", L"C:\\p\\y.txt", L"C:\\p\\z.BMP"}, VARIANT_FALSE);
    ASSERT_EQ(Connect(), S_OK);
    Activate();
    // The extension is compared without regard to case, and skipped files use up no number: z.BMP
    // is third in the filter's list but becomes row 2.
    EXPECT_EQ(Rows(), (std::vector<Row>{{L"1", L"C:\\p\\x.bmp"}, {L"2", L"C:\\p\\z.BMP"}}));
    ASSERT_EQ(m_page->Apply(), S_OK);
    // y.txt has vanished from the filter although nobody deleted it, because Apply replaces the
    // filter's list with the rows.
    EXPECT_EQ(FilterList(), (std::vector<std::wstring>{L"C:\\p\\x.bmp", L"C:\\p\\z.BMP"}));
}

TEST_F(PropertyPageTest, EmptyListShowsTheTwoColumnsAndAppliesAsEmpty)
{
    SetFilter(0, 0, 400000, {}, VARIANT_FALSE);
    ASSERT_EQ(Connect(), S_OK);
    Activate();

    const LPCWSTR headings[] = {L"#", L"File"};
    const int widths[] = {30, 250};
    for (int i = 0; i < 2; ++i) {
        wchar_t heading[32] = L"";
        LVCOLUMNW column = {};
        column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH;
        column.pszText = heading;
        column.cchTextMax = 32;
        ASSERT_TRUE(SendMessageW(List(), LVM_GETCOLUMNW, i, reinterpret_cast<LPARAM>(&column))) << i;
        EXPECT_STREQ(heading, headings[i]);
        EXPECT_EQ(column.cx, widths[i]);
        // The format value can carry other flags besides the alignment, so those are masked out
        // before comparing.
        EXPECT_EQ(column.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT);
    }
    HWND header = reinterpret_cast<HWND>(SendMessageW(List(), LVM_GETHEADER, 0, 0));
    // The loop above asks for columns 0 and 1 and would not notice a third.
    EXPECT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessageW(List(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0), 0x31);
    EXPECT_TRUE(Rows().empty());

    // Gives the filter a file after the page took the empty list. It must be gone after Apply,
    // which shows that an empty list is sent and not skipped.
    SetFilterList({L"C:\\left\\over.bmp"});
    ASSERT_EQ(m_page->Apply(), S_OK);
    EXPECT_TRUE(FilterList().empty());
}

TEST_F(PropertyPageTest, DeleteChosenRemovesSelectedRowsAndKeepsNumbers)
{
    TempFolder folder(L"bps_page_delete");
    ASSERT_TRUE(CreateEmptyFile(folder / L"five.bmp"));
    SetFilter(0, 0, 400000, {L"C:\\f1.bmp", L"C:\\f2.bmp", L"C:\\f3.bmp", L"C:\\f4.bmp"}, VARIANT_FALSE);
    ASSERT_EQ(Connect(), S_OK);
    Activate();
    // Clicking moves the focus to the button; whatever that tells the page
    // happens before the clean state the test starts from.
    SetFocus(Item(IDC_DELETE_CHOSEN));
    ApplyClean();

    // Positions count from 0, so these are the rows numbered 2 and 3.
    Select({1, 2});
    EXPECT_FALSE(Dirty()) << "selecting rows is no edit";
    Click(IDC_DELETE_CHOSEN);
    EXPECT_EQ(Rows(), (std::vector<Row>{{L"1", L"C:\\f1.bmp"}, {L"4", L"C:\\f4.bmp"}}));
    EXPECT_TRUE(Dirty());
    // Exactly one report, although two rows were removed.
    EXPECT_EQ(m_site.statusChanges, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});

    Drop({folder / L"five.bmp"});
    // The new row takes its number from the count of rows, 2 + 1 = 3, although a row numbered 4 is
    // above it. Numbers are therefore neither sorted nor a safe key for finding a row.
    EXPECT_EQ(Rows(), (std::vector<Row>{{L"1", L"C:\\f1.bmp"}, {L"4", L"C:\\f4.bmp"}, {L"3", folder / L"five.bmp"}}));

    // Nothing selected: nothing happens, and the page stays clean.
    ApplyClean();
    Select({});
    Click(IDC_DELETE_CHOSEN);
    EXPECT_EQ(Rows().size(), 3u);
    EXPECT_FALSE(Dirty());
    EXPECT_TRUE(m_site.statusChanges.empty());

    Select({-1});
    Click(IDC_DELETE_CHOSEN);
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(Dirty());
    ASSERT_EQ(m_page->Apply(), S_OK);
    EXPECT_TRUE(FilterList().empty());
}

// A dropped folder gives the visible .bmp files directly inside it. Hidden files, subfolders and
// what lies in them are passed over, but a file from a subfolder counts when it is dropped by
// itself.
TEST_F(PropertyPageTest, DropAddsBmpFilesOneFolderLevelDeepAndLeavesThePageClean)
{
    TempFolder folder(L"bps_page_drop");
    ASSERT_TRUE(CreateEmptyFile(folder / L"a.bmp"));
    ASSERT_TRUE(CreateEmptyFile(folder / L"B.BMP"));
    ASSERT_TRUE(CreateEmptyFile(folder / L"c.txt"));
    ASSERT_TRUE(CreateEmptyFile(folder / L"d.bmp", FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(CreateDirectoryW((folder / L"e").c_str(), nullptr));
    ASSERT_TRUE(CreateEmptyFile(folder / L"e\\f.bmp"));
    // A folder is no file, whatever its name.
    ASSERT_TRUE(CreateDirectoryW((folder / L"g.bmp").c_str(), nullptr));
    // Makes sure the file system really stored the attribute; otherwise d.bmp would rightly appear
    // as a row and the failure would point at the page.
    ASSERT_TRUE(GetFileAttributesW((folder / L"d.bmp").c_str()) & FILE_ATTRIBUTE_HIDDEN);

    // The folder's rows come in the order of its listing, which the file system decides.
    std::vector<Row> expected;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder / L"*.*").c_str(), &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"a.bmp" || name == L"B.BMP")
            expected.push_back({std::to_wstring(expected.size() + 1), folder / name});
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    ASSERT_EQ(expected.size(), 2u);

    // A dropped path longer than 259 characters is cut there: this one then
    // ends in ".bmp".
    const std::wstring stem = folder / L"";
    // Fills the name up to exactly 259 characters. With a stem of 50 that is 259 - 50 - 4 = 205
    // times "x", and 50 + 205 + 4 = 259.
    const std::wstring cut = stem + std::wstring(259 - stem.size() - 4, L'x') + L".bmp";
    ASSERT_EQ(cut.size(), 259u);
    // 267 characters ending in ".txt". It becomes a row only because the extension is looked at
    // after the cut, and no such file exists, so a dropped name is not checked against the disk.
    const std::wstring tooLong = cut + L"tail.txt";

    SetFilter(0, 0, 400000, {}, VARIANT_FALSE);
    ASSERT_EQ(Connect(), S_OK);
    Activate();
    ApplyClean();

    // The folder's two files take numbers 1 and 2, f.bmp gets 3, the .png is skipped without using
    // a number, and the cut path gets 4.
    Drop({folder.Path(), folder / L"e\\f.bmp", folder / L"picture.png", tooLong});
    expected.push_back({L"3", folder / L"e\\f.bmp"});
    expected.push_back({L"4", cut});
    EXPECT_EQ(Rows(), expected);
    // Unlike deleting rows or clicking Add Files, a drop adds rows without marking the page dirty
    // or reporting to the site.
    EXPECT_FALSE(Dirty());
    EXPECT_TRUE(m_site.statusChanges.empty());
}

TEST_F(PropertyPageTest, AddFilesTakesTheDialogsSelection)
{
    TempFolder folder(L"bps_page_dialog");
    ASSERT_TRUE(CreateEmptyFile(folder / L"a.bmp"));
    ASSERT_TRUE(CreateEmptyFile(folder / L"b.bmp"));
    SetFilter(0, 0, 400000, {L"C:\\first.bmp"}, VARIANT_FALSE);
    ASSERT_EQ(Connect(), S_OK);
    Activate();
    // Moves the focus before ApplyClean runs, so a notification caused by the focus change is not
    // mistaken for the effect of the click.
    SetFocus(Item(IDC_ADD_FILES));

    struct Case {
        const char *what;
        std::wstring typed;  // empty: cancel
        std::vector<Row> rows;
    };
    // The cases run on the same page and build on each other: the second expects the list just as
    // the cancelled dialog left it.
    const Case cases[] = {
        {"cancelled", L"", {{L"1", L"C:\\first.bmp"}}},
        {"two files",
         L"\"a.bmp\" \"b.bmp\"",
         {{L"1", L"C:\\first.bmp"}, {L"2", folder / L"a.bmp"}, {L"3", folder / L"b.bmp"}}},
    };
    for (const Case &c : cases) {
        ApplyClean();
        DialogDriver driver(m_parent, folder.Path(), c.typed);
        // Started before the click, because the click does not return while the dialog is open.
        // The driver lives on this stack frame, so the thread is waited for before its results are
        // read.
        HANDLE thread = CreateThread(nullptr, 0, DialogDriver::Run, &driver, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        Click(IDC_ADD_FILES);  // runs the dialog until the driver closes it
        EXPECT_EQ(WaitForSingleObject(thread, 3 * kWaitMs), WAIT_OBJECT_0) << c.what;
        CloseHandle(thread);
        ASSERT_TRUE(driver.found) << c.what << ": no file dialog appeared";
        EXPECT_TRUE(driver.closed) << c.what << ": the file dialog did not close";
        EXPECT_TRUE(driver.owner == m_parent || driver.owner == m_pageWindow) << c.what;
        EXPECT_EQ(Rows(), c.rows) << c.what;
        // Confirmed or not, the click is an edit.
        EXPECT_TRUE(Dirty()) << c.what;
        EXPECT_FALSE(m_site.statusChanges.empty()) << c.what;
    }
}

TEST_F(PropertyPageTest, ApplyWhileTheFilterRunsChangesOnlyTheLoopFlag)
{
    const std::vector<std::wstring> files = {L"C:\\missing\\m1.bmp", L"C:\\missing\\m2.bmp"};
    SetFilter(8, 6, 400000, files, VARIANT_FALSE);
    TestGraph graph;
    ASSERT_HRESULT_SUCCEEDED(graph.Create());
    ComPtr<IBaseFilter> renderer;
    ASSERT_HRESULT_SUCCEEDED(CreateFilter(kClsidNullRenderer, &renderer));
    ASSERT_HRESULT_SUCCEEDED(graph.Add(m_filter.Get(), L"source"));
    ASSERT_HRESULT_SUCCEEDED(graph.Add(renderer.Get(), L"renderer"));
    // The pins are temporaries that live until the end of the full expression, so the raw pointers
    // taken from them stay valid for the call.
    ASSERT_HRESULT_SUCCEEDED(graph.graph->ConnectDirect(FirstPin(m_filter.Get(), PINDIR_OUTPUT).Get(),
                                                        FirstPin(renderer.Get(), PINDIR_INPUT).Get(), nullptr));
    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());

    ASSERT_EQ(Connect(), S_OK);
    Activate();
    // Three edits follow, to the frame length, the loop flag and the list. Apply reports success
    // and leaves the page clean, yet the loop flag is the one change that reaches a running
    // filter.
    Type(IDC_FRAMELENGTH, L"123");
    Click(IDC_LOOP_LIST);
    EXPECT_TRUE(Checked());
    Drop({L"C:\\missing\\m3.bmp"});
    EXPECT_EQ(m_page->Apply(), S_OK);
    EXPECT_FALSE(Dirty());

    EXPECT_EQ(FilterLoop(), 1);
    EXPECT_EQ(FilterConfig().frameLength, 400000);
    EXPECT_EQ(FilterList(), files);
    // The fixture still holds a reference to the filter, so the filter outlives the graph and is
    // let go in TearDown.
    graph.Release();
}

TEST_F(PropertyPageTest, AfterDeactivationThePageSendsNothing)
{
    const std::vector<std::wstring> files = {L"C:\\p1.bmp"};
    SetFilter(64, 48, 400000, files, VARIANT_FALSE);
    // Taken before Connect, so it covers the test's own references alone. A higher value after
    // Connect is the page's hold, and the same value at the end proves that the page has let go.
    m_filterReferences = FilterReferences();
    ASSERT_EQ(Connect(), S_OK);
    EXPECT_GT(FilterReferences(), m_filterReferences);
    Activate();
    Type(IDC_FRAMELENGTH, L"777");
    Click(IDC_LOOP_LIST);
    Drop({L"C:\\p2.bmp"});
    Deactivate();
    ASSERT_TRUE(Dirty());  // left from before the deactivation

    // Deactivation dropped the filter but not the dirty flag. Apply still succeeds and clears the
    // flag, and the filter keeps its 400000, one file and no loop.
    EXPECT_EQ(m_page->Apply(), S_OK);
    EXPECT_FALSE(Dirty());
    EXPECT_EQ(FilterConfig().frameLength, 400000);
    EXPECT_EQ(FilterList(), files);
    EXPECT_EQ(FilterLoop(), 0);
    EXPECT_EQ(FilterReferences(), m_filterReferences) << "the page still holds the filter";

    // Shown again without a new connection: the page's own copy, and edits that
    // no longer count.
    m_site.statusChanges.clear();
    Activate();
    EXPECT_EQ(Text(IDC_WIDTH), L"64");
    EXPECT_EQ(Text(IDC_HEIGHT), L"48");
    // Not the 777 typed earlier: text in the boxes is lost with the window unless Apply reads it
    // first. The dropped p2.bmp and the loop click are gone for the same reason.
    EXPECT_EQ(Text(IDC_FRAMELENGTH), L"400000");
    EXPECT_FALSE(Checked());
    EXPECT_EQ(Rows(), (std::vector<Row>{{L"1", L"C:\\p1.bmp"}}));
    Drop({L"C:\\p3.bmp"});
    EXPECT_EQ(Rows().size(), 2u);
    Type(IDC_FRAMELENGTH, L"555");
    Click(IDC_LOOP_LIST);
    Click(IDC_DELETE_CHOSEN);
    EXPECT_FALSE(Dirty());
    EXPECT_TRUE(m_site.statusChanges.empty());
    Deactivate();

    // Dirty from an earlier activation, a page shown again reads its window on
    // Apply, but has no filter to send it to.
    ASSERT_EQ(Connect(), S_OK);
    Activate();
    Deactivate();
    Activate();
    ASSERT_TRUE(Dirty());
    Type(IDC_FRAMELENGTH, L"999");
    Click(IDC_LOOP_LIST);
    Drop({L"C:\\p4.bmp"});
    EXPECT_EQ(m_page->Apply(), S_OK);
    EXPECT_FALSE(Dirty());
    EXPECT_EQ(FilterConfig().frameLength, 400000);
    EXPECT_EQ(FilterList(), files);
    EXPECT_EQ(FilterLoop(), 0);
}

TEST_F(PropertyPageTest, ObjectWithoutTheParameterInterfaceIsRefused)
{
    ComPtr<IBaseFilter> renderer;
    ASSERT_HRESULT_SUCCEEDED(CreateFilter(kClsidNullRenderer, &renderer));
    IUnknown *object = renderer.Get();
    // The renderer is a valid filter but lacks the parameter interface, so the refusal concerns
    // the interface and not the kind of object. A null entry in the array gives a different error,
    // E_POINTER.
    EXPECT_EQ(m_page->SetObjects(1, &object), E_NOINTERFACE);
    IUnknown *none = nullptr;
    EXPECT_EQ(m_page->SetObjects(1, &none), E_POINTER);

    // A frame that shows the page anyway gets the construction values, and
    // nothing it does counts as an edit.
    Activate();
    // Width and height start at 0 and the frame length at 1, so the page can be shown without ever
    // having seen a filter.
    EXPECT_EQ(Text(IDC_WIDTH), L"0");
    EXPECT_EQ(Text(IDC_HEIGHT), L"0");
    EXPECT_EQ(Text(IDC_FRAMELENGTH), L"1");
    EXPECT_FALSE(Checked());
    EXPECT_TRUE(Rows().empty());
    Click(IDC_LOOP_LIST);
    EXPECT_FALSE(Dirty());
    EXPECT_TRUE(m_site.statusChanges.empty());
}

}  // namespace
