#pragma once
// CBaseFilter: IBaseFilter (with IMediaFilter and IPersist) and IAMovieSetup over
// a pin collection the derived class supplies.
//
// Threading: every state change and every read of the state happens under the
// filter lock handed to the constructor (m_pLock); pins share it. The graph
// pointer and event sink are weak references, as DirectShow requires (the graph
// owns its filters).
#include <windows.h>
#include <dshow.h>

#include "platform/com_base.h"

class CBasePin;

typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN;
struct AMOVIESETUP_FILTER {
    const CLSID *clsID;
    const WCHAR *strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN *lpPin;
};

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    CBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, CCritSec *pLock, REFCLSID clsid);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID *pClsID) override;

    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE *State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock *pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock **pClock) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins **ppEnum) override;
    STDMETHODIMP FindPin(LPCWSTR Id, IPin **ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO *pInfo) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph *pGraph, LPCWSTR pName) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR *pVendorInfo) override;

    // IAMovieSetup: this module registers through its exports, so without setup
    // data these do nothing.
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;
    virtual const AMOVIESETUP_FILTER *GetSetupData() { return nullptr; }

    virtual int GetPinCount() = 0;
    virtual CBasePin *GetPin(int n) = 0;

    BOOL IsActive();
    BOOL IsStopped();
    FILTER_STATE StateLocked() const { return m_State; }  // caller holds m_pLock
    CCritSec *FilterLock() const { return m_pLock; }
    IFilterGraph *GetFilterGraph() const { return m_pGraph; }

    // Sends an event to the graph; EC_COMPLETE carries this filter as its second parameter.
    HRESULT NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);

protected:
    FILTER_STATE m_State;
    IReferenceClock *m_pClock;
    REFERENCE_TIME m_tStart;
    CLSID m_clsid;
    CCritSec *m_pLock;
    WCHAR *m_pFilterName;
    IFilterGraph *m_pGraph;
    IMediaEventSink *m_pSink;
};

// IEnumPins over a filter's pins, by position.
class CEnumPins : public IEnumPins, public CBaseObject {
public:
    CEnumPins(CBaseFilter *pFilter, ULONG position);
    ~CEnumPins() override;

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP Next(ULONG cPins, IPin **ppPins, ULONG *pcFetched) override;
    STDMETHODIMP Skip(ULONG cPins) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins **ppEnum) override;

private:
    volatile LONG m_cRef;
    CBaseFilter *m_pFilter;
    ULONG m_Position;
};
