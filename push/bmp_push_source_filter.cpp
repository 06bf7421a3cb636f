/*
 * Creates the filter with its output pin, answers interface queries and wraps the base class's
 * state changes. Stop and a pause from running first ask the pin to end its stream, then let
 * CSource change the state. What a pause does, when the filter counts as cued and which property
 * page it names go through virtual hooks, so a derived filter can replace each one alone.
 */
#include "push/bmp_push_source_filter.h"

#include <new>


CUnknown *WINAPI CBmpPushSourceFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT *phr)
{
    return CreateFilter<CBmpPushSourceFilter>(pUnk, phr);
}

CBmpPushSourceFilter::CBmpPushSourceFilter(LPUNKNOWN pUnk, HRESULT *phr)
    : CSource(L"InternalSrcFlt", pUnk, CLSID_BmpPushSource),
      CPersistStream(pUnk, phr),
      m_pPin(nullptr),
      m_pGraySnapshot(nullptr),
      m_iSnapshotWidth(0),
      m_iSnapshotHeight(0)
{
    CAutoLock lock(&m_cStateLock);
    m_pPin = new (std::nothrow) CBmpPushPin(phr, this, L"SourceOutputPin", L"InternalSrcPin");
    // phr needs no null test: CreateFilter has already turned a null one away.
    if (!m_pPin)
        *phr = E_OUTOFMEMORY;
    m_pGraySnapshot.reset();
    m_iSnapshotWidth = 0;
    m_iSnapshotHeight = 0;
}

// Leaves m_pPin null. The derived constructor must set it, since Stop and the default hooks use it
// without a test.
CBmpPushSourceFilter::CBmpPushSourceFilter(LPUNKNOWN pUnk, HRESULT *phr, REFCLSID clsid)
    : CSource(L"InternalSrcFlt", pUnk, clsid),
      CPersistStream(pUnk, phr),
      m_pPin(nullptr),
      m_pGraySnapshot(nullptr),
      m_iSnapshotWidth(0),
      m_iSnapshotHeight(0)
{
}

// The pin test covers a filter whose pin could not be allocated, because Stop would go through the
// null pointer. Any derived part is already destroyed here, so this class's own Stop runs, not an
// override.
CBmpPushSourceFilter::~CBmpPushSourceFilter()
{
    // A host may release us while running: stop first, so no streaming or feeder
    // thread is left working on freed memory.
    if (m_pPin && !IsStopped())
        Stop();
}

STDMETHODIMP CBmpPushSourceFilter::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages *>(this), ppv);
    if (riid == IID_IBmpPushSourceParams)
        return GetInterface(static_cast<IBmpPushSourceParams *>(this), ppv);
    // The cast goes through CPersistStream because IBmpPushSourceParams brings in the same
    // interface, which makes a direct cast ambiguous.
    if (riid == IID_IPersistStream)
        return GetInterface(static_cast<IPersistStream *>(static_cast<CPersistStream *>(this)), ppv);
    if (riid == IID_IAMFilterMiscFlags)
        return GetInterface(static_cast<IAMFilterMiscFlags *>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBmpPushSourceFilter::Stop()
{
    m_pPin->RequestEndOfStream();
    return CSource::Stop();
}

STDMETHODIMP CBmpPushSourceFilter::Pause()
{
    FILTER_STATE state;
    {
        // The lock covers only the read of the state and is released before the hook and the base
        // class run.
        CAutoLock lock(&m_cStateLock);
        state = m_State;
    }
    if (state == State_Running)
        OnPauseFromRunning();
    return CSource::Pause();
}

void CBmpPushSourceFilter::OnPauseFromRunning()
{
    m_pPin->RequestEndOfStream();
}

STDMETHODIMP CBmpPushSourceFilter::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE *State)
{
    const HRESULT hr = CSource::GetState(dwMilliSecsTimeout, State);
    // Failures and VFW_S_STATE_INTERMEDIATE pass through unchanged; only a completed pause is put
    // to HasCued.
    if (hr != S_OK || *State != State_Paused)
        return hr;
    return HasCued() ? S_OK : VFW_S_CANT_CUE;
}

bool CBmpPushSourceFilter::HasCued()
{
    return m_pPin->HasFrameReady() != FALSE;
}

STDMETHODIMP CBmpPushSourceFilter::GetClassID(CLSID *pClsID)
{
    return CSource::GetClassID(pClsID);
}

STDMETHODIMP CBmpPushSourceFilter::GetPages(CAUUID *pPages)
{
    if (!pPages)
        return E_POINTER;
    // The count is set first and stays 1 when the element cannot be had: a caller
    // tells the failure by the result and the null element pointer.
    pPages->cElems = 1;
    // The caller frees this array with CoTaskMemFree.
    pPages->pElems = static_cast<GUID *>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pPages->pElems)
        return E_OUTOFMEMORY;
    pPages->pElems[0] = PageClassId();
    return S_OK;
}

REFCLSID CBmpPushSourceFilter::PageClassId() const
{
    return CLSID_BmpPushSourcePropertyPage;
}

STDMETHODIMP_(ULONG) CBmpPushSourceFilter::GetMiscFlags()
{
    return AM_FILTER_MISC_FLAGS_IS_SOURCE;
}
