#pragma once
// A small source filter on our base classes, used only by tests: it produces a
// fixed number of RGB24 frames, frame n filled with the byte value n.
#include "platform/streams.h"

extern const CLSID kClsidTestSource;

class CTestSourcePin;

class CTestSource : public CSource {
public:
    static CTestSource *Create(LPUNKNOWN outer, HRESULT *phr, int width, int height, int frames);
    ~CTestSource() override;
    CTestSourcePin *Pin() const { return m_pin; }

private:
    CTestSource(LPUNKNOWN outer, HRESULT *phr, int width, int height, int frames);
    CTestSourcePin *m_pin;
};

class CTestSourcePin : public CSourceStream {
public:
    CTestSourcePin(HRESULT *phr, CTestSource *filter, int width, int height, int frames);
    ~CTestSourcePin() override;

    using CSourceStream::GetMediaType;
    HRESULT GetMediaType(CMediaType *pmt) override;
    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT DecideBufferSize(IMemAllocator *alloc, ALLOCATOR_PROPERTIES *request) override;
    HRESULT FillBuffer(IMediaSample *sample) override;

    volatile LONG framesFilled = 0;
    volatile LONG endless = 0;   // keep producing until stopped
    volatile LONG fillDelayMs = 0;
    volatile DWORD workerThreadId = 0;  // the streaming thread of the latest activation

protected:
    // Every activation streams from frame 0 at time 0, also after a Stop mid-stream.
    HRESULT OnThreadCreate() override;

private:
    int m_width;
    int m_height;
    int m_frames;
    int m_next = 0;
    REFERENCE_TIME m_time = 0;
};
