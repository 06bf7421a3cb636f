#include "push/bmp_push_property_page.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "platform/late_bound_ui.h"
#include "platform/mfc/afx_subset.h"
#include "formats/file_extension.h"
#include "formats/number_text.h"
#include "resources/resource.h"

using namespace qvx;

namespace {

// Bounds the total length of one Add Files selection.
const DWORD kFileNameBufferLength = 20881;
const DWORD kAddFilesFlags = OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY;
const wchar_t kAddFilesFilter[] = L"BMP Files (*.bmp)|*.bmp||";

const DWORD kFileListExStyle = LVS_EX_GRIDLINES | LVS_EX_HEADERDRAGDROP | LVS_EX_FULLROWSELECT;
const LPCWSTR kColumnHeadings[] = {L"#", L"File"};
const int kColumnWidths[] = {30, 250};

// Characters read from the size boxes and the frame length box, NUL not counted.
const int kSizeTextLength = 31;
const int kFrameLengthTextLength = 63;

// One value slot for every call into the filter: only its value field carries
// anything, and nothing of an earlier call may leak into the next.
void ClearValue(VARIANT *value)
{
    ZeroMemory(value, sizeof(*value));
}

LONG ReadBoxInt32(HWND dialog, int id)
{
    wchar_t text[kSizeTextLength + 1] = L"";
    GetDlgItemTextW(dialog, id, text, kSizeTextLength + 1);
    return ReadInt32Text(text);
}

LONGLONG ReadBoxInt64(HWND dialog, int id)
{
    wchar_t text[kFrameLengthTextLength + 1] = L"";
    GetDlgItemTextW(dialog, id, text, kFrameLengthTextLength + 1);
    return ReadInt64Text(text);
}

void ShowInt32(HWND dialog, int id, LONG value)
{
    wchar_t text[16];
    _ltow(value, text, 10);
    SetDlgItemTextW(dialog, id, text);
}

void ShowInt64(HWND dialog, int id, LONGLONG value)
{
    wchar_t text[24];
    _i64tow(value, text, 10);
    SetDlgItemTextW(dialog, id, text);
}

// The whole text of one list view cell, however long: a cell that fills the
// buffer may have been cut, so it is read again with twice the room.
CString ListItemText(HWND list, int row, int column)
{
    const int kLongestText = 1 << 24;
    CString text;
    for (int room = MAX_PATH; room <= kLongestText; room *= 2) {
        LPWSTR buffer = text.GetBuffer(room);
        if (!buffer)
            break;
        LVITEMW item = {};
        item.iSubItem = column;
        item.pszText = buffer;
        item.cchTextMax = room + 1;
        const int copied = static_cast<int>(
            SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)));
        buffer[room] = L'\0';
        text.ReleaseBuffer();
        if (copied < room)
            break;
    }
    return text;
}

int FirstSelectedRow(HWND list, int after)
{
    return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(after), LVNI_SELECTED));
}

}  // namespace

CUnknown *WINAPI CBmpPushPropertyPage::CreateInstance(LPUNKNOWN pUnk, HRESULT *phr)
{
    CUnknown *page = new (std::nothrow) CBmpPushPropertyPage(pUnk);
    if (!page && phr)
        *phr = E_OUTOFMEMORY;
    return page;
}

CBmpPushPropertyPage::CBmpPushPropertyPage(LPUNKNOWN pUnk)
    : CBasePropertyPage(nullptr, pUnk, IDD_BMPPUSH_PAGE, IDS_BMPPUSH_PAGE_TITLE),
      m_initialized(0),
      m_width(0),
      m_height(0),
      m_frameLength(1),
      m_loop(0)
{
    // The template holds a list view, and the frame may measure the template
    // (GetPageInfo) before it activates the page.
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_LISTVIEW_CLASSES};
    LateInitCommonControlsEx(&controls);
}

HRESULT CBmpPushPropertyPage::OnConnect(IUnknown *pUnknown)
{
    if (!pUnknown)
        return E_POINTER;
    IBmpPushSourceParams *params = nullptr;
    if (FAILED(pUnknown->QueryInterface(IID_IBmpPushSourceParams, reinterpret_cast<void **>(&params))) || !params) {
        m_params.Reset();
        m_initialized = 0;
        return E_NOINTERFACE;
    }
    // Takes over the query's reference (mingw-w64's ComPtr::Attach would add one).
    *m_params.ReleaseAndGetAddressOf() = params;

    // The filter's answers are not examined: a refused read of the
    // configuration or the loop flag comes out as zeros, a refused list read
    // leaves the page's list as it was.
    VARIANT value;
    ClearValue(&value);
    BmpPushConfig config = {};
    value.byref = &config;
    m_params->GetValue(&BPS_Config, &value);
    m_width = config.width;
    m_height = config.height;
    m_frameLength = config.frameLength;

    ClearValue(&value);
    value.byref = &m_fileList;
    m_params->GetValue(&BPS_FileList, &value);

    ClearValue(&value);
    m_params->GetValue(&BPS_Loop, &value);
    m_loop = value.boolVal;  // sign-extended: VARIANT_TRUE stays -1

    m_initialized = 1;
    return S_OK;
}

HRESULT CBmpPushPropertyPage::OnDisconnect()
{
    m_initialized = 0;
    return S_OK;
}

HRESULT CBmpPushPropertyPage::OnActivate()
{
    // Filling the boxes sends change notifications: a connected page is dirty
    // from here on.
    ShowInt32(m_hwnd, IDC_HEIGHT, m_height);
    ShowInt32(m_hwnd, IDC_WIDTH, m_width);
    ShowInt64(m_hwnd, IDC_FRAMELENGTH, m_frameLength);
    CheckDlgButton(m_hwnd, IDC_LOOP_LIST, m_loop ? BST_CHECKED : BST_UNCHECKED);

    HWND list = FileList();
    SetupListColumns(2, kColumnHeadings, kColumnWidths, list);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, kFileListExStyle);
    for (INT_PTR i = 0; i < m_fileList.GetSize(); ++i)
        AddFileToList(m_fileList[i]);
    return S_OK;
}

HRESULT CBmpPushPropertyPage::OnDeactivate()
{
    m_initialized = 0;
    m_params.Reset();
    return S_OK;
}

HRESULT CBmpPushPropertyPage::OnApplyChanges()
{
    if (!m_hwnd)
        return S_OK;
    m_height = ReadBoxInt32(m_hwnd, IDC_HEIGHT);
    m_width = ReadBoxInt32(m_hwnd, IDC_WIDTH);
    m_frameLength = ReadBoxInt64(m_hwnd, IDC_FRAMELENGTH);
    m_loop = IsDlgButtonChecked(m_hwnd, IDC_LOOP_LIST) == BST_CHECKED ? 1 : 0;

    m_fileList.RemoveAll();
    HWND list = FileList();
    const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < rows; ++row)
        m_fileList.Add(ListItemText(list, row, 1));

    if (!m_params)
        return S_OK;

    // The filter's refusals (it is running, say) are not the frame's business:
    // Apply succeeds and the page is clean again.
    VARIANT value;
    ClearValue(&value);
    BmpPushConfig config = {};
    config.width = m_width;
    config.height = m_height;
    config.frameLength = m_frameLength;
    value.byref = &config;
    m_params->SetValue(&BPS_Config, &value);

    ClearValue(&value);
    value.byref = &m_fileList;
    m_params->SetValue(&BPS_FileList, &value);

    ClearValue(&value);
    value.boolVal = static_cast<VARIANT_BOOL>(m_loop);
    m_params->SetValue(&BPS_Loop, &value);
    return S_OK;
}

INT_PTR CBmpPushPropertyPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_COMMAND:
        // The whole wParam: a click (notification code 0) on the button.
        if (wParam == IDC_ADD_FILES)
            OnAddFiles();
        if (wParam == IDC_DELETE_CHOSEN) {
            if (FirstSelectedRow(FileList(), -1) < 0)
                return TRUE;
            OnDeleteChosen();
        }
        MarkDirty();
        return TRUE;
    case WM_DROPFILES:
        // Dropped files become rows, but the page stays as clean as it was.
        OnFilesDropped(reinterpret_cast<HDROP>(wParam));
        return TRUE;
    default:
        return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
    }
}

bool CBmpPushPropertyPage::AcceptsFile(const wchar_t *path) const
{
    return HasBmpExtension(path);
}

void CBmpPushPropertyPage::AddFileToList(CString path)
{
    if (!AcceptsFile(path.GetString()))
        return;
    HWND list = FileList();
    if (!list)
        return;
    const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    LVITEMW item = {};
    item.mask = LVIF_TEXT | LVIF_STATE;
    item.iItem = count;
    item.pszText = const_cast<LPWSTR>(L"");
    item.stateMask = LVIS_SELECTED;
    const int row = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    if (row < 0)
        return;

    // The number is fixed now and never rewritten, so after deletions numbers
    // may skip or repeat.
    wchar_t number[16];
    _itow(count + 1, number, 10);
    LVITEMW cell = {};
    cell.iSubItem = 0;
    cell.pszText = number;
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
    cell.iSubItem = 1;
    cell.pszText = const_cast<LPWSTR>(path.GetString());
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
}

void CBmpPushPropertyPage::OnAddFiles()
{
    CFileDialog dialog(TRUE, L"bmp", nullptr, kAddFilesFlags, kAddFilesFilter, m_hwnd);
    std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[kFileNameBufferLength]);
    if (!buffer)
        return;
    buffer[0] = L'\0';
    dialog.m_ofn.lpstrFile = buffer.get();
    dialog.m_ofn.nMaxFile = kFileNameBufferLength;
    if (dialog.DoModal() != IDOK)
        return;

    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    POSITION pos = dialog.GetStartPosition();
    while (pos)
        AddFileToList(dialog.GetNextPathName(pos));
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

void CBmpPushPropertyPage::OnDeleteChosen()
{
    HWND list = FileList();
    for (;;) {
        const int row = FirstSelectedRow(list, -1);
        if (row < 0)
            return;
        const bool more = FirstSelectedRow(list, row) >= 0;
        if (!SendMessageW(list, LVM_DELETEITEM, static_cast<WPARAM>(row), 0) || !more)
            return;
    }
}

void CBmpPushPropertyPage::OnFilesDropped(HDROP hDrop)
{
    const UINT count = LateDragQueryFileW(hDrop, 0xFFFFFFFF, nullptr, 0);
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    for (UINT i = 0; i < count; ++i) {
        // A longer path is cut to what fits.
        wchar_t path[MAX_PATH] = L"";
        LateDragQueryFileW(hDrop, i, path, MAX_PATH);
        path[MAX_PATH - 1] = L'\0';
        // An item without a path would make the search below list the current
        // drive's root.
        if (!path[0])
            continue;

        CString folder(path);
        CFileFind finder;
        if (!finder.FindFile(folder + L"\\*.*")) {
            // A file, or a folder that cannot be listed.
            AddFileToList(folder);
            continue;
        }
        // One level only: subfolders (and the "." and ".." links) are not entered.
        BOOL more = TRUE;
        while (more) {
            more = finder.FindNextFile();
            if (finder.MatchesMask(FILE_ATTRIBUTE_DIRECTORY) || finder.MatchesMask(FILE_ATTRIBUTE_HIDDEN))
                continue;
            AddFileToList(folder + L"\\" + finder.GetFileName());
        }
    }
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    LateDragFinish(hDrop);
}

void CBmpPushPropertyPage::SetupListColumns(int count, const LPCWSTR *headings, const int *widths, HWND hwndList)
{
    for (int i = 0; i < count; ++i)
        InsertListColumn(hwndList, i, headings[i], LVCFMT_LEFT, widths[i], -1);
}

void CBmpPushPropertyPage::InsertListColumn(HWND hwndList, int index, LPCWSTR heading, int format, int width,
                                            int subItem)
{
    LVCOLUMNW column = {};
    column.mask = LVCF_FMT | LVCF_TEXT;
    column.fmt = format;
    column.pszText = const_cast<LPWSTR>(heading);
    if (width != -1) {
        column.mask |= LVCF_WIDTH;
        column.cx = width;
    }
    if (subItem != -1) {
        column.mask |= LVCF_SUBITEM;
        column.iSubItem = subItem;
    }
    SendMessageW(hwndList, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column));
}

HWND CBmpPushPropertyPage::FileList() const
{
    return m_hwnd ? GetDlgItem(m_hwnd, IDC_FILE_LIST) : nullptr;
}

void CBmpPushPropertyPage::MarkDirty()
{
    if (m_initialized != 1)
        return;
    m_bDirty = TRUE;
    if (m_pPageSite)
        m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}
