#pragma once
// CBmpPushPropertyPage: the filter's property page. It shows the frame size, lets
// the user set the frame length and the loop flag, and edits the file list (Add
// Files dialog, Delete Chosen, files and folders dropped on the page).
//
// The page knows the filter only through IBmpPushSourceParams. OnConnect reads
// the configuration, the file list and the loop flag into a private copy; the
// dialog shows that copy and is the working copy while the page is active;
// OnApplyChanges reads the dialog back and writes all three to the filter.
//
// Threading: everything runs on the property frame's thread, inside the frame's
// calls and the page window's message handling. There are no locks.
#include <windows.h>
#include <wrl/client.h>

#include "QvxBmpPushSrc.h"
#include "platform/streams.h"

class CBmpPushPropertyPage : public CBasePropertyPage {
public:
    static CUnknown *WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT *phr);
    ~CBmpPushPropertyPage() override = default;

    HRESULT OnConnect(IUnknown *pUnknown) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    // Appends a row for a path the page accepts (AcceptsFile); any other path is left out.
    void AddFileToList(CString path);
    // The files the list takes: those whose extension is ".bmp".
    virtual bool AcceptsFile(const wchar_t *path) const;

    // The list editing commands.
    void OnAddFiles();
    void OnDeleteChosen();
    void OnFilesDropped(HDROP hDrop);

    // Inserts count columns into the list view, left-aligned, one per heading.
    static void SetupListColumns(int count, const LPCWSTR *headings, const int *widths, HWND hwndList);
    // A width or subitem of -1 leaves that member out of the column description.
    static void InsertListColumn(HWND hwndList, int index, LPCWSTR heading, int format, int width, int subItem);

protected:
    explicit CBmpPushPropertyPage(LPUNKNOWN pUnk);

private:

    HWND FileList() const;
    // Marks the page dirty and tells the frame, while the page is connected.
    void MarkDirty();

    LONG m_initialized;  // 1 while connected: commands then mark the page dirty
    LONG m_width;
    LONG m_height;
    LONGLONG m_frameLength;
    Microsoft::WRL::ComPtr<IBmpPushSourceParams> m_params;
    CStringArray m_fileList;
    LONG m_loop;
};
