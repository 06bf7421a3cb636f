// The parameter interface: GUID-keyed SetValue and GetValue over the pin's state.
#include "push/bmp_push_source_filter.h"

#include "push/file_names_variant.h"

namespace {

// Keeps the sign while widening: VARIANT_TRUE (bits 0xFFFF) becomes -1, not 65535.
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

    // Called without the filter's state lock, because QueueBitmap may wait for room in a full
    // queue. Stopping takes that lock before it flushes the queue, so a producer holding it here
    // would block the stop that could free it.
    if (IsEqualGUID(param, BPS_PushBitmap))
        return pin->QueueBitmap(static_cast<HBITMAP *>(pValue->byref));

    if (IsEqualGUID(param, BPS_Config)) {
        // Held over both the test and the change, so the filter cannot start in between.
        CAutoLock lock(&m_cStateLock);
        if (m_State != State_Stopped)
            return VFW_E_FILTER_ACTIVE;
        const auto *config = static_cast<const BmpPushConfig *>(pValue->byref);
        if (config) {
            // A connected pin has agreed on its size, so only the frame length changes then. A
            // null config changes nothing and still returns S_OK.
            if (!pin->IsConnected())
                pin->SetFrameSize(config->width, config->height);
            pin->SetFrameLength(config->frameLength);
        }
        return S_OK;
    }

    if (IsEqualGUID(param, BPS_FileList)) {
        CAutoLock lock(&m_cStateLock);
        // S_FALSE is a success code, so a caller must compare with S_OK to notice that the list
        // was not taken.
        if (m_State != State_Stopped)
            return S_FALSE;
        const auto *list = static_cast<const CStringArray *>(pValue->byref);
        if (!list)
            return E_INVALIDARG;
        // SetFileList enters the same state lock again, which a critical section allows its owning
        // thread.
        return pin->SetFileList(*list) ? S_OK : E_OUTOFMEMORY;
    }

    // The same list for callers without our CStringArray, under the same rules.
    if (IsEqualGUID(param, BPS_FileNames)) {
        CAutoLock lock(&m_cStateLock);
        if (m_State != State_Stopped)
            return S_FALSE;
        CStringArray list;
        const HRESULT hr = FileNamesFromVariant(*pValue, &list);
        // Any result but S_OK is passed on, and the pin keeps its old list.
        if (hr != S_OK)
            return hr;
        return pin->SetFileList(list) ? S_OK : E_OUTOFMEMORY;
    }

    if (IsEqualGUID(param, BPS_EndStream)) {
        // Also works while running: it aborts the feeder and raises the stop flag, upon which
        // FillBuffer drops what is queued and ends the stream.
        pin->RequestEndOfStream();
        return S_OK;
    }

    if (IsEqualGUID(param, BPS_Loop)) {
        // May change during a run; the feeder reads the flag at each picture and at the end of
        // each pass.
        pin->SetLoop(SignExtended(pValue->boolVal));
        return S_OK;
    }

    if (IsEqualGUID(param, BPS_GrayOutput)) {
        CAutoLock lock(&m_cStateLock);
        if (m_State != State_Stopped)
            return VFW_E_FILTER_ACTIVE;
        // Gray switches the offered type from 24 to 8 bits, which a connection already made could
        // not follow.
        if (pin->IsConnected())
            return VFW_E_ALREADY_CONNECTED;
        pin->SetGrayOutput(SignExtended(pValue->boolVal) != 0);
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
        // An end marker still in the queue counts as an entry too.
        pValue->iVal = pin->HasQueuedBitmaps() ? 1 : 0;
        return S_OK;
    }

    if (IsEqualGUID(param, BPS_Config)) {
        auto *config = static_cast<BmpPushConfig *>(pValue->byref);
        if (config) {
            // One copy made under the queue lock, so width and height belong together. The height
            // is negative for a top-down frame size.
            const CBmpPushPin::FrameFormat format = pin->Format();
            config->width = format.width;
            config->height = format.height;
            config->frameLength = format.frameLength;
            config->framesDelivered = pin->FramesDelivered();
        }
        return S_OK;
    }

    if (IsEqualGUID(param, BPS_FileList)) {
        auto *list = static_cast<CStringArray *>(pValue->byref);
        if (!list)
            return E_INVALIDARG;
        return pin->CopyFileList(list) ? S_OK : E_OUTOFMEMORY;
    }

    if (IsEqualGUID(param, BPS_FileNames)) {
        // Copied into a local list first, so the caller's VARIANT is untouched when that copy
        // fails.
        CStringArray list;
        if (!pin->CopyFileList(&list))
            return E_OUTOFMEMORY;
        return FileNamesToVariant(list, pValue);
    }

    if (IsEqualGUID(param, BPS_Loop)) {
        // The low 16 bits undo the widening done in SetValue: -1 comes back as VARIANT_TRUE.
        pValue->boolVal = static_cast<VARIANT_BOOL>(pin->Loop() & 0xFFFF);
        return S_OK;
    }

    return E_INVALIDARG;
}
