#pragma once
// CBmpPushSourceFilter: the COM source filter. It owns its one output pin, which
// holds all streaming state, and carries the control surface: the parameter
// interface, the property page link, the source flag, a persistence interface
// that stores only a version, and the gray snapshot.
//
// Threading: the filter has no thread of its own. State changes come from the
// graph-control thread; SetValue/GetValue from any application thread. The
// parameter interface takes the filter lock where it tests the state and changes
// configuration together, so a change can never slip into a starting run. The
// snapshot is used by one caller at a time and takes no lock.
#include "QvxBmpPushSrc.h"
#include "pipeline/bmp_push_pin.h"
#include "platform/streams.h"

class CBmpPushSourceFilter : public CSource,
                             public ISpecifyPropertyPages,
                             public CPersistStream,
                             public IBmpPushSourceParams,
                             public IAMFilterMiscFlags {
public:
    static CUnknown *WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT *phr);
    ~CBmpPushSourceFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // IMediaFilter: ending the stream comes before the base class's state change.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    // A push source cannot cue before it is fed: VFW_S_CANT_CUE while paused
    // until a frame has gone downstream, so a graph does not wait for frames that
    // only come once it runs.
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE *State) override;

    // IPersist, through every interface that has it.
    STDMETHODIMP GetClassID(CLSID *pClsID) override;

    // IPersistStream, served for IBmpPushSourceParams too.
    STDMETHODIMP IsDirty() override { return CPersistStream::IsDirty(); }
    STDMETHODIMP Load(IStream *pStm) override { return CPersistStream::Load(pStm); }
    STDMETHODIMP Save(IStream *pStm, BOOL fClearDirty) override { return CPersistStream::Save(pStm, fClearDirty); }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER *pcbSize) override { return CPersistStream::GetSizeMax(pcbSize); }

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID *pPages) override;

    // IAMFilterMiscFlags
    STDMETHODIMP_(ULONG) GetMiscFlags() override;

    // IBmpPushSourceParams
    STDMETHODIMP SetValue(const GUID *pParam, VARIANT *pValue) override;
    STDMETHODIMP GetValue(const GUID *pParam, VARIANT *pValue) override;
    STDMETHODIMP Reserved10(LONG, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP Reserved11(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP Reserved12() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved13(LONG, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP Reserved14(LONG) override { return S_OK; }
    STDMETHODIMP Reserved15() override { return S_OK; }
    STDMETHODIMP Reserved16(LONG, LONG, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP Reserved17(LONG, LONG, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP Reserved18(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP Reserved19(LONG) override { return E_NOTIMPL; }

    // The gray snapshot.
    HRESULT TakeGraySnapshot(HBITMAP *phBitmap);
    HRESULT SaveGraySnapshot(LPCWSTR pPath);

    CBmpPushPin *Pin() const { return m_pPin; }

protected:
    // For a derived filter of another class id that creates its own pin (a pin of
    // a class derived from CBmpPushPin) and stores it in m_pPin.
    CBmpPushSourceFilter(LPUNKNOWN pUnk, HRESULT *phr, REFCLSID clsid);

    CBmpPushPin *m_pPin;

private:
    CBmpPushSourceFilter(LPUNKNOWN pUnk, HRESULT *phr);

    BYTE *m_pGraySnapshot;
    LONG m_iSnapshotWidth;
    LONG m_iSnapshotHeight;
};
