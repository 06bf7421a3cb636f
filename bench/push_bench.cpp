// push_bench: the application push path, the idle cost and the memory of the
// registered push source filter, used through COM as an application uses it.
//
//   push_bench push [--frames N] [--delays FILE]
//                                           push rate and delay at 640 x 480 and 1920 x 1080;
//                                           FILE gets every frame's delay, "SIZE paced|flat MS"
//   push_bench idle [--seconds S]           CPU used while nothing flows
//   push_bench memory --files DIR [--frames N]
//                                           private bytes over a looping file-list run
//   push_bench decode --files DIR           the feeder's steps per file, one at a time,
//                                           and the decoders' scaling curve
//   push_bench tiny [--frames N]            16 x 16 frames flat out: the fixed cost
//   push_bench stop --files DIR [--frames R] Stop while large files decode, R rounds
//
// Prints readable lines, and one "result KEY VALUE" line per figure for scripts/bench.
// Every wait has a time limit: a stalled graph fails the run instead of hanging it.
#include <windows.h>
#include <dshow.h>
#include <gdiplus.h>
#include <psapi.h>
#include <qedit.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "QvxBmpPushSrc.h"
#include "hostkit/dib.h"
#include "hostkit/graph_parts.h"
#include "hostkit/sample_grabber_callback.h"
#include "hostkit/source_params.h"
#include "hostkit/stopwatch.h"
#include "push/bmp_push_decode_ahead.h"
#include "media/frame_convert.h"
#include "platform/imaging/gdiplus_session.h"
#include "platform/imaging/image_file_decode.h"

using namespace qvx;

using Microsoft::WRL::ComPtr;

namespace {

const REFERENCE_TIME kFrameLength = 400000;
const DWORD kStallMs = 30000;  // no progress for this long fails the run

void Result(const char *key, double value)
{
    std::printf("result %s %.4f\n", key, value);
    std::fflush(stdout);
}

[[noreturn]] void Fail(const char *what, HRESULT hr = S_OK)
{
    std::fprintf(stderr, "push_bench: %s (0x%08lX)\n", what, static_cast<unsigned long>(hr));
    std::exit(1);
}

void Check(HRESULT hr, const char *what)
{
    if (FAILED(hr))
        Fail(what, hr);
}

// Nearest-rank percentile of a sample (p in 0..100).
double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t rank = static_cast<size_t>(p / 100.0 * static_cast<double>(values.size()) + 0.999999);
    rank = std::min(std::max<size_t>(rank, 1), values.size());
    return values[rank - 1];
}

// ---- the filter and the graph ---------------------------------------------------

struct Source {
    ComPtr<IBaseFilter> filter;
    ComPtr<IBmpPushSourceParams> params;

    Source(LONG width, LONG height)
    {
        HRESULT hr = CoCreateInstance(CLSID_BmpPushSource, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter));
        if (FAILED(hr))
            Fail("cannot create the push source filter; register it with regsvr32 QVX_BMPPushSrc.ax", hr);
        Check(filter.As(&params), "no IBmpPushSourceParams");
        Check(SetConfig(params.Get(), width, height, kFrameLength), "SetValue(BPS_Config)");
    }

    HRESULT Push(HBITMAP bitmap) { return PushBitmap(params.Get(), bitmap); }
    void PushEnd() { PushEndMarker(params.Get()); }
    BmpPushConfig Config() { return GetConfig(params.Get()); }
};

// Sees every frame on the streaming thread; a frame's place in the sequence comes
// from its start time. While `hold` is set the callback blocks (bounded), which
// stands for a downstream filter that does not take frames; with `pauseEvery` it
// sleeps `pauseMs` after every pauseEvery-th frame, so the queue fills up.
class FrameClock : public SampleGrabberCallback {
public:
    explicit FrameClock(size_t frames) : m_arrival(frames, -1.0), m_event(CreateEventW(nullptr, FALSE, FALSE, nullptr))
    {
        m_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~FrameClock()
    {
        CloseHandle(m_event);
        CloseHandle(m_release);
    }
    FrameClock(const FrameClock &) = delete;
    FrameClock &operator=(const FrameClock &) = delete;

    STDMETHODIMP SampleCB(double, IMediaSample *sample) override
    {
        const double now = Milliseconds();
        REFERENCE_TIME start = 0, stop = 0;
        if (SUCCEEDED(sample->GetTime(&start, &stop)) && start >= 0) {
            const size_t index = static_cast<size_t>(start / kFrameLength);
            if (index < m_arrival.size())
                m_arrival[index] = now;
        }
        const size_t count = ++m_count;
        SetEvent(m_event);
        if (pauseEvery && count % pauseEvery == 0)
            Sleep(pauseMs);
        if (hold) {
            m_blocked = true;
            WaitForSingleObject(m_release, kStallMs);
        }
        return S_OK;
    }

    // Waits until more than `count` frames arrived; false after kStallMs.
    bool WaitBeyond(size_t count)
    {
        const double deadline = Milliseconds() + kStallMs;
        while (m_count.load() <= count) {
            if (Milliseconds() > deadline)
                return false;
            WaitForSingleObject(m_event, 50);
        }
        return true;
    }
    void Unblock() { SetEvent(m_release); }
    size_t Count() const { return m_count.load(); }

    std::vector<double> m_arrival;
    std::atomic<size_t> m_count{0};
    std::atomic<bool> m_blocked{false};
    std::atomic<bool> hold{false};
    size_t pauseEvery = 0;
    DWORD pauseMs = 0;

private:
    HANDLE m_event;
    HANDLE m_release;
};

// source -> [Sample Grabber ->] Null Renderer, with no reference clock so frames
// flow as fast as they are made.
struct Graph {
    ComPtr<IGraphBuilder> builder;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    ComPtr<IBaseFilter> renderer;

    Graph(IBaseFilter *source, ISampleGrabberCB *callback)
    {
        Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&builder)),
              "cannot create the filter graph manager");
        builder.As(&control);
        builder.As(&events);
        ComPtr<IMediaFilter> mediaFilter;
        builder.As(&mediaFilter);
        Check(mediaFilter->SetSyncSource(nullptr), "SetSyncSource(NULL)");
        Check(builder->AddFilter(source, L"Push Source"), "AddFilter(source)");
        Check(CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&renderer)),
              "cannot create the Null Renderer");
        Check(builder->AddFilter(renderer.Get(), L"Null Renderer"), "AddFilter(renderer)");
        ComPtr<IPin> out = FirstPin(source, PINDIR_OUTPUT);
        if (callback) {
            ComPtr<IBaseFilter> grabberFilter;
            Check(CreateSampleGrabber(MEDIASUBTYPE_RGB24, callback, &grabberFilter), "cannot set up a Sample Grabber");
            Check(builder->AddFilter(grabberFilter.Get(), L"Sample Grabber"), "AddFilter(grabber)");
            Check(builder->ConnectDirect(out.Get(), FirstPin(grabberFilter.Get(), PINDIR_INPUT).Get(), nullptr),
                  "connect source -> grabber");
            out = FirstPin(grabberFilter.Get(), PINDIR_OUTPUT);
        }
        Check(builder->ConnectDirect(out.Get(), FirstPin(renderer.Get(), PINDIR_INPUT).Get(), nullptr),
              "connect -> Null Renderer");
    }
    ~Graph()
    {
        control->Stop();
        RemoveAllFilters(builder.Get());
    }
    Graph(const Graph &) = delete;
    Graph &operator=(const Graph &) = delete;

    bool WaitForComplete(DWORD timeoutMs)
    {
        const double deadline = Milliseconds() + timeoutMs;
        for (;;) {
            long code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            if (SUCCEEDED(events->GetEvent(&code, &p1, &p2, 20))) {
                events->FreeEventParams(code, p1, p2);
                if (code == EC_COMPLETE)
                    return true;
                if (code == EC_ERRORABORT || code == EC_USERABORT)
                    return false;
            }
            if (Milliseconds() > deadline)
                return false;
        }
    }

    // The allocator the source was given, asked of the pin it delivers to: buffers
    // times bytes each. False where that pin does not tell.
    bool AllocatorBytes(IBaseFilter *source, double *bytes, long *count, long *size)
    {
        ComPtr<IPin> peer;
        ComPtr<IMemInputPin> input;
        ComPtr<IMemAllocator> allocator;
        ALLOCATOR_PROPERTIES props = {};
        if (FAILED(FirstPin(source, PINDIR_OUTPUT)->ConnectedTo(&peer)) || FAILED(peer.As(&input)) ||
            FAILED(input->GetAllocator(&allocator)) || FAILED(allocator->GetProperties(&props)) ||
            props.cBuffers <= 0)
            return false;
        *count = props.cBuffers;
        *size = props.cbBuffer;
        *bytes = static_cast<double>(props.cBuffers) * props.cbBuffer;
        return true;
    }
};

// 32-bit frames, as GDI+ decodes files and screen grabs come: a gradient with a
// moving bar, so frames differ.
std::vector<HBITMAP> MakeBitmaps(LONG width, LONG height, int count)
{
    std::vector<HBITMAP> bitmaps;
    for (int n = 0; n < count; ++n) {
        void *bits = nullptr;
        HBITMAP bitmap = CreateDib(nullptr, width, height, 32, &bits);
        if (!bitmap)
            Fail("CreateDIBSection", HRESULT_FROM_WIN32(GetLastError()));
        auto *pixels = static_cast<uint32_t *>(bits);
        const LONG bar = width * n / count;
        for (LONG y = 0; y < height; ++y) {
            for (LONG x = 0; x < width; ++x) {
                const bool inBar = x >= bar && x < bar + width / 16;
                pixels[static_cast<size_t>(y) * width + x] =
                    inBar ? 0x00FFC800u : ((x * 255 / width) << 16) | ((y * 255 / height) << 8) | 0x40u;
            }
        }
        bitmaps.push_back(bitmap);
    }
    return bitmaps;
}

// ---- push path --------------------------------------------------------------------

// What the pipeline does per pushed frame without its threads, queue and graph:
// the push's pixel copy into a pool block and the conversion into a sample-sized
// buffer, timed step by step. With one bitmap and one kept block everything stays in
// the caches (the baseline the push rate is held against); with the pipeline's
// working set (8 rotating source bitmaps, a block for every queue place and the
// allocator's 2 buffers) it shows what the caches cost.
struct BareWork {
    double fps = 0;
    double copyMs = 0;
    double convertMs = 0;
};

BareWork MeasureBareWork(const std::vector<HBITMAP> &bitmaps, LONG width, LONG height, int frames, size_t blockCount,
                         size_t targetCount)
{
    BITMAP description = {};
    GetObjectW(bitmaps[0], sizeof(description), &description);
    const LONG copyBytes = description.bmWidthBytes * description.bmHeight;
    const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
    std::vector<std::vector<uint8_t>> targets(targetCount, std::vector<uint8_t>(static_cast<size_t>(stride) * height));
    std::vector<std::vector<uint8_t>> blocks(blockCount, std::vector<uint8_t>(static_cast<size_t>(copyBytes)));
    std::vector<double> totals, copies, converts;
    for (int i = 0; i < frames; ++i) {
        uint8_t *block = blocks[static_cast<size_t>(i) % blocks.size()].data();
        std::vector<uint8_t> &frame = targets[static_cast<size_t>(i) % targets.size()];
        const double start = Milliseconds();
        const LONG copied = GetBitmapBits(bitmaps[static_cast<size_t>(i) % bitmaps.size()], copyBytes, block);
        const double copiedAt = Milliseconds();
        ConstVideoFrame source;
        DescribeBitmapBits(width, height, copied / height, 32, block, &source);
        const FrameTarget target = {frame.data(), static_cast<uint32_t>(frame.size()), width, height, stride, false};
        ConvertFrame(source, target);
        const double end = Milliseconds();
        totals.push_back(end - start);
        copies.push_back(copiedAt - start);
        converts.push_back(end - copiedAt);
    }
    return {1000.0 / Percentile(totals, 50), Percentile(copies, 50), Percentile(converts, 50)};
}

double ProcessCpuMs();
double ServerCpuMs();

struct PushRun {
    double fps = 0;
    double processCpuMs = 0;  // CPU per frame in our process, all threads
    double serverCpuMs = 0;   // and in the wineserver; -1 if unreadable
    double medianMs = 0;
    double p99Ms = 0;
    double callMs = 0;     // median time inside SetValue(BPS_PushBitmap)
    double convertMs = 0;  // one at a time: median conversion of the same frames, timed between them
    std::vector<double> delays;  // every frame's, in push order
};

// Pushes `frames` frames and measures when each reaches the Sample Grabber. Flat
// out, the producer is paced only by the queue's back-pressure. Paced, it pushes the
// next frame only after the last one arrived and a short pause, so every push finds
// the streaming thread waiting on an empty queue; between frames it also times the
// conversion of that frame alone (copied into a kept block first, as the pin's block
// is written just before it is converted), so the delay and the frame's own
// conversion time come from the same run.
PushRun RunPush(LONG width, LONG height, size_t frames, bool paced, int sources = 8)
{
    const std::vector<HBITMAP> bitmaps = MakeBitmaps(width, height, sources);
    Source source(width, height);
    FrameClock clock(frames);
    PushRun run;
    {
        Graph graph(source.filter.Get(), &clock);
        std::vector<double> pushed(frames, -1.0), calls;
        BITMAP description = {};
        GetObjectW(bitmaps[0], sizeof(description), &description);
        const LONG copyBytes = description.bmWidthBytes * description.bmHeight;
        const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
        std::vector<uint8_t> kept(static_cast<size_t>(copyBytes)), converted(static_cast<size_t>(stride) * height);
        std::vector<double> converts;
        const double process0 = ProcessCpuMs(), server0 = ServerCpuMs();
        Check(graph.control->Run(), "Run");
        for (size_t i = 0; i < frames; ++i) {
            if (paced)
                Sleep(1 + static_cast<DWORD>(i % 4));
            const double call = Milliseconds();
            const HRESULT hr = source.Push(bitmaps[i % bitmaps.size()]);
            pushed[i] = Milliseconds();
            calls.push_back(pushed[i] - call);
            if (hr != S_OK)
                Fail("BPS_PushBitmap refused a frame", hr);
            if (paced && !clock.WaitBeyond(i))
                Fail("a paced frame did not arrive");
            if (paced) {
                const LONG copied = GetBitmapBits(bitmaps[i % bitmaps.size()], copyBytes, kept.data());
                ConstVideoFrame from;
                DescribeBitmapBits(width, height, copied / height, 32, kept.data(), &from);
                const FrameTarget to = {converted.data(), static_cast<uint32_t>(converted.size()), width, height,
                                        stride, false};
                const double t = Milliseconds();
                ConvertFrame(from, to);
                converts.push_back(Milliseconds() - t);
            }
        }
        source.PushEnd();
        if (!graph.WaitForComplete(kStallMs))
            Fail("the stream did not end");
        const double process1 = ProcessCpuMs(), server1 = ServerCpuMs();
        run.processCpuMs = (process1 - process0) / static_cast<double>(frames);
        run.serverCpuMs = server0 < 0 || server1 < 0 ? -1 : (server1 - server0) / static_cast<double>(frames);
        std::vector<double> &delays = run.delays;
        for (size_t i = 0; i < frames; ++i) {
            if (clock.m_arrival[i] < 0)
                Fail("a pushed frame never reached the grabber");
            delays.push_back(clock.m_arrival[i] - pushed[i]);
        }
        run.fps = static_cast<double>(frames - 1) * 1000.0 / (clock.m_arrival[frames - 1] - clock.m_arrival[0]);
        run.medianMs = Percentile(delays, 50);
        run.p99Ms = Percentile(delays, 99);
        run.callMs = Percentile(calls, 50);
        run.convertMs = Percentile(converts, 50);
    }
    for (HBITMAP bitmap : bitmaps)
        DeleteObject(bitmap);
    return run;
}

// The fixed cost of a frame: 16 x 16 frames flat out, where the bytes cost nothing.
// scripts/bench also runs this alone under strace at two frame counts, so the
// difference in server round trips divided by the difference in frames is the
// server requests a frame.
int TinySection(size_t frames)
{
    const PushRun tiny = RunPush(16, 16, frames, false);
    std::printf("16x16: flat out %.1f fps, %.4f ms a frame; CPU a frame %.4f ms in our process, %.4f ms in the "
                "wineserver\n",
                tiny.fps, 1000.0 / tiny.fps, tiny.processCpuMs, tiny.serverCpuMs);
    Result("tiny_fps", tiny.fps);
    Result("tiny_ms", 1000.0 / tiny.fps);
    Result("tiny_cpu_process_ms", tiny.processCpuMs);
    Result("tiny_cpu_server_ms", tiny.serverCpuMs);
    return 0;
}

// One line a frame, so that scripts/bench can draw the whole distribution, not
// only the median and p99 printed here.
void WriteDelays(FILE *file, const char *size, const char *mode, const std::vector<double> &delays)
{
    for (double delay : delays)
        std::fprintf(file, "%s %s %.4f\n", size, mode, delay);
}

int PushSection(size_t frames, const std::wstring &delaysPath)
{
    // Binary mode: the lines are read on Linux, without carriage returns.
    FILE *delaysFile = nullptr;
    if (!delaysPath.empty() && !(delaysFile = _wfopen(delaysPath.c_str(), L"wb")))
        Fail("cannot write the delays file");
    struct Size {
        LONG width, height;
        const char *name;
        size_t frames;
    };
    const Size sizes[] = {{640, 480, "640x480", frames}, {1920, 1080, "1920x1080", std::max<size_t>(frames / 2, 10)}};
    for (const Size &size : sizes) {
        const std::vector<HBITMAP> eight = MakeBitmaps(size.width, size.height, 8);
        const std::vector<HBITMAP> one(eight.begin(), eight.begin() + 1);
        const BareWork kept = MeasureBareWork(one, size.width, size.height, 200, 1, 1);
        const BareWork spread = MeasureBareWork(eight, size.width, size.height, 200, 12, 2);
        for (HBITMAP bitmap : eight)
            DeleteObject(bitmap);
        // The cold chain: sources, blocks and outputs rotating over about 252 MB, so
        // that no frame finds its bytes in any cache.
        const double setBytes = size.width * size.height * (4.0 + 4.0 + 3.0);
        const size_t coldSets = std::max<size_t>(4, static_cast<size_t>(252e6 / setBytes));
        const std::vector<HBITMAP> many = MakeBitmaps(size.width, size.height, static_cast<int>(coldSets));
        const BareWork cold = MeasureBareWork(many, size.width, size.height, 200, coldSets, coldSets);
        for (HBITMAP bitmap : many)
            DeleteObject(bitmap);
        const PushRun flat = RunPush(size.width, size.height, size.frames, false);
        // The same with one source bitmap pushed over and over: 7 source pictures fewer
        // in the working set, to show what the caches cost the flat-out rate.
        const PushRun flatOne = RunPush(size.width, size.height, size.frames, false, 1);
        const PushRun paced = RunPush(size.width, size.height, std::min<size_t>(size.frames, 200), true);
        std::printf("%s: bare work with one kept block %.1f fps (copy %.3f ms, conversion %.3f ms); with the "
                    "pipeline's working set %.1f fps (copy %.3f ms, conversion %.3f ms)\n",
                    size.name, kept.fps, kept.copyMs, kept.convertMs, spread.fps, spread.copyMs, spread.convertMs);
        std::printf("%s: cold chain over %u sets (%.0f MB) %.1f fps (copy %.3f ms, conversion %.3f ms); flat out "
                    "against it %.2f, against the working set %.2f\n",
                    size.name, static_cast<unsigned>(coldSets), coldSets * setBytes / 1e6, cold.fps, cold.copyMs,
                    cold.convertMs, flat.fps / cold.fps, flat.fps / spread.fps);
        std::printf("%s: flat out %.1f fps (%.2f of the bare work), push call %.3f ms, delay median %.2f ms, p99 "
                    "%.2f ms; CPU a frame %.3f ms in our process, %.3f ms in the wineserver\n",
                    size.name, flat.fps, flat.fps / kept.fps, flat.callMs, flat.medianMs, flat.p99Ms,
                    flat.processCpuMs, flat.serverCpuMs);
        std::printf("%s: flat out with one source bitmap %.1f fps (%.2f of the bare work), push call %.3f ms\n",
                    size.name, flatOne.fps, flatOne.fps / kept.fps, flatOne.callMs);
        std::printf("%s: one at a time: delay median %.3f ms, p99 %.3f ms; the frame's own conversion %.3f ms "
                    "(delay above it %.3f ms); push call %.3f ms\n",
                    size.name, paced.medianMs, paced.p99Ms, paced.convertMs, paced.medianMs - paced.convertMs,
                    paced.callMs);
        const std::string prefix = std::string("push_") + size.name + "_";
        Result((prefix + "bare_kept_fps").c_str(), kept.fps);
        Result((prefix + "bare_kept_copy_ms").c_str(), kept.copyMs);
        Result((prefix + "bare_kept_convert_ms").c_str(), kept.convertMs);
        Result((prefix + "bare_spread_fps").c_str(), spread.fps);
        Result((prefix + "bare_spread_copy_ms").c_str(), spread.copyMs);
        Result((prefix + "bare_spread_convert_ms").c_str(), spread.convertMs);
        Result((prefix + "bare_cold_fps").c_str(), cold.fps);
        Result((prefix + "bare_cold_copy_ms").c_str(), cold.copyMs);
        Result((prefix + "bare_cold_convert_ms").c_str(), cold.convertMs);
        Result((prefix + "call_ms").c_str(), flat.callMs);
        Result((prefix + "fps").c_str(), flat.fps);
        Result((prefix + "cpu_process_ms").c_str(), flat.processCpuMs);
        Result((prefix + "cpu_server_ms").c_str(), flat.serverCpuMs);
        Result((prefix + "one_source_fps").c_str(), flatOne.fps);
        Result((prefix + "one_source_call_ms").c_str(), flatOne.callMs);
        Result((prefix + "flat_median_ms").c_str(), flat.medianMs);
        Result((prefix + "flat_p99_ms").c_str(), flat.p99Ms);
        Result((prefix + "paced_call_ms").c_str(), paced.callMs);
        Result((prefix + "paced_median_ms").c_str(), paced.medianMs);
        Result((prefix + "paced_p99_ms").c_str(), paced.p99Ms);
        Result((prefix + "paced_convert_ms").c_str(), paced.convertMs);
        Result((prefix + "paced_excess_ms").c_str(), paced.medianMs - paced.convertMs);
        if (delaysFile) {
            WriteDelays(delaysFile, size.name, "paced", paced.delays);
            WriteDelays(delaysFile, size.name, "flat", flat.delays);
        }
    }
    if (delaysFile && std::fclose(delaysFile) != 0)
        Fail("cannot write the delays file");
    TinySection(2000);
    return 0;
}

// ---- idle cost --------------------------------------------------------------------

double ProcessCpuMs()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    ULARGE_INTEGER k, u;
    k.LowPart = kernel.dwLowDateTime;
    k.HighPart = kernel.dwHighDateTime;
    u.LowPart = user.dwLowDateTime;
    u.HighPart = user.dwHighDateTime;
    return static_cast<double>(k.QuadPart + u.QuadPart) / 10000.0;
}

// Wine opens files in its server process, so Z:\proc\self is this prefix's
// wineserver: the CPU it spends on our behalf shows there. -1 if unreadable.
double ServerCpuMs()
{
    HANDLE file = CreateFileW(L"Z:\\proc\\self\\stat", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    char text[1024] = {};
    DWORD read = 0;
    ReadFile(file, text, sizeof(text) - 1, &read, nullptr);
    CloseHandle(file);
    // Fields 14 and 15 (utime, stime, in clock ticks) follow the ")" that ends field 2.
    const char *p = std::strrchr(text, ')');
    if (!p)
        return -1;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return -1;
    return static_cast<double>(utime + stime) * 10.0;  // Linux reports 100 ticks a second
}

struct CpuUse {
    double processMsPerS;
    double serverMsPerS;
};

CpuUse MeasureCpu(DWORD seconds)
{
    const double wall0 = Milliseconds(), process0 = ProcessCpuMs(), server0 = ServerCpuMs();
    Sleep(seconds * 1000);
    const double wall = (Milliseconds() - wall0) / 1000.0;
    const double server1 = ServerCpuMs();
    return {(ProcessCpuMs() - process0) / wall, server0 < 0 || server1 < 0 ? -1 : (server1 - server0) / wall};
}

void ReportCpu(const char *name, const char *what, const CpuUse &use)
{
    std::printf("%-44s process %7.2f ms/s, wineserver %7.2f ms/s\n", what, use.processMsPerS, use.serverMsPerS);
    Result((std::string("idle_") + name + "_process_ms_per_s").c_str(), use.processMsPerS);
    Result((std::string("idle_") + name + "_server_ms_per_s").c_str(), use.serverMsPerS);
}

struct Producer {
    Source *source;
    HBITMAP bitmap;
    std::atomic<long> returned{0};
    std::atomic<bool> stop{false};

    static DWORD WINAPI Run(LPVOID context)
    {
        auto *self = static_cast<Producer *>(context);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        while (!self->stop) {
            self->source->Push(self->bitmap);
            ++self->returned;
        }
        CoUninitialize();
        return 0;
    }
};

int IdleSection(DWORD seconds)
{
    const LONG width = 640, height = 480;
    {
        Source source(width, height);
        Graph graph(source.filter.Get(), nullptr);
        Sleep(500);
        ReportCpu("stopped", "graph built, stopped (baseline)", MeasureCpu(seconds));
    }
    {
        Source source(width, height);
        Graph graph(source.filter.Get(), nullptr);
        Check(graph.control->Run(), "Run");
        Sleep(500);
        ReportCpu("empty", "running, empty queue", MeasureCpu(seconds));
    }
    {
        const std::vector<HBITMAP> bitmaps = MakeBitmaps(width, height, 1);
        Source source(width, height);
        FrameClock clock(0);
        clock.hold = true;
        Graph graph(source.filter.Get(), &clock);
        Check(graph.control->Run(), "Run");
        Producer producer;
        producer.source = &source;
        producer.bitmap = bitmaps[0];
        HANDLE thread = CreateThread(nullptr, 0, Producer::Run, &producer, 0, nullptr);
        if (!thread)
            Fail("CreateThread", HRESULT_FROM_WIN32(GetLastError()));
        // One frame held downstream and 11 queued: the 13th push waits for room.
        const double deadline = Milliseconds() + kStallMs;
        while (!(clock.m_blocked && producer.returned >= 12)) {
            if (Milliseconds() > deadline)
                Fail("the queue did not fill");
            Sleep(10);
        }
        Sleep(500);
        const long before = producer.returned;
        const CpuUse use = MeasureCpu(seconds);
        if (producer.returned != before || before != 12)
            Fail("the producer did not stay blocked on the full queue");
        ReportCpu("full", "running, producer waiting on a full queue", use);
        producer.stop = true;
        clock.hold = false;
        clock.Unblock();
        graph.control->Stop();  // the flush lets the waiting push return
        if (WaitForSingleObject(thread, kStallMs) != WAIT_OBJECT_0)
            Fail("the producer did not end after Stop");
        CloseHandle(thread);
        DeleteObject(bitmaps[0]);
    }
    return 0;
}

// ---- memory -----------------------------------------------------------------------

// Wine leaves PrivateUsage at 0 and reports PagefileUsage as the process's resident
// private memory, with PeakPagefileUsage equal to the current value: so the peak is
// found by sampling, on a thread of its own.
double PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                         sizeof(counters));
    return static_cast<double>(std::max<SIZE_T>(counters.PrivateUsage, counters.PagefileUsage));
}

// Reads a small file whole into `text`; false when it cannot.
bool ReadSmallFile(const std::wstring &path, char *text, DWORD size)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD read = 0;
    const BOOL ok = ReadFile(file, text, size - 1, &read, nullptr);
    CloseHandle(file);
    text[ok ? read : 0] = 0;
    return ok && read > 0;
}

// Under Wine, this process's Linux /proc entry (drive Z:). "self" there names the
// wineserver, which opens the file, so the entry is found by the program's name and
// this prefix in its environment; empty when none is found.
std::wstring OwnProcEntry()
{
    wchar_t prefix[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH))
        return L"";
    char wanted[MAX_PATH * 3] = "WINEPREFIX=";
    WideCharToMultiByte(CP_UTF8, 0, prefix, -1, wanted + 11, static_cast<int>(sizeof(wanted) - 11), nullptr, nullptr);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(L"Z:\\proc\\*", &found);
    if (find == INVALID_HANDLE_VALUE)
        return L"";
    std::wstring entry;
    static char envBlock[1 << 16];
    do {
        if (found.cFileName[0] < L'0' || found.cFileName[0] > L'9')
            continue;
        const std::wstring dir = std::wstring(L"Z:\\proc\\") + found.cFileName;
        char comm[64];
        if (!ReadSmallFile(dir + L"\\comm", comm, sizeof(comm)) || std::strncmp(comm, "push_bench.exe", 14) != 0)
            continue;
        HANDLE file = CreateFileW((dir + L"\\environ").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            continue;
        DWORD read = 0;
        ReadFile(file, envBlock, sizeof(envBlock) - 1, &read, nullptr);
        CloseHandle(file);
        for (DWORD at = 0; at < read; at += static_cast<DWORD>(std::strlen(envBlock + at)) + 1) {
            envBlock[read] = 0;
            if (std::strcmp(envBlock + at, wanted) == 0)
                entry = dir;
        }
    } while (entry.empty() && FindNextFileW(find, &found));
    FindClose(find);
    return entry;
}

// The process's page faults so far (minor and major, every thread): under Wine from
// the Linux process's /proc entry, else what GetProcessMemoryInfo reports. Negative
// when neither can be had.
double PageFaults()
{
    static const std::wstring entry = OwnProcEntry();
    char text[1024];
    if (!entry.empty() && ReadSmallFile(entry + L"\\stat", text, sizeof(text))) {
        // After the command's closing parenthesis: state, ppid, pgrp, session, tty,
        // tpgid, flags, minflt, cminflt, majflt.
        const char *p = std::strrchr(text, ')');
        double minor = 0, major = 0;
        if (p && std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %lf %*f %lf", &minor, &major) == 2)
            return minor + major;
    }
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)) || counters.PageFaultCount == 0)
        return -1;
    return static_cast<double>(counters.PageFaultCount);
}

// `peak` covers the whole run and tenthPeak[t] the t-th tenth of it (the main thread
// moves `tenth` on): a leak shows as tenths whose peaks keep rising, a rare
// coincidence of busy stages as one tenth above the rest.
struct MemorySampler {
    static constexpr int kTenths = 10;
    std::atomic<bool> stop{false};
    std::atomic<int> tenth{0};
    std::atomic<double> peak{0};
    std::atomic<double> tenthPeak[kTenths] = {};
    HANDLE thread = nullptr;

    static DWORD WINAPI Run(LPVOID context)
    {
        auto *self = static_cast<MemorySampler *>(context);
        while (!self->stop) {
            const double now = PrivateBytes();
            if (now > self->peak)
                self->peak = now;
            std::atomic<double> &slot = self->tenthPeak[std::min(std::max(self->tenth.load(), 0), kTenths - 1)];
            if (now > slot)
                slot = now;
            Sleep(2);
        }
        return 0;
    }
    void Start()
    {
        peak = PrivateBytes();
        thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
        if (!thread)
            Fail("CreateThread", HRESULT_FROM_WIN32(GetLastError()));
    }
    double Finish()
    {
        stop = true;
        if (WaitForSingleObject(thread, kStallMs) != WAIT_OBJECT_0)
            Fail("the memory sampler did not end");
        CloseHandle(thread);
        return peak;
    }
};

std::vector<std::wstring> BmpFiles(const std::wstring &folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*.bmp").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do
            names.push_back(folder + L"\\" + entry.cFileName);
        while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    if (names.empty())
        Fail("no .bmp files in the --files folder");
    std::sort(names.begin(), names.end());
    return names;
}

// What GDI+ holds while one file of the set is decoded, measured rather than assumed:
// private bytes while one decoded image is alive (after a first decode that loads
// the codecs).
double GdiplusImageBytes(const std::wstring &file)
{
    namespace gdip = Gdiplus::DllExports;
    GdiplusSession session;
    if (!session.Started())
        Fail("GdiplusStartup");
    double held = 0;
    for (int round = 0; round < 2; ++round) {
        const double before = PrivateBytes();
        Gdiplus::GpBitmap *image = nullptr;
        if (gdip::GdipCreateBitmapFromFile(file.c_str(), &image) != Gdiplus::Ok || !image)
            Fail("GdipCreateBitmapFromFile");
        held = PrivateBytes() - before;
        gdip::GdipDisposeImage(image);
    }
    return held;
}

int MemorySection(const std::wstring &folder, LONGLONG frames)
{
    const std::vector<std::wstring> names = BmpFiles(folder);
    Source source(0, 0);  // the frame size comes from the first file's header
    Check(SetFileList(source.params.Get(), names), "SetValue(BPS_FileList)");
    Check(SetLoop(source.params.Get(), true), "SetValue(BPS_Loop)");

    // The feeder decodes more slowly than the stream takes frames, so the queue would
    // stay nearly empty: a pause downstream after every tenth of the run lets it fill
    // to its limit ten times, with the feeder waiting on a decoded picture.
    FrameClock clock(0);
    clock.pauseEvery = static_cast<size_t>(std::max<LONGLONG>(frames / 10, 1));
    clock.pauseMs = 1000;
    Graph graph(source.filter.Get(), &clock);
    const BmpPushConfig config = source.Config();
    const double gdiplusImage = GdiplusImageBytes(names.front());
    const double before = PrivateBytes();

    MemorySampler sampler;
    sampler.Start();
    const LONGLONG start = source.Config().framesDelivered;
    const double t0 = Milliseconds();
    const double faultsBefore = PageFaults();
    double faultsAtHalf = -1;
    LONGLONG framesAtHalf = 0;
    Check(graph.control->Run(), "Run");
    double allocator = 0;
    long buffers = 0, bufferSize = 0;
    const bool allocatorKnown = graph.AllocatorBytes(source.filter.Get(), &allocator, &buffers, &bufferSize);
    LONGLONG done = 0, last = 0;
    double lastChange = Milliseconds();
    while (done < frames) {
        Sleep(20);
        done = source.Config().framesDelivered - start;
        if (done != last) {
            last = done;
            lastChange = Milliseconds();
        } else if (Milliseconds() - lastChange > kStallMs) {
            Fail("the looping run stalled");
        }
        sampler.tenth = static_cast<int>(std::min<LONGLONG>(done * MemorySampler::kTenths / frames,
                                                            MemorySampler::kTenths - 1));
        if (faultsAtHalf < 0 && done >= frames / 2) {
            faultsAtHalf = PageFaults();
            framesAtHalf = source.Config().framesDelivered - start;
        }
    }
    const double seconds = (Milliseconds() - t0) / 1000.0;
    const double faultsAfter = PageFaults();
    const LONGLONG played = source.Config().framesDelivered - start;
    graph.control->Stop();
    const double peak = sampler.Finish();
    if (faultsBefore >= 0 && faultsAtHalf >= faultsBefore && faultsAfter >= faultsAtHalf && played > framesAtHalf) {
        // The first half includes the first touch of every recycled buffer; the second
        // is the steady state.
        const double steady = (faultsAfter - faultsAtHalf) / static_cast<double>(played - framesAtHalf);
        std::printf("page faults a frame, every thread: %.1f in the first half of the run (%.0f), %.2f in the "
                    "second (%.0f)\n",
                    (faultsAtHalf - faultsBefore) / static_cast<double>(framesAtHalf), faultsAtHalf - faultsBefore,
                    steady, faultsAfter - faultsAtHalf);
        Result("memory_page_faults_per_frame", steady);
    } else {
        std::printf("page faults a frame: not measurable here\n");
    }
    const double after = PrivateBytes();
    if (!allocatorKnown) {  // the pin asks for 2 buffers of one frame when the renderer has no wish
        buffers = 2;
        bufferSize = static_cast<long>(((static_cast<uint32_t>(config.width) * 3 + 3) & ~3u) *
                                       static_cast<uint32_t>(config.height < 0 ? -config.height : config.height));
        allocator = 2.0 * bufferSize;
    }
    // The bound, by the pool's and the decode-ahead's rules: a pool block is made only
    // when no free one fits, so the blocks alive never exceed those in use at once: the
    // 11 queued, the one being converted, the one the feeder (the only producer here)
    // fills or holds while it waits for room, and the decode-ahead's look-ahead
    // (threads + 2); besides those, GDI+'s own decoded image of every busy decoder, the
    // allocator's buffers and the process as it was before the run. GDI+ hands opaque
    // files over as 24-bit pictures; its own image is what GdiplusImageBytes measured.
    // Each decoder also keeps the buffer it reads files into, as large as the largest
    // file it has read.
    double largestFile = 0;
    for (const std::wstring &name : names) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data))
            largestFile = std::max(largestFile, static_cast<double>(data.nFileSizeLow) +
                                                    4294967296.0 * static_cast<double>(data.nFileSizeHigh));
    }
    const double picture = ((static_cast<uint32_t>(config.width) * 3 + 3) & ~3u) *
                           static_cast<double>(config.height < 0 ? -config.height : config.height);
    const int decoders = CBmpPushDecodeAhead::DefaultThreadCount();
    const int lookAhead = decoders + 2;
    const double queued = 11 * picture;
    const double outside = (1 + 1 + lookAhead) * picture;  // converted, feeder's, look-ahead
    const double gdiplus = decoders * gdiplusImage;
    const double fileBuffers = decoders * largestFile;
    const double bound = before + queued + outside + gdiplus + fileBuffers + allocator;
    const double mb = 1024.0 * 1024.0;
    double firstHalf = 0, secondHalf = 0;
    std::string tenths;
    for (int t = 0; t < MemorySampler::kTenths; ++t) {
        const double value = sampler.tenthPeak[t];
        double &half = t < MemorySampler::kTenths / 2 ? firstHalf : secondHalf;
        half = std::max(half, value);
        char text[32];
        std::snprintf(text, sizeof(text), "%s%.1f", t ? " " : "", value / mb);
        tenths += text;
    }
    std::printf("%lld frames of %ldx%ld from %u files, looping, in %.1f s (%.1f fps)\n",
                static_cast<long long>(done), static_cast<long>(config.width), static_cast<long>(config.height),
                static_cast<unsigned>(names.size()), seconds, static_cast<double>(done) / seconds);
    std::printf("bound %.1f MiB: queue 11 x %.1f MiB = %.1f; converted + feeder's + look-ahead %d = %.1f; GDI+ "
                "images of %d decoders (%.1f MiB each, measured) %.1f; their file buffers %.1f; allocator %ld x %ld bytes = %.1f%s; before "
                "the run %.1f\n",
                bound / mb, picture / mb, queued / mb, lookAhead, outside / mb, decoders, gdiplusImage / mb,
                gdiplus / mb, fileBuffers / mb, buffers,
                bufferSize, allocator / mb, allocatorKnown ? "" : " (assumed)", before / mb);
    std::printf("peak %.1f MiB (%.2f of the bound); peak of each tenth of the run: %s MiB; first half %.1f, "
                "second half %.1f (growth %+.1f MiB); after Stop %.1f MiB\n",
                peak / mb, peak / bound, tenths.c_str(), firstHalf / mb, secondHalf / mb, (secondHalf - firstHalf) / mb,
                after / mb);
    Result("memory_frames", static_cast<double>(done));
    Result("memory_fps", static_cast<double>(done) / seconds);
    Result("memory_frame_mib", picture / mb);
    Result("memory_decoders", decoders);
    Result("memory_look_ahead", lookAhead);
    Result("memory_queued_mib", queued / mb);
    Result("memory_outside_mib", outside / mb);
    Result("memory_gdiplus_image_mib", gdiplusImage / mb);
    Result("memory_gdiplus_mib", gdiplus / mb);
    Result("memory_file_buffers_mib", fileBuffers / mb);
    Result("memory_allocator_mib", allocator / mb);
    Result("memory_allocator_buffers", buffers);
    Result("memory_before_mib", before / mb);
    Result("memory_bound_mib", bound / mb);
    Result("memory_peak_mib", peak / mb);
    Result("memory_first_half_peak_mib", firstHalf / mb);
    Result("memory_second_half_peak_mib", secondHalf / mb);
    for (int t = 0; t < MemorySampler::kTenths; ++t)
        Result(("memory_tenth" + std::to_string(t) + "_peak_mib").c_str(), sampler.tenthPeak[t] / mb);
    Result("memory_after_mib", after / mb);
    return 0;
}

// ---- the feeder's steps ---------------------------------------------------------------

// What the feeder does per file, on one thread: GDI+'s decode alone, then the whole
// decode straight into a block (decode, LockBits into the block), then the set
// through the decode-ahead pool with no graph.
int DecodeSection(const std::wstring &folder)
{
    namespace gdip = Gdiplus::DllExports;
    GdiplusSession session;
    if (!session.Started())
        Fail("GdiplusStartup");
    std::vector<double> decode;
    UINT width = 0, height = 0;
    for (const std::wstring &name : BmpFiles(folder)) {
        const double t = Milliseconds();
        Gdiplus::GpBitmap *image = nullptr;
        if (gdip::GdipCreateBitmapFromFile(name.c_str(), &image) != Gdiplus::Ok || !image)
            Fail("GdipCreateBitmapFromFile");
        decode.push_back(Milliseconds() - t);
        gdip::GdipGetImageWidth(image, &width);
        gdip::GdipGetImageHeight(image, &height);
        gdip::GdipDisposeImage(image);
    }
    const double d = Percentile(decode, 50);

    const PixelBlockFunctions blocks = {[](size_t bytes) -> void * { return new (std::nothrow) BYTE[bytes]; },
                                        [](void *block) { delete[] static_cast<BYTE *>(block); }};
    std::vector<double> direct;
    const std::vector<std::wstring> files = BmpFiles(folder);
    for (const std::wstring &name : files) {
        const double t = Milliseconds();
        BITMAP picture = {};
        if (!DecodeImageFileToBlock(name.c_str(), blocks, &picture))
            Fail("DecodeImageFileToBlock");
        direct.push_back(Milliseconds() - t);
        blocks.release(picture.bmBits);
    }
    CBmpPushDecodeAhead::Options options;
    options.decode = [](const wchar_t *path, ImageFileBuffer &buffer, const PixelBlockFunctions &b, BITMAP *picture) {
        return DecodeImageFileToBlock(path, buffer, b, picture);
    };
    options.blocks = blocks;
    options.gdiplus = true;
    // The whole set through the pool: blocks from new[], and then blocks recycled
    // (as the pin's block pool gives them to the feeder: no first touch of fresh pages).
    int threads = 0;
    auto throughPool = [&](const PixelBlockFunctions &from) {
        options.blocks = from;
        const double t0 = Milliseconds();
        {
            CBmpPushDecodeAhead ahead(files, options);
            threads = ahead.Start();
            for (size_t i = 0; i < files.size(); ++i) {
                BITMAP picture = {};
                if (ahead.TakeNext(nullptr, false, &picture) != CBmpPushDecodeAhead::Outcome::Picture)
                    Fail("decode ahead");
                from.release(picture.bmBits);
            }
        }
        return files.size() * 1000.0 / (Milliseconds() - t0);
    };
    const double pooled = throughPool(blocks);
    struct Recycler {
        std::mutex mutex;
        std::vector<void *> spare;
        size_t bytes = 0;
        ~Recycler()
        {
            for (void *block : spare)
                delete[] static_cast<BYTE *>(block);
        }
    };
    auto recycler = std::make_shared<Recycler>();
    const PixelBlockFunctions recycled = {
        [recycler](size_t bytes) -> void * {
            {
                std::lock_guard<std::mutex> lock(recycler->mutex);
                if (bytes == recycler->bytes && !recycler->spare.empty()) {
                    void *block = recycler->spare.back();
                    recycler->spare.pop_back();
                    return block;
                }
            }
            return new (std::nothrow) BYTE[bytes];
        },
        [recycler](void *block) {
            std::lock_guard<std::mutex> lock(recycler->mutex);
            recycler->spare.push_back(block);
        }};
    {
        // All pictures of a set have the same size: the first file's decides.
        BITMAP first = {};
        if (DecodeImageFileToBlock(files.front().c_str(), blocks, &first)) {
            recycler->bytes = static_cast<size_t>(first.bmWidthBytes) * first.bmHeight;
            blocks.release(first.bmBits);
        }
    }
    throughPool(recycled);  // fills the spare list
    const double pooledRecycled = throughPool(recycled);
    // The scaling curve: 1, 2, 4 and 6 decoders, GDI+ reading each file by name, then
    // decoding it from the decoder's kept buffer; recycled blocks in both.
    const std::string scalePrefix = "decode_" + std::to_string(width) + "x" + std::to_string(height) + "_scale_";
    const CBmpPushDecodeAhead::DecodeFunction byName = [](const wchar_t *path, ImageFileBuffer &,
                                                          const PixelBlockFunctions &b, BITMAP *picture) {
        return DecodeImageFileToBlock(path, b, picture);
    };
    const CBmpPushDecodeAhead::DecodeFunction fromMemory = options.decode;
    for (int decoders : {1, 2, 4, 6}) {
        options.threads = decoders;
        options.decode = byName;
        const double file = throughPool(recycled);
        options.decode = fromMemory;
        const double memory = throughPool(recycled);
        std::printf("%ux%u, %d decoders: %.1f files/s by name, %.1f from memory\n", width, height, decoders, file,
                    memory);
        Result((scalePrefix + "file_" + std::to_string(decoders) + "_fps").c_str(), file);
        Result((scalePrefix + "memory_" + std::to_string(decoders) + "_fps").c_str(), memory);
    }
    options.threads = 0;
    const double r = Percentile(direct, 50);
    std::printf("%ux%u, median of %u files: GDI+ decode %.2f ms; decoded into the block %.2f ms (%.1f files a "
                "second on one thread); %d decoders ahead: %.1f files a second, %.1f with recycled blocks\n",
                width, height, static_cast<unsigned>(files.size()), d, r, 1000.0 / r, threads, pooled,
                pooledRecycled);
    const std::string prefix = "decode_" + std::to_string(width) + "x" + std::to_string(height) + "_";
    Result((prefix + "decode_ms").c_str(), d);
    Result((prefix + "block_ms").c_str(), r);
    Result((prefix + "pool_threads").c_str(), threads);
    Result((prefix + "pool_fps").c_str(), pooled);
    Result((prefix + "pool_recycled_fps").c_str(), pooledRecycled);
    return 0;
}

// ---- Stop while files decode ----------------------------------------------------------

// A looping list of large files into the Sample Grabber: Run, the first frames, then
// Stop timed from the call to its return while the decoders are busy, and the Run
// right after it, while the stopped run's decoders still finish their files. Repeated,
// with a fresh graph each time.
int StopSection(const std::wstring &folder, int rounds)
{
    CStringArray list;
    for (const std::wstring &name : BmpFiles(folder))
        list.Add(name.c_str());
    if (list.GetSize() == 0)
        Fail("no BMP files for the Stop measurement");
    std::vector<double> stops, runs;
    for (int round = 0; round < rounds; ++round) {
        Source source(0, 0);
        VARIANT value = {};
        value.byref = &list;
        Check(source.params->SetValue(&BPS_FileList, &value), "SetValue(BPS_FileList)");
        value = VARIANT{};
        value.boolVal = VARIANT_TRUE;
        Check(source.params->SetValue(&BPS_Loop, &value), "SetValue(BPS_Loop)");
        FrameClock clock(1u << 20);
        Graph graph(source.filter.Get(), &clock);
        Check(graph.control->Run(), "Run");
        if (!clock.WaitBeyond(2))
            Fail("no frames from the file list");
        double t = Milliseconds();
        Check(graph.control->Stop(), "Stop");
        stops.push_back(Milliseconds() - t);
        const size_t before = clock.Count();
        t = Milliseconds();
        Check(graph.control->Run(), "Run after Stop");
        runs.push_back(Milliseconds() - t);
        if (!clock.WaitBeyond(before + 2))
            Fail("no frames after the second Run");
        Check(graph.control->Stop(), "Stop");
    }
    const double median = Percentile(stops, 50), worst = Percentile(stops, 100);
    std::printf("Stop while the files decode: median %.1f ms, max %.1f ms over %d rounds\n", median, worst, rounds);
    Result("stop_median_ms", median);
    Result("stop_max_ms", worst);
    const double runMedian = Percentile(runs, 50), runWorst = Percentile(runs, 100);
    std::printf("Run right after that Stop: median %.1f ms, max %.1f ms\n", runMedian, runWorst);
    Result("run_after_stop_median_ms", runMedian);
    Result("run_after_stop_max_ms", runWorst);
    return 0;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: push_bench push [--frames N] [--delays FILE] | idle [--seconds S] | memory --files DIR [--frames N]\n"
                 "                  | decode --files DIR | tiny [--frames N] | stop --files DIR [--frames R]\n");
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2)
        return Usage();
    const std::wstring section = argv[1];
    long long frames = 0;
    long long seconds = 3;
    std::wstring folder, delays;
    for (int i = 2; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--frames" && i + 1 < argc)
            frames = std::wcstoll(argv[++i], nullptr, 10);
        else if (arg == L"--seconds" && i + 1 < argc)
            seconds = std::wcstoll(argv[++i], nullptr, 10);
        else if (arg == L"--files" && i + 1 < argc)
            folder = argv[++i];
        else if (arg == L"--delays" && i + 1 < argc && section == L"push")
            delays = argv[++i];
        else
            return Usage();
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int result = 2;
    if (section == L"push")
        result = PushSection(frames > 1 ? static_cast<size_t>(frames) : 600, delays);
    else if (section == L"idle")
        result = IdleSection(seconds > 0 ? static_cast<DWORD>(seconds) : 3);
    else if (section == L"memory" && !folder.empty())
        result = MemorySection(folder, frames > 0 ? frames : 10000);
    else if (section == L"decode" && !folder.empty())
        result = DecodeSection(folder);
    else if (section == L"tiny")
        result = TinySection(frames > 1 ? static_cast<size_t>(frames) : 2000);
    else if (section == L"stop" && !folder.empty())
        result = StopSection(folder, frames > 0 ? static_cast<int>(frames) : 10);
    else
        Usage();
    CoUninitialize();
    return result;
}
