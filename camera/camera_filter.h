#pragma once
// CCameraFilter: the push source as a camera. It adds what capture hosts
// need to the push source filter: a capture pin (CCameraPin), settings from
// the device entry through IPersistPropertyBag, and the answers of a live source
// (GetState gives VFW_S_CANT_CUE while paused; pausing a run halts the frames
// instead of ending the stream). Its property page also edits the frame size.
//
// Load also opens the camera's live-feed channel under its FriendlyName, so that a
// producer in another process can send into it (channel/channel_reader.h).
//
// Threading: as the push source filter. Load runs on the binding thread under
// the filter lock, and only while stopped.
#include <string>

#include "QvxBmpPushCam.h"
#include "push/bmp_push_source_filter.h"
#include "camera/camera_pin.h"

class CCameraFilter : public CBmpPushSourceFilter, public IPersistPropertyBag {
public:
    static CUnknown *WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT *phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // IMediaFilter: the pin halts its frames, then the push source's change.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

    // IPersist, for IPersistPropertyBag too.
    STDMETHODIMP GetClassID(CLSID *pClsID) override;

    // IPersistPropertyBag: Load takes the device entry's values.
    STDMETHODIMP InitNew() override;
    STDMETHODIMP Load(IPropertyBag *pPropBag, IErrorLog *pErrorLog) override;
    STDMETHODIMP Save(IPropertyBag *pPropBag, BOOL fClearDirty, BOOL fSaveAllProperties) override;
    // The IPersistStream Load, which the name above hides.
    STDMETHODIMP Load(IStream *pStm) override { return CBmpPushSourceFilter::Load(pStm); }

    // IBmpPushSourceParams: an end-of-stream request also wakes the paced pin.
    STDMETHODIMP SetValue(const GUID *pParam, VARIANT *pValue) override;

    const std::wstring &FriendlyName() const { return m_friendlyName; }

protected:
    // Pausing a run halts the frames instead of ending the stream; while paused a
    // live source has never cued (VFW_S_CANT_CUE); the camera's page.
    void OnPauseFromRunning() override;
    bool HasCued() override;
    REFCLSID PageClassId() const override;

private:
    friend class CBmpPushSourceFilter;  // CreateFilter
    CCameraFilter(LPUNKNOWN pUnk, HRESULT *phr);

    CCameraPin *CamPin() const { return static_cast<CCameraPin *>(m_pPin); }

    std::wstring m_friendlyName;
};
