#include "camera/camera_filter.h"

#include <memory>
#include <new>

#include "camera/camera_settings.h"

CUnknown *WINAPI CCameraFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT *phr)
{
    return CreateFilter<CCameraFilter>(pUnk, phr);
}

CCameraFilter::CCameraFilter(LPUNKNOWN pUnk, HRESULT *phr)
    : CBmpPushSourceFilter(pUnk, phr, CLSID_BmpPushCamera)
{
    CAutoLock lock(&m_cStateLock);
    m_pPin = new (std::nothrow) CCameraPin(phr, this, L"CameraOutputPin", L"Capture");
    if (!m_pPin)
        *phr = E_OUTOFMEMORY;
}

STDMETHODIMP CCameraFilter::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IPersistPropertyBag)
        return GetInterface(static_cast<IPersistPropertyBag *>(this), ppv);
    return CBmpPushSourceFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CCameraFilter::Stop()
{
    CamPin()->Halt();
    return CBmpPushSourceFilter::Stop();
}

STDMETHODIMP CCameraFilter::Pause()
{
    CamPin()->Halt();
    return CBmpPushSourceFilter::Pause();
}

void CCameraFilter::OnPauseFromRunning()
{
    // A paused camera holds its frames and goes on at the next Run (Halt above).
}

bool CCameraFilter::HasCued()
{
    // A live source sends nothing while paused.
    return false;
}

REFCLSID CCameraFilter::PageClassId() const
{
    return CLSID_BmpPushCameraPropertyPage;
}

STDMETHODIMP CCameraFilter::GetClassID(CLSID *pClsID)
{
    return CBmpPushSourceFilter::GetClassID(pClsID);
}

STDMETHODIMP CCameraFilter::InitNew()
{
    return S_OK;
}

STDMETHODIMP CCameraFilter::Load(IPropertyBag *pPropBag, IErrorLog *)
{
    if (!pPropBag)
        return E_POINTER;
    CameraSettings settings;
    HRESULT hr = ReadCameraSettings(pPropBag, &settings);
    if (FAILED(hr))
        return hr;
    CStringArray list;
    for (const std::wstring &file : settings.files) {
        if (list.Add(file.c_str()) < 0)
            return E_OUTOFMEMORY;
    }

    CAutoLock lock(&m_cStateLock);
    CBmpPushPin *pin = m_pPin;
    if (m_State != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (pin->IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    if (!pin->SetFileList(list))
        return E_OUTOFMEMORY;
    pin->SetFrameSize(settings.width, settings.height);
    pin->SetFrameLength(settings.frameLength);
    pin->SetGrayOutput(settings.gray);
    CamPin()->SetCameraOptions(settings.hasPreferred, settings.preferred, settings.fit);
    CamPin()->SetPictureLength(settings.pictureLength);
    CamPin()->SetPictureFiles(settings.files);
    m_friendlyName = settings.name;
    // The camera's live feed: a producer in any process may send into it from now on.
    // Without a channel (no name, a section of another user, ...) the camera shows its
    // placeholder only, so a failure here is no failure of Load.
    CamPin()->SetChannel(OpenCameraChannel(settings));
    return S_OK;
}

STDMETHODIMP CCameraFilter::Save(IPropertyBag *, BOOL, BOOL)
{
    // The entry is written by whoever makes the camera (bmppush camera add).
    return E_NOTIMPL;
}

STDMETHODIMP CCameraFilter::SetValue(const GUID *pParam, VARIANT *pValue)
{
    const HRESULT hr = CBmpPushSourceFilter::SetValue(pParam, pValue);
    if (pParam && IsEqualGUID(*pParam, BPS_EndStream))
        CamPin()->Wake();
    return hr;
}
