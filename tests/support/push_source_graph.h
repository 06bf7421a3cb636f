#pragma once
// Fixtures for tests that drive the module's push source in Wine's filter graph:
// the filter wired to a Sample Grabber and a Null Renderer, a frame recorder that
// can hold the streaming thread, the parameter interface in typed helpers, and
// image files written for the feeder.
#include <windows.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "QvxBmpPushSrc.h"
#include "hostkit/process_probes.h"
#include "hostkit/sample_grabber_callback.h"
#include "hostkit/source_params.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/module_under_test.h"

// A colour as the frames carry it: blue, green, red.
struct Bgr {
    BYTE blue, green, red;
};
bool operator==(const Bgr &a, const Bgr &b);
bool NearlyEqual(const Bgr &a, const Bgr &b, int tolerance);
std::string Describe(const Bgr &colour);

// A 24-bit bottom-up frame as the grabber copied it.
struct FrameView {
    const std::vector<BYTE> &bytes;
    int width;
    int height;

    int Stride() const { return (width * 3 + 3) & ~3; }
    // Row 0 is the image's top row (the last row of the bottom-up buffer).
    Bgr Pixel(int x, int row) const;
    // True when every pixel of the frame is within `tolerance` of `colour`.
    bool AllPixels(const Bgr &colour, int tolerance = 0) const;
};

// Records every sample the grabber sees, grouped by run. A frame marked with HoldAt()
// keeps the streaming thread inside the callback until Open() (or a 10 s wait
// runs out): the consumer stalls, so the producers can be observed at a known point.
class FrameRecorder : public SampleGrabberCallback {
public:
    ~FrameRecorder();
    STDMETHODIMP SampleCB(double time, IMediaSample *sample) override;

    // Frames of the current run.
    std::vector<GrabbedSample> Frames();
    size_t Count();
    bool WaitForCount(size_t count, DWORD timeoutMs);
    // Waits until no frame arrived for `quietMs`; false if frames still came at `timeoutMs`.
    bool WaitForQuiet(DWORD quietMs, DWORD timeoutMs);
    // Files the current run's frames and starts an empty one (call while stopped).
    void NewRun();
    std::vector<std::vector<GrabbedSample>> Runs();

    // The callback of frame `index` (0-based, in the current run) waits for Open(index).
    void HoldAt(size_t index);
    bool WaitUntilHeld(size_t index, DWORD timeoutMs);
    void Open(size_t index);
    void OpenAll();

    size_t keepAtMost = SIZE_MAX;  // bytes kept of each frame, from the buffer's start

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<GrabbedSample> m_current;
    std::vector<std::vector<GrabbedSample>> m_done;
    ULONGLONG m_lastTick = 0;
    std::set<size_t> m_holds;
    size_t m_held = SIZE_MAX;
};

// A DIB section of 1, 8, 24 or 32 bits; 24- and 32-bit ones are filled with `body`
// and their top row with `topRow`. A negative height makes a top-down section. The
// bits pointer is returned through `bits` when given. The caller deletes it.
HBITMAP MakeDib(int width, int height, WORD bitCount, const Bgr &body, const Bgr &topRow, void **bits = nullptr);
inline HBITMAP MakeDib(int width, int height, WORD bitCount, const Bgr &colour)
{
    return MakeDib(width, height, bitCount, colour, colour);
}
// A 24-bit DIB section filled with one colour; the caller deletes it.
inline HBITMAP MakeSolidBitmap(int width, int height, const Bgr &colour)
{
    return MakeDib(width, height, 24, colour);
}

// The bytes of a plain 24-bit bottom-up BMP file in one colour, top row `topRow`.
std::vector<BYTE> BmpFileBytes(int width, int height, const Bgr &body, const Bgr &topRow);
bool WriteFileBytes(const std::wstring &path, const std::vector<BYTE> &bytes);

// GDI+'s encoder for a MIME type ("image/png"); false when there is none. Needs a
// running GDI+ session.
bool FindImageEncoder(LPCWSTR mimeType, CLSID *clsid);

// Image files for the feeder, removed with the folder at scope end.
class ImageFolder {
public:
    explicit ImageFolder(LPCWSTR leaf);
    ~ImageFolder();
    ImageFolder(const ImageFolder &) = delete;
    ImageFolder &operator=(const ImageFolder &) = delete;

    std::wstring PathOf(LPCWSTR name);
    // A plain 24-bit bottom-up BMP filled with `body`, its top row `topRow`.
    std::wstring WriteBmp(LPCWSTR name, int width, int height, const Bgr &body, const Bgr &topRow);
    std::wstring WriteBmp(LPCWSTR name, int width, int height, const Bgr &colour)
    {
        return WriteBmp(name, width, height, colour, colour);
    }
    // A picture in one colour, top row `topRow`, through GDI+'s encoder for the MIME
    // type ("image/png", "image/jpeg"). Empty path on failure.
    std::wstring WriteWithGdiplus(LPCWSTR name, LPCWSTR mimeType, int width, int height, const Bgr &body,
                                  const Bgr &topRow);

private:
    std::wstring m_folder;
    std::vector<std::wstring> m_files;
};

// The module's filter in a graph: source -> Sample Grabber (RGB24) -> Null Renderer,
// without a reference clock, so frames flow as fast as they are made.
class PushSourceGraph {
public:
    explicit PushSourceGraph(const ModuleUnderTest &module);
    ~PushSourceGraph();
    PushSourceGraph(const PushSourceGraph &) = delete;
    PushSourceGraph &operator=(const PushSourceGraph &) = delete;

    // Creates the filter; configure it through `params` before Connect().
    HRESULT Create();
    // Builds the graph and connects the three filters.
    HRESULT Connect();
    // The source's own state (IMediaFilter::GetState), or -1 on failure.
    int SourceState();
    // Stops and takes the graph apart, releasing the filter.
    void Release();

    ComPtr<IBaseFilter> source;
    ComPtr<IBmpPushSourceParams> params;
    TestGraph graph;
    FrameRecorder frames;

private:
    const ModuleUnderTest &m_module;
};

// Milliseconds that `call` took.
template <class Call>
DWORD ElapsedMs(Call call)
{
    const ULONGLONG start = GetTickCount64();
    call();
    return static_cast<DWORD>(GetTickCount64() - start);
}

// Polls `condition` every 10 ms; false if it still fails after `timeoutMs`.
bool WaitUntil(const std::function<bool()> &condition, DWORD timeoutMs);
// The process's threads less the graph manager's and the process thread pool's
// workers (Wine finishes an asynchronous Run on a pool thread and keeps it as long
// as it likes: the host's threads, not ours; ours start in our module or GDI+).
DWORD ThreadsOutsideTheGraph();
// Waits until ThreadsOutsideTheGraph() is at most `threads`; false on timeout.
bool WaitForThreadCount(DWORD threads, DWORD timeoutMs);

// GDI objects and kernel handles of this process (hostkit/process_probes.h says how
// they are counted under Wine).
struct HandleCounts {
    DWORD gdiObjects = 0;
    DWORD kernelHandles = 0;
};
HandleCounts CurrentHandleCounts();
