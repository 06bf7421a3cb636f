// Faults around the module's filter: a downstream filter that refuses or fails
// samples, one that offers buffers smaller than asked, a host that releases the graph
// while it runs, and files deleted or truncated while the feeder plays them. The
// filter keeps the host alive, ends the stream cleanly and leaves no thread behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <thread>

#include "tests/support/fault_sink.h"
#include "tests/support/reliability_support.h"

using namespace reliability;

namespace {

const int kWidth = 8;
const int kHeight = 4;
const long kFrameBytes = 24 * kHeight;  // 8 pixels of 3 bytes per row
const REFERENCE_TIME kFrameLength = 400000;
const DWORD kEventTimeoutMs = 10000;

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(module.Loaded()); }

    void TearDown() override
    {
        // Every thread of the filter ended and every reference came back.
        EXPECT_TRUE(WaitForModuleThreads(module.Handle(), 0, 5000));
        EXPECT_EQ(module.CanUnloadNow(), S_OK);
    }

    // A looping list of files in distinct colours (blue = index + 1).
    std::vector<std::wstring> WriteFiles(ScratchFolder &folder, int count)
    {
        std::vector<std::wstring> files;
        for (int i = 0; i < count; ++i)
            files.push_back(folder.WriteBmp(L"frame" + std::to_wstring(i) + L".bmp", kWidth, kHeight,
                                            Bgr{static_cast<BYTE>(i + 1), 0x33, 0x66}));
        return files;
    }

    // One stream into a sink whose Receive answers S_OK `acceptCount` times, then `refusal`.
    void RunRefusalCase(HRESULT refusal, long acceptCount, const std::vector<std::wstring> &files);

    ComScope com;
    ModuleUnderTest module;
};

// The source connected straight to a fault sink in a graph without a clock.
struct SinkGraph {
    ~SinkGraph()
    {
        graph.Release();
        params.Reset();
        source.Reset();
        ReleaseSink(sink);
    }

    HRESULT Build(const ModuleUnderTest &module, const FaultSinkOptions &options)
    {
        HRESULT hr = module.Create(CLSID_BmpPushSource, source.GetAddressOf());
        if (SUCCEEDED(hr))
            hr = source.As(&params);
        if (SUCCEEDED(hr))
            hr = CreateFaultSink(options, &sink);
        if (SUCCEEDED(hr))
            hr = graph.Create();
        if (SUCCEEDED(hr))
            hr = graph.Add(source.Get(), L"source");
        if (SUCCEEDED(hr))
            hr = graph.Add(AsFilter(sink), L"fault sink");
        return hr;
    }
    HRESULT Connect()
    {
        return graph.graph->ConnectDirect(FirstPin(source.Get(), PINDIR_OUTPUT).Get(),
                                          FirstPin(AsFilter(sink), PINDIR_INPUT).Get(), nullptr);
    }

    ComPtr<IBaseFilter> source;
    ComPtr<IBmpPushSourceParams> params;
    FaultSink *sink = nullptr;
    TestGraph graph;
};

TEST_F(FaultTest, ReceiveThatRefusesOrFailsEndsTheStreamOnce)
{
    struct Case {
        const char *name;
        HRESULT refusal;
        long acceptCount;
    };
    const Case cases[] = {
        {"S_FALSE after three samples", S_FALSE, 3},
        {"E_FAIL after three samples", E_FAIL, 3},
        {"E_FAIL at the first sample", E_FAIL, 0},
        {"VFW_E_WRONG_STATE at the first sample", VFW_E_WRONG_STATE, 0},
    };
    ScratchFolder folder(L"bps-fault-receive");
    const std::vector<std::wstring> files = WriteFiles(folder, 3);
    const bool gdiMeasurable = GdiCountWorks();
    const DWORD perGraph = HandlesKeptPerGraph();
    ProcessSample first;  // after the first case, once Wine has made what it makes lazily
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunRefusalCase(c.refusal, c.acceptCount, files);
        if (&c == &cases[0])
            first = SampleProcess();
    }
    // Wine's graph manager keeps a handle or so per graph made; beyond that, one of
    // slack. A leak per refused stream shows in three.
    const ProcessSample last = SampleProcess();
    const DWORD graphs = static_cast<DWORD>(sizeof(cases) / sizeof(cases[0]) - 1);
    std::printf("figures: refused samples, after the first case / the last: threads %lu / %lu, handles %lu / %lu "
                "(%lu kept per graph by the graph manager), GDI objects %lu / %lu%s\n",
                static_cast<unsigned long>(first.threads), static_cast<unsigned long>(last.threads),
                static_cast<unsigned long>(first.handles), static_cast<unsigned long>(last.handles),
                static_cast<unsigned long>(perGraph), static_cast<unsigned long>(first.gdiObjects),
                static_cast<unsigned long>(last.gdiObjects), gdiMeasurable ? "" : " (not measurable)");
    EXPECT_LE(last.handles, first.handles + graphs * perGraph + 1) << perGraph << " handles kept per graph";
    EXPECT_LE(last.threads, first.threads + 1);
    if (gdiMeasurable) {
        EXPECT_LE(last.gdiObjects, first.gdiObjects);
    }
}

void FaultTest::RunRefusalCase(HRESULT refusal, long acceptCount, const std::vector<std::wstring> &files)
{
    {
        FaultSinkOptions options;
        options.refusal = refusal;
        options.acceptCount = acceptCount;
        SinkGraph graph;
        ASSERT_HRESULT_SUCCEEDED(graph.Build(module, options));
        // A looping feeder keeps the queue full: it must be released by the stop.
        ASSERT_EQ(SetFileList(graph.params.Get(), files), S_OK);
        ASSERT_EQ(SetLoop(graph.params.Get(), true), S_OK);
        ASSERT_HRESULT_SUCCEEDED(graph.Connect());
        ASSERT_HRESULT_SUCCEEDED(graph.graph.control->Run());

        EXPECT_TRUE(graph.graph.WaitForEvent(EC_COMPLETE, kEventTimeoutMs));
        Sleep(100);  // a source that went on delivering would show here
        const FaultSinkLog log = SinkLog(graph.sink);
        EXPECT_EQ(log.receiveCalls, acceptCount + 1);
        EXPECT_EQ(log.endOfStreamCalls, 1);

        EXPECT_EQ(graph.graph.control->Stop(), S_OK);
        EXPECT_TRUE(WaitForModuleThreads(module.Handle(), kThreadsOfAStoppedFilter, 5000));
        // The filter is not broken: the next run delivers again.
        EXPECT_EQ(graph.graph.control->Run(), S_OK);
        EXPECT_TRUE(WaitUntil([&] { return SinkLog(graph.sink).receiveCalls > log.receiveCalls; }, 5000));
        EXPECT_EQ(graph.graph.control->Stop(), S_OK);
    }
    EXPECT_TRUE(WaitForModuleThreads(module.Handle(), 0, 5000));
}

// A downstream filter that holds the sample in Receive, as a renderer waits for a
// sample's time: stopping the graph, pausing it and ending the stream from the
// application all return while the streaming thread is held there.
TEST_F(FaultTest, ReceiveThatHoldsTheSample)
{
    ScratchFolder folder(L"bps-fault-hold");
    const std::vector<std::wstring> files = WriteFiles(folder, 3);
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant == 0 ? "stop" : variant == 1 ? "pause, then stop" : "end of stream, then stop");
        FaultSinkOptions options;
        options.holdSamples = true;
        SinkGraph graph;
        ASSERT_HRESULT_SUCCEEDED(graph.Build(module, options));
        ASSERT_EQ(SetFileList(graph.params.Get(), files), S_OK);
        ASSERT_EQ(SetLoop(graph.params.Get(), true), S_OK);
        ASSERT_HRESULT_SUCCEEDED(graph.Connect());
        ASSERT_HRESULT_SUCCEEDED(graph.graph.control->Run());
        ASSERT_TRUE(WaitUntil([&] { return SinkLog(graph.sink).heldNow == 1; }, 5000));
        Sleep(50);  // the feeder fills the queue behind the held sample

        const ULONGLONG start = GetTickCount64();
        if (variant == 1) {
            EXPECT_HRESULT_SUCCEEDED(graph.graph.control->Pause());
        } else if (variant == 2) {
            EXPECT_EQ(EndStream(graph.params.Get()), S_OK);
        }
        EXPECT_LT(GetTickCount64() - start, 5000u) << "the call waited for the held sample";
        EXPECT_EQ(graph.graph.control->Stop(), S_OK);
        EXPECT_LT(GetTickCount64() - start, 8000u);  // the sink lets a sample go by itself after 10 s
        const FaultSinkLog log = SinkLog(graph.sink);
        EXPECT_EQ(log.heldNow, 0);
        EXPECT_EQ(log.holdsTimedOut, 0);
        EXPECT_TRUE(WaitForModuleThreads(module.Handle(), kThreadsOfAStoppedFilter, 5000));
    }
}

TEST_F(FaultTest, AllocatorWithSmallerBuffersIsRefused)
{
    // The sink offers only its own allocator, which grants half the frame: the source
    // refuses it and, since the sink refuses a memory allocator too, the connection
    // fails and leaves both pins unconnected.
    {
        FaultSinkOptions options;
        options.shrinkBy = 2;
        options.onlyOwnAllocator = true;
        SinkGraph graph;
        ASSERT_HRESULT_SUCCEEDED(graph.Build(module, options));
        ASSERT_EQ(SetConfig(graph.params.Get(), kWidth, kHeight, kFrameLength), S_OK);
        const HRESULT connected = graph.Connect();
        std::printf("figures: only an allocator of half the frame on offer: the connection gives 0x%08lx\n",
                    static_cast<unsigned long>(connected));
        EXPECT_TRUE(FAILED(connected));
        const FaultSinkLog log = SinkLog(graph.sink);
        EXPECT_EQ(log.requestedBuffer, kFrameBytes);
        EXPECT_EQ(log.grantedBuffer, kFrameBytes / 2);
        EXPECT_TRUE(log.notifiedForeignAllocator);  // the memory allocator was tried next
        ComPtr<IPin> peer;
        EXPECT_EQ(FirstPin(graph.source.Get(), PINDIR_OUTPUT)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
        EXPECT_EQ(FirstPin(AsFilter(graph.sink), PINDIR_INPUT)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
        // Running the unconnected source starts nothing and stops cleanly.
        ASSERT_TRUE(WaitForModuleThreads(module.Handle(), 0, 5000));
        EXPECT_HRESULT_SUCCEEDED(graph.graph.control->Run());
        EXPECT_EQ(graph.graph.control->Stop(), S_OK);
        EXPECT_EQ(ThreadsStartedIn(module.Handle()), 0u);

        // The same filter still connects to a sink that takes a memory allocator.
        FaultSinkOptions fair;
        FaultSink *other = nullptr;
        ASSERT_HRESULT_SUCCEEDED(CreateFaultSink(fair, &other));
        ASSERT_HRESULT_SUCCEEDED(graph.graph.Add(AsFilter(other), L"fair sink"));
        EXPECT_HRESULT_SUCCEEDED(graph.graph.graph->ConnectDirect(FirstPin(graph.source.Get(), PINDIR_OUTPUT).Get(),
                                                                  FirstPin(AsFilter(other), PINDIR_INPUT).Get(),
                                                                  nullptr));
        graph.graph.Release();
        ReleaseSink(other);
    }

    // A sink that offers the small allocator but takes another one: the source falls
    // back to a memory allocator of the whole frame and every sample carries it all.
    {
        FaultSinkOptions options;
        options.shrinkBy = 2;
        SinkGraph graph;
        ASSERT_HRESULT_SUCCEEDED(graph.Build(module, options));
        ASSERT_EQ(SetConfig(graph.params.Get(), kWidth, kHeight, kFrameLength), S_OK);
        HBITMAP bitmap = MakeDib(kWidth, kHeight, 24, Bgr{1, 2, 3});
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(PushBitmap(graph.params.Get(), bitmap), S_OK);
        DeleteObject(bitmap);
        ASSERT_EQ(PushEndMarker(graph.params.Get()), S_FALSE);
        ASSERT_HRESULT_SUCCEEDED(graph.Connect());
        EXPECT_TRUE(SinkLog(graph.sink).notifiedForeignAllocator);
        ASSERT_HRESULT_SUCCEEDED(graph.graph.control->Run());
        EXPECT_TRUE(graph.graph.WaitForEvent(EC_COMPLETE, kEventTimeoutMs));
        const FaultSinkLog log = SinkLog(graph.sink);
        EXPECT_EQ(log.receiveCalls, 3);
        EXPECT_GE(log.lastSampleSize, kFrameBytes);
        EXPECT_EQ(log.lastActual, kFrameBytes);
        EXPECT_EQ(graph.graph.control->Stop(), S_OK);
    }
}

TEST_F(FaultTest, BuffersThatCannotBeCommittedFailTheConnectionOrAbortTheStream)
{
    // Refused at the connection's trial commit: the pins stay apart.
    {
        FaultSinkOptions options;
        options.shrinkBy = 1;
        options.onlyOwnAllocator = true;
        options.commitsAllowed = 0;
        SinkGraph graph;
        ASSERT_HRESULT_SUCCEEDED(graph.Build(module, options));
        ASSERT_EQ(SetConfig(graph.params.Get(), kWidth, kHeight, kFrameLength), S_OK);
        const HRESULT connected = graph.Connect();
        std::printf("figures: an allocator that cannot commit: the connection gives 0x%08lx\n",
                    static_cast<unsigned long>(connected));
        EXPECT_TRUE(FAILED(connected));
        ComPtr<IPin> peer;
        EXPECT_EQ(FirstPin(graph.source.Get(), PINDIR_OUTPUT)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    }
    // A frame size whose two buffers a 32-bit process cannot hold (2 x 1.2 GB).
    if (sizeof(void *) == 4) {
        SinkGraph graph;
        ASSERT_HRESULT_SUCCEEDED(graph.Build(module, FaultSinkOptions{}));
        ASSERT_EQ(SetConfig(graph.params.Get(), 20000, 20000, kFrameLength), S_OK);
        EXPECT_EQ(graph.Connect(), E_OUTOFMEMORY);
        ComPtr<IPin> peer;
        EXPECT_EQ(FirstPin(graph.source.Get(), PINDIR_OUTPUT)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    }
    // Granted at connection, refused when the run commits: the run starts no
    // streaming thread, the stream ends at once with EC_ERRORABORT carrying the
    // allocator's error, and the graph completes instead of waiting.
    {
        FaultSinkOptions options;
        options.shrinkBy = 1;
        options.onlyOwnAllocator = true;
        options.commitsAllowed = 1;
        SinkGraph graph;
        ASSERT_HRESULT_SUCCEEDED(graph.Build(module, options));
        ASSERT_EQ(SetConfig(graph.params.Get(), kWidth, kHeight, kFrameLength), S_OK);
        ASSERT_HRESULT_SUCCEEDED(graph.Connect());
        EXPECT_HRESULT_SUCCEEDED(graph.graph.control->Run());
        LONG_PTR error = 0;
        EXPECT_TRUE(graph.graph.WaitForEvent(EC_ERRORABORT, kEventTimeoutMs, &error));
        EXPECT_EQ(static_cast<HRESULT>(error), E_OUTOFMEMORY);
        EXPECT_EQ(SinkLog(graph.sink).endOfStreamCalls, 1);
        EXPECT_EQ(SinkLog(graph.sink).receiveCalls, 0);
        EXPECT_EQ(ThreadsStartedIn(module.Handle()), 0u);
        EXPECT_EQ(graph.graph.control->Stop(), S_OK);
    }
}

TEST_F(FaultTest, HostReleasesTheRunningGraph)
{
    ScratchFolder folder(L"bps-fault-release");
    const std::vector<std::wstring> files = WriteFiles(folder, 3);

    // Every reference goes, the graph's first, while frames flow: the filter's last
    // release stops it.
    {
        SourceGraph graph(module);
        ASSERT_HRESULT_SUCCEEDED(graph.Create());
        ASSERT_EQ(SetFileList(graph.params.Get(), files), S_OK);
        ASSERT_EQ(SetLoop(graph.params.Get(), true), S_OK);
        ASSERT_HRESULT_SUCCEEDED(graph.Connect());
        ASSERT_HRESULT_SUCCEEDED(graph.graph.control->Run());
        ASSERT_TRUE(graph.frames.WaitForCount(10, kEventTimeoutMs));
        graph.graph.mediaFilter.Reset();
        graph.graph.events.Reset();
        graph.graph.control.Reset();
        graph.graph.graph.Reset();
        graph.renderer.Reset();
        graph.grabber.Reset();
        graph.params.Reset();
        graph.source.Reset();
    }
    EXPECT_TRUE(WaitForModuleThreads(module.Handle(), 0, 5000));
    EXPECT_EQ(module.CanUnloadNow(), S_OK);

    // The application keeps the filter and goes on using it after the graph is gone.
    {
        SourceGraph graph(module);
        ASSERT_HRESULT_SUCCEEDED(graph.Create());
        ASSERT_EQ(SetFileList(graph.params.Get(), files), S_OK);
        ASSERT_EQ(SetLoop(graph.params.Get(), true), S_OK);
        ASSERT_HRESULT_SUCCEEDED(graph.Connect());
        ASSERT_HRESULT_SUCCEEDED(graph.graph.control->Run());
        ASSERT_TRUE(graph.frames.WaitForCount(10, kEventTimeoutMs));
        graph.graph.mediaFilter.Reset();
        graph.graph.events.Reset();
        graph.graph.control.Reset();
        graph.graph.graph.Reset();
        graph.renderer.Reset();
        graph.grabber.Reset();

        ComPtr<IMediaFilter> filter;
        ASSERT_HRESULT_SUCCEEDED(graph.source.As(&filter));
        FILTER_STATE state = State_Running;
        EXPECT_HRESULT_SUCCEEDED(filter->GetState(1000, &state));
        EXPECT_EQ(EndStream(graph.params.Get()), S_OK);
        EXPECT_EQ(filter->Stop(), S_OK);
        EXPECT_HRESULT_SUCCEEDED(filter->GetState(1000, &state));
        EXPECT_EQ(state, State_Stopped);
        EXPECT_TRUE(WaitForModuleThreads(module.Handle(), kThreadsOfAStoppedFilter, 5000));
        // Stopped and flushed, it takes bitmaps again.
        HBITMAP bitmap = MakeDib(kWidth, kHeight, 24, Bgr{9, 9, 9});
        EXPECT_EQ(PushBitmap(graph.params.Get(), bitmap), S_OK);
        DeleteObject(bitmap);
        EXPECT_TRUE(QueueNotEmpty(graph.params.Get()));
        filter.Reset();
        graph.params.Reset();
        graph.source.Reset();
    }
}

// The one graph reference a test keeps, and which thread let it go.
struct Held {
    ComPtr<IGraphBuilder> graph;
    HANDLE released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    volatile LONG releasingThread = 0;

    Held() = default;
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() { CloseHandle(released); }

    void Release()
    {
        if (InterlockedCompareExchange(&releasingThread, static_cast<LONG>(GetCurrentThreadId()), 0) != 0)
            return;
        graph.Reset();
        SetEvent(released);
    }
    static DWORD WINAPI ReleaseOnThread(LPVOID held)
    {
        static_cast<Held *>(held)->Release();
        return 0;
    }
};

// The last release of a graph from every point of a run, the source's streaming thread
// included: inside the renderer's Receive and inside its EndOfStream (where a renderer
// releases the graph it notified). The graph then stops and lets go of our filter on
// our own streaming thread, which must neither wait for itself nor be deleted under
// its own feet. Rounds alternate the graph's default clock and none; a hang shows as
// a release that does not return in 10 s. Two large files (of another size, so they
// only keep the decoders busy) load the machine the way a real list does: it is
// under load that a thread touching a freed filter after its last reply showed.
TEST_F(FaultTest, TheLastReleaseOfTheGraphReturnsFromEveryPointOfARun)
{
    enum class Point { Stopped, Paused, Running, InReceive, InEndOfStream };
    struct Case {
        const char *name;
        Point point;
    } cases[] = {
        {"stopped, by the application", Point::Stopped},
        {"paused, by the application", Point::Paused},
        {"running, by the application", Point::Running},
        {"on the streaming thread, inside the renderer's Receive", Point::InReceive},
        {"on the streaming thread, inside the renderer's EndOfStream", Point::InEndOfStream},
    };
    const int kRounds = 30;
    const DWORD kReleaseTimeoutMs = 10000;
    ScratchFolder folder(L"bps-fault-last-release");
    std::vector<std::wstring> files = WriteFiles(folder, 3);
    for (const wchar_t *name : {L"large1.bmp", L"large2.bmp"})
        files.push_back(folder.WriteBmp(name, 1920, 1080, Bgr{1, 2, 3}));

    for (const Case &c : cases) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            const bool withClock = round % 2 == 0;
            Held held;
            FaultSinkOptions options;
            if (c.point == Point::InReceive)
                options.inReceive = [&held](long call) {
                    if (call == 3)
                        held.Release();
                };
            if (c.point == Point::InEndOfStream)
                options.inEndOfStream = [&held] { held.Release(); };
            LONG streamingThread = 0;
            {
                ComPtr<IBaseFilter> source;
                ComPtr<IBmpPushSourceParams> params;
                FaultSink *sink = nullptr;
                TestGraph graph;
                ASSERT_HRESULT_SUCCEEDED(module.Create(CLSID_BmpPushSource, source.GetAddressOf()));
                ASSERT_HRESULT_SUCCEEDED(source.As(&params));
                ASSERT_HRESULT_SUCCEEDED(CreateFaultSink(options, &sink));
                ASSERT_HRESULT_SUCCEEDED(graph.Create(withClock));
                ASSERT_HRESULT_SUCCEEDED(graph.Add(source.Get(), L"source"));
                ASSERT_HRESULT_SUCCEEDED(graph.Add(AsFilter(sink), L"fault sink"));
                ReleaseSink(sink);  // the graph's now
                ASSERT_EQ(SetConfig(params.Get(), kWidth, kHeight, kFrameLength), S_OK);
                ASSERT_EQ(SetFileList(params.Get(), files), S_OK);
                // The end-of-stream case needs an end: one pass of the list.
                ASSERT_EQ(SetLoop(params.Get(), c.point != Point::InEndOfStream), S_OK);
                ASSERT_HRESULT_SUCCEEDED(graph.graph->ConnectDirect(FirstPin(source.Get(), PINDIR_OUTPUT).Get(),
                                                                    FirstPin(AsFilter(sink), PINDIR_INPUT).Get(),
                                                                    nullptr));
                if (c.point == Point::Paused) {
                    ASSERT_HRESULT_SUCCEEDED(graph.control->Pause());
                } else {
                    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
                }
                if (c.point == Point::Stopped || c.point == Point::Running || c.point == Point::Paused) {
                    // A frame has gone down (paused: the one the renderer holds).
                    ASSERT_TRUE(WaitUntil([&] { return FramesDelivered(params.Get()) >= 1; }, kEventTimeoutMs));
                }
                if (c.point == Point::Stopped) {
                    ASSERT_HRESULT_SUCCEEDED(graph.control->Stop());
                }
                held.graph = graph.graph;
                graph.mediaFilter.Reset();
                graph.events.Reset();
                graph.control.Reset();
                graph.graph.Reset();
                params.Reset();
                source.Reset();
            }
            if (c.point == Point::Stopped || c.point == Point::Paused || c.point == Point::Running) {
                HANDLE releaser = CreateThread(nullptr, 0, &Held::ReleaseOnThread, &held, 0, nullptr);
                ASSERT_NE(releaser, nullptr);
                const DWORD waited = WaitForSingleObject(releaser, kReleaseTimeoutMs);
                CloseHandle(releaser);
                ASSERT_EQ(waited, WAIT_OBJECT_0) << "the release did not return";
            } else {
                ASSERT_EQ(WaitForSingleObject(held.released, kReleaseTimeoutMs), WAIT_OBJECT_0)
                    << (held.releasingThread ? "the release on the streaming thread did not return"
                                             : "the stream never reached the point of release");
                streamingThread = held.releasingThread;
            }
            ASSERT_TRUE(WaitForModuleThreads(module.Handle(), 0, kReleaseTimeoutMs))
                << "a thread of the filter is left (thread " << streamingThread << " released the graph)";
            ASSERT_EQ(module.CanUnloadNow(), S_OK) << "the filter was not deleted";
        }
    }
}

// Opens the file for writing and cuts it to `size` bytes, retrying while the feeder's
// decoder has it open.
bool Truncate(const std::wstring &path, LONG size)
{
    return WaitUntil(
        [&] {
            HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                return false;
            const bool cut = SetFilePointer(file, size, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
                             SetEndOfFile(file);
            CloseHandle(file);
            return cut;
        },
        3000);
}

bool Delete(const std::wstring &path)
{
    return WaitUntil([&] { return DeleteFileW(path.c_str()) != FALSE; }, 3000);
}

TEST_F(FaultTest, FilesDeletedOrTruncatedWhileTheFeederPlays)
{
    ScratchFolder folder(L"bps-fault-files");
    const std::vector<std::wstring> files = WriteFiles(folder, 6);
    SourceGraph graph(module);
    ASSERT_HRESULT_SUCCEEDED(graph.Create());
    ASSERT_EQ(SetFileList(graph.params.Get(), files), S_OK);
    ASSERT_EQ(SetLoop(graph.params.Get(), true), S_OK);
    ASSERT_HRESULT_SUCCEEDED(graph.Connect());  // the size comes from the first file
    ASSERT_HRESULT_SUCCEEDED(graph.graph.control->Run());
    ASSERT_TRUE(graph.frames.WaitForCount(12, kEventTimeoutMs));

    // The first file (already read for the size), a middle one, and one cut inside its
    // headers; the other three still decode.
    ASSERT_TRUE(Delete(files[0]));
    ASSERT_TRUE(Delete(files[2]));
    ASSERT_TRUE(Truncate(files[4], 20));
    const size_t changed = graph.frames.Count();
    ASSERT_TRUE(graph.frames.WaitForCount(changed + 54, kEventTimeoutMs)) << "the stream stopped";

    // Pictures read before the change may still come: up to 11 queued entries, the one
    // being delivered, one decoded and waiting for room, and the decoders' look-ahead
    // (2 more than the decoders, at most 8 decoders).
    const std::vector<FrameStamp> frames = graph.frames.Frames();
    std::set<BYTE> seen;
    for (size_t i = changed + 24; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].length, kFrameBytes);
        seen.insert(frames[i].head[0]);
    }
    EXPECT_EQ(seen, (std::set<BYTE>{2, 4, 6}));  // files 1, 3 and 5
    // Times go on counting through the skipped files.
    for (size_t i = 0; i < frames.size(); ++i)
        ASSERT_EQ(frames[i].start, static_cast<REFERENCE_TIME>(i) * kFrameLength);

    // Without looping the pass ends with the end of the stream.
    ASSERT_EQ(SetLoop(graph.params.Get(), false), S_OK);
    EXPECT_TRUE(graph.graph.WaitForEvent(EC_COMPLETE, kEventTimeoutMs));
    EXPECT_EQ(graph.graph.control->Stop(), S_OK);
    EXPECT_TRUE(WaitForModuleThreads(module.Handle(), kThreadsOfAStoppedFilter, 5000));

    // Deleting every file between runs: the next run ends at once, without a frame.
    for (const std::wstring &file : files)
        DeleteFileW(file.c_str());
    graph.frames.Take();
    ASSERT_HRESULT_SUCCEEDED(graph.graph.control->Run());
    EXPECT_TRUE(graph.graph.WaitForEvent(EC_COMPLETE, kEventTimeoutMs));
    EXPECT_EQ(graph.frames.Count(), 0u);
    EXPECT_EQ(graph.graph.control->Stop(), S_OK);
    graph.Release();
}

}  // namespace
