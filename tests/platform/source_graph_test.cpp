// Our base classes inside Wine's real filter graph manager: delivery to Wine's
// renderers and AVI Mux, state changes, teardown, and refused connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/graph_helpers.h"
#include "tests/support/test_source.h"
#include "tools/stream_sink/stream_sink.h"

namespace {

constexpr REFERENCE_TIME kFrameLength = 400000;  // the test source's frame length

class SourceGraph : public testing::Test {
protected:
    void SetUp() override { ASSERT_HRESULT_SUCCEEDED(graph.Create()); }
    void TearDown() override
    {
        graph.Release();
        if (source)
            source->NonDelegatingRelease();
        source = nullptr;
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
    }

    // Creates the test source and adds it to the graph.
    void AddSource(int width, int height, int frames)
    {
        HRESULT hr = S_OK;
        source = CTestSource::Create(nullptr, &hr, width, height, frames);
        ASSERT_HRESULT_SUCCEEDED(hr);
        source->NonDelegatingAddRef();
        ASSERT_HRESULT_SUCCEEDED(graph.Add(source, L"source"));
    }

    // Source -> Sample Grabber (RGB24, logging) -> Null Renderer.
    void BuildGrabberGraph()
    {
        ComPtr<IBaseFilter> grabber, renderer;
        ASSERT_HRESULT_SUCCEEDED(CreateSampleGrabber(MEDIASUBTYPE_RGB24, &log, &grabber));
        ASSERT_HRESULT_SUCCEEDED(CreateFilter(kClsidNullRenderer, &renderer));
        ASSERT_HRESULT_SUCCEEDED(graph.Add(grabber.Get(), L"grabber"));
        ASSERT_HRESULT_SUCCEEDED(graph.Add(renderer.Get(), L"renderer"));
        ASSERT_HRESULT_SUCCEEDED(
            graph.graph->ConnectDirect(source->Pin(), FirstPin(grabber.Get(), PINDIR_INPUT).Get(), nullptr));
        ASSERT_HRESULT_SUCCEEDED(graph.graph->ConnectDirect(FirstPin(grabber.Get(), PINDIR_OUTPUT).Get(),
                                                            FirstPin(renderer.Get(), PINDIR_INPUT).Get(), nullptr));
    }

    FILTER_STATE GraphState()
    {
        OAFilterState state = -1;
        EXPECT_HRESULT_SUCCEEDED(graph.control->GetState(5000, &state));
        return static_cast<FILTER_STATE>(state);
    }

    ComScope com;
    // The grabber releases its callback when it dies, in TearDown: the log outlives it.
    GrabberLog log;
    TestGraph graph;
    CTestSource *source = nullptr;
};

// The frames of one run from its start: frame n stamped [n, n + 1) frame lengths
// and filled with byte n.
void ExpectFrameSequence(const std::vector<GrabbedSample> &samples, size_t frameBytes)
{
    for (size_t i = 0; i < samples.size(); ++i) {
        const int index = static_cast<int>(i);
        SCOPED_TRACE("sample " + std::to_string(i));
        EXPECT_EQ(samples[i].timeResult, S_OK);
        EXPECT_EQ(samples[i].start, index * kFrameLength);
        EXPECT_EQ(samples[i].stop, (index + 1) * kFrameLength);
        ASSERT_EQ(samples[i].bytes.size(), frameBytes);
        EXPECT_EQ(samples[i].bytes.front(), static_cast<BYTE>(index));
        EXPECT_EQ(samples[i].bytes.back(), static_cast<BYTE>(index));
    }
}

TEST_F(SourceGraph, DeliversFramesToSampleGrabberThenCompletes)
{
    AddSource(8, 4, 3);
    BuildGrabberGraph();
    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
    EXPECT_TRUE(graph.WaitForEvent(EC_COMPLETE, 10000));
    const auto samples = log.Samples();
    ASSERT_EQ(samples.size(), 3u);
    ExpectFrameSequence(samples, 8u * 4u * 3u);
    EXPECT_HRESULT_SUCCEEDED(graph.control->Stop());
}

TEST_F(SourceGraph, DeliversStraightIntoNullRenderer)
{
    AddSource(6, 2, 4);
    ComPtr<IBaseFilter> renderer;
    ASSERT_HRESULT_SUCCEEDED(CreateFilter(kClsidNullRenderer, &renderer));
    ASSERT_HRESULT_SUCCEEDED(graph.Add(renderer.Get(), L"renderer"));
    ComPtr<IPin> rendererIn = FirstPin(renderer.Get(), PINDIR_INPUT);
    ASSERT_HRESULT_SUCCEEDED(graph.graph->ConnectDirect(source->Pin(), rendererIn.Get(), nullptr));

    // Both ends agree on our one type.
    AM_MEDIA_TYPE theirs = {};
    ASSERT_HRESULT_SUCCEEDED(rendererIn->ConnectionMediaType(&theirs));
    CMediaType ours;
    ASSERT_HRESULT_SUCCEEDED(source->Pin()->GetMediaType(&ours));
    EXPECT_TRUE(CMediaType(theirs) == ours);
    FreeMediaType(theirs);

    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
    EXPECT_TRUE(graph.WaitForEvent(EC_COMPLETE, 10000));
    EXPECT_EQ(source->Pin()->framesFilled, 4);
    EXPECT_HRESULT_SUCCEEDED(graph.control->Stop());
}

// ---- AVI file through Wine's AVI Mux and our stream sink ----

constexpr uint32_t FourCC(const char (&text)[5])
{
    return static_cast<uint32_t>(static_cast<unsigned char>(text[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

struct RiffChunk {
    uint32_t id = 0;
    uint32_t listType = 0;  // RIFF and LIST chunks
    uint32_t parentList = 0;
    size_t data = 0;        // offset of the payload (after the list type for lists)
    uint32_t size = 0;      // payload size as stored
};

uint32_t ReadLe32(const std::vector<BYTE> &bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// Flattens the chunk tree of [begin, end); false when a chunk runs past its parent.
bool ParseChunks(const std::vector<BYTE> &bytes, size_t begin, size_t end, uint32_t parentList,
                 std::vector<RiffChunk> *chunks)
{
    size_t at = begin;
    while (at + 8 <= end) {
        RiffChunk chunk;
        chunk.id = ReadLe32(bytes, at);
        chunk.size = ReadLe32(bytes, at + 4);
        chunk.parentList = parentList;
        chunk.data = at + 8;
        if (chunk.data + chunk.size > end)
            return false;
        const bool isList = chunk.id == FourCC("RIFF") || chunk.id == FourCC("LIST");
        if (isList) {
            if (chunk.size < 4)
                return false;
            chunk.listType = ReadLe32(bytes, chunk.data);
        }
        chunks->push_back(chunk);
        if (isList && !ParseChunks(bytes, chunk.data + 4, chunk.data + chunk.size, chunk.listType, chunks))
            return false;
        at = chunk.data + chunk.size + (chunk.size & 1);
    }
    return true;
}

std::vector<BYTE> ReadWholeFile(const std::wstring &path)
{
    std::vector<BYTE> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    LARGE_INTEGER size;
    if (GetFileSizeEx(file, &size) && size.QuadPart < (64 << 20)) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        if (!bytes.empty() && (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                               read != bytes.size()))
            bytes.clear();
    }
    CloseHandle(file);
    return bytes;
}

TEST_F(SourceGraph, WritesAviFileThroughAviMuxAndStreamSink)
{
    // 5 x 3 RGB24: 15-byte rows padded to 16, so 48 bytes a frame.
    constexpr int kFrames = 5;
    constexpr uint32_t kFrameBytes = 48;
    AddSource(5, 3, kFrames);
    const std::wstring folder = TempDirectory(L"bps-conform");
    const std::wstring path = folder + L"\\frames.avi";
    {
        ComPtr<IBaseFilter> mux, sink;
        ASSERT_HRESULT_SUCCEEDED(BuildAviFileGraph(graph.graph.Get(), source->Pin(), path.c_str(), &mux, &sink));
        ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
        EXPECT_TRUE(graph.WaitForEvent(EC_COMPLETE, 10000));
        EXPECT_HRESULT_SUCCEEDED(graph.control->Stop());
        // The sink closes the file at its final release.
        graph.Release();
    }
    const std::vector<BYTE> bytes = ReadWholeFile(path);
    DeleteFileW(path.c_str());
    RemoveDirectoryW(folder.c_str());
    ASSERT_GE(bytes.size(), 12u);

    std::vector<RiffChunk> chunks;
    ASSERT_TRUE(ParseChunks(bytes, 0, bytes.size(), 0, &chunks));
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].id, FourCC("RIFF"));
    EXPECT_EQ(chunks[0].listType, FourCC("AVI "));
    // Wine's mux leaves 8 zero bytes after the RIFF chunk, so it may end before the file.
    EXPECT_LE(chunks[0].data + chunks[0].size, bytes.size());

    const RiffChunk *mainHeader = nullptr, *streamHeader = nullptr, *streamFormat = nullptr;
    bool haveMovi = false;
    std::vector<const RiffChunk *> frames;
    for (const RiffChunk &chunk : chunks) {
        if (chunk.id == FourCC("avih"))
            mainHeader = &chunk;
        else if (chunk.id == FourCC("strh") && !streamHeader)
            streamHeader = &chunk;
        else if (chunk.id == FourCC("strf") && !streamFormat)
            streamFormat = &chunk;
        else if (chunk.id == FourCC("LIST") && chunk.listType == FourCC("movi"))
            haveMovi = true;
        else if (chunk.id == FourCC("00db") &&
                 (chunk.parentList == FourCC("movi") || chunk.parentList == FourCC("rec ")))
            frames.push_back(&chunk);
    }
    ASSERT_NE(mainHeader, nullptr);
    ASSERT_GE(mainHeader->size, 40u);
    EXPECT_EQ(ReadLe32(bytes, mainHeader->data + 0), 40000u);  // microseconds per frame
    EXPECT_EQ(ReadLe32(bytes, mainHeader->data + 16), static_cast<uint32_t>(kFrames));  // total frames
    EXPECT_EQ(ReadLe32(bytes, mainHeader->data + 32), 5u);  // width
    EXPECT_EQ(ReadLe32(bytes, mainHeader->data + 36), 3u);  // height
    ASSERT_NE(streamHeader, nullptr);
    EXPECT_EQ(ReadLe32(bytes, streamHeader->data), FourCC("vids"));
    ASSERT_NE(streamFormat, nullptr);
    ASSERT_GE(streamFormat->size, sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER header;
    std::memcpy(&header, &bytes[streamFormat->data], sizeof(header));
    EXPECT_EQ(header.biWidth, 5);
    EXPECT_EQ(header.biHeight, 3);
    EXPECT_EQ(header.biBitCount, 24);

    EXPECT_TRUE(haveMovi);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        ASSERT_EQ(frames[i]->size, kFrameBytes);
        const BYTE *data = &bytes[frames[i]->data];
        EXPECT_EQ(std::count(data, data + kFrameBytes, static_cast<BYTE>(i)), static_cast<long>(kFrameBytes));
    }
}

// ---- States ----

TEST_F(SourceGraph, PausesRunsAgainStopsAndRestartsFromTimeZero)
{
    AddSource(4, 2, 1000);
    source->Pin()->fillDelayMs = 2;
    BuildGrabberGraph();
    const size_t frameBytes = 4u * 2u * 3u;

    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
    ASSERT_TRUE(log.WaitForCount(5, 10000));

    // Paused, the renderer holds the stream: the grabber logs at most the sample the
    // renderer blocks on and one already on its way.
    ASSERT_HRESULT_SUCCEEDED(graph.control->Pause());
    EXPECT_EQ(GraphState(), State_Paused);
    const size_t atPause = log.Count();
    Sleep(200);
    const size_t whilePaused = log.Count();
    EXPECT_LE(whilePaused, atPause + 2);

    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
    EXPECT_EQ(GraphState(), State_Running);
    ASSERT_TRUE(log.WaitForCount(whilePaused + 5, 10000));

    ASSERT_HRESULT_SUCCEEDED(graph.control->Stop());
    EXPECT_EQ(GraphState(), State_Stopped);
    const auto firstRun = log.Samples();
    // One unbroken sequence across the pause.
    ExpectFrameSequence(firstRun, frameBytes);
    Sleep(100);
    EXPECT_EQ(log.Count(), firstRun.size()) << "frames arrived after Stop";

    // A new run starts over at frame 0 and time 0.
    log.Clear();
    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
    ASSERT_TRUE(log.WaitForCount(3, 10000));
    ASSERT_HRESULT_SUCCEEDED(graph.control->Stop());
    const auto secondRun = log.Samples();
    ExpectFrameSequence(secondRun, frameBytes);
}

TEST_F(SourceGraph, CompletesEveryRunOnceAndRunsAgainAfterStop)
{
    AddSource(4, 2, 3);
    BuildGrabberGraph();
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        log.Clear();
        ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
        ASSERT_TRUE(graph.WaitForEvent(EC_COMPLETE, 10000));
        // The source ended its stream once: no second completion follows.
        EXPECT_FALSE(graph.WaitForEvent(EC_COMPLETE, 300));
        const auto samples = log.Samples();
        ASSERT_EQ(samples.size(), 3u);
        ExpectFrameSequence(samples, 4u * 2u * 3u);
        ASSERT_HRESULT_SUCCEEDED(graph.control->Stop());
    }
}

TEST_F(SourceGraph, StopsPromptlyWhileTheRendererHoldsASample)
{
    // With the graph's clock the renderer keeps each sample until its time, and
    // while paused it keeps the first: our streaming thread blocks in Receive.
    for (const bool pauseFirst : {false, true}) {
        SCOPED_TRACE(pauseFirst ? "paused" : "running");
        TestGraph clocked;
        ASSERT_HRESULT_SUCCEEDED(clocked.Create(true));
        HRESULT hr = S_OK;
        CTestSource *endless = CTestSource::Create(nullptr, &hr, 8, 8, 0);
        ASSERT_HRESULT_SUCCEEDED(hr);
        endless->NonDelegatingAddRef();
        endless->Pin()->endless = 1;
        ComPtr<IBaseFilter> renderer;
        ASSERT_HRESULT_SUCCEEDED(CreateFilter(kClsidNullRenderer, &renderer));
        ASSERT_HRESULT_SUCCEEDED(clocked.Add(endless, L"source"));
        ASSERT_HRESULT_SUCCEEDED(clocked.Add(renderer.Get(), L"renderer"));
        ASSERT_HRESULT_SUCCEEDED(
            clocked.graph->ConnectDirect(endless->Pin(), FirstPin(renderer.Get(), PINDIR_INPUT).Get(), nullptr));
        ASSERT_HRESULT_SUCCEEDED(clocked.control->Run());
        const ULONGLONG deadline = GetTickCount64() + 10000;
        while (endless->Pin()->framesFilled < 4 && GetTickCount64() < deadline)
            Sleep(5);
        ASSERT_GE(endless->Pin()->framesFilled, 4);
        if (pauseFirst) {
            ASSERT_HRESULT_SUCCEEDED(clocked.control->Pause());
            Sleep(100);
        }

        const ULONGLONG before = GetTickCount64();
        EXPECT_HRESULT_SUCCEEDED(clocked.control->Stop());
        EXPECT_LT(GetTickCount64() - before, 2000u);
        const LONG filled = endless->Pin()->framesFilled;
        Sleep(100);
        EXPECT_EQ(endless->Pin()->framesFilled, filled);
        clocked.Release();
        EXPECT_EQ(endless->NonDelegatingRelease(), 0u);
    }
}

// ---- Teardown ----

// Source -> Null Renderer in a graph of its own, running.
HRESULT RunIntoNullRenderer(TestGraph *graph, CTestSource *source)
{
    HRESULT hr = graph->Create();
    ComPtr<IBaseFilter> renderer;
    if (SUCCEEDED(hr))
        hr = graph->Add(source, L"source");
    if (SUCCEEDED(hr))
        hr = CreateFilter(kClsidNullRenderer, &renderer);
    if (SUCCEEDED(hr))
        hr = graph->Add(renderer.Get(), L"renderer");
    if (SUCCEEDED(hr))
        hr = graph->graph->ConnectDirect(source->Pin(), FirstPin(renderer.Get(), PINDIR_INPUT).Get(), nullptr);
    if (SUCCEEDED(hr))
        hr = graph->control->Run();
    return hr;
}

TEST_F(SourceGraph, ReleasingRunningGraphEndsStreamingAndFreesEverything)
{
    // Wine starts helper threads of its own on a graph's first run and keeps them:
    // one finished run first, so the baseline holds them.
    {
        TestGraph warmUp;
        HRESULT hr = S_OK;
        CTestSource *finite = CTestSource::Create(nullptr, &hr, 4, 4, 2);
        ASSERT_HRESULT_SUCCEEDED(hr);
        finite->NonDelegatingAddRef();
        EXPECT_HRESULT_SUCCEEDED(RunIntoNullRenderer(&warmUp, finite));
        EXPECT_TRUE(warmUp.WaitForEvent(EC_COMPLETE, 10000));
        warmUp.Release();
        finite->NonDelegatingRelease();
    }
    const ResourceCounts before = CurrentResourceCounts();

    HANDLE worker = nullptr;
    {
        TestGraph running;
        HRESULT hr = S_OK;
        CTestSource *endless = CTestSource::Create(nullptr, &hr, 16, 16, 0);
        ASSERT_HRESULT_SUCCEEDED(hr);
        endless->NonDelegatingAddRef();
        endless->Pin()->endless = 1;
        ASSERT_HRESULT_SUCCEEDED(RunIntoNullRenderer(&running, endless));
        const ULONGLONG deadline = GetTickCount64() + 10000;
        while (endless->Pin()->framesFilled < 20 && GetTickCount64() < deadline)
            Sleep(5);
        ASSERT_GE(endless->Pin()->framesFilled, 20);
        worker = OpenThread(SYNCHRONIZE, FALSE, endless->Pin()->workerThreadId);
        ASSERT_NE(worker, nullptr);

        // No Stop: the application lets go of the graph while it runs.
        running.mediaFilter.Reset();
        running.events.Reset();
        running.control.Reset();
        running.graph.Reset();
        const LONG filled = endless->Pin()->framesFilled;
        Sleep(100);
        EXPECT_EQ(endless->Pin()->framesFilled, filled) << "still streaming after the graph went";
        EXPECT_EQ(endless->NonDelegatingRelease(), 0u);
    }
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
    EXPECT_EQ(WaitForSingleObject(worker, 5000), WAIT_OBJECT_0) << "our streaming thread still runs";
    CloseHandle(worker);
    const ULONGLONG deadline = GetTickCount64() + 5000;
    DWORD threads = CurrentResourceCounts().threads;
    while (threads > before.threads && GetTickCount64() < deadline) {
        Sleep(20);
        threads = CurrentResourceCounts().threads;
    }
    EXPECT_LE(threads, before.threads);
}

TEST_F(SourceGraph, ReleasingSourceFirstWhileRunningIsSafe)
{
    // The graph still holds the source; our reference goes first, the graph's last.
    AddSource(16, 16, 0);
    source->Pin()->endless = 1;
    ComPtr<IBaseFilter> renderer;
    ASSERT_HRESULT_SUCCEEDED(CreateFilter(kClsidNullRenderer, &renderer));
    ASSERT_HRESULT_SUCCEEDED(graph.Add(renderer.Get(), L"renderer"));
    ASSERT_HRESULT_SUCCEEDED(
        graph.graph->ConnectDirect(source->Pin(), FirstPin(renderer.Get(), PINDIR_INPUT).Get(), nullptr));
    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
    Sleep(50);
    source->NonDelegatingRelease();
    source = nullptr;
    renderer.Reset();
    graph.mediaFilter.Reset();
    graph.events.Reset();
    graph.control.Reset();
    graph.graph.Reset();
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
}

// ---- Refused connections ----

TEST_F(SourceGraph, RefusesPeerThatAcceptsNoneOfItsTypes)
{
    AddSource(8, 4, 2);
    ComPtr<IBaseFilter> rgb32;
    ASSERT_HRESULT_SUCCEEDED(CreateSampleGrabber(MEDIASUBTYPE_RGB32, nullptr, &rgb32));
    ASSERT_HRESULT_SUCCEEDED(graph.Add(rgb32.Get(), L"rgb32"));
    ComPtr<IPin> rgb32In = FirstPin(rgb32.Get(), PINDIR_INPUT);
    CTestSourcePin *pin = source->Pin();

    EXPECT_EQ(pin->Connect(rgb32In.Get(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_EQ(graph.graph->ConnectDirect(pin, rgb32In.Get(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    CMediaType exact;
    ASSERT_HRESULT_SUCCEEDED(pin->GetMediaType(&exact));
    EXPECT_EQ(pin->Connect(rgb32In.Get(), &exact), VFW_E_TYPE_NOT_ACCEPTED);

    for (IPin *end : {static_cast<IPin *>(pin), rgb32In.Get()}) {
        IPin *peer = reinterpret_cast<IPin *>(1);
        EXPECT_EQ(end->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
        EXPECT_EQ(peer, nullptr);
    }

    // Nothing of the failed attempts sticks: a fitting peer connects and streams.
    ComPtr<IBaseFilter> rgb24, renderer;
    ASSERT_HRESULT_SUCCEEDED(CreateSampleGrabber(MEDIASUBTYPE_RGB24, &log, &rgb24));
    ASSERT_HRESULT_SUCCEEDED(CreateFilter(kClsidNullRenderer, &renderer));
    ASSERT_HRESULT_SUCCEEDED(graph.Add(rgb24.Get(), L"rgb24"));
    ASSERT_HRESULT_SUCCEEDED(graph.Add(renderer.Get(), L"renderer"));
    ASSERT_HRESULT_SUCCEEDED(pin->Connect(FirstPin(rgb24.Get(), PINDIR_INPUT).Get(), nullptr));
    ASSERT_HRESULT_SUCCEEDED(graph.graph->ConnectDirect(FirstPin(rgb24.Get(), PINDIR_OUTPUT).Get(),
                                                        FirstPin(renderer.Get(), PINDIR_INPUT).Get(), nullptr));
    ASSERT_HRESULT_SUCCEEDED(graph.graph->RemoveFilter(rgb32.Get()));
    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
    EXPECT_TRUE(graph.WaitForEvent(EC_COMPLETE, 10000));
    EXPECT_EQ(log.Count(), 2u);
}

}  // namespace
