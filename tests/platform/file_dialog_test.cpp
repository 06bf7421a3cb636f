// CFileDialog: the filter text, reading a selection out of the file-name buffer
// (one path, or a folder followed by names), and the real common dialog driven
// from a helper thread. The real dialog needs a display (DISPLAY for Wine).
#include "platform/mfc/afx_subset.h"

#include <algorithm>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace {

const DWORD kPageFlags = OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY;
const wchar_t kPageFilter[] = L"BMP Files (*.bmp)|*.bmp||";
const DWORD kPageBufferLength = 20881;

std::vector<std::wstring> WalkSelection(const CFileDialog &dialog)
{
    std::vector<std::wstring> paths;
    POSITION pos = dialog.GetStartPosition();
    while (pos && paths.size() < 100)
        paths.push_back(dialog.GetNextPathName(pos).GetString());
    return paths;
}

// The filter list up to and including its closing double NUL.
std::wstring FilterList(const CFileDialog &dialog)
{
    const wchar_t *p = dialog.m_ofn.lpstrFilter;
    if (!p)
        return L"<null>";
    size_t length = 0;
    while (p[length] || p[length + 1])
        ++length;
    return std::wstring(p, length + 2);
}

}  // namespace

TEST(CFileDialogSetup, ConvertsTheFilterAndKeepsItsArguments)
{
    struct Case {
        LPCWSTR filter;
        std::wstring expected;
    };
    const Case cases[] = {
        {kPageFilter, std::wstring(L"BMP Files (*.bmp)\0*.bmp\0\0", 25)},
        {L"A|*.a|B|*.b;*.c||", std::wstring(L"A\0*.a\0B\0*.b;*.c\0\0", 17)},
        {L"A|*.a|", std::wstring(L"A\0*.a\0\0", 7)},
        {L"A|*.a", std::wstring(L"A\0*.a\0\0", 7)},  // no closing bars: still ends
    };
    for (const Case &c : cases) {
        CFileDialog dialog(TRUE, nullptr, nullptr, kPageFlags, c.filter);
        EXPECT_EQ(FilterList(dialog), c.expected) << testing::PrintToString(c.filter);
    }
    EXPECT_EQ(CFileDialog(TRUE).m_ofn.lpstrFilter, nullptr);

    CFileDialog dialog(TRUE, L"bmp", L"start.bmp", kPageFlags, kPageFilter, reinterpret_cast<HWND>(0x1234));
    EXPECT_STREQ(dialog.m_ofn.lpstrDefExt, L"bmp");
    EXPECT_STREQ(dialog.m_ofn.lpstrFile, L"start.bmp");
    EXPECT_EQ(dialog.m_ofn.nMaxFile, static_cast<DWORD>(MAX_PATH));
    EXPECT_EQ(dialog.m_ofn.hwndOwner, reinterpret_cast<HWND>(0x1234));
    EXPECT_EQ(dialog.m_ofn.Flags, kPageFlags);
    EXPECT_EQ(dialog.m_ofn.lStructSize, sizeof(OPENFILENAMEW));

    const std::wstring longName(400, L'n');
    CFileDialog truncated(TRUE, nullptr, longName.c_str());
    EXPECT_EQ(lstrlenW(truncated.m_ofn.lpstrFile), MAX_PATH - 1);

    // Without a buffer there is nothing to show.
    CFileDialog noBuffer(TRUE);
    noBuffer.m_ofn.nMaxFile = 0;
    EXPECT_EQ(noBuffer.DoModal(), IDCANCEL);
    EXPECT_EQ(noBuffer.GetStartPosition(), nullptr);
}

TEST(CFileDialogSelection, ReadsPathsFromTheBufferWithoutOverrunningIt)
{
    struct Case {
        const char *what;
        std::wstring buffer;  // the first nMaxFile characters; the rest is a canary
        DWORD nMaxFile;
        WORD nFileOffset;
        DWORD flags;
        std::vector<std::wstring> expected;
    };
    const Case cases[] = {
        {"several", std::wstring(L"C:\\dir\0a.bmp\0b b.bmp\0\u00fc.bmp\0\0XXXX", 32), 28, 7, kPageFlags,
         {L"C:\\dir\\a.bmp", L"C:\\dir\\b b.bmp", L"C:\\dir\\\u00fc.bmp"}},
        {"several at a root", std::wstring(L"C:\\\0a.bmp\0b.bmp\0\0", 17), 17, 4, kPageFlags,
         {L"C:\\a.bmp", L"C:\\b.bmp"}},
        {"one, multi-select", std::wstring(L"C:\\dir\\a.bmp\0old\0\0", 18), 18, 7, kPageFlags, {L"C:\\dir\\a.bmp"}},
        {"one, single-select", std::wstring(L"C:\\dir\\a.bmp\0", 13), 13, 7, OFN_HIDEREADONLY, {L"C:\\dir\\a.bmp"}},
        {"last name unterminated", std::wstring(L"C:\\d\0a.bmp\0bcXXXX", 17), 13, 5, kPageFlags,
         {L"C:\\d\\a.bmp", L"C:\\d\\bc"}},
        {"one path unterminated", std::wstring(L"C:\\abXXXX", 9), 5, 3, kPageFlags, {L"C:\\ab"}},
        {"folder without names", std::wstring(L"C:\\dir\0\0", 8), 8, 7, kPageFlags, {}},
        {"empty", std::wstring(L"\0XXXX", 5), 1, 0, kPageFlags, {}},
        {"offset beyond the buffer", std::wstring(L"C:\\dir\\a.bmp\0", 13), 13, 500, kPageFlags,
         {L"C:\\dir\\a.bmp"}},
    };
    for (const Case &c : cases) {
        std::vector<wchar_t> buffer(c.buffer.begin(), c.buffer.end());
        CFileDialog dialog(TRUE, L"bmp", nullptr, c.flags, kPageFilter);
        dialog.m_ofn.lpstrFile = buffer.data();
        dialog.m_ofn.nMaxFile = c.nMaxFile;
        dialog.m_ofn.nFileOffset = c.nFileOffset;
        EXPECT_EQ(WalkSelection(dialog), c.expected) << c.what;
        const std::wstring first = c.expected.empty() ? L"" : c.expected.front();
        EXPECT_EQ(dialog.GetPathName().GetString(), first) << c.what;
        const std::wstring name = first.substr(first.find_last_of(L'\\') + 1);
        EXPECT_EQ(dialog.GetFileName().GetString(), c.expected.empty() ? L"" : name) << c.what;
    }

    // A position that does not lie in the buffer ends the walk.
    wchar_t buffer[32] = L"C:\\dir\\a.bmp";
    CFileDialog dialog(TRUE);
    dialog.m_ofn.lpstrFile = buffer;
    dialog.m_ofn.nMaxFile = 13;
    POSITION stray = reinterpret_cast<POSITION>(buffer + 20);
    EXPECT_TRUE(dialog.GetNextPathName(stray).IsEmpty());
    EXPECT_EQ(stray, nullptr);
}

namespace {

const int kFileNameCombo = 0x47C;  // cmb13
const int kFileNameEdit = 0x480;   // edt1
const DWORD kWaitMs = 10000;

HWND FindDialogOwnedBy(HWND owner)
{
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, L"#32770", nullptr)) != nullptr) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId() && GetWindow(window, GW_OWNER) == owner && IsWindowVisible(window))
            return window;
    }
    return nullptr;
}

void PressButton(HWND dialog, int id)
{
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// What the helper thread does to the dialog the test thread is running.
struct Driver {
    HWND owner;
    std::wstring typed;  // empty: press Cancel
    bool found = false;
    bool closed = false;
};

DWORD WINAPI DriveDialog(LPVOID param)
{
    Driver &driver = *static_cast<Driver *>(param);
    HWND dialog = nullptr;
    for (DWORD waited = 0; !dialog && waited < kWaitMs; waited += 50) {
        dialog = FindDialogOwnedBy(driver.owner);
        if (!dialog)
            Sleep(50);
    }
    if (!dialog)
        return 0;
    driver.found = true;
    if (driver.typed.empty()) {
        PressButton(dialog, IDCANCEL);
    } else {
        HWND box = GetDlgItem(dialog, kFileNameCombo);
        if (!box)
            box = GetDlgItem(dialog, kFileNameEdit);
        if (box)
            SetWindowTextW(box, driver.typed.c_str());
        PressButton(dialog, IDOK);
    }
    for (DWORD waited = 0; waited < kWaitMs; waited += 50) {
        if (!IsWindow(dialog)) {
            driver.closed = true;
            return 0;
        }
        Sleep(50);
    }
    // Still open (perhaps behind a message box): cancel everything so DoModal
    // returns and the test fails instead of hanging.
    for (int round = 0; round < 20 && IsWindow(dialog); ++round) {
        if (HWND box = FindDialogOwnedBy(dialog))
            PressButton(box, IDCANCEL);
        PressButton(dialog, IDCANCEL);
        Sleep(200);
    }
    return 0;
}

class FileDialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, m_savedDirectory), 0u);
        wchar_t temp[MAX_PATH];
        ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
        wchar_t longTemp[MAX_PATH];
        ASSERT_NE(GetLongPathNameW(temp, longTemp, MAX_PATH), 0u);
        // One fixed folder, kept between runs: after the dialog has shown it,
        // Wine's shell keeps it open, so removing it would not take effect.
        m_folder = std::wstring(longTemp) + L"bps_file_dialog_test";
        ASSERT_TRUE(CreateDirectoryW(m_folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        for (LPCWSTR file : kFiles) {
            HANDLE h = CreateFileW((m_folder + L"\\" + file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                   nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            CloseHandle(h);
        }
        m_owner = CreateWindowExW(0, L"STATIC", L"file dialog owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                  nullptr, nullptr, nullptr);
        ASSERT_NE(m_owner, nullptr) << "the dialog tests need a display (DISPLAY for Wine)";
        m_buffer.assign(kPageBufferLength + 16, L'\0');
    }
    void TearDown() override
    {
        if (m_owner)
            DestroyWindow(m_owner);
        // The dialog makes the folder it ends in the current one.
        SetCurrentDirectoryW(m_savedDirectory);
        for (LPCWSTR file : kFiles)
            DeleteFileW((m_folder + L"\\" + file).c_str());
    }

    // Runs the page's dialog on this thread while the helper types or cancels.
    INT_PTR RunDialog(CFileDialog &dialog, const std::wstring &typed, DWORD nMaxFile = kPageBufferLength)
    {
        // A path left in the buffer would become the initial folder.
        std::fill(m_buffer.begin(), m_buffer.begin() + nMaxFile, L'\0');
        dialog.m_ofn.lpstrFile = m_buffer.data();
        dialog.m_ofn.nMaxFile = nMaxFile;
        dialog.m_ofn.lpstrInitialDir = m_folder.c_str();
        Driver driver{m_owner, typed};
        HANDLE thread = CreateThread(nullptr, 0, DriveDialog, &driver, 0, nullptr);
        EXPECT_NE(thread, nullptr);
        if (!thread)
            return -1;
        const INT_PTR result = dialog.DoModal();
        EXPECT_EQ(WaitForSingleObject(thread, 2 * kWaitMs + 5000), WAIT_OBJECT_0);
        CloseHandle(thread);
        EXPECT_TRUE(driver.found) << "no file dialog owned by the test window appeared";
        EXPECT_TRUE(driver.closed) << "the file dialog did not close";
        return result;
    }

    static constexpr LPCWSTR kFiles[] = {L"a.bmp", L"b.bmp"};
    wchar_t m_savedDirectory[MAX_PATH] = {};
    std::wstring m_folder;
    HWND m_owner = nullptr;
    std::vector<wchar_t> m_buffer;
};

}  // namespace

TEST_F(FileDialogTest, ConfirmedSelectionsYieldFullPathsInOrder)
{
    struct Case {
        std::wstring typed;
        std::vector<LPCWSTR> names;
    };
    const Case cases[] = {
        {L"\"a.bmp\" \"b.bmp\"", {L"a.bmp", L"b.bmp"}},
        {L"b.bmp", {L"b.bmp"}},
    };
    for (const Case &c : cases) {
        CFileDialog dialog(TRUE, L"bmp", nullptr, kPageFlags, kPageFilter, m_owner);
        ASSERT_EQ(RunDialog(dialog, c.typed), IDOK) << testing::PrintToString(c.typed);
        EXPECT_EQ(dialog.GetExtendedError(), 0u);
        EXPECT_TRUE(dialog.m_ofn.Flags & OFN_EXPLORER);
        std::vector<std::wstring> expected;
        for (LPCWSTR name : c.names)
            expected.push_back(m_folder + L"\\" + name);
        EXPECT_EQ(WalkSelection(dialog), expected) << testing::PrintToString(c.typed);
        EXPECT_STREQ(dialog.GetFileName().GetString(), c.names.front());
    }
}

TEST_F(FileDialogTest, CancelledDialogYieldsNothing)
{
    CFileDialog dialog(TRUE, L"bmp", nullptr, kPageFlags, kPageFilter, m_owner);
    EXPECT_EQ(RunDialog(dialog, L""), IDCANCEL);
    EXPECT_EQ(dialog.GetExtendedError(), 0u);
    EXPECT_EQ(dialog.GetStartPosition(), nullptr);
}

TEST_F(FileDialogTest, SelectionMustFitTheCallersBuffer)
{
    // The folder, a NUL, then each name and its NUL, then the closing NUL; or one
    // full path and its NUL.
    const DWORD folder = static_cast<DWORD>(m_folder.size());
    struct Case {
        const char *what;
        std::wstring typed;
        DWORD nMaxFile;
        INT_PTR result;
    };
    const Case cases[] = {
        {"two names, exact fit", L"\"a.bmp\" \"b.bmp\"", folder + 14, IDOK},
        {"two names, one short", L"\"a.bmp\" \"b.bmp\"", folder + 13, IDCANCEL},
        {"one name, one short", L"a.bmp", folder + 6, IDCANCEL},
    };
    for (const Case &c : cases) {
        std::fill(m_buffer.begin(), m_buffer.end(), L'#');
        CFileDialog dialog(TRUE, L"bmp", nullptr, kPageFlags, kPageFilter, m_owner);
        ASSERT_EQ(RunDialog(dialog, c.typed, c.nMaxFile), c.result) << c.what;
        for (size_t i = c.nMaxFile; i < m_buffer.size(); ++i)
            ASSERT_EQ(m_buffer[i], L'#') << c.what << ": written past the buffer at " << i;
        if (c.result == IDOK) {
            EXPECT_EQ(WalkSelection(dialog),
                      (std::vector<std::wstring>{m_folder + L"\\a.bmp", m_folder + L"\\b.bmp"}));
        } else {
            EXPECT_EQ(dialog.GetExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL)) << c.what;
            EXPECT_EQ(dialog.GetStartPosition(), nullptr) << c.what;  // buffer left as it was: empty
        }
    }
}
