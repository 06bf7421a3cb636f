// A bounded soak of the module's filter in Wine's graph: four producer threads push
// bitmaps, one toggles the loop flag, one sends end-of-stream, the feeder plays a
// looping file list, and the graph cycles through Run, Pause and Stop. Every run's
// frames start at time 0 and count up without gaps, no frame reaches a run it does
// not belong to, nothing hangs, and threads, handles, GDI objects and private bytes
// stay level once warmed up.
//
// BPS_SOAK_SECONDS sets the length (default 20, at most 300). Run by hand, a long soak
// also needs BPS_TEST_TIMEOUT (the watchdog's limit) above it, e.g.
//   BPS_SOAK_SECONDS=180 BPS_TEST_TIMEOUT=300 build/wine-run build/bin/soak_test.exe
// under CTest, configure with BPS_SOAK_SECONDS set and the timeout follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/reliability_support.h"

using namespace reliability;

namespace {

const int kWidth = 96;  // a pixel copy of 18 KB, so a leaked copy per run shows in private bytes
const int kHeight = 64;
const REFERENCE_TIME kFrameLength = 400000;
const int kProducers = 4;
const int kFileSets = 8;  // run r plays set r % 8, so a frame from the last run's feeder shows
const int kFilesPerSet = 3;
const size_t kWindow = 5;  // cycles sampled for the baseline and for the final state
const DWORD kStuckMs = 10000;  // no single call may take this long

// First byte of a frame (the bottom row's first pixel, blue): its two high bits say
// who made it. Files: 01 and the set; pushes: 10, the producer and bits 16..19 of
// its sequence number, whose low 16 bits are green and red.
const BYTE kFileTag = 0x40;
const BYTE kPushTag = 0x80;
const uint32_t kMaxPushes = 1u << 18;  // per producer; 500 frames/s for 300 s stay below

int SoakSeconds()
{
    int seconds = 20;
    if (const char *text = std::getenv("BPS_SOAK_SECONDS"))
        seconds = std::atoi(text);
    seconds = std::max(2, std::min(seconds, 300));
    // Leave the test program's watchdog (BPS_TEST_TIMEOUT less 10 s, 110 s without it)
    // time for the set-up and the checks after the soak.
    const char *limit = std::getenv("BPS_TEST_TIMEOUT");
    const int budget = (limit ? std::atoi(limit) : 120) - 45;
    if (budget >= 2 && seconds > budget) {
        std::printf("soak: shortened to %d s to fit the test's timeout (BPS_TEST_TIMEOUT)\n", budget);
        seconds = budget;
    }
    return seconds;
}

// Fails the program when a call has not returned within kStuckMs: a deadlock must
// end the run with a message, not stall it until the outer timeout.
class StallMonitor {
public:
    static const int kSlots = kProducers + 3;

    StallMonitor() : m_thread([this] { Watch(); }) {}
    ~StallMonitor()
    {
        m_quit = true;
        m_thread.join();
    }

    void Enter(int slot, const char *what)
    {
        m_what[slot] = what;
        m_since[slot] = GetTickCount64();
    }
    void Leave(int slot) { m_since[slot] = 0; }

private:
    void Watch()
    {
        while (!m_quit) {
            Sleep(50);
            const ULONGLONG now = GetTickCount64();
            for (int slot = 0; slot < kSlots; ++slot) {
                const ULONGLONG since = m_since[slot];
                if (since && now - since > kStuckMs) {
                    std::fprintf(stderr, "soak: '%s' (thread slot %d) has not returned after %lu ms: deadlock\n",
                                 m_what[slot].load(), slot, static_cast<unsigned long>(now - since));
                    std::fflush(stderr);
                    TerminateProcess(GetCurrentProcess(), 5);
                }
            }
        }
    }

    std::atomic<bool> m_quit{false};
    std::atomic<const char *> m_what[kSlots] = {};
    std::atomic<ULONGLONG> m_since[kSlots] = {};
    std::thread m_thread;
};

const int kMainSlot = kProducers;
const int kLoopSlot = kProducers + 1;
const int kEndSlot = kProducers + 2;

// Epochs around each push: "before" read as the call began, "after" once it returned
// (kPending while it runs).
const uint32_t kPending = UINT32_MAX;
struct PushRecord {
    std::atomic<uint32_t> before{0};
    std::atomic<uint32_t> after{kPending};
};

struct Soak {
    explicit Soak(IBmpPushSourceParams *params) : params(params)
    {
        for (auto &records : pushes)
            records.reset(new PushRecord[kMaxPushes]);
    }

    IBmpPushSourceParams *params;
    StallMonitor monitor;
    std::atomic<bool> quit{false};
    // The epoch is r while run r plays and turns r + 1 just before run r is stopped: a
    // push that returned at epoch a was queued before run a's stop began, so run a's
    // flush at the latest removed it; one that began at epoch b came after run b - 1's
    // frames were taken.
    std::atomic<uint32_t> epoch{0};
    std::unique_ptr<PushRecord[]> pushes[kProducers];
    std::atomic<uint32_t> pushCount[kProducers] = {};
    std::atomic<long> pushFailures{0};
    std::atomic<long> loopToggles{0};
    std::atomic<long> endStreams{0};
    std::atomic<long> controlFailures{0};
    std::atomic<long> stateChanges{0};  // Run, Pause and Stop calls that succeeded
    std::atomic<int> producersDone{0};
};

void Producer(Soak &soak, int id)
{
    ComScope com;
    void *bits = nullptr;
    HBITMAP bitmap = MakeDib(kWidth, kHeight, 24, Bgr{0, 0, 0}, Bgr{0, 0, 0}, &bits);
    if (!bitmap) {
        ++soak.pushFailures;
        ++soak.producersDone;
        return;
    }
    BYTE *first = static_cast<BYTE *>(bits);  // bottom-up: the bottom row's first pixel
    std::mt19937 random(1000 + id);
    for (uint32_t seq = 0; !soak.quit && seq < kMaxPushes; ++seq) {
        first[0] = static_cast<BYTE>(kPushTag | id << 4 | (seq >> 16 & 0x0F));
        first[1] = static_cast<BYTE>(seq);
        first[2] = static_cast<BYTE>(seq >> 8);
        PushRecord &record = soak.pushes[id][seq];
        record.before = soak.epoch.load();
        soak.pushCount[id] = seq + 1;
        soak.monitor.Enter(id, "push");
        const HRESULT hr = PushBitmap(soak.params, bitmap);
        soak.monitor.Leave(id);
        record.after = soak.epoch.load();
        if (hr != S_OK)
            ++soak.pushFailures;
        // Paced below the stream's rate, so the feeder is busy decoding (not waiting
        // for room) when a run ends: the window where a late feeder would queue.
        Sleep(5 + random() % 20);
    }
    DeleteObject(bitmap);
    ++soak.producersDone;
}

void LoopToggler(Soak &soak)
{
    ComScope com;
    std::mt19937 random(2000);
    bool loop = true;
    while (!soak.quit) {
        Sleep(5 + random() % 40);
        loop = !loop;
        soak.monitor.Enter(kLoopSlot, "loop flag");
        if (SetLoop(soak.params, loop) == S_OK)
            ++soak.loopToggles;
        soak.monitor.Leave(kLoopSlot);
    }
}

void EndStreamer(Soak &soak)
{
    ComScope com;
    std::mt19937 random(3000);
    while (!soak.quit) {
        Sleep(80 + random() % 400);
        soak.monitor.Enter(kEndSlot, "end stream");
        if (EndStream(soak.params) == S_OK)
            ++soak.endStreams;
        soak.monitor.Leave(kEndSlot);
    }
}

struct RunCheck {
    long frames = 0;
    long fileFrames = 0;
    long pushFrames = 0;
    long runsWithFrames = 0;
    long violations = 0;
    // Pushes missing between two delivered ones of the same producer in the same run:
    // the queue only drops entries when the run's stream ends, so each is a lost frame.
    long pushGaps = 0;
    std::vector<std::string> messages;  // the first few, for the report

    void Fail(const std::string &text)
    {
        ++violations;
        if (messages.size() < 12)
            messages.push_back(text);
    }
};

// One run's frames: times from 0 without gaps, and each frame from this run's files
// or from a push that could still be queued in it.
void CheckRun(Soak &soak, uint32_t run, const std::vector<FrameStamp> &frames, RunCheck &check)
{
    if (!frames.empty())
        ++check.runsWithFrames;
    const uint32_t now = soak.epoch.load();
    // Each run's feeder starts at the first file and plays the list in order; each
    // producer's pushes keep their order.
    int nextFile = 0;
    int64_t lastSeq[kProducers] = {-1, -1, -1, -1};
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameStamp &frame = frames[i];
        ++check.frames;
        const REFERENCE_TIME expected = static_cast<REFERENCE_TIME>(i) * kFrameLength;
        char where[64];
        std::snprintf(where, sizeof(where), "run %u frame %u: ", run, static_cast<unsigned>(i));
        if (frame.timeResult != S_OK || frame.start != expected || frame.stop != expected + kFrameLength) {
            check.Fail(std::string(where) + "times " + std::to_string(frame.start) + ".." +
                       std::to_string(frame.stop) + ", expected " + std::to_string(expected));
        }
        if (frame.head.size() < 3) {
            check.Fail(std::string(where) + "no pixels");
            continue;
        }
        const BYTE tag = frame.head[0];
        if ((tag & 0xC0) == kFileTag) {
            ++check.fileFrames;
            const uint32_t set = tag & 0x3F;
            if (set != run % kFileSets || frame.head[2] != 0)
                check.Fail(std::string(where) + "a file of set " + std::to_string(set) + " (this run plays set " +
                           std::to_string(run % kFileSets) + ")");
            if (frame.head[1] != nextFile)
                check.Fail(std::string(where) + "file " + std::to_string(frame.head[1]) + " where file " +
                           std::to_string(nextFile) + " comes next");
            nextFile = (frame.head[1] + 1) % kFilesPerSet;
        } else if ((tag & 0xC0) == kPushTag) {
            ++check.pushFrames;
            const int producer = tag >> 4 & 0x03;
            const uint32_t seq = static_cast<uint32_t>(tag & 0x0F) << 16 | frame.head[2] << 8 | frame.head[1];
            if (seq >= soak.pushCount[producer]) {
                check.Fail(std::string(where) + "a push never made");
                continue;
            }
            if (static_cast<int64_t>(seq) <= lastSeq[producer])
                check.Fail(std::string(where) + "push " + std::to_string(producer) + "/" + std::to_string(seq) +
                           " after push " + std::to_string(lastSeq[producer]));
            else if (lastSeq[producer] >= 0)
                check.pushGaps += static_cast<long>(seq - lastSeq[producer] - 1);
            lastSeq[producer] = seq;
            const PushRecord &record = soak.pushes[producer][seq];
            const uint32_t before = record.before;
            const uint32_t after = record.after == kPending ? now : record.after.load();
            if (run + 1 < before || run > after)
                check.Fail(std::string(where) + "push " + std::to_string(producer) + "/" + std::to_string(seq) +
                           " made at epochs " + std::to_string(before) + ".." + std::to_string(after));
        } else {
            check.Fail(std::string(where) + "unknown pixels");
        }
    }
}

ProcessSample Minimum(const std::vector<ProcessSample> &samples)
{
    ProcessSample low = samples.front();
    for (const ProcessSample &s : samples) {
        low.threads = std::min(low.threads, s.threads);
        low.handles = std::min(low.handles, s.handles);
        low.gdiObjects = std::min(low.gdiObjects, s.gdiObjects);
        low.privateBytes = std::min(low.privateBytes, s.privateBytes);
    }
    return low;
}

TEST(Soak, ProducersLoopFlagEndOfStreamAndStateChanges)
{
    const int seconds = SoakSeconds();
    ComScope com;
    ModuleUnderTest module;
    ASSERT_TRUE(module.Loaded());
    const bool gdiMeasurable = GdiCountWorks();

    ScratchFolder folder(L"bps-soak");
    std::vector<std::vector<std::wstring>> sets(kFileSets);
    for (int set = 0; set < kFileSets; ++set)
        for (int file = 0; file < kFilesPerSet; ++file) {
            const Bgr colour = {static_cast<BYTE>(kFileTag | set), static_cast<BYTE>(file), 0};
            const std::wstring path = folder.WriteBmp(
                L"set" + std::to_wstring(set) + L"-" + std::to_wstring(file) + L".bmp", kWidth, kHeight, colour);
            ASSERT_FALSE(path.empty());
            sets[set].push_back(path);
        }

    RunCheck check;
    std::vector<ProcessSample> baseline, final;
    uint32_t runs = 0;
    {
        SourceGraph graph(module);
        ASSERT_HRESULT_SUCCEEDED(graph.Create());
        ASSERT_EQ(SetConfig(graph.params.Get(), kWidth, kHeight, kFrameLength), S_OK);
        ASSERT_EQ(SetFileList(graph.params.Get(), sets[0]), S_OK);
        ASSERT_HRESULT_SUCCEEDED(graph.Connect());
        IMediaControl *control = graph.graph.control.Get();

        Soak soak(graph.params.Get());
        std::vector<std::thread> helpers;
        for (int id = 0; id < kProducers; ++id)
            helpers.emplace_back(Producer, std::ref(soak), id);
        helpers.emplace_back(LoopToggler, std::ref(soak));
        helpers.emplace_back(EndStreamer, std::ref(soak));

        auto controlCall = [&](const char *what, HRESULT (STDMETHODCALLTYPE IMediaControl::*call)()) {
            soak.monitor.Enter(kMainSlot, what);
            const HRESULT hr = (control->*call)();
            soak.monitor.Leave(kMainSlot);
            if (FAILED(hr)) {
                ++soak.controlFailures;
                check.Fail(std::string(what) + " failed");
            } else {
                ++soak.stateChanges;
            }
        };

        std::mt19937 random(4000);
        const ULONGLONG start = GetTickCount64();
        const ULONGLONG warmUpEnd = start + std::min(3000, seconds * 250);
        const ULONGLONG finalStart = start + static_cast<ULONGLONG>(seconds) * 1000;
        for (uint32_t run = 0;; ++run) {
            if (run > 0) {
                soak.monitor.Enter(kMainSlot, "set file list");
                if (SetFileList(graph.params.Get(), sets[run % kFileSets]) != S_OK)
                    check.Fail("run " + std::to_string(run) + ": file list refused while stopped");
                soak.monitor.Leave(kMainSlot);
            }
            // Run; Pause then Run; or Run, Pause (which ends the stream) and Run again.
            const int pattern = static_cast<int>(random() % 3);
            if (pattern == 1) {
                controlCall("pause", &IMediaControl::Pause);
                Sleep(random() % 30);
            }
            controlCall("run", &IMediaControl::Run);
            Sleep(10 + random() % 120);
            if (pattern == 2) {
                controlCall("pause from running", &IMediaControl::Pause);
                Sleep(random() % 30);
                controlCall("run again", &IMediaControl::Run);
                Sleep(random() % 30);
            }
            soak.epoch = run + 1;
            controlCall("stop", &IMediaControl::Stop);
            // The streaming thread has ended: this run's frames are all in.
            CheckRun(soak, run, graph.frames.Take(), check);
            runs = run + 1;

            const ULONGLONG now = GetTickCount64();
            if (now >= warmUpEnd && baseline.size() < kWindow)
                baseline.push_back(SampleProcess());
            else if (now >= finalStart && baseline.size() == kWindow)
                final.push_back(SampleProcess());
            if (final.size() == kWindow)
                break;
        }
        const double elapsed = (GetTickCount64() - start) / 1000.0;
        const long stateChanges = soak.stateChanges;

        // Wind down: producers blocked on a full queue return once a stop flushes it.
        soak.quit = true;
        helpers[kProducers].join();
        helpers[kProducers + 1].join();
        for (int attempt = 0; attempt < 50 && soak.producersDone < kProducers; ++attempt) {
            controlCall("run (wind-down)", &IMediaControl::Run);
            Sleep(20);
            controlCall("stop (wind-down)", &IMediaControl::Stop);
        }
        for (int id = 0; id < kProducers; ++id)
            helpers[id].join();
        const size_t windDownFrames = graph.frames.Take().size();

        long pushes = 0;
        for (int id = 0; id < kProducers; ++id)
            pushes += static_cast<long>(soak.pushCount[id]);
        BmpPushConfig config = {};
        VARIANT value = {};
        value.byref = &config;
        graph.params->GetValue(&BPS_Config, &value);
        std::printf("figures: soak %d s asked, %.1f s run; %d producer threads pushing, 1 toggling the loop flag, "
                    "1 ending the stream, the feeder playing %d files a run\n",
                    seconds, elapsed, kProducers, kFilesPerSet);
        std::printf("figures: %u runs (%ld with frames), %ld state changes (%.1f/s), %ld loop toggles, "
                    "%ld end-of-stream requests\n",
                    runs, check.runsWithFrames, stateChanges, stateChanges / elapsed, soak.loopToggles.load(),
                    soak.endStreams.load());
        std::printf("figures: %ld frames checked (%ld from files, %ld pushed), %ld checks failed; %ld pushes made, "
                    "%ld missing between delivered ones; the filter counted %lld frames, the sink %ld\n",
                    check.frames, check.fileFrames, check.pushFrames, check.violations, pushes, check.pushGaps,
                    static_cast<long long>(config.framesDelivered), check.frames + static_cast<long>(windDownFrames));
        EXPECT_EQ(soak.pushFailures, 0);
        EXPECT_EQ(soak.controlFailures, 0);
        graph.Release();
    }

    EXPECT_EQ(check.violations, 0);
    for (const std::string &message : check.messages)
        ADD_FAILURE() << message;
    // The soak did what it says: runs with frames of both kinds.
    EXPECT_GT(check.runsWithFrames, static_cast<long>(runs) / 4);
    EXPECT_GT(check.fileFrames, 0);
    EXPECT_GT(check.pushFrames, 0);

    ASSERT_EQ(baseline.size(), kWindow);
    ASSERT_EQ(final.size(), kWindow);
    const ProcessSample before = Minimum(baseline), after = Minimum(final);
    std::printf("figures: after warm-up / at the end (lowest of %u stops): threads %lu / %lu, handles %lu / %lu, "
                "GDI objects %lu / %lu%s, private bytes %llu / %llu\n",
                static_cast<unsigned>(kWindow), static_cast<unsigned long>(before.threads),
                static_cast<unsigned long>(after.threads), static_cast<unsigned long>(before.handles),
                static_cast<unsigned long>(after.handles), static_cast<unsigned long>(before.gdiObjects),
                static_cast<unsigned long>(after.gdiObjects), gdiMeasurable ? "" : " (not measurable)",
                static_cast<unsigned long long>(before.privateBytes),
                static_cast<unsigned long long>(after.privateBytes));
    // Slack: Wine starts a worker thread and opens registry keys or sections lazily,
    // and the heap keeps freed blocks; a leak of one thread, handle or bitmap per run
    // adds about one per cycle (over a hundred cycles in 20 s), a pixel copy per run
    // 18 KB per cycle.
    EXPECT_LE(after.threads, before.threads + 2);
    EXPECT_LE(after.handles, before.handles + 16);
    if (gdiMeasurable) {
        EXPECT_LE(after.gdiObjects, before.gdiObjects + 4);
    }
    EXPECT_LE(after.privateBytes, before.privateBytes + (4u << 20));

    EXPECT_TRUE(WaitForModuleThreads(module.Handle(), 0, 5000)) << "threads of the filter outlived it";
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

}  // namespace
