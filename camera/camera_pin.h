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
// - The streaming thread alone runs FillBuffer and owns m_pLast, m_llNextIndex and m_pace.
// - m_csLive guards the run's timing (m_bRunning, m_tStart, m_clock, m_bNewClock
//   and the counter's origin); its place in the lock order is in bmp_push_pin.h.
//   FillBuffer never takes the filter lock, so a state change never waits on it.
//   The streaming thread takes the clock Run hands over into m_streamClock, and
//   reads it (and the counter) with m_csLive free.
// - m_evWake (auto reset) cuts every wait in FillBuffer short: Run, Halt,
//   Inactive and Wake set it. Waits also end by themselves (a frame period at most),
//   so a missed signal delays, never hangs.
//
// Frames: a live feed comes first. A new frame is sent as soon as it comes, stamped
// with the stream time at which it leaves, within the rate (media/live_pacing.h:
// never within half a period of the last sample, never more than one sample ahead
// of the rate); the wait between is on the channel's frame event and m_evWake. With
// nothing new, the last live frame repeats at the rate; no producer (never one, gone or crashed) or a refused frame sends the
// placeholder, which is the file list: each period takes the next queued bitmap, so
// the list plays in its order; when the host was too slow for some periods, as many
// queued bitmaps are dropped, never more than all but the newest. With a picture
// length (SetPictureLength) the list moves on only when a frame's start enters the
// next slot of that length, so each picture holds for its stream time at any rate,
// and slots that passed unseen drop their pictures the same way. When nothing new
// has come, the last frame repeats; a camera that has had no picture for its first
// second of stream time sends its "no live feed" frame (CNoFeedFrame) until one
// comes. The queue's own bound (producers wait) keeps it from growing; while the
// feed is live the file list waits in it.
// Pixels: every frame is sent in the connection's type (format and size), the source
// fitted into it with the camera's fit, by the camera's frames (camera/camera_frames.h,
// shared with the Media Foundation stream): a new picture, live frame or the "no live
// feed" frame is converted and scaled once into the prepared frame; a repeat copies
// those bytes. The streaming thread alone uses them; SetChannel and Active set them
// up while it does not run.
// Time stamps: pictures and the placeholder on the frame grid (frame n starts at
// n * length); live frames at the stream time at which they leave.
#include <strmif.h>

#include <wrl/client.h>

#include <atomic>
#include <memory>

#include "camera/camera_frames.h"
#include "channel/channel_reader.h"
#include "push/bmp_push_pin.h"
#include "media/camera_caps.h"
#include "media/live_pacing.h"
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
    // How long each picture of the list is shown, in stream time (100 ns); 0: the
    // next one each frame. Only while stopped, under the filter lock.
    void SetPictureLength(REFERENCE_TIME length) { m_rtPictureLength = length > 0 ? length : 0; }
    // The camera's picture files, for a placeholder that says when all are gone.
    // Only while stopped, under the filter lock.
    void SetPictureFiles(const std::vector<std::wstring> &files) { m_frames.SetPictureFiles(files); }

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
    // The frame of this period (live, the list's last one, or the placeholder),
    // prepared unless the frames hold it already, through the push pin's delivery step.
    HRESULT WriteFrame(IMediaSample *pSample, REFERENCE_TIME start, REFERENCE_TIME stop, bool live);
    // Sizes the shared frames for the connection's type, before the streaming thread
    // starts.
    void AllocateFrames();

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
    REFERENCE_TIME m_rtPictureLength = 0;  // set while stopped; read by the streaming thread
    LONGLONG m_llPictureSlot = -1;         // the picture slot of m_pLast (streaming thread)
    qvx::LivePace m_pace;  // the timing of the samples sent (media/live_pacing.h)

    // The live feed, the prepared frame and the placeholder (streaming thread only;
    // SetChannel and Active set them up while it does not run).
    CCameraFrames m_frames;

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
