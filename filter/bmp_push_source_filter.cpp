#include "filter/bmp_push_source_filter.h"

#include <new>


CUnknown *WINAPI CBmpPushSourceFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT *phr)
{
    if (!phr)
        return nullptr;
    auto *filter = new (std::nothrow) CBmpPushSourceFilter(pUnk, phr);
    if (!filter) {
        *phr = E_OUTOFMEMORY;
        return nullptr;
    }
    // Returned even when construction failed: the class factory discards it.
    return static_cast<CSource *>(filter);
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
    if (!m_pPin)
        *phr = E_OUTOFMEMORY;
    m_pGraySnapshot = nullptr;
    m_iSnapshotWidth = 0;
    m_iSnapshotHeight = 0;
}

CBmpPushSourceFilter::CBmpPushSourceFilter(LPUNKNOWN pUnk, HRESULT *phr, REFCLSID clsid)
    : CSource(L"InternalSrcFlt", pUnk, clsid),
      CPersistStream(pUnk, phr),
      m_pPin(nullptr),
      m_pGraySnapshot(nullptr),
      m_iSnapshotWidth(0),
      m_iSnapshotHeight(0)
{
}

CBmpPushSourceFilter::~CBmpPushSourceFilter()
{
    // A host may release us while running: stop first, so no streaming or feeder
    // thread is left working on freed memory.
    if (m_pPin && !IsStopped())
        Stop();
    delete[] m_pGraySnapshot;
}

STDMETHODIMP CBmpPushSourceFilter::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages *>(this), ppv);
    if (riid == IID_IBmpPushSourceParams)
        return GetInterface(static_cast<IBmpPushSourceParams *>(this), ppv);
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
        CAutoLock lock(&m_cStateLock);
        state = m_State;
    }
    if (state == State_Running)
        m_pPin->RequestEndOfStream();
    return CSource::Pause();
}

STDMETHODIMP CBmpPushSourceFilter::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE *State)
{
    const HRESULT hr = CSource::GetState(dwMilliSecsTimeout, State);
    if (hr != S_OK || *State != State_Paused)
        return hr;
    return m_pPin->HasFrameReady() ? S_OK : VFW_S_CANT_CUE;
}

STDMETHODIMP CBmpPushSourceFilter::GetClassID(CLSID *pClsID)
{
    return CSource::GetClassID(pClsID);
}

STDMETHODIMP CBmpPushSourceFilter::GetPages(CAUUID *pPages)
{
    if (!pPages)
        return E_POINTER;
    pPages->cElems = 1;
    pPages->pElems = static_cast<GUID *>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pPages->pElems)
        return E_OUTOFMEMORY;
    pPages->pElems[0] = CLSID_BmpPushSourcePropertyPage;
    return S_OK;
}

STDMETHODIMP_(ULONG) CBmpPushSourceFilter::GetMiscFlags()
{
    return AM_FILTER_MISC_FLAGS_IS_SOURCE;
}
