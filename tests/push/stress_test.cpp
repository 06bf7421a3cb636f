// Many short runs while the feeder loops and an application thread pushes bitmaps at
// the same time: every run's time stamps start afresh, and nothing is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "QvxBmpPushSrc.h"
#include "tests/support/push_source_graph.h"

namespace {

const int kCycles = 300;
// Wine creates some GDI objects and handles lazily (DCs, stock objects, registry keys);
// they are counted after a warm-up, and this much more is tolerated at the end.
const DWORD kGdiSlack = 4;
const DWORD kHandleSlack = 8;

const int kWidth = 4;
const int kHeight = 3;
const REFERENCE_TIME kFrameLength = 400000;
const DWORD kFrameTimeoutMs = 5000;

const Bgr kFileColours[3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
const Bgr kPushedColour = {10, 20, 30};

// Pushes bitmaps until told to stop: one of the frame size (queued), one a pixel wider
// (refused for its size), one after the other.
class Pusher {
public:
    explicit Pusher(IBmpPushSourceParams *params) : m_params(params)
    {
        m_fits = MakeSolidBitmap(kWidth, kHeight, kPushedColour);
        m_wider = MakeSolidBitmap(kWidth + 1, kHeight, Bgr{40, 50, 60});
    }
    ~Pusher()
    {
        DeleteObject(m_fits);
        DeleteObject(m_wider);
    }

    bool Start()
    {
        m_thread = CreateThread(nullptr, 0, &Pusher::ThreadProc, this, 0, nullptr);
        return m_thread != nullptr;
    }
    void AskToStop() { m_stop = true; }
    // True once the thread ended; a push may be waiting for room in the queue.
    bool Join(DWORD timeoutMs)
    {
        if (!m_thread)
            return true;
        if (WaitForSingleObject(m_thread, timeoutMs) != WAIT_OBJECT_0)
            return false;
        CloseHandle(m_thread);
        m_thread = nullptr;
        return true;
    }

    std::atomic<int> queued{0};
    std::atomic<int> refused{0};
    std::atomic<int> otherResults{0};

private:
    static DWORD WINAPI ThreadProc(LPVOID self)
    {
        static_cast<Pusher *>(self)->Loop();
        return 0;
    }

    void Loop()
    {
        ComScope com;
        for (int i = 0; !m_stop; ++i) {
            const HRESULT hr = PushBitmap(m_params, i % 2 ? m_wider : m_fits);
            if (hr == S_OK)
                ++queued;
            else if (hr == VFW_E_INVALID_FILE_FORMAT)
                ++refused;
            else
                ++otherResults;
            Sleep(1);
        }
    }

    IBmpPushSourceParams *m_params;
    HBITMAP m_fits = nullptr;
    HBITMAP m_wider = nullptr;
    HANDLE m_thread = nullptr;
    std::atomic<bool> m_stop{false};
};

// One start-to-stop cycle; the way it starts and ends varies with the cycle number.
// `stateChanges` counts the calls that succeeded.
void Cycle(PushSourceGraph &run, int cycle, long &stateChanges)
{
    IMediaControl *control = run.graph.control.Get();
    if (cycle % 3 == 2) {
        ASSERT_HRESULT_SUCCEEDED(control->Pause());
        ++stateChanges;
    }
    ASSERT_HRESULT_SUCCEEDED(control->Run());
    ++stateChanges;
    ASSERT_TRUE(run.frames.WaitForCount(1, kFrameTimeoutMs)) << "no frame in cycle " << cycle;
    if (cycle % 3 == 1) {
        ASSERT_HRESULT_SUCCEEDED(control->Pause());
        ++stateChanges;
    }
    ASSERT_HRESULT_SUCCEEDED(control->Stop());
    ++stateChanges;
    run.frames.NewRun();
}

TEST(StressTest, StartStopCyclesWithFeederAndPusherKeepRunsApartAndLeaveNothingBehind)
{
    ComScope com;
    ModuleUnderTest module;
    ASSERT_TRUE(module.Loaded());
    ImageFolder folder(L"bps_stress");
    const std::vector<std::wstring> files = {folder.WriteBmp(L"1.bmp", kWidth, kHeight, kFileColours[0]),
                                             folder.WriteBmp(L"2.bmp", kWidth, kHeight, kFileColours[1]),
                                             folder.WriteBmp(L"3.bmp", kWidth, kHeight, kFileColours[2])};
    PushSourceGraph run(module);
    ASSERT_HRESULT_SUCCEEDED(run.Create());
    ASSERT_EQ(SetLoop(run.params.Get(), true), S_OK);
    ASSERT_EQ(SetFileList(run.params.Get(), files), S_OK);
    ASSERT_HRESULT_SUCCEEDED(run.Connect());

    // Warm-up: one cycle of each kind, with pushes, before anything is counted.
    {
        SCOPED_TRACE("warm-up");
        HBITMAP bitmap = MakeSolidBitmap(kWidth, kHeight, kPushedColour);
        ASSERT_EQ(PushBitmap(run.params.Get(), bitmap), S_OK);
        DeleteObject(bitmap);
        long warmUpChanges = 0;
        for (int cycle = 0; cycle < 3; ++cycle)
            Cycle(run, cycle, warmUpChanges);
    }
    Pusher pusher(run.params.Get());  // its two bitmaps live through both counts
    // Stopped, the filter keeps its streaming and feeder threads (and the memory
    // releaser) idle for the next run; the decoders end with their run.
    const DWORD kIdleThreads = 3;
    ASSERT_TRUE(WaitUntil([&] { return ThreadsStartedIn(module.Handle()) <= kIdleThreads; }, 5000)) << ThreadOrigins();
    const DWORD ownBefore = ThreadsStartedIn(module.Handle());
    const DWORD threadsBefore = ThreadsOutsideTheGraph();
    const HandleCounts handlesBefore = CurrentHandleCounts();

    ASSERT_TRUE(pusher.Start());
    long stateChanges = 0;
    const ULONGLONG start = GetTickCount64();
    for (int cycle = 0; cycle < kCycles && !testing::Test::HasFatalFailure(); ++cycle)
        Cycle(run, cycle, stateChanges);
    const double elapsed = (GetTickCount64() - start) / 1000.0;

    // The pusher may be waiting for room that only a running stream makes.
    pusher.AskToStop();
    ASSERT_HRESULT_SUCCEEDED(run.graph.control->Run());
    EXPECT_TRUE(pusher.Join(kFrameTimeoutMs)) << "the pushing thread is stuck";
    ASSERT_HRESULT_SUCCEEDED(run.graph.control->Stop());
    run.frames.NewRun();
    EXPECT_GT(pusher.queued.load(), 0);
    EXPECT_GT(pusher.refused.load(), 0);
    EXPECT_EQ(pusher.otherResults.load(), 0);

    // Every run's frames count from 0 in steps of one frame length, and its feeder's
    // frames play the list from the first file: nothing carries over from an earlier run.
    const auto runs = run.frames.Runs();
    ASSERT_GE(runs.size(), static_cast<size_t>(kCycles));
    size_t total = 0, pushed = 0;
    for (size_t r = 0; r < runs.size(); ++r) {
        const auto &frames = runs[r];
        total += frames.size();
        size_t fed = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(frames[i].timeResult, S_OK) << "run " << r << ", frame " << i;
            ASSERT_EQ(frames[i].start, static_cast<REFERENCE_TIME>(i) * kFrameLength) << "run " << r << ", frame " << i;
            ASSERT_EQ(frames[i].stop, frames[i].start + kFrameLength) << "run " << r << ", frame " << i;
            const Bgr colour = FrameView{frames[i].bytes, kWidth, kHeight}.Pixel(0, 0);
            if (colour == kPushedColour) {
                ++pushed;
                continue;
            }
            ASSERT_TRUE(colour == kFileColours[fed % 3])
                << "run " << r << ", frame " << i << " is " << Describe(colour) << ", file " << fed % 3 + 1 << " expected";
            ++fed;
        }
    }
    EXPECT_GE(total, static_cast<size_t>(kCycles));

    EXPECT_TRUE(WaitUntil([&] { return ThreadsStartedIn(module.Handle()) <= ownBefore; }, 5000))
        << "threads of the filter left: " << ThreadOrigins();
    EXPECT_TRUE(WaitForThreadCount(threadsBefore, 5000))
        << ThreadsOutsideTheGraph() << " threads, " << threadsBefore << " before: " << ThreadOrigins();
    const HandleCounts handlesAfter = CurrentHandleCounts();
    std::printf("figures: stress %d cycles in %.1f s, %ld state changes (%.1f/s); %zu frames (%zu pushed); "
                "pushes: %d queued, %d refused for their size, %d other results\n",
                kCycles, elapsed, stateChanges, stateChanges / elapsed, total, pushed, pusher.queued.load(),
                pusher.refused.load(), pusher.otherResults.load());
    std::printf("figures: before / after the cycles: threads %lu / %lu, GDI objects %lu / %lu, handles %lu / %lu\n",
                static_cast<unsigned long>(threadsBefore), static_cast<unsigned long>(ThreadsOutsideTheGraph()),
                static_cast<unsigned long>(handlesBefore.gdiObjects),
                static_cast<unsigned long>(handlesAfter.gdiObjects),
                static_cast<unsigned long>(handlesBefore.kernelHandles),
                static_cast<unsigned long>(handlesAfter.kernelHandles));
    EXPECT_LE(handlesAfter.gdiObjects, handlesBefore.gdiObjects + kGdiSlack)
        << handlesBefore.gdiObjects << " GDI objects before";
    EXPECT_LE(handlesAfter.kernelHandles, handlesBefore.kernelHandles + kHandleSlack)
        << handlesBefore.kernelHandles << " handles before";

    run.Release();
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

}  // namespace
