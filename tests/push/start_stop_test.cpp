// Starting and stopping the stream through COM only, in Wine's graph: how each state
// change ends the stream, what the next run starts with, and a host that lets the
// filter go while it streams.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>

#include "QvxBmpPushSrc.h"
#include "tests/support/push_source_graph.h"

namespace {

const int kWidth = 6;
const int kHeight = 4;
const REFERENCE_TIME kFrameLength = 400000;
const DWORD kEventTimeoutMs = 10000;
const HBITMAP kEndMarker = reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(-1));

const Bgr kRed = {0, 0, 255};
const Bgr kGreen = {0, 255, 0};
const Bgr kBlue = {255, 0, 0};

// Stop's own waits are 15 ms; anything near a second means it waited for something else.
const DWORD kPromptMs = 1000;

void ExpectRunTimes(const std::vector<GrabbedSample> &frames)
{
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].timeResult, S_OK) << "frame " << i;
        EXPECT_EQ(frames[i].start, static_cast<REFERENCE_TIME>(i) * kFrameLength) << "frame " << i;
        EXPECT_EQ(frames[i].stop, frames[i].start + kFrameLength) << "frame " << i;
    }
}

class StartStopTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(module.Loaded());
        for (int i = 0; i < 3; ++i) {
            bitmaps[i] = MakeSolidBitmap(kWidth, kHeight, colours[i]);
            ASSERT_NE(bitmaps[i], nullptr);
        }
    }

    void TearDown() override
    {
        for (HBITMAP bitmap : bitmaps)
            DeleteObject(bitmap);
    }

    // A filter with the frame size configured, in a connected graph.
    void Build(PushSourceGraph &run)
    {
        ASSERT_HRESULT_SUCCEEDED(run.Create());
        ASSERT_EQ(SetConfig(run.params.Get(), kWidth, kHeight, kFrameLength), S_OK);
        ASSERT_HRESULT_SUCCEEDED(run.Connect());
    }

    void Push(PushSourceGraph &run, int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(PushBitmap(run.params.Get(), bitmaps[i % 3]), S_OK);
    }

    std::vector<std::wstring> ThreeFiles()
    {
        return {folder.WriteBmp(L"1.bmp", kWidth, kHeight, kRed), folder.WriteBmp(L"2.bmp", kWidth, kHeight, kGreen),
                folder.WriteBmp(L"3.bmp", kWidth, kHeight, kBlue)};
    }

    ComScope com;
    ModuleUnderTest module;
    ImageFolder folder{L"bps_start_stop"};
    const Bgr colours[3] = {kRed, kGreen, kBlue};
    HBITMAP bitmaps[3] = {};
};

// The streaming thread waits for bitmaps on an empty queue; only the stop flag gets it
// out, so a Stop that raised it too late would wait forever.
TEST_F(StartStopTest, StopWhileWaitingOnAnEmptyQueueReturnsPromptly)
{
    PushSourceGraph run(module);
    Build(run);
    ASSERT_HRESULT_SUCCEEDED(run.graph.control->Run());
    Push(run, 1);
    ASSERT_TRUE(run.frames.WaitForCount(1, kEventTimeoutMs));
    Sleep(50);  // the queue is empty now, and FillBuffer waits for an entry
    HRESULT stopped = E_FAIL;
    const DWORD elapsed = ElapsedMs([&] { stopped = run.graph.control->Stop(); });
    EXPECT_HRESULT_SUCCEEDED(stopped);
    EXPECT_LT(elapsed, kPromptMs);
    EXPECT_EQ(run.SourceState(), State_Stopped);
    EXPECT_FALSE(QueueNotEmpty(run.params.Get()));
    EXPECT_EQ(run.frames.Count(), 1u);
}

// A bitmap pushed while stopped at one size, then the pin reconnected at another:
// the old bitmap must not come out clipped into the new frame.
TEST_F(StartStopTest, ABitmapQueuedBeforeAReconnectAtAnotherSizeIsNeverDelivered)
{
    const int kNewWidth = 8, kNewHeight = 2;
    PushSourceGraph run(module);
    Build(run);
    Push(run, 1);  // red, kWidth x kHeight, while stopped
    ASSERT_TRUE(QueueNotEmpty(run.params.Get()));
    const ComPtr<IPin> out = FirstPin(run.source.Get(), PINDIR_OUTPUT);
    ComPtr<IPin> peer;
    ASSERT_HRESULT_SUCCEEDED(out->ConnectedTo(&peer));
    ASSERT_HRESULT_SUCCEEDED(run.graph.graph->Disconnect(out.Get()));
    ASSERT_HRESULT_SUCCEEDED(run.graph.graph->Disconnect(peer.Get()));
    ASSERT_EQ(SetConfig(run.params.Get(), kNewWidth, kNewHeight, kFrameLength), S_OK);
    EXPECT_FALSE(QueueNotEmpty(run.params.Get())) << "the bitmap of the old size is dropped";
    ASSERT_HRESULT_SUCCEEDED(run.graph.graph->ConnectDirect(out.Get(), peer.Get(), nullptr));

    HBITMAP green = MakeSolidBitmap(kNewWidth, kNewHeight, kGreen);
    ASSERT_NE(green, nullptr);
    ASSERT_HRESULT_SUCCEEDED(run.graph.control->Run());
    EXPECT_EQ(PushBitmap(run.params.Get(), green), S_OK);
    EXPECT_EQ(PushBitmap(run.params.Get(), kEndMarker), S_FALSE);
    EXPECT_TRUE(run.graph.WaitForEvent(EC_COMPLETE, kEventTimeoutMs));
    DeleteObject(green);
    const auto frames = run.frames.Frames();
    ASSERT_EQ(frames.size(), 1u);
    const FrameView view{frames[0].bytes, kNewWidth, kNewHeight};
    ASSERT_EQ(frames[0].bytes.size(), static_cast<size_t>(view.Stride() * kNewHeight));
    EXPECT_TRUE(view.AllPixels(kGreen));
}

// A push source has nothing to show until it is fed: paused and empty it answers
// VFW_S_CANT_CUE, so a host may pause or run and only then push on the same thread.
TEST_F(StartStopTest, PausedAndEmptyTheFilterCannotCueUntilAFrameIsReady)
{
    PushSourceGraph run(module);
    Build(run);
    ASSERT_HRESULT_SUCCEEDED(run.graph.control->Pause());
    FILTER_STATE state = State_Stopped;
    EXPECT_EQ(run.source->GetState(0, &state), VFW_S_CANT_CUE);
    EXPECT_EQ(state, State_Paused);
    EXPECT_EQ(run.graph.control->GetState(0, reinterpret_cast<OAFilterState *>(&state)), VFW_S_CANT_CUE);
    ASSERT_EQ(PushBitmap(run.params.Get(), kEndMarker), S_FALSE);
    EXPECT_EQ(run.source->GetState(0, &state), VFW_S_CANT_CUE) << "an end marker is no frame";
    ASSERT_HRESULT_SUCCEEDED(run.graph.control->Stop());

    ASSERT_HRESULT_SUCCEEDED(run.graph.control->Pause());
    Push(run, 1);
    // Cued once the streaming thread has filled it and handed it downstream.
    EXPECT_TRUE(WaitUntil([&] { return run.source->GetState(0, &state) == S_OK; }, kEventTimeoutMs));
    EXPECT_EQ(state, State_Paused);
    ASSERT_HRESULT_SUCCEEDED(run.graph.control->Run());
    EXPECT_EQ(run.source->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    ASSERT_HRESULT_SUCCEEDED(run.graph.control->Stop());
    EXPECT_EQ(run.source->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
}

// With nothing queued Wine's graph runs at once (Run answers S_OK and the graph is
// Running without waiting for a first sample), and every way of ending the stream
// still reaches the application as EC_COMPLETE.
TEST_F(StartStopTest, AnEmptyFilterRunsAtOnceAndEveryEndOfStreamCompletes)
{
    enum class End { EndMarker, EndStreamParameter, FeederListDone, PauseAndRunAgain };
    struct Case {
        const char *name;
        End end;
    } cases[] = {
        {"end marker pushed after Run", End::EndMarker},
        {"BPS_EndStream while running", End::EndStreamParameter},
        {"the feeder's list played out", End::FeederListDone},
        {"Pause from Running, then Run", End::PauseAndRunAgain},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PushSourceGraph run(module);
        ASSERT_HRESULT_SUCCEEDED(run.Create());
        ASSERT_EQ(SetConfig(run.params.Get(), kWidth, kHeight, kFrameLength), S_OK);
        if (c.end == End::FeederListDone) {
            ASSERT_EQ(SetFileList(run.params.Get(), ThreeFiles()), S_OK);
        }
        ASSERT_HRESULT_SUCCEEDED(run.Connect());

        // Wine's graph may finish Run on a worker (S_FALSE), but it does not wait for
        // a sample from a filter that cannot cue: the graph is Running promptly.
        HRESULT ran = E_FAIL;
        OAFilterState state = State_Stopped;
        HRESULT reached = E_FAIL;
        const DWORD elapsed = ElapsedMs([&] {
            ran = run.graph.control->Run();
            reached = run.graph.control->GetState(kPromptMs, &state);
        });
        EXPECT_HRESULT_SUCCEEDED(ran);
        if (c.end != End::FeederListDone) {
            EXPECT_EQ(reached, S_OK);
            EXPECT_EQ(state, State_Running);
            EXPECT_LT(elapsed, kPromptMs);
        }

        switch (c.end) {
        case End::EndMarker:
            Push(run, 2);
            ASSERT_EQ(PushBitmap(run.params.Get(), kEndMarker), S_FALSE);
            break;
        case End::EndStreamParameter:
            Push(run, 2);
            ASSERT_TRUE(run.frames.WaitForCount(2, kEventTimeoutMs));
            ASSERT_EQ(EndStream(run.params.Get()), S_OK);
            break;
        case End::FeederListDone:
            break;
        case End::PauseAndRunAgain:
            Push(run, 2);
            ASSERT_TRUE(run.frames.WaitForCount(2, kEventTimeoutMs));
            ASSERT_HRESULT_SUCCEEDED(run.graph.control->Pause());
            ASSERT_HRESULT_SUCCEEDED(run.graph.control->Run());
            break;
        }
        EXPECT_TRUE(run.graph.WaitForEvent(EC_COMPLETE, kEventTimeoutMs));
        EXPECT_EQ(run.frames.Count(), c.end == End::FeederListDone ? 3u : 2u);
        ASSERT_HRESULT_SUCCEEDED(run.graph.control->Stop());
    }
}

// A producer waiting for room in a full queue is woken by Stop's flush at once,
// even while the streaming thread is still held downstream.
TEST_F(StartStopTest, StopWakesAProducerWaitingOnAFullQueue)
{
    PushSourceGraph run(module);
    Build(run);
    run.frames.HoldAt(0);
    ASSERT_HRESULT_SUCCEEDED(run.graph.control->Run());
    Push(run, 1);
    ASSERT_TRUE(run.frames.WaitUntilHeld(0, kEventTimeoutMs));
    Push(run, 11);  // nothing takes them while frame 0 is held
    auto producer = std::async(std::launch::async, [&] { return PushBitmap(run.params.Get(), bitmaps[0]); });
    ASSERT_EQ(producer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "a producer must wait while 11 entries are queued";
    auto stopper = std::async(std::launch::async, [&] { return run.source->Stop(); });
    EXPECT_EQ(producer.wait_for(std::chrono::milliseconds(kPromptMs)), std::future_status::ready)
        << "the flush did not wake the producer";
    run.frames.OpenAll();
    ASSERT_EQ(stopper.wait_for(std::chrono::milliseconds(kEventTimeoutMs)), std::future_status::ready);
    EXPECT_EQ(stopper.get(), S_OK);
    ASSERT_EQ(producer.wait_for(std::chrono::milliseconds(kEventTimeoutMs)), std::future_status::ready);
    EXPECT_EQ(producer.get(), S_OK);  // queued into the stopped filter, as any push is
    ASSERT_HRESULT_SUCCEEDED(run.graph.control->Stop());
}

// An end request racing a producer: the stream ends, no push hangs, nothing is
// delivered after the end, and every frame delivered was pushed.
TEST_F(StartStopTest, EndStreamRacingAPushEndsTheStreamWithoutHangingTheProducer)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        PushSourceGraph run(module);
        Build(run);
        ASSERT_HRESULT_SUCCEEDED(run.graph.control->Run());
        std::atomic<bool> ended{false};
        std::atomic<int> accepted{0};
        auto producer = std::async(std::launch::async, [&] {
            for (int i = 0; i < 200 && !ended; ++i)
                if (PushBitmap(run.params.Get(), bitmaps[i % 3]) == S_OK)
                    ++accepted;
        });
        ASSERT_TRUE(run.frames.WaitForCount(static_cast<size_t>(1 + round), kEventTimeoutMs));
        ASSERT_EQ(EndStream(run.params.Get()), S_OK);
        EXPECT_TRUE(run.graph.WaitForEvent(EC_COMPLETE, kEventTimeoutMs));
        ended = true;
        const size_t delivered = run.frames.Count();
        // The producer may be waiting for room that only Stop's flush makes.
        HRESULT stopped = E_FAIL;
        const DWORD elapsed = ElapsedMs([&] { stopped = run.graph.control->Stop(); });
        EXPECT_HRESULT_SUCCEEDED(stopped);
        EXPECT_LT(elapsed, kPromptMs);
        ASSERT_EQ(producer.wait_for(std::chrono::milliseconds(kEventTimeoutMs)), std::future_status::ready);
        EXPECT_EQ(run.frames.Count(), delivered) << "frames came after the end";
        EXPECT_LE(delivered, static_cast<size_t>(accepted.load()));
        ExpectRunTimes(run.frames.Frames());
    }
}

// Pause from Running ends the stream; Run after it restarts nothing, and pushed bitmaps
// wait unconsumed until Stop discards them. Stop and Run start a fresh stream at 0.
TEST_F(StartStopTest, PauseFromRunningEndsTheStreamUntilTheNextStop)
{
    PushSourceGraph run(module);
    Build(run);
    ASSERT_HRESULT_SUCCEEDED(run.graph.control->Run());
    Push(run, 2);
    ASSERT_TRUE(run.frames.WaitForCount(2, kEventTimeoutMs));
    ASSERT_HRESULT_SUCCEEDED(run.graph.control->Pause());
    EXPECT_EQ(run.SourceState(), State_Paused);

    ASSERT_HRESULT_SUCCEEDED(run.graph.control->Run());
    // Wine's renderer reports the end of stream that Pause sent once it runs again.
    EXPECT_TRUE(run.graph.WaitForEvent(EC_COMPLETE, kEventTimeoutMs));
    Push(run, 3);
    EXPECT_TRUE(run.frames.WaitForQuiet(300, 5000));
    EXPECT_EQ(run.frames.Count(), 2u) << "Run after Pause delivered frames";
    EXPECT_TRUE(QueueNotEmpty(run.params.Get())) << "nothing takes the bitmaps of an ended stream";

    ASSERT_HRESULT_SUCCEEDED(run.graph.control->Stop());
    EXPECT_FALSE(QueueNotEmpty(run.params.Get())) << "Stop discards the queue";
    run.frames.NewRun();
    ASSERT_HRESULT_SUCCEEDED(run.graph.control->Run());
    Push(run, 2);
    ASSERT_TRUE(run.frames.WaitForCount(2, kEventTimeoutMs));
    ASSERT_HRESULT_SUCCEEDED(run.graph.control->Stop());
    const auto frames = run.frames.Frames();
    EXPECT_EQ(frames.size(), 2u);
    ExpectRunTimes(frames);
}

// An end-of-stream request while stopped outlives the stop: the next start ends its
// stream at the first frame, even with bitmaps queued and files to play. The run after
// that streams normally.
TEST_F(StartStopTest, EndRequestWhileStoppedMakesTheNextStartDeliverNothing)
{
    struct Case {
        const char *name;
        std::function<HRESULT(PushSourceGraph &)> request;
    } cases[] = {
        {"Stop on a stopped filter", [](PushSourceGraph &run) { return run.source->Stop(); }},
        {"BPS_EndStream while stopped", [](PushSourceGraph &run) { return EndStream(run.params.Get()); }},
    };
    const auto files = ThreeFiles();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PushSourceGraph run(module);
        Build(run);
        ASSERT_EQ(SetFileList(run.params.Get(), files), S_OK);
        ASSERT_HRESULT_SUCCEEDED(run.graph.control->Stop());
        ASSERT_HRESULT_SUCCEEDED(c.request(run));
        Push(run, 2);
        ASSERT_HRESULT_SUCCEEDED(run.graph.control->Run());
        EXPECT_TRUE(run.graph.WaitForEvent(EC_COMPLETE, kEventTimeoutMs));
        EXPECT_TRUE(run.frames.WaitForQuiet(200, 5000));
        EXPECT_EQ(run.frames.Count(), 0u);
        ASSERT_HRESULT_SUCCEEDED(run.graph.control->Stop());

        run.frames.NewRun();
        ASSERT_HRESULT_SUCCEEDED(run.graph.control->Run());
        EXPECT_TRUE(run.graph.WaitForEvent(EC_COMPLETE, kEventTimeoutMs));
        const auto frames = run.frames.Frames();
        ASSERT_EQ(frames.size(), 3u) << "the files play in the run after";
        ExpectRunTimes(frames);
    }
}

// Every run starts at time 0: whether bitmaps were queued before it, pushed during it,
// or the last run ended by Pause; the frame counter alone carries across runs.
TEST_F(StartStopTest, EveryRunStampsItsFirstFrameZero)
{
    PushSourceGraph run(module);
    Build(run);
    struct Step {
        const char *name;
        int pushedBefore;
        int pushedDuring;
        bool endWithPause;
    } steps[] = {
        {"queued before the first run", 3, 2, false},
        {"queued before a later run", 2, 0, false},
        {"empty queue at the start", 0, 3, true},
        {"after a run ended by Pause", 1, 1, false},
    };
    LONGLONG total = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        run.frames.NewRun();
        Push(run, step.pushedBefore);
        ASSERT_HRESULT_SUCCEEDED(run.graph.control->Run());
        if (step.pushedBefore == 0)
            Sleep(50);  // let the streaming thread find the queue empty
        Push(run, step.pushedDuring);
        const size_t expected = static_cast<size_t>(step.pushedBefore + step.pushedDuring);
        ASSERT_TRUE(run.frames.WaitForCount(expected, kEventTimeoutMs));
        if (step.endWithPause) {
            ASSERT_HRESULT_SUCCEEDED(run.graph.control->Pause());
        }
        ASSERT_HRESULT_SUCCEEDED(run.graph.control->Stop());
        const auto frames = run.frames.Frames();
        EXPECT_EQ(frames.size(), expected);
        ExpectRunTimes(frames);
        total += static_cast<LONGLONG>(frames.size());
    }
    EXPECT_EQ(GetConfig(run.params.Get()).framesDelivered, total);
}

// A feeder that is still decoding when its run stops must add nothing to the next run:
// neither the picture it was busy with nor further files. Big pictures take GDI+ tens
// of milliseconds each, longer than Stop takes, so each Stop here lands while the
// feeder is inside a decode, and the next Run follows at once.
TEST_F(StartStopTest, AFeederBusyWhenItsRunStopsAddsNothingToTheNext)
{
    const int kSide = 2000;
    const Bgr order[3] = {kRed, kGreen, kBlue};
    std::vector<std::wstring> files;
    for (int i = 0; i < 3; ++i)
        files.push_back(folder.WriteBmp((std::to_wstring(i) + L"big.bmp").c_str(), kSide, kSide, order[i]));
    PushSourceGraph run(module);
    ASSERT_HRESULT_SUCCEEDED(run.Create());
    run.frames.keepAtMost = 3;  // the first pixel tells the file
    ASSERT_EQ(SetLoop(run.params.Get(), true), S_OK);
    ASSERT_EQ(SetFileList(run.params.Get(), files), S_OK);
    ASSERT_HRESULT_SUCCEEDED(run.Connect());

    const int kRuns = 4;
    for (int r = 0; r < kRuns; ++r) {
        SCOPED_TRACE("run " + std::to_string(r));
        run.frames.NewRun();
        ASSERT_HRESULT_SUCCEEDED(run.graph.control->Run());
        // The last run plays a whole pass; the others stop at the first frame, while
        // the feeder decodes the second file.
        const size_t wanted = r == kRuns - 1 ? 3 : 1;
        ASSERT_TRUE(run.frames.WaitForCount(wanted, kEventTimeoutMs));
        ASSERT_HRESULT_SUCCEEDED(run.graph.control->Stop());
        const auto frames = run.frames.Frames();
        ASSERT_GE(frames.size(), wanted);
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(frames[i].bytes.size(), 3u);
            const Bgr colour = {frames[i].bytes[0], frames[i].bytes[1], frames[i].bytes[2]};
            EXPECT_TRUE(colour == order[i % 3]) << "frame " << i << " is " << Describe(colour);
        }
        ExpectRunTimes(frames);
    }
}

// A host may drop its graph, or the filter, while frames flow. Every thread of the
// filter must end and the module must be free to unload afterwards.
TEST_F(StartStopTest, ReleasingAStreamingFilterLeavesNoThreadAndLetsTheModuleUnload)
{
    const auto files = ThreeFiles();
    auto streamingGraph = [&](PushSourceGraph &run) {
        Build(run);
        ASSERT_EQ(SetLoop(run.params.Get(), true), S_OK);
        ASSERT_EQ(SetFileList(run.params.Get(), files), S_OK);
        ASSERT_HRESULT_SUCCEEDED(run.graph.control->Run());
        ASSERT_TRUE(run.frames.WaitForCount(5, kEventTimeoutMs));
    };
    // Warm-up: Wine starts some threads of its own on first use and keeps them, and so
    // does GoogleTest on the first SCOPED_TRACE.
    {
        SCOPED_TRACE("warm-up");
        PushSourceGraph run(module);
        streamingGraph(run);
        run.Release();
    }
    const DWORD baseline = ThreadsOutsideTheGraph();

    // Who lets go first. Wine's graph stops its filters when it is released, so only a
    // host without a graph releases the filter while it streams.
    enum class Host { GraphFirst, GraphHoldsTheLastReference, NoGraph };
    struct Case {
        const char *name;
        Host host;
    } cases[] = {
        {"graph released without Stop, the filter after", Host::GraphFirst},
        {"graph holding the last reference released without Stop", Host::GraphHoldsTheLastReference},
        // Without a graph the host must break the connection itself, which a running
        // source refuses: here it stops and disconnects the renderer, then releases the
        // source, still running, with its feeder waiting for room.
        {"no graph: renderer stopped and disconnected, running source released", Host::NoGraph},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.host == Host::NoGraph) {
            ComPtr<IBaseFilter> source, renderer;
            ASSERT_HRESULT_SUCCEEDED(module.Create(CLSID_BmpPushSource, source.GetAddressOf()));
            ComPtr<IBmpPushSourceParams> params;
            ASSERT_HRESULT_SUCCEEDED(source.As(&params));
            ASSERT_EQ(SetLoop(params.Get(), true), S_OK);
            ASSERT_EQ(SetFileList(params.Get(), files), S_OK);
            ASSERT_HRESULT_SUCCEEDED(CreateFilter(kClsidNullRenderer, &renderer));
            const ComPtr<IPin> rendererPin = FirstPin(renderer.Get(), PINDIR_INPUT);
            ASSERT_HRESULT_SUCCEEDED(FirstPin(source.Get(), PINDIR_OUTPUT)->Connect(rendererPin.Get(), nullptr));
            ASSERT_HRESULT_SUCCEEDED(renderer->Run(0));
            ASSERT_HRESULT_SUCCEEDED(source->Run(0));
            ASSERT_TRUE(WaitUntil([&] { return GetConfig(params.Get()).framesDelivered >= 5; }, kEventTimeoutMs));
            ASSERT_HRESULT_SUCCEEDED(renderer->Stop());
            ASSERT_HRESULT_SUCCEEDED(rendererPin->Disconnect());
            EXPECT_GE(ThreadsStartedIn(module.Handle()), 3u) << "streaming, feeder and decoder threads run";
            params.Reset();
            source.Reset();
        } else {
            PushSourceGraph run(module);
            streamingGraph(run);
            EXPECT_GE(ThreadsStartedIn(module.Handle()), 3u) << "streaming, feeder and decoder threads run";
            if (c.host == Host::GraphHoldsTheLastReference) {
                run.params.Reset();
                run.source.Reset();
            }
            run.graph.mediaFilter.Reset();
            run.graph.events.Reset();
            run.graph.control.Reset();
            run.graph.graph.Reset();
            if (c.host == Host::GraphFirst) {
                EXPECT_EQ(run.SourceState(), State_Stopped) << "Wine's graph stops its filters on release";
                run.params.Reset();
                run.source.Reset();
            }
        }
        EXPECT_TRUE(WaitUntil([&] { return ThreadsStartedIn(module.Handle()) == 0; }, 5000)) << ThreadOrigins();
        EXPECT_TRUE(WaitForThreadCount(baseline, 5000))
            << ThreadsOutsideTheGraph() << " threads, " << baseline << " before: " << ThreadOrigins();
        EXPECT_EQ(module.CanUnloadNow(), S_OK);
    }
}

}  // namespace
