#pragma once
// The COM part of a Sample Grabber callback: a derived class writes SampleCB only.
// The object lives with its owner (a stack object or a fixture member) and outlives
// the graph it is handed to, so it counts no references.
#include <windows.h>
#include <dshow.h>
#include <qedit.h>

class SampleGrabberCallback : public ISampleGrabberCB {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
            *ppv = static_cast<ISampleGrabberCB *>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP BufferCB(double, BYTE *, long) override { return E_NOTIMPL; }

protected:
    SampleGrabberCallback() = default;
    ~SampleGrabberCallback() = default;
    SampleGrabberCallback(const SampleGrabberCallback &) = delete;
    SampleGrabberCallback &operator=(const SampleGrabberCallback &) = delete;
};
