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
#include <memory>
#include <new>

#include "QvxBmpPushSrc.h"
#include "push/bmp_push_pin.h"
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
    // A derived filter changes what pausing a run does and when the filter has
    // cued through the two hooks below, and calls these first or last.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    // VFW_S_CANT_CUE while paused unless HasCued.
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE *State) override;

    // IPersist, through every interface that has it.
    STDMETHODIMP GetClassID(CLSID *pClsID) override;

    // IPersistStream, served for IBmpPushSourceParams too.
    STDMETHODIMP IsDirty() override { return CPersistStream::IsDirty(); }
    STDMETHODIMP Load(IStream *pStm) override { return CPersistStream::Load(pStm); }
    STDMETHODIMP Save(IStream *pStm, BOOL fClearDirty) override { return CPersistStream::Save(pStm, fClearDirty); }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER *pcbSize) override { return CPersistStream::GetSizeMax(pcbSize); }

    // ISpecifyPropertyPages: the one page PageClassId names.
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

    // The class factory's creation of Filter (this class or a derived one, which
    // makes this class its friend): null without a result pointer; E_OUTOFMEMORY
    // and null when it cannot be allocated. The object comes back also when its
    // construction failed: the class factory discards it.
    template <class Filter>
    static CUnknown *CreateFilter(LPUNKNOWN pUnk, HRESULT *phr)
    {
        if (!phr)
            return nullptr;
        auto *filter = new (std::nothrow) Filter(pUnk, phr);
        if (!filter) {
            *phr = E_OUTOFMEMORY;
            return nullptr;
        }
        return static_cast<CSource *>(filter);
    }

    // Pausing a running filter. The push source ends its stream: it cannot go on
    // where it stopped.
    virtual void OnPauseFromRunning();
    // While paused: whether a frame is cued downstream. A push source cannot cue
    // before it is fed, so until a frame has gone downstream it answers no, and a
    // graph does not wait for frames that only come once it runs.
    virtual bool HasCued();
    // The property page GetPages names.
    virtual REFCLSID PageClassId() const;

    CBmpPushPin *m_pPin;

private:
    CBmpPushSourceFilter(LPUNKNOWN pUnk, HRESULT *phr);

    std::unique_ptr<BYTE[]> m_pGraySnapshot;
    LONG m_iSnapshotWidth;
    LONG m_iSnapshotHeight;
};
