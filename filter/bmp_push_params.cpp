// The parameter interface: GUID-keyed SetValue and GetValue over the pin's state.
#include "filter/bmp_push_source_filter.h"

#include "filter/file_names_variant.h"

namespace {

LONG SignExtended(VARIANT_BOOL value)
{
    return static_cast<LONG>(static_cast<SHORT>(value));
}

}  // namespace

STDMETHODIMP CBmpPushSourceFilter::SetValue(const GUID *pParam, VARIANT *pValue)
{
    if (!pParam || !pValue)
        return E_POINTER;
    const GUID &param = *pParam;
    CBmpPushPin *pin = m_pPin;

    if (IsEqualGUID(param, BPS_PushBitmap))
        return pin->QueueBitmap(static_cast<HBITMAP *>(pValue->byref));

    if (IsEqualGUID(param, BPS_Config)) {
        CAutoLock lock(&m_cStateLock);
        if (m_State != State_Stopped)
            return VFW_E_FILTER_ACTIVE;
        const auto *config = static_cast<const BmpPushConfig *>(pValue->byref);
        if (config) {
            if (!pin->IsConnected()) {
                pin->m_iImageWidth = config->width;
                pin->m_iImageHeight = config->height;
            }
            pin->m_rtFrameLength = config->frameLength;
        }
        return S_OK;
    }

    if (IsEqualGUID(param, BPS_FileList)) {
        CAutoLock lock(&m_cStateLock);
        if (m_State != State_Stopped)
            return S_FALSE;
        const auto *list = static_cast<const CStringArray *>(pValue->byref);
        if (!list)
            return E_INVALIDARG;
        return pin->m_FileList.Copy(*list) ? S_OK : E_OUTOFMEMORY;
    }

    // The same list for callers without our CStringArray, under the same rules.
    if (IsEqualGUID(param, BPS_FileNames)) {
        CAutoLock lock(&m_cStateLock);
        if (m_State != State_Stopped)
            return S_FALSE;
        return FileNamesFromVariant(*pValue, &pin->m_FileList);
    }

    if (IsEqualGUID(param, BPS_EndStream)) {
        pin->RequestEndOfStream();
        return S_OK;
    }

    if (IsEqualGUID(param, BPS_Loop)) {
        pin->m_bLoop = SignExtended(pValue->boolVal);
        return S_OK;
    }

    if (IsEqualGUID(param, BPS_GrayOutput)) {
        CAutoLock lock(&m_cStateLock);
        if (m_State != State_Stopped)
            return VFW_E_FILTER_ACTIVE;
        if (pin->IsConnected())
            return VFW_E_ALREADY_CONNECTED;
        pin->m_bGray = SignExtended(pValue->boolVal);
        return S_OK;
    }

    if (IsEqualGUID(param, BPS_GraySnapshot))
        return TakeGraySnapshot(static_cast<HBITMAP *>(pValue->byref));

    if (IsEqualGUID(param, BPS_SaveGraySnapshot))
        return SaveGraySnapshot(pValue->bstrVal);

    return E_INVALIDARG;
}

STDMETHODIMP CBmpPushSourceFilter::GetValue(const GUID *pParam, VARIANT *pValue)
{
    if (!pParam || !pValue)
        return E_POINTER;
    const GUID &param = *pParam;
    CBmpPushPin *pin = m_pPin;

    if (IsEqualGUID(param, BPS_QueueNotEmpty)) {
        pValue->iVal = pin->HasQueuedBitmaps() ? 1 : 0;
        return S_OK;
    }

    if (IsEqualGUID(param, BPS_Config)) {
        auto *config = static_cast<BmpPushConfig *>(pValue->byref);
        if (config) {
            config->width = pin->m_iImageWidth;
            config->height = pin->m_iImageHeight;
            config->frameLength = pin->m_rtFrameLength;
            config->framesDelivered = pin->FramesDelivered();
        }
        return S_OK;
    }

    if (IsEqualGUID(param, BPS_FileList)) {
        auto *list = static_cast<CStringArray *>(pValue->byref);
        if (!list)
            return E_INVALIDARG;
        CAutoLock lock(&m_cStateLock);
        return list->Copy(pin->m_FileList) ? S_OK : E_OUTOFMEMORY;
    }

    if (IsEqualGUID(param, BPS_FileNames)) {
        CAutoLock lock(&m_cStateLock);
        return FileNamesToVariant(pin->m_FileList, pValue);
    }

    if (IsEqualGUID(param, BPS_Loop)) {
        pValue->boolVal = static_cast<VARIANT_BOOL>(pin->m_bLoop.load() & 0xFFFF);
        return S_OK;
    }

    return E_INVALIDARG;
}
