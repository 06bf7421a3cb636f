#include "camera/camera_property_page.h"

#include <new>

#include "formats/file_extension.h"
#include "resources/resource.h"

using namespace qvx;

CUnknown *WINAPI CCameraPropertyPage::CreateInstance(LPUNKNOWN pUnk, HRESULT *phr)
{
    CUnknown *page = new (std::nothrow) CCameraPropertyPage(pUnk);
    if (!page && phr)
        *phr = E_OUTOFMEMORY;
    return page;
}

HRESULT CCameraPropertyPage::OnActivate()
{
    const HRESULT hr = CBmpPushPropertyPage::OnActivate();
    // The template shows the size read only, for the push source.
    EnableWindow(GetDlgItem(m_hwnd, IDC_WIDTH), TRUE);
    EnableWindow(GetDlgItem(m_hwnd, IDC_HEIGHT), TRUE);
    return hr;
}

bool CCameraPropertyPage::AcceptsFile(const wchar_t *path) const
{
    return HasImageExtension(path);
}
