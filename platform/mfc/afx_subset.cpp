#include "platform/mfc/afx_subset.h"

#include "platform/late_bound_ui.h"

namespace {

bool IsSeparator(wchar_t ch) { return ch == L'\\' || ch == L'/'; }

// Joins a folder and a name with one backslash between them.
CString JoinPath(const CString &folder, LPCWSTR name, int nameLength)
{
    CString path(folder);
    if (!path.IsEmpty() && !IsSeparator(path[path.GetLength() - 1]))
        path += L'\\';
    path.Append(name, nameLength);
    return path;
}

// Characters from `at` up to the NUL or the end of the buffer.
DWORD SpanLength(const wchar_t *buffer, DWORD size, DWORD at)
{
    DWORD end = at;
    while (end < size && buffer[end])
        ++end;
    return end - at;
}

// True when the buffer holds "folder\0name\0name\0...\0" rather than one path:
// with several files the dialog points nFileOffset just past the folder's NUL,
// with one file just past a separator inside the path.
bool IsMultiSelection(const wchar_t *buffer, DWORD size, const OPENFILENAMEW &ofn)
{
    return (ofn.Flags & OFN_ALLOWMULTISELECT) && ofn.nFileOffset > 0 && ofn.nFileOffset < size &&
           buffer[ofn.nFileOffset - 1] == L'\0';
}

// Characters a selection occupies, its terminating NULs included.
DWORD SelectionLength(const wchar_t *buffer, DWORD size, const OPENFILENAMEW &ofn)
{
    if (!IsMultiSelection(buffer, size, ofn))
        return SpanLength(buffer, size, 0) + 1;
    DWORD at = 0;
    for (;;) {
        at += SpanLength(buffer, size, at) + 1;
        if (at >= size || buffer[at] == L'\0')
            return at + 1;
    }
}

// Characters of the buffer the dialog itself writes into. Wine 8's dialog
// writes a multiple selection without checking nMaxFile, so a large selection
// would run past a caller's buffer; the dialog gets this much room instead and
// DoModal checks the result against the caller's size.
const DWORD kDialogBufferLength = 1u << 20;

// The dialog's buffer, followed by an inaccessible page: a write beyond it
// faults at once instead of corrupting memory.
class DialogBuffer {
public:
    explicit DialogBuffer(DWORD minLength)
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        const SIZE_T page = info.dwPageSize;
        const SIZE_T bytes = (static_cast<SIZE_T>(minLength) * sizeof(wchar_t) + page - 1) / page * page;
        m_pBase = VirtualAlloc(nullptr, bytes + page, MEM_RESERVE, PAGE_NOACCESS);
        if (m_pBase && VirtualAlloc(m_pBase, bytes, MEM_COMMIT, PAGE_READWRITE))
            m_nLength = static_cast<DWORD>(bytes / sizeof(wchar_t));
    }
    ~DialogBuffer()
    {
        if (m_pBase)
            VirtualFree(m_pBase, 0, MEM_RELEASE);
    }
    DialogBuffer(const DialogBuffer &) = delete;
    DialogBuffer &operator=(const DialogBuffer &) = delete;

    wchar_t *Data() const { return m_nLength ? static_cast<wchar_t *>(m_pBase) : nullptr; }
    DWORD Length() const { return m_nLength; }

private:
    void *m_pBase = nullptr;
    DWORD m_nLength = 0;
};

}  // namespace

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCWSTR lpszDefExt, LPCWSTR lpszFileName, DWORD dwFlags,
                         LPCWSTR lpszFilter, HWND hParent)
    : m_bOpenFileDialog(bOpenFileDialog), m_dwError(0)
{
    ZeroMemory(&m_ofn, sizeof(m_ofn));
    m_ofn.lStructSize = sizeof(m_ofn);
    m_ofn.hwndOwner = hParent;
    m_ofn.Flags = dwFlags;

    m_szFileName[0] = L'\0';
    if (lpszFileName) {
        int i = 0;
        for (; i < MAX_PATH - 1 && lpszFileName[i]; ++i)
            m_szFileName[i] = lpszFileName[i];
        m_szFileName[i] = L'\0';
    }
    m_ofn.lpstrFile = m_szFileName;
    m_ofn.nMaxFile = MAX_PATH;

    if (lpszDefExt && m_strDefExt.SetString(lpszDefExt))
        m_ofn.lpstrDefExt = m_strDefExt.GetString();

    if (lpszFilter) {
        // "desc|pattern||" becomes "desc\0pattern\0\0". One extra NUL beyond the
        // string's own ends the list even when the text lacks the closing "||".
        int length = 0;
        while (lpszFilter[length])
            ++length;
        if (LPWSTR filter = m_strFilter.GetBufferSetLength(length + 1)) {
            for (int i = 0; i < length; ++i)
                filter[i] = lpszFilter[i] == L'|' ? L'\0' : lpszFilter[i];
            filter[length] = L'\0';
            m_ofn.lpstrFilter = m_strFilter.GetString();
            m_ofn.nFilterIndex = 1;
        }
    }
}

INT_PTR CFileDialog::DoModal()
{
    m_dwError = 0;
    wchar_t *const callerBuffer = m_ofn.lpstrFile;
    const DWORD callerLength = m_ofn.nMaxFile;
    if (!callerBuffer || callerLength == 0) {
        m_dwError = FNERR_INVALIDFILENAME;
        return IDCANCEL;
    }
    // One more than the caller's, so the initial name always has its NUL.
    DialogBuffer buffer(callerLength >= kDialogBufferLength ? callerLength + 1 : kDialogBufferLength);
    if (!buffer.Data()) {
        m_dwError = CDERR_MEMALLOCFAILURE;
        return IDCANCEL;
    }
    // The initial file name, if any, is the caller's text up to its NUL.
    const DWORD initialLength = SpanLength(callerBuffer, callerLength, 0);
    CopyMemory(buffer.Data(), callerBuffer, initialLength * sizeof(wchar_t));
    buffer.Data()[initialLength] = L'\0';

    // Only the Explorer style separates several names with NULs; the old style
    // uses spaces, which file names may contain.
    if (m_ofn.Flags & OFN_ALLOWMULTISELECT)
        m_ofn.Flags |= OFN_EXPLORER;
    m_ofn.lStructSize = sizeof(m_ofn);
    m_ofn.lpstrFile = buffer.Data();
    m_ofn.nMaxFile = buffer.Length();
    const BOOL confirmed = m_bOpenFileDialog ? LateGetOpenFileNameW(&m_ofn) : LateGetSaveFileNameW(&m_ofn);
    const DWORD error = confirmed ? 0 : LateCommDlgExtendedError();
    m_ofn.lpstrFile = callerBuffer;
    m_ofn.nMaxFile = callerLength;
    if (!confirmed) {
        m_dwError = error;
        return IDCANCEL;
    }
    const DWORD used = SelectionLength(buffer.Data(), buffer.Length(), m_ofn);
    if (used > callerLength) {
        m_dwError = FNERR_BUFFERTOOSMALL;
        return IDCANCEL;
    }
    CopyMemory(callerBuffer, buffer.Data(), used * sizeof(wchar_t));
    return IDOK;
}

POSITION CFileDialog::GetStartPosition() const
{
    const wchar_t *buffer = m_ofn.lpstrFile;
    const DWORD size = m_ofn.nMaxFile;
    if (!buffer || size == 0 || buffer[0] == L'\0')
        return nullptr;
    if (IsMultiSelection(buffer, size, m_ofn) && buffer[m_ofn.nFileOffset] == L'\0')
        return nullptr;
    return reinterpret_cast<POSITION>(m_ofn.lpstrFile);
}

CString CFileDialog::GetNextPathName(POSITION &pos) const
{
    const wchar_t *buffer = m_ofn.lpstrFile;
    const DWORD size = m_ofn.nMaxFile;
    const wchar_t *at = reinterpret_cast<const wchar_t *>(pos);
    pos = nullptr;
    if (!at || !buffer || at < buffer || at >= buffer + size)
        return CString();
    const int folderLength = static_cast<int>(SpanLength(buffer, size, 0));
    if (!IsMultiSelection(buffer, size, m_ofn))
        return CString(buffer, folderLength);

    // The start position is the buffer itself, where the folder is.
    const DWORD offset = at == buffer ? m_ofn.nFileOffset : static_cast<DWORD>(at - buffer);
    const DWORD nameLength = SpanLength(buffer, size, offset);
    CString path = JoinPath(CString(buffer, folderLength), buffer + offset, static_cast<int>(nameLength));
    const DWORD next = offset + nameLength + 1;
    if (next < size && buffer[next] != L'\0')
        pos = reinterpret_cast<POSITION>(const_cast<wchar_t *>(buffer + next));
    return path;
}

CString CFileDialog::GetPathName() const
{
    POSITION pos = GetStartPosition();
    return pos ? GetNextPathName(pos) : CString();
}

CString CFileDialog::GetFileName() const
{
    const CString path = GetPathName();
    int separator = path.ReverseFind(L'\\');
    const int slash = path.ReverseFind(L'/');
    if (slash > separator)
        separator = slash;
    return path.Mid(separator + 1);
}

CFileFind::CFileFind() : m_hFind(INVALID_HANDLE_VALUE), m_bCurrent(false), m_bMore(false)
{
    ZeroMemory(&m_current, sizeof(m_current));
    ZeroMemory(&m_next, sizeof(m_next));
}

CFileFind::~CFileFind()
{
    Close();
}

void CFileFind::Close()
{
    if (m_hFind != INVALID_HANDLE_VALUE)
        FindClose(m_hFind);
    m_hFind = INVALID_HANDLE_VALUE;
    m_bCurrent = false;
    m_bMore = false;
    m_strRoot.Empty();
}

BOOL CFileFind::FindFile(LPCWSTR pszName)
{
    Close();
    if (!pszName)
        pszName = L"*.*";

    // The root is the folder of the pattern's full path, so entries get full
    // paths even for a relative pattern.
    CString full;
    const DWORD needed = GetFullPathNameW(pszName, 0, nullptr, nullptr);
    if (needed) {
        if (LPWSTR buffer = full.GetBuffer(static_cast<int>(needed))) {
            const DWORD written = GetFullPathNameW(pszName, needed, buffer, nullptr);
            full.ReleaseBuffer(written < needed ? static_cast<int>(written) : 0);
        }
    }
    if (full.IsEmpty())
        full = pszName;
    int separator = full.ReverseFind(L'\\');
    const int slash = full.ReverseFind(L'/');
    if (slash > separator)
        separator = slash;
    CString root;
    if (separator >= 0) {
        root = full.Left(separator);
        // Keep the separator of a root: "C:\" and "\" name folders, "C:" does not.
        if (root.IsEmpty() || root[root.GetLength() - 1] == L':')
            root = full.Left(separator + 1);
    }

    m_hFind = FindFirstFileW(pszName, &m_next);
    if (m_hFind == INVALID_HANDLE_VALUE)
        return FALSE;
    m_strRoot = root;
    m_bMore = true;
    return TRUE;
}

BOOL CFileFind::FindNextFile()
{
    if (m_hFind == INVALID_HANDLE_VALUE || !m_bMore)
        return FALSE;
    m_current = m_next;
    m_bCurrent = true;
    m_bMore = ::FindNextFileW(m_hFind, &m_next) != FALSE;
    return m_bMore ? TRUE : FALSE;
}

CString CFileFind::GetFileName() const
{
    return m_bCurrent ? CString(m_current.cFileName) : CString();
}

CString CFileFind::GetFilePath() const
{
    if (!m_bCurrent)
        return CString();
    int length = 0;
    while (length < MAX_PATH && m_current.cFileName[length])
        ++length;
    return JoinPath(m_strRoot, m_current.cFileName, length);
}

BOOL CFileFind::IsDots() const
{
    if (!IsDirectory())
        return FALSE;
    const wchar_t *name = m_current.cFileName;
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

BOOL CFileFind::MatchesMask(DWORD dwMask) const
{
    return m_bCurrent && (m_current.dwFileAttributes & dwMask) ? TRUE : FALSE;
}
