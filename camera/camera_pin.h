#pragma once
// CCameraPin: the camera's output pin. It is the push pin as a live capture
// pin: IKsPropertySet names it a capture pin, IAMStreamConfig offers the camera's
// list of formats, sizes and rate ranges (media/camera_caps.h), and FillBuffer
// paces frames at the connection's rate instead of sending them as fast as they come.
//
// Format: the camera's own size and rate in its preferred format is the default
// type. SetFormat chooses a listed one: unconnected, it is then the only type offered
// and accepted; connected, the pin reconnects with it through the graph if the peer
// accepts it. Without a choice every listed type is offered and accepted. The frame
// length (m_rtFrameLength, which FillBuffer paces by) follows the connection's
// AvgTimePerFrame; the camera's own length is kept aside meanwhile.
//
// Threads and locks:
// - The graph-control thread calls Run (under the filter lock, from the filter's
//   Run), Halt (from the filter's Pause and Stop) and Active/Inactive; any thread
//   calls the two interfaces, which take the filter lock where they read or
//   change the format.
// - The streaming thread alone runs FillBuffer and owns m_pLast and m_llNextIndex.
// - m_csLive guards the run's timing (m_bRunning, m_tStart, m_clock, m_bNewClock
//   and the counter's origin); its place in the lock order is in bmp_push_pin.h.
//   FillBuffer never takes the filter lock, so a state change never waits on it.
//   The streaming thread takes the clock Run hands over into m_streamClock, and
//   reads it (and the counter) with m_csLive free.
// - m_evWake (auto reset) cuts every wait in FillBuffer short: Run, Halt,
//   Inactive and Wake set it. Waits also end by themselves (a frame period at most),
//   so a missed signal delays, never hangs.
//
// Frames: a live feed comes first. Each period reads the camera's channel once
// (never waiting): a new frame is sent and kept; nothing new sends the last live
// frame again; no producer (never one, gone or crashed) or a refused frame sends the
// placeholder, which is the file list: each period takes the next queued bitmap, so
// the list plays in its order; when the host was too slow for some periods, as many
// queued bitmaps are dropped, never more than all but the newest. When nothing new
// has come, the last frame repeats; a camera that has had no picture for its first
// second of stream time sends its "no live feed" frame (CNoFeedFrame) until one
// comes. The queue's own bound (producers wait) keeps it from growing; while the
// feed is live the file list waits in it.
// The streaming thread alone uses the channel reader and the live blocks; SetChannel
// and Active set them up while it does not run.
// Pixels: every frame is sent in the connection's type (format and size), the source
// fitted into it with the camera's fit. A new picture, live frame or the "no live
// feed" frame is converted and scaled once into the prepared frame (m_prepared, the
// connection's bytes, allocated by Active); a repeat copies those bytes. A gray camera
// scales into 8-bit gray at the connection's size first (m_grayFrame), so every format
// carries the gray level with neutral chroma. The streaming thread alone uses the
// prepared frame and the scratch.
// Time stamps are stream times on the frame grid (frame n starts at n * length).
#include <strmif.h>

#include <wrl/client.h>

#include <atomic>
#include <memory>

#include "channel/channel_reader.h"
#include "push/bmp_push_pin.h"
#include "media/camera_caps.h"
#include "camera/no_feed_frame.h"
#include "media/video_scale.h"
#include "platform/unique_handle.h"

class CCameraPin : public CBmpPushPin, public IKsPropertySet, public IAMStreamConfig {
public:
    CCameraPin(HRESULT *phr, CSource *pFilter, LPCWSTR pObjectName, LPCWSTR pPinName);
    ~CCameraPin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // IKsPropertySet: AMPROPERTY_PIN_CATEGORY of AMPROPSETID_Pin, read only.
    STDMETHODIMP Set(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                     LPVOID pPropData, DWORD cbPropData) override;
    STDMETHODIMP Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                     LPVOID pPropData, DWORD cbPropData, DWORD *pcbReturned) override;
    STDMETHODIMP QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD *pTypeSupport) override;

    // IAMStreamConfig
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE **ppmt) override;
    STDMETHODIMP GetNumberOfCapabilities(int *piCount, int *piSize) override;
    STDMETHODIMP GetStreamCaps(int iIndex, AM_MEDIA_TYPE **ppmt, BYTE *pSCC) override;

    HRESULT CheckMediaType(const CMediaType *pMediaType) override;
    using CBmpPushPin::GetMediaType;
    HRESULT GetMediaType(CMediaType *pMediaType) override;
    HRESULT GetMediaType(int iPosition, CMediaType *pMediaType) override;
    HRESULT SetMediaType(const CMediaType *pMediaType) override;
    HRESULT FillBuffer(IMediaSample *pSample) override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    // A capture pin's stream ends when the graph stops it: no EndOfStream.
    bool SendsEndOfStream() override { return false; }
    // The camera repeats its last frame between pictures.
    bool RepeatsLastPicture() const override { return true; }
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Takes the camera's live-feed reader (null: no live feed). Only while stopped,
    // under the filter lock (the camera's Load).
    void SetChannel(std::unique_ptr<qvx::CChannelReader> reader);

    // The filter leaves the running state (Pause or Stop): no frame is sent until
    // the next Run.
    void Halt();
    // Cuts the streaming thread's current wait short.
    void Wake();

    // The camera's preferred format (unset: 8-bit gray for a gray camera, else
    // 24-bit RGB) and how pictures of another size fit; drops any chosen format.
    // Only while stopped and unconnected, under the filter lock (the camera's Load).
    void SetCameraOptions(bool hasPreferred, qvx::CameraFormat preferred, qvx::FitMode fit);
    qvx::FitMode Fit() const { return m_fit; }

private:
    // Under the filter lock. The camera's own description; false while it has no
    // usable frame size.
    bool Own(qvx::CameraOwn *own);
    // The listed entry `index` at its default rate (the camera's own).
    HRESULT CapabilityType(const qvx::CameraOwn &own, int index, CMediaType *pMediaType);
    // The type offered when unconnected: the chosen one, else entry 0. A choice made
    // for another own description (the size was set since) is dropped.
    HRESULT OfferedType(CMediaType *pMediaType);
    // The camera's own frame length, and pacing at another one.
    REFERENCE_TIME OwnFrameLength();
    void PaceAt(REFERENCE_TIME length);
    // Stream time now; false while the filter is not running.
    bool StreamTimeNow(REFERENCE_TIME *now);
    // Takes the next queued bitmap into m_pLast, after dropping up to `late` older
    // ones whose periods have passed; keeps m_pLast when nothing is queued. False
    // at the end marker.
    bool TakeNext(LONGLONG late);
    // Reads the channel once for this period: true when a live frame is to be sent
    // (a new one, now m_liveBlocks[m_iLiveRaw], or the last one again); frameLength
    // is the period FillBuffer paces at, so the host's reading stamp matches it.
    bool TakeLive(REFERENCE_TIME frameLength);
    // What the prepared frame holds; kNothing after a new picture or live frame.
    enum class Shown { kNothing, kPicture, kLive, kNoFeed };
    // The frame of this period (live, the list's last one, or the placeholder),
    // prepared unless m_shown says it is, through the push pin's delivery step.
    HRESULT WriteFrame(IMediaSample *pSample, REFERENCE_TIME start, REFERENCE_TIME stop, bool live);
    // Fits source into the prepared frame (black when it is null or cannot be
    // converted).
    void Prepare(const qvx::ConstVideoFrame *source);
    // Sizes the prepared frame (and a gray camera's gray one) for the connection's
    // type, before the streaming thread starts; a failure leaves m_prepared null.
    void AllocatePrepared();

    CCritSec m_csLive;
    bool m_bRunning;
    REFERENCE_TIME m_tStart;
    Microsoft::WRL::ComPtr<IReferenceClock> m_clock;  // the graph clock Run handed over, not yet taken
    bool m_bNewClock;                                 // Run handed over m_clock (null: no clock)
    Microsoft::WRL::ComPtr<IReferenceClock> m_streamClock;  // the streaming thread's clock of this run
    LONGLONG m_llCounterStart;
    LONGLONG m_llCounterFrequency;
    LONGLONG m_llCounterPaused;  // counter reading when the run was paused
    bool m_bCounterStarted;      // the counter's origin is set for this run
    UniqueHandle m_evWake;
    std::atomic<LONG> m_bHalting;

    struct EntryRelease {
        CCameraPin *pin;
        void operator()(QueuedBitmap *entry) const;
    };
    std::unique_ptr<QueuedBitmap, EntryRelease> m_pLast;  // the frame that repeats
    LONGLONG m_llNextIndex;

    // Sizes the live blocks for the channel's slots and the camera's size (before the
    // streaming thread starts; a failure leaves them empty: no live feed).
    void AllocateLiveBlocks();

    std::unique_ptr<qvx::CChannelReader> m_channel;
    // Two blocks of a channel slot: a read lands in the spare one, so a copy the
    // producer tore never spoils the frame that repeats.
    std::unique_ptr<uint8_t[]> m_liveBlocks[2];
    uint32_t m_liveBlockBytes[2];
    int m_iLiveRaw;    // the block of the last good read
    qvx::ChannelFrame m_liveFrame;  // its description
    bool m_bLive;  // m_liveFrame is the current producer's last frame
    CNoFeedFrame m_noFeed;

    // The connection's frame, prepared once per new source (streaming thread only;
    // Active sizes it).
    std::unique_ptr<uint8_t[]> m_prepared;
    uint32_t m_preparedBytes;
    qvx::VideoFormat m_outFormat;
    int32_t m_outWidth;
    int32_t m_outHeight;
    std::unique_ptr<uint8_t[]> m_grayFrame;  // a gray camera's frame at the connection's size
    uint32_t m_grayBytes;
    qvx::FitMode m_fitMode; // the run's fit
    Shown m_shown;
    qvx::VideoScratch m_scratch;

    // Format state, under the filter lock.
    bool m_bHasPreferred;
    qvx::CameraFormat m_preferred;
    qvx::FitMode m_fit;
    bool m_bChosen;
    qvx::CameraCapability m_chosen;
    REFERENCE_TIME m_rtChosen;   // the chosen AvgTimePerFrame
    qvx::CameraOwn m_chosenFor;       // the description the choice was made against
    REFERENCE_TIME m_rtOwnFrameLength;  // the own length while m_rtFrameLength paces another
    REFERENCE_TIME m_rtPaced;           // the length PaceAt set, 0 when none
};
