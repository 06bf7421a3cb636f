#include "camera/camera_filter.h"

#include <memory>
#include <new>

#include "media/image_size.h"

namespace {

// Reads one value of the bag as the given type; false if it is missing or does
// not convert.
bool ReadValue(IPropertyBag *bag, LPCWSTR name, VARTYPE type, VARIANT *value)
{
    VariantInit(value);
    if (FAILED(bag->Read(name, value, nullptr)))
        return false;
    if (value->vt != type && FAILED(VariantChangeType(value, value, 0, type))) {
        VariantClear(value);
        return false;
    }
    return true;
}

bool ReadLong(IPropertyBag *bag, LPCWSTR name, LONG *out)
{
    VARIANT value;
    if (!ReadValue(bag, name, VT_I4, &value))
        return false;
    *out = value.lVal;
    return true;
}

bool ReadText(IPropertyBag *bag, LPCWSTR name, std::wstring *out)
{
    VARIANT value;
    if (!ReadValue(bag, name, VT_BSTR, &value))
        return false;
    out->assign(value.bstrVal ? value.bstrVal : L"", value.bstrVal ? SysStringLen(value.bstrVal) : 0);
    VariantClear(&value);
    return true;
}

}  // namespace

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
    LONG width = 0, height = 0, frameLength = 0, gray = 0;
    std::wstring name, files;
    ReadText(pPropBag, L"FriendlyName", &name);
    if (!ReadLong(pPropBag, BPS_CAMERA_VALUE_WIDTH, &width) || !ReadLong(pPropBag, BPS_CAMERA_VALUE_HEIGHT, &height) ||
        !ReadLong(pPropBag, BPS_CAMERA_VALUE_FRAME_LENGTH, &frameLength) ||
        !ReadText(pPropBag, BPS_CAMERA_VALUE_FILES, &files))
        return E_INVALIDARG;
    ReadLong(pPropBag, BPS_CAMERA_VALUE_GRAY, &gray);
    // Format and fit are optional; a value we do not know is refused, not guessed at.
    std::wstring formatName, fitName;
    CameraFormat preferred = CameraFormat::kRgb24;
    CameraFit fit = CameraFit::kLetterbox;
    const bool hasPreferred = ReadText(pPropBag, BPS_CAMERA_VALUE_FORMAT, &formatName);
    if ((hasPreferred && !ParseCameraFormat(formatName.c_str(), &preferred)) ||
        (ReadText(pPropBag, BPS_CAMERA_VALUE_FIT, &fitName) && !ParseCameraFit(fitName.c_str(), &fit)))
        return E_INVALIDARG;
    // Cameras offer bottom-up frames only, so a height is positive.
    if (width <= 0 || height <= 0 || !IsUsableFrameSize(width, height, 24) || frameLength <= 0)
        return E_INVALIDARG;
    CStringArray list;
    for (size_t begin = 0; begin <= files.size();) {
        size_t end = files.find(BPS_CAMERA_FILE_SEPARATOR, begin);
        if (end == std::wstring::npos)
            end = files.size();
        if (end > begin && list.Add(files.substr(begin, end - begin).c_str()) < 0)
            return E_OUTOFMEMORY;
        begin = end + 1;
    }
    if (list.GetSize() == 0)
        return E_INVALIDARG;

    CAutoLock lock(&m_cStateLock);
    CBmpPushPin *pin = m_pPin;
    if (m_State != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (pin->IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    if (!pin->SetFileList(list))
        return E_OUTOFMEMORY;
    pin->SetFrameSize(width, height);
    pin->SetFrameLength(frameLength);
    pin->SetGrayOutput(gray != 0);
    CamPin()->SetCameraOptions(hasPreferred, preferred, fit);
    m_friendlyName = name;
    // The camera's live feed: a producer in any process may send into it from now on.
    // Without a channel (no name, a section of another user, ...) the camera shows its
    // placeholder only, so a failure here is no failure of Load.
    // Its slots hold the largest size the camera lists (1920x1080 at least, 3840x2160
    // for a camera larger than that): a producer may send any of them, and a host
    // scales what comes to the size it chose.
    const CameraOwn own = {width, height, frameLength, preferred};
    int32_t slotWidth = width, slotHeight = height;
    CameraLargestSize(own, &slotWidth, &slotHeight);
    std::unique_ptr<CChannelReader> reader;
    if (!name.empty() && FAILED(CChannelReader::Open(name.c_str(), static_cast<uint32_t>(slotWidth),
                                                     static_cast<uint32_t>(slotHeight), &reader)))
        reader.reset();
    CamPin()->SetChannel(std::move(reader));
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
