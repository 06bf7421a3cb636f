// The decode-ahead pool with a fake decode function whose files finish when the test
// says: results come in list order, the look-ahead is bounded, and an abort neither
// waits for a decode nor leaves a thread, a handle or a block behind.
#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "push/bmp_push_decode_ahead.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/push_source_graph.h"

namespace {

const DWORD kTimeoutMs = 10000;

// The fake's lock. A winpthreads mutex makes a kernel handle the first time it is
// contended and keeps it, which would show as a handle the pool leaked; a slim lock
// makes none.
class SlimLock {
public:
    void lock() { AcquireSRWLockExclusive(&m_lock); }
    void unlock() { ReleaseSRWLockExclusive(&m_lock); }

private:
    SRWLOCK m_lock = SRWLOCK_INIT;
};

// Files named by one letter. A file decodes into a 1 x 1 picture whose blue byte is its
// letter, once its gate is open; a file named '!' fails.
class FakeDecoder {
public:
    FakeDecoder() = default;
    ~FakeDecoder()
    {
        for (auto &gate : m_gates)
            CloseHandle(gate.second);
    }

    void Close(wchar_t file) { ResetEvent(Gate(file)); }
    void Open(wchar_t file) { SetEvent(Gate(file)); }

    bool Decode(const wchar_t *path, const PixelBlockFunctions &blocks, BITMAP *picture)
    {
        const wchar_t file = path[0];
        {
            std::lock_guard<SlimLock> lock(m_mutex);
            ++m_started[file];
        }
        // Bounded, so a test that forgets a gate fails instead of leaving a thread.
        WaitForSingleObject(Gate(file), kTimeoutMs);
        {
            std::lock_guard<SlimLock> lock(m_mutex);
            ++m_finished[file];
        }
        if (file == L'!')
            return false;
        auto *block = static_cast<BYTE *>(blocks.allocate(4));
        if (!block)
            return false;
        block[0] = static_cast<BYTE>(file);
        *picture = BITMAP{0, 1, 1, 4, 1, 24, block};
        return true;
    }

    int Started(wchar_t file)
    {
        std::lock_guard<SlimLock> lock(m_mutex);
        return m_started[file];
    }
    int Finished(wchar_t file)
    {
        std::lock_guard<SlimLock> lock(m_mutex);
        return m_finished[file];
    }
    int StartedInAll()
    {
        std::lock_guard<SlimLock> lock(m_mutex);
        int total = 0;
        for (const auto &entry : m_started)
            total += entry.second;
        return total;
    }

    std::atomic<int> liveBlocks{0};

private:
    HANDLE Gate(wchar_t file)
    {
        std::lock_guard<SlimLock> lock(m_mutex);
        HANDLE &gate = m_gates[file];
        if (!gate)
            gate = CreateEventW(nullptr, TRUE, TRUE, nullptr);  // open unless closed
        return gate;
    }

    SlimLock m_mutex;
    std::map<wchar_t, HANDLE> m_gates;
    std::map<wchar_t, int> m_started, m_finished;
};

// The options of a pool over the fake. The decode and block functions hold the fake
// by shared_ptr, as the job must be able to outlive whoever made it.
CBmpPushDecodeAhead::Options FakeOptions(const std::shared_ptr<FakeDecoder> &fake, int threads, int lookAhead)
{
    CBmpPushDecodeAhead::Options options;
    options.decode = [fake](const wchar_t *path, ImageFileBuffer &, const PixelBlockFunctions &blocks, BITMAP *picture) {
        return fake->Decode(path, blocks, picture);
    };
    options.blocks = {[fake](size_t bytes) -> void * {
                          ++fake->liveBlocks;
                          return new BYTE[bytes];
                      },
                      [fake](void *block) {
                          --fake->liveBlocks;
                          delete[] static_cast<BYTE *>(block);
                      }};
    options.threads = threads;
    options.lookAhead = lookAhead;
    return options;
}

std::vector<std::wstring> Files(const wchar_t *letters)
{
    std::vector<std::wstring> files;
    for (const wchar_t *p = letters; *p; ++p)
        files.push_back(std::wstring(1, *p));
    return files;
}

// A waitable timer as the abort handle: a TakeNext that would wait for ever ends
// Aborted after the timeout instead.
class Watchdog {
public:
    Watchdog() : m_timer(CreateWaitableTimerW(nullptr, TRUE, nullptr))
    {
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(kTimeoutMs) * 10000;
        SetWaitableTimer(m_timer, &due, 0, nullptr, nullptr, FALSE);
    }
    ~Watchdog() { CloseHandle(m_timer); }
    HANDLE Get() const { return m_timer; }

private:
    HANDLE m_timer;
};

// What TakeNext gave: 'letter' for a picture, '-' for none, 'A' for aborted.
wchar_t Take(CBmpPushDecodeAhead &ahead, const std::shared_ptr<FakeDecoder> &fake, bool looping, HANDLE abort)
{
    BITMAP picture;
    switch (ahead.TakeNext(abort, looping, &picture)) {
    case CBmpPushDecodeAhead::Outcome::Picture: {
        const wchar_t letter = static_cast<const BYTE *>(picture.bmBits)[0];
        --fake->liveBlocks;
        delete[] static_cast<BYTE *>(picture.bmBits);
        return letter;
    }
    case CBmpPushDecodeAhead::Outcome::NoPicture:
        return L'-';
    default:
        return L'A';
    }
}

std::wstring TakeAll(CBmpPushDecodeAhead &ahead, const std::shared_ptr<FakeDecoder> &fake, bool looping, size_t count)
{
    Watchdog watchdog;
    std::wstring taken;
    for (size_t i = 0; i < count; ++i)
        taken += Take(ahead, fake, looping, watchdog.Get());
    return taken;
}

DWORD WINAPI RaiseSoon(LPVOID event)
{
    Sleep(50);
    SetEvent(static_cast<HANDLE>(event));
    return 0;
}

DWORD WINAPI Destroy(LPVOID ahead)
{
    delete static_cast<CBmpPushDecodeAhead *>(ahead);
    return 0;
}

}  // namespace

// A later file that finishes first waits for the earlier ones; a file that fails keeps
// its place as "no picture".
TEST(DecodeAheadTest, HandsResultsOverInListOrderWhenLaterFilesFinishFirst)
{
    auto fake = std::make_shared<FakeDecoder>();
    fake->Close(L'a');
    {
        CBmpPushDecodeAhead ahead(Files(L"ab!c"), FakeOptions(fake, 4, 4));
        ASSERT_EQ(ahead.Start(), 4);
        ASSERT_TRUE(WaitUntil([&] { return fake->Finished(L'b') && fake->Finished(L'!') && fake->Finished(L'c'); },
                              kTimeoutMs));
        EXPECT_EQ(fake->Started(L'a'), 1);
        EXPECT_EQ(fake->Finished(L'a'), 0);
        fake->Open(L'a');
        EXPECT_EQ(TakeAll(ahead, fake, false, 4), L"ab-c");
    }
    EXPECT_TRUE(WaitUntil([&] { return fake.use_count() == 1; }, kTimeoutMs)) << "the job is freed";
    EXPECT_EQ(fake->liveBlocks, 0);
}

// At most lookAhead positions are claimed past the last one taken, and the next pass is
// decoded ahead only while the consumer says it loops.
TEST(DecodeAheadTest, LooksAheadNoFurtherThanItsBoundAndIntoTheNextPassOnlyWhenLooping)
{
    auto fake = std::make_shared<FakeDecoder>();
    {
        CBmpPushDecodeAhead ahead(Files(L"abcdefgh"), FakeOptions(fake, 2, 3));
        ASSERT_EQ(ahead.Start(), 2);
        ASSERT_TRUE(WaitUntil([&] { return fake->StartedInAll() == 3; }, kTimeoutMs));
        Sleep(100);  // room for a decoder that would claim a fourth
        EXPECT_EQ(fake->StartedInAll(), 3);
        EXPECT_LE(fake->liveBlocks, 3);
        EXPECT_EQ(TakeAll(ahead, fake, false, 1), L"a");
        EXPECT_TRUE(WaitUntil([&] { return fake->StartedInAll() == 4; }, kTimeoutMs));

        // The end of the pass, not looping: the first file is not decoded again.
        EXPECT_EQ(TakeAll(ahead, fake, false, 7), L"bcdefgh");
        Sleep(100);
        EXPECT_EQ(fake->Started(L'a'), 1);
        // The consumer loops after all: the next pass follows, in order, and then runs
        // ahead across the pass's end.
        EXPECT_EQ(TakeAll(ahead, fake, true, 10), L"abcdefghab");
        EXPECT_TRUE(WaitUntil([&] { return fake->Started(L'c') == 3; }, kTimeoutMs));
    }
    EXPECT_TRUE(WaitUntil([&] { return fake.use_count() == 1 && fake->liveBlocks == 0; }, kTimeoutMs));
}

// An abort while the consumer waits for a slow file returns at once; destroying the
// pool does not wait either; the slow decode finishes later on its own, its picture is
// dropped, and no thread, handle or block is left.
TEST(DecodeAheadTest, AbortDuringASlowDecodeReturnsAtOnceAndLeavesNothingOnceTheDecodeEnds)
{
    auto fake = std::make_shared<FakeDecoder>();
    auto abortDuringSlowDecode = [&fake] {
        fake->Close(L'a');
        const int startedC = fake->Started(L'c');
        HANDLE abort = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(abort, nullptr);
        auto *ahead = new CBmpPushDecodeAhead(Files(L"abc"), FakeOptions(fake, 2, 2));
        ASSERT_EQ(ahead->Start(), 2);
        ASSERT_TRUE(WaitUntil([&] { return fake->Started(L'a') > fake->Finished(L'a') && fake->Finished(L'b') > fake->Finished(L'a'); }, kTimeoutMs));
        const int finishedA = fake->Finished(L'a');

        // The abort comes from another thread while TakeNext waits for 'a'.
        HANDLE raiser = CreateThread(nullptr, 0, RaiseSoon, abort, 0, nullptr);
        ASSERT_NE(raiser, nullptr);
        EXPECT_EQ(Take(*ahead, fake, false, abort), L'A');
        EXPECT_EQ(fake->Finished(L'a'), finishedA) << "the abort did not wait for the decode";
        WaitForSingleObject(raiser, kTimeoutMs);
        CloseHandle(raiser);

        // Destruction from a thread of its own, so a destructor that waited for the
        // decode shows as a timeout here.
        HANDLE destroyer = CreateThread(nullptr, 0, Destroy, ahead, 0, nullptr);
        ASSERT_NE(destroyer, nullptr);
        EXPECT_EQ(WaitForSingleObject(destroyer, kTimeoutMs), WAIT_OBJECT_0);
        CloseHandle(destroyer);
        CloseHandle(abort);
        EXPECT_EQ(fake->Finished(L'a'), finishedA);
        EXPECT_GT(fake.use_count(), 1) << "the busy decoder still holds the job";

        fake->Open(L'a');
        EXPECT_TRUE(WaitUntil([&] { return fake.use_count() == 1; }, kTimeoutMs)) << "the job is freed";
        EXPECT_EQ(fake->Finished(L'a'), finishedA + 1);
        EXPECT_EQ(fake->Started(L'c'), startedC) << "nothing was claimed after the abort";
        EXPECT_EQ(fake->liveBlocks, 0) << "the dropped picture's block went back";
    };
    // The first round is the warm-up: Wine and the runtime keep some threads and
    // handles of their own from their first use.
    abortDuringSlowDecode();
    ASSERT_TRUE(WaitUntil([&] { return fake.use_count() == 1; }, kTimeoutMs));
    Sleep(50);  // the last decoder's exit after it let go of the job
    const ResourceCounts before = CurrentResourceCounts();
    abortDuringSlowDecode();
    EXPECT_TRUE(WaitForThreadCount(before.threads, kTimeoutMs));
    EXPECT_EQ(CurrentResourceCounts().handles, before.handles);
}

// One decoder on a single processor.
TEST(DecodeAheadTest, OneDecoderOnASingleProcessor)
{
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    EXPECT_GE(CBmpPushDecodeAhead::DefaultThreadCount(), 1);
    EXPECT_LE(CBmpPushDecodeAhead::DefaultThreadCount(), CBmpPushDecodeAhead::kMaxThreads);
    const DWORD_PTR one = process & (~process + 1);
    if (!SetProcessAffinityMask(GetCurrentProcess(), one))
        GTEST_SKIP() << "the affinity mask cannot be set here";
    EXPECT_EQ(CBmpPushDecodeAhead::DefaultThreadCount(), 1);
    SetProcessAffinityMask(GetCurrentProcess(), process);
}
