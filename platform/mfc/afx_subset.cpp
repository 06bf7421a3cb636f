#include "platform/mfc/afx_subset.h"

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
    if (!m_ofn.lpstrFile || m_ofn.nMaxFile == 0) {
        m_dwError = FNERR_INVALIDFILENAME;
        return IDCANCEL;
    }
    // Only the Explorer style separates several names with NULs; the old style
    // uses spaces, which file names may contain.
    if (m_ofn.Flags & OFN_ALLOWMULTISELECT)
        m_ofn.Flags |= OFN_EXPLORER;
    m_ofn.lStructSize = sizeof(m_ofn);
    const BOOL confirmed = m_bOpenFileDialog ? GetOpenFileNameW(&m_ofn) : GetSaveFileNameW(&m_ofn);
    if (confirmed)
        return IDOK;
    m_dwError = CommDlgExtendedError();
    return IDCANCEL;
}

int CFileDialog::SpanLength(const wchar_t *from) const
{
    const wchar_t *end = m_ofn.lpstrFile + m_ofn.nMaxFile;
    const wchar_t *p = from;
    while (p < end && *p)
        ++p;
    return static_cast<int>(p - from);
}

bool CFileDialog::IsMultiSelection() const
{
    // With several files the dialog puts the folder before the first name and
    // points nFileOffset just past the folder's NUL; with one file nFileOffset
    // points into the path, just past a separator.
    return (m_ofn.Flags & OFN_ALLOWMULTISELECT) && m_ofn.nFileOffset > 0 && m_ofn.nFileOffset < m_ofn.nMaxFile &&
           m_ofn.lpstrFile[m_ofn.nFileOffset - 1] == L'\0';
}

POSITION CFileDialog::GetStartPosition() const
{
    if (!m_ofn.lpstrFile || m_ofn.nMaxFile == 0 || m_ofn.lpstrFile[0] == L'\0')
        return nullptr;
    if (IsMultiSelection() && m_ofn.lpstrFile[m_ofn.nFileOffset] == L'\0')
        return nullptr;
    return reinterpret_cast<POSITION>(m_ofn.lpstrFile);
}

CString CFileDialog::GetNextPathName(POSITION &pos) const
{
    const wchar_t *buffer = m_ofn.lpstrFile;
    const wchar_t *at = reinterpret_cast<const wchar_t *>(pos);
    pos = nullptr;
    if (!at || !buffer || at < buffer || at >= buffer + m_ofn.nMaxFile)
        return CString();
    if (!IsMultiSelection())
        return CString(buffer, SpanLength(buffer));

    // The start position is the buffer itself, where the folder is.
    DWORD offset = at == buffer ? m_ofn.nFileOffset : static_cast<DWORD>(at - buffer);
    const int nameLength = SpanLength(buffer + offset);
    CString path = JoinPath(CString(buffer, SpanLength(buffer)), buffer + offset, nameLength);
    const DWORD next = offset + static_cast<DWORD>(nameLength) + 1;
    if (next < m_ofn.nMaxFile && buffer[next] != L'\0')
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
