// QvxCameraFeed.dll through its C functions, as any program uses it: handles that
// die with Close, and calls from several threads at once. The hosts are channel
// readers in this process.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "QvxFeed.h"
#include "channel/channel_reader.h"
#include "platform/unique_handle.h"

namespace {

std::wstring UniqueCamera()
{
    static std::atomic<int> counter{0};
    return L"feed test " + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(++counter);
}

std::unique_ptr<qvx::CChannelReader> OpenHost(const std::wstring &camera)
{
    std::unique_ptr<qvx::CChannelReader> reader;
    EXPECT_EQ(qvx::CChannelReader::Open(camera.c_str(), 64, 48, &reader), S_OK);
    return reader;
}

// A call on a thread of its own.
class Call {
public:
    template <typename Body>
    explicit Call(Body body) : m_body(new Holder<Body>(body))
    {
        m_thread.Reset(CreateThread(nullptr, 0, &Call::Run, this, 0, nullptr));
    }
    ~Call() { Join(10000); }
    bool Started() const { return static_cast<bool>(m_thread); }
    bool Join(DWORD timeoutMs) { return !m_thread || WaitForSingleObject(m_thread.Get(), timeoutMs) == WAIT_OBJECT_0; }
    bool Returned() const { return m_returned.load(); }
    HRESULT Result() const { return m_result; }
    HANDLE Thread() const { return m_thread.Get(); }

private:
    struct Body {
        virtual ~Body() = default;
        virtual HRESULT Invoke() = 0;
    };
    template <typename F>
    struct Holder : Body {
        explicit Holder(F f) : f(f) {}
        HRESULT Invoke() override { return f(); }
        F f;
    };
    static DWORD WINAPI Run(void *context)
    {
        auto *self = static_cast<Call *>(context);
        self->m_result = self->m_body->Invoke();
        self->m_returned = true;
        return 0;
    }
    std::unique_ptr<Body> m_body;
    HRESULT m_result = E_FAIL;
    std::atomic<bool> m_returned{false};
    UniqueHandle m_thread;
};

QvxFeed *Published(QvxFeed *volatile *feed)
{
    return static_cast<QvxFeed *>(
        InterlockedCompareExchangePointer(reinterpret_cast<void *volatile *>(feed), nullptr, nullptr));
}

// After Close, the pointer answers as a feed that is not open, even once the DLL has
// made new feeds (which an allocator would often place at the same address).
TEST(FeedHandles, AClosedFeedIsNeverValidAgain)
{
    const std::wstring camera = UniqueCamera();
    auto host = OpenHost(camera);
    const uint8_t pixels[16 * 4 * 4] = {};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        QvxFeed *old = nullptr;
        ASSERT_EQ(QvxFeedOpen(camera.c_str(), 0, &old), S_OK);
        QvxFeedClose(old);
        QvxFeed *next = nullptr;
        ASSERT_EQ(QvxFeedOpen(camera.c_str(), 0, &next), S_OK);
        EXPECT_EQ(QvxFeedHostCount(old), 0);
        EXPECT_EQ(QvxFeedSend(old, pixels, 16, 4, 64, QVX_FEED_BGRA, 0), E_UNEXPECTED);
        EXPECT_EQ(QvxFeedCancel(old), E_HANDLE);
        QvxFeedClose(old);  // ignored: it must not close the new feed
        EXPECT_EQ(QvxFeedHostCount(next), 1);
        ASSERT_EQ(QvxFeedSend(next, pixels, 16, 4, 64, QVX_FEED_BGRA, 0), S_OK) << "the new feed is untouched";
        QvxFeedClose(next);
    }
}

// Close from another thread in any phase of Open: Open returns E_ABORT and the DLL
// frees nothing it still uses. The opening thread is paused wherever it is once its
// handle is published (the narrow window between publishing and waiting included).
TEST(FeedThreads, CloseInAnyPhaseOfOpenEndsItWithAbort)
{
    const std::wstring lonely = UniqueCamera(), hosted = UniqueCamera();
    auto host = OpenHost(hosted);
    for (const std::wstring *camera : {&lonely, &hosted}) {
        SCOPED_TRACE(camera == &lonely ? "no host, no time limit" : "a host");
        int closedDuringOpen = 0;
        for (int round = 0; round < 100; ++round) {
            QvxFeed *volatile feed = nullptr;
            Call open([&] { return QvxFeedOpen(camera->c_str(), INFINITE, const_cast<QvxFeed **>(&feed)); });
            ASSERT_TRUE(open.Started());
            QvxFeed *handle = nullptr;
            for (const ULONGLONG deadline = GetTickCount64() + 10000;
                 !(handle = Published(&feed)) && !open.Returned() && GetTickCount64() < deadline;)
                YieldProcessor();
            // A thread that has ended already cannot be paused: then Open has returned.
            const bool paused = SuspendThread(open.Thread()) != static_cast<DWORD>(-1);
            ASSERT_TRUE(paused || WaitForSingleObject(open.Thread(), 0) == WAIT_OBJECT_0) << "round " << round;
            const bool returned = !paused || open.Returned();
            std::unique_ptr<Call> close;
            if (!returned && handle) {
                // From a third thread: Close waits for the paused call to return.
                close.reset(new Call([handle] {
                    QvxFeedClose(handle);
                    return S_OK;
                }));
                ++closedDuringOpen;
                Sleep(round % 3);  // Close gets as far as it can while Open is paused
            }
            if (paused)
                ResumeThread(open.Thread());
            ASSERT_TRUE(open.Join(10000)) << "round " << round << ": Open never returned";
            if (close) {
                ASSERT_TRUE(close->Join(10000)) << "round " << round << ": Close never returned";
            }
            if (!returned && handle) {
                // With a host, Open may have finished inside the DLL before Close came
                // and been paused on its way out: then it succeeded and the handle is dead.
                const HRESULT result = open.Result();
                if (camera == &lonely || result != S_OK) {
                    EXPECT_EQ(result, E_ABORT) << "round " << round;
                    EXPECT_EQ(Published(&feed), nullptr) << "round " << round;
                } else {
                    EXPECT_EQ(QvxFeedCancel(handle), E_HANDLE) << "round " << round;
                }
            } else {
                QvxFeedClose(Published(&feed));
            }
        }
        EXPECT_GT(closedDuringOpen, 0);
    }
    QvxFeed *feed = nullptr;
    ASSERT_EQ(QvxFeedOpen(hosted.c_str(), 0, &feed), S_OK) << "every closed Open gave the camera up";
    QvxFeedClose(feed);
}

// HostCount answers at once from a second thread while Open waits and while a
// lossless Send waits; Close ends the Send with E_ABORT.
TEST(FeedThreads, HostCountAnswersWhileOpenOrASendWaits)
{
    auto quick = [](QvxFeed *feed, int expected) {
        std::vector<double> ms;
        for (int i = 0; i < 5; ++i) {
            LARGE_INTEGER frequency, before, after;
            QueryPerformanceFrequency(&frequency);
            QueryPerformanceCounter(&before);
            EXPECT_EQ(QvxFeedHostCount(feed), expected);
            QueryPerformanceCounter(&after);
            ms.push_back(1000.0 * static_cast<double>(after.QuadPart - before.QuadPart) /
                         static_cast<double>(frequency.QuadPart));
        }
        std::sort(ms.begin(), ms.end());
        EXPECT_LT(ms[2], 10.0) << "median of five";
        EXPECT_LT(ms.back(), 100.0) << "slowest of five (a waiting call lasts seconds)";
    };
    // Open waits for a host that never comes.
    const std::wstring camera = UniqueCamera();
    QvxFeed *volatile feed = nullptr;
    {
        Call open([&] { return QvxFeedOpen(camera.c_str(), INFINITE, const_cast<QvxFeed **>(&feed)); });
        QvxFeed *handle = nullptr;
        for (const ULONGLONG deadline = GetTickCount64() + 10000; !(handle = Published(&feed)) && GetTickCount64() < deadline;)
            Sleep(1);
        ASSERT_NE(handle, nullptr);
        Sleep(50);
        ASSERT_FALSE(open.Returned());
        quick(handle, 0);
        QvxFeedClose(handle);
        ASSERT_TRUE(open.Join(10000));
        EXPECT_EQ(open.Result(), E_ABORT);
    }
    // A lossless Send waits for a host that has the camera open and does not read.
    auto host = OpenHost(camera);
    QvxFeed *sender = nullptr;
    ASSERT_EQ(QvxFeedOpen(camera.c_str(), INFINITE, &sender), S_OK);
    const uint8_t pixels[16 * 4 * 4] = {};
    ASSERT_EQ(QvxFeedSend(sender, pixels, 16, 4, 64, QVX_FEED_BGRA, QVX_FEED_WAIT_FOR_HOSTS), S_OK);
    Call send([&] { return QvxFeedSend(sender, pixels, 16, 4, 64, QVX_FEED_BGRA, QVX_FEED_WAIT_FOR_HOSTS); });
    ASSERT_FALSE(send.Join(200)) << "the host has not taken the first frame";
    quick(sender, 1);
    QvxFeedClose(sender);
    ASSERT_TRUE(send.Join(10000));
    EXPECT_EQ(send.Result(), E_ABORT);
}

}  // namespace
