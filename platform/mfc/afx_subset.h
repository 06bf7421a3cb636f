#pragma once
// The few MFC classes the property page uses, over plain Win32: the strings,
// the common open/save dialog and the folder search. Same names and semantics
// as MFC where the page relies on them; owners are HWNDs rather than CWnd.
#include <windows.h>
#include <commdlg.h>
#include "qvx_mfc_strings.h"

// An opaque iteration cursor, as in MFC; null when there is nothing more.
struct CPositionTag;
typedef CPositionTag *POSITION;

// The common file dialog. After DoModal returns IDOK, walk the selection with
// GetStartPosition and GetNextPathName. A caller may point m_ofn.lpstrFile and
// m_ofn.nMaxFile at its own buffer before DoModal; its text up to the first NUL
// is the initial file name (so start it empty), and it receives the selection,
// which must fit in nMaxFile characters. Nothing is read or written beyond them.
// Single-threaded: use it on the thread that runs the dialog.
class CFileDialog {
public:
    // lpszFilter is MFC's "description|pattern|...||" text.
    explicit CFileDialog(BOOL bOpenFileDialog, LPCWSTR lpszDefExt = nullptr, LPCWSTR lpszFileName = nullptr,
                         DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCWSTR lpszFilter = nullptr,
                         HWND hParent = nullptr);
    CFileDialog(const CFileDialog &) = delete;
    CFileDialog &operator=(const CFileDialog &) = delete;

    // IDOK when the user confirmed a selection that fits the buffer; IDCANCEL
    // when cancelled or when the dialog failed, a selection too long for the
    // buffer among others (the caller's buffer is then left as it was).
    INT_PTR DoModal();
    // Why the last DoModal failed: 0 after a confirmation or a plain cancel,
    // else a CommDlgExtendedError code such as FNERR_BUFFERTOOSMALL.
    DWORD GetExtendedError() const { return m_dwError; }

    POSITION GetStartPosition() const;
    // The full path at pos; moves pos on, to null after the last one.
    CString GetNextPathName(POSITION &pos) const;
    // The first (or only) selected file: its full path, its name.
    CString GetPathName() const;
    CString GetFileName() const;

    OPENFILENAMEW m_ofn;

private:
    BOOL m_bOpenFileDialog;
    DWORD m_dwError;
    CString m_strFilter;  // double-NUL form, referenced by m_ofn
    CString m_strDefExt;
    wchar_t m_szFileName[MAX_PATH];
};

// A folder search with MFC's protocol: FindFile starts it, and FindNextFile
// must be called before the first entry can be read; it returns FALSE when the
// entry it has just made current is the last one. The search handle lives until
// Close, the next FindFile or destruction. (Under UNICODE, <windows.h> renames
// the member FindNextFile to FindNextFileW, as it does for MFC; callers see no
// difference.)
class CFileFind {
public:
    CFileFind();
    ~CFileFind();
    CFileFind(const CFileFind &) = delete;
    CFileFind &operator=(const CFileFind &) = delete;

    // pszName is a path pattern; null means "*.*" in the current folder. TRUE
    // when at least one entry matched.
    BOOL FindFile(LPCWSTR pszName = nullptr);
    BOOL FindNextFile();
    void Close();

    // The current entry; empty or FALSE before the first FindNextFile.
    CString GetFileName() const;
    // The pattern's folder, a backslash and the entry's name.
    CString GetFilePath() const;
    // The pattern's folder as a full path, without a trailing backslash except
    // for a root such as "C:\".
    CString GetRoot() const { return m_strRoot; }
    BOOL IsDirectory() const { return MatchesMask(FILE_ATTRIBUTE_DIRECTORY); }
    BOOL IsHidden() const { return MatchesMask(FILE_ATTRIBUTE_HIDDEN); }
    BOOL IsReadOnly() const { return MatchesMask(FILE_ATTRIBUTE_READONLY); }
    // "." or "..", the folder's links to itself and its parent.
    BOOL IsDots() const;
    // TRUE when the current entry has any of the attributes in dwMask.
    BOOL MatchesMask(DWORD dwMask) const;

private:
    HANDLE m_hFind;
    bool m_bCurrent;      // m_current holds an entry
    bool m_bMore;         // m_next holds the entry after it
    WIN32_FIND_DATAW m_current;
    WIN32_FIND_DATAW m_next;
    CString m_strRoot;
};
