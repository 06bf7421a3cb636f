// The live-feed channel across processes: producers and hosts in child processes
// (channel_child.exe, next to this program), killed or closed on purpose.
#include "channel/channel_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QvxFeed.h"
#include "channel/channel_sender.h"
#include "channel/channel_wire.h"
#include "platform/unique_handle.h"
#include "tests/support/channel_frames.h"

namespace {

using Read = qvx::CChannelReader::Read;

// An upper bound and not a delay: waits given this limit end as soon as the child signals or
// exits, so only a child that hangs costs the full time.
const DWORD kStartMs = 20000;  // a Wine program may take seconds to start on a busy machine

// The process id keeps test programs that run at once apart, and the counter keeps the calls
// within one program apart: the third call, for "ready" in process 1234, gives "channel process
// test ready 1234.3". The name holds spaces, so Child has to quote it.
std::wstring UniqueName(const wchar_t *what)
{
    // A plain int is enough because the tests here take their names on the test thread alone.
    static int counter = 0;
    return std::wstring(L"channel process test ") + what + L" " + std::to_wstring(GetCurrentProcessId()) + L"." +
           std::to_wstring(++counter);
}

// A program next to this one.
std::wstring SiblingPath(const wchar_t *program)
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring self(path, length);
    // Cuts after the last separator and keeps it: for C:\b\test.exe the separator is at 4, so the
    // first 5 characters, C:\b\, stay. With no separator, npos + 1 wraps to 0 and the bare program
    // name is left.
    return self.substr(0, self.find_last_of(L"\\/") + 1) + program;
}

// A child process, killed at the end if it is still running.
class Child {
public:
    // Starts the program at once, from `folder` or, when that is empty, from beside this test. A
    // failed start only leaves m_process empty, so callers check Started() before they wait or
    // kill.
    explicit Child(const std::vector<std::wstring> &args, const wchar_t *program = L"channel_child.exe",
                   const std::wstring &folder = std::wstring())
    {
        // Arguments are put in quotes but not escaped, so none may hold a quote or end in a
        // backslash; the usual command line parsing would then join it to what follows.
        std::wstring line = L"\"" + (folder.empty() ? SiblingPath(program) : folder + L"\\" + program) + L"\"";
        for (const std::wstring &arg : args)
            line += L" \"" + arg + L"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info = {};
        // CreateProcessW may write into the command line it is given, so it gets a writable,
        // zero-terminated copy instead of the string's own memory.
        std::vector<wchar_t> buffer(line.begin(), line.end());
        buffer.push_back(0);
        // No handles are inherited (the FALSE), which is why the tests pass event names to the
        // child and not handles.
        if (CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
            m_process.Reset(info.hProcess);
            // Only the process handle is needed for waiting, killing and the exit code. Closing
            // the thread handle does not stop the thread.
            CloseHandle(info.hThread);
        }
    }
    ~Child()
    {
        // A wait of 0 ms only asks whether the child still runs; a child that ended by itself or
        // through Kill is left alone.
        if (m_process && WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT) {
            TerminateProcess(m_process.Get(), 99);
            // TerminateProcess only starts the end of the process. The wait lets it finish, so
            // that the child's hold on the channel does not reach into the next test.
            WaitForSingleObject(m_process.Get(), 5000);
        }
    }
    bool Started() const { return static_cast<bool>(m_process); }
    // The exit code, or -1 when it has not ended within timeoutMs.
    long Wait(DWORD timeoutMs)
    {
        // A failed wait gives -1 just as a timeout does, so -1 means no exit code was had.
        if (WaitForSingleObject(m_process.Get(), timeoutMs) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(m_process.Get(), &code);
        return static_cast<long>(code);
    }
    // Stands in for a crash: the child runs none of its own cleanup, so whatever it had claimed in
    // the channel stays behind for the others to notice. The handle is kept, and the destructor
    // then sees that the process has ended.
    void Kill()
    {
        TerminateProcess(m_process.Get(), 77);
        WaitForSingleObject(m_process.Get(), 5000);
    }

private:
    UniqueHandle m_process;
};

// Reads until `until` holds or the time is up; keeps the host active meanwhile.
template <typename Until>
bool ReadUntil(qvx::CChannelReader &reader, DWORD timeoutMs, Until until)
{
    // One slot holds the largest frame the channel can deliver. The buffer is reused for each
    // look, so `until` must not keep the pixel pointer.
    std::vector<uint8_t> buffer(reader.SlotBytes());
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (GetTickCount64() < deadline) {
        qvx::ChannelFrame frame = {};
        const Read result = reader.ReadFrame(&frame, buffer.data(), static_cast<uint32_t>(buffer.size()));
        // The predicate is asked after every look, also when no frame came, so it has to check the
        // result before it uses the frame or the pixels.
        if (until(result, frame, buffer.data()))
            return true;
        Sleep(1);
    }
    return false;
}

TEST(CameraChannelProcesses, NoHostIsSaidAtOnce)
{
    // Nobody opens this fresh name as a host. The child's exit code carries its finding back, as
    // test checks cannot cross the process border.
    Child producer({L"produce", UniqueName(L"nobody"), L"1"});
    ASSERT_TRUE(producer.Started());
    EXPECT_EQ(producer.Wait(kStartMs), 10) << "10: no host within a second; 13: too slow; -1: hung";
}

// One reader here sees the whole life of a producer process: its frames, its hold on the camera
// against rivals inside and outside this process, and its sudden end.
TEST(CameraChannelProcesses, ProducerInAnotherProcessRefusedTwiceAndNoticedWhenKilled)
{
    const std::wstring camera = UniqueName(L"killed");
    std::unique_ptr<qvx::CChannelReader> reader;
    ASSERT_EQ(qvx::CChannelReader::Open(camera.c_str(), 1920, 1080, &reader), S_OK);
    // This producer must still be running after the twenty frames below, as the refusals and the
    // kill depend on it.
    Child producer({L"produce", camera, L"0"});
    ASSERT_TRUE(producer.Started());

    uint64_t last = 0;
    int frames = 0;
    std::string why = "no frame";
    ASSERT_TRUE(ReadUntil(*reader, kStartMs, [&](Read result, const qvx::ChannelFrame &frame, const uint8_t *pixels) {
        if (result != Read::kFrame)
            return false;
        // Only growth is asked for, not steps of one: 5 then 8 passes, 8 then 8 fails. The
        // producer may have sent frames that this reader did not get to see.
        EXPECT_GT(frame.sequence, last) << "in order";
        last = frame.sequence;
        // The sequence doubles as the number drawn into the picture, so pixels of another frame
        // under this sequence would be found out.
        EXPECT_TRUE(CheckChannelFrame(pixels, static_cast<uint32_t>(frame.sequence), frame.width, frame.height,
                                      frame.stride, ChannelFormatBits(frame.format), &why))
            << why;
        return ++frames == 20;
    })) << "frames from the other process";
    EXPECT_TRUE(reader->ProducerPresent());

    qvx::CChannelSender here;
    // The claim is tried from this process and from a second child, since both must find the
    // camera taken. The same sender object opens it successfully at the end, so a refused Open
    // leaves it usable.
    EXPECT_EQ(here.Open(camera.c_str()), QVX_E_CAMERA_BUSY);
    Child second({L"produce", camera, L"1"});
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(second.Wait(kStartMs), 11) << "a second producer is refused";

    producer.Kill();
    // Frames sent before the kill may still be delivered first, so the loop reads past them until
    // the missing producer is reported.
    EXPECT_TRUE(ReadUntil(*reader, 5000, [](Read result, const qvx::ChannelFrame &, const uint8_t *) {
        return result == Read::kNoProducer;
    })) << "a crashed producer is noticed";
    EXPECT_FALSE(reader->ProducerPresent());
    EXPECT_EQ(here.Open(camera.c_str()), S_OK) << "the claim of a crashed producer is taken over";
}

// Both ways a host can go, an orderly close and a kill, must look alike to the producer: the next
// Push says that the host closed, and a new Open finds no host.
TEST(CameraChannelProcesses, ProducerLearnsThatTheHostClosed)
{
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "host killed" : "host closed");
        const std::wstring camera = UniqueName(L"host");
        const std::wstring readyName = L"Local\\" + UniqueName(L"ready");
        const std::wstring quitName = L"Local\\" + UniqueName(L"quit");
        // Both events exist, unsignalled, before the child starts, so their names are there
        // whenever it looks for them.
        UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
        UniqueHandle quit(CreateEventW(nullptr, TRUE, FALSE, quitName.c_str()));
        ASSERT_TRUE(ready && quit);
        Child host({L"host", camera, readyName, quitName});
        ASSERT_TRUE(host.Started());
        // Open without a wait time fails at once when there is no host, so the host must have
        // reported ready first.
        ASSERT_EQ(WaitForSingleObject(ready.Get(), kStartMs), static_cast<DWORD>(WAIT_OBJECT_0));

        qvx::CChannelSender feed;
        ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
        for (uint32_t n = 1; n <= 10; ++n) {
            GdiObject<HBITMAP> frame = MakeChannelFrame(n, 32, 8, 24);
            ASSERT_EQ(feed.Push(frame.Get()), S_OK) << n;
        }
        if (crash) {
            host.Kill();
        } else {
            Sleep(200);  // let the host take the last frames
            SetEvent(quit.Get());
            EXPECT_EQ(host.Wait(10000), 0) << "the host got every frame, in order, intact";
        }
        GdiObject<HBITMAP> frame = MakeChannelFrame(11, 32, 8, 24);
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(feed.Push(frame.Get()), QVX_E_CAMERA_HOST_CLOSED);
        // The time limit shows that the push did not sit waiting for a host that can no longer
        // read.
        EXPECT_LT(GetTickCount64() - start, 2000u);
        EXPECT_EQ(feed.Open(camera.c_str()), QVX_E_CAMERA_NO_HOST);
    }
}

// Ten capture processes with the same camera open (more than the eight of old): all
// get the frames; the producer goes on while one of them is left and learns of the
// close only from the last.
TEST(CameraChannelProcesses, TenHostProcessesShareTheCamera)
{
    const std::wstring camera = UniqueName(L"ten hosts");
    // Members are destroyed in reverse order, so the child is ended before the events it was given
    // are closed.
    struct HostProcess {
        std::wstring readyName, quitName;
        UniqueHandle ready, quit;
        std::unique_ptr<Child> child;
    } hosts[10];
    // All ten are started before the first wait below, so their slow starts overlap instead of
    // adding up.
    for (HostProcess &host : hosts) {
        host.readyName = L"Local\\" + UniqueName(L"ready");
        host.quitName = L"Local\\" + UniqueName(L"quit");
        host.ready.Reset(CreateEventW(nullptr, TRUE, FALSE, host.readyName.c_str()));
        host.quit.Reset(CreateEventW(nullptr, TRUE, FALSE, host.quitName.c_str()));
        ASSERT_TRUE(host.ready && host.quit);
        host.child.reset(new Child({L"host", camera, host.readyName, host.quitName}));
        ASSERT_TRUE(host.child->Started());
    }
    for (HostProcess &host : hosts)
        ASSERT_EQ(WaitForSingleObject(host.ready.Get(), kStartMs), static_cast<DWORD>(WAIT_OBJECT_0));

    qvx::CChannelSender feed;
    ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
    uint32_t n = 0;
    // n lives outside the lambda, so the second call sends 11 to 20 and the drawn numbers keep
    // step with the channel's sequences. A failed ASSERT leaves only the lambda, not the test.
    auto push = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            GdiObject<HBITMAP> frame = MakeChannelFrame(++n, 32, 8, 32);
            ASSERT_EQ(feed.Push(frame.Get()), S_OK) << n;
        }
    };
    EXPECT_EQ(feed.HostCount(), 10);
    push(10);
    // Push returns before the hosts have taken the newest frame, so they get a moment before they
    // are told to quit.
    Sleep(200);
    for (int i = 0; i < 9; ++i)
        SetEvent(hosts[i].quit.Get());
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(hosts[i].child->Wait(10000), 0) << "host " << i << " got frames 1 to 10, in order, intact";
    // Waiting for the nine exit codes first makes this count exact: those processes have ended.
    EXPECT_EQ(feed.HostCount(), 1);
    push(10);
    Sleep(200);
    SetEvent(hosts[9].quit.Get());
    EXPECT_EQ(hosts[9].child->Wait(10000), 0) << "the last host got frames 1 to 20, in order, intact";
    GdiObject<HBITMAP> frame = MakeChannelFrame(++n, 32, 8, 32);
    EXPECT_EQ(feed.Push(frame.Get()), QVX_E_CAMERA_HOST_CLOSED);
}

// The example producer: bmppush's frames carry their number in a band of 24
// black-and-white cells along the top, most significant bit first.
TEST(CameraChannelProcesses, BmppushCameraPushSendsNumberedFrames)
{
    const std::wstring camera = UniqueName(L"bmppush");
    std::unique_ptr<qvx::CChannelReader> reader;
    ASSERT_EQ(qvx::CChannelReader::Open(camera.c_str(), 1920, 1080, &reader), S_OK);
    std::vector<uint8_t> probe(16);
    qvx::ChannelFrame none = {};
    // With no producer yet there is no frame, so 16 bytes are enough for this look.
    reader->ReadFrame(&none, probe.data(), 16);  // active from the first frame on
    Child producer({L"camera", L"push", camera, L"--count", L"12", L"--fps", L"200", L"--size", L"320x240"},
                   L"bmppush.exe");
    ASSERT_TRUE(producer.Started());
    std::vector<uint64_t> sequences;
    std::vector<unsigned long> stamped;
    ReadUntil(*reader, kStartMs, [&](Read result, const qvx::ChannelFrame &frame, const uint8_t *pixels) {
        if (result != Read::kFrame)
            return false;
        EXPECT_EQ(frame.width, 320u);
        EXPECT_EQ(frame.height, 240u);
        EXPECT_EQ(static_cast<uint32_t>(frame.format), QVX_FEED_BGR24);
        unsigned long number = 0;
        for (uint32_t bit = 0; bit < 24; ++bit) {
            // Each cell is 320 / 24 pixels wide, so its middle is at 320 * (2 * bit + 1) / 48:
            // pixel 6 for bit 0, 20 for bit 1 and 313 for bit 23. The last factor is the 3 bytes
            // of a BGR24 pixel.
            const uint8_t *pixel = pixels + 2 * frame.stride + (320 * (2 * bit + 1) / 48) * 3;  // row 2, cell middle
            // The bits are shifted in from the left cell on: with only cells 21 and 23 white the
            // number is 101 in binary, 5.
            number = number << 1 | (pixel[0] > 128 && pixel[1] > 128 && pixel[2] > 128);
        }
        sequences.push_back(frame.sequence);
        stamped.push_back(number);
        return sequences.size() == 12;
    });
    EXPECT_EQ(producer.Wait(kStartMs), 0);
    ASSERT_EQ(sequences.size(), 12u);
    // The channel's own sequence and the number in the picture are checked apart, so a frame lost
    // before or after the numbering shows up.
    for (size_t i = 0; i < sequences.size(); ++i) {
        EXPECT_EQ(sequences[i], i + 1);
        EXPECT_EQ(stamped[i], i + 1) << "the frame number drawn into frame " << i + 1;
    }
}

// A lossless send waits for a host of one frame a minute, which would hold it for two
// minutes; the host's process ends meanwhile, and the wait ends with it (it waits on
// the process, not for the time to pass).
TEST(CameraChannelProcesses, ALosslessSendNoticesThatTheHostItWaitsForIsGone)
{
    const std::wstring camera = UniqueName(L"stalled host");
    const std::wstring readyName = L"Local\\" + UniqueName(L"ready");
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
    ASSERT_TRUE(ready);
    Child host({L"stall", camera, readyName});
    ASSERT_TRUE(host.Started());
    ASSERT_EQ(WaitForSingleObject(ready.Get(), kStartMs), static_cast<DWORD>(WAIT_OBJECT_0));
    qvx::CChannelSender feed;
    ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
    GdiObject<HBITMAP> frame = MakeChannelFrame(1, 32, 8, 32);
    // The first frame goes in without a wait; it is the second one that finds the host behind.
    ASSERT_EQ(feed.Push(frame.Get()), S_OK);
    // The result starts as E_FAIL, so a push that did not report could not pass for a good one.
    // The thread uses these locals, and the test waits for it before they go.
    PushArgs args = {&feed, frame.Get(), E_FAIL};
    UniqueHandle pusher(CreateThread(nullptr, 0, PushOnce, &args, 0, nullptr));
    ASSERT_TRUE(pusher);
    EXPECT_EQ(WaitForSingleObject(pusher.Get(), 300), static_cast<DWORD>(WAIT_TIMEOUT)) << "the host is behind";
    host.Kill();
    ASSERT_EQ(WaitForSingleObject(pusher.Get(), 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(args.result, QVX_E_CAMERA_HOST_CLOSED);
    EXPECT_EQ(feed.HostCount(), 0);
}

// A host past the entries is counted by its process too: killed, it stops counting,
// and with no host left a newest-first Send says so.
TEST(CameraChannelProcesses, AKilledHostPastTheEntriesStopsCounting)
{
    const std::wstring camera = UniqueName(L"crowded");
    // One reader for each entry fills the table, so the child started below finds none free.
    std::vector<std::unique_ptr<qvx::CChannelReader>> entries(qvx::kChannelHosts);
    for (auto &reader : entries)
        ASSERT_EQ(qvx::CChannelReader::Open(camera.c_str(), 64, 48, &reader), S_OK);
    qvx::CChannelSender feed;
    ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
    ASSERT_EQ(feed.HostCount(), static_cast<int>(qvx::kChannelHosts));

    const std::wstring readyName = L"Local\\" + UniqueName(L"ready"), quitName = L"Local\\" + UniqueName(L"quit");
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
    UniqueHandle quit(CreateEventW(nullptr, TRUE, FALSE, quitName.c_str()));
    ASSERT_TRUE(ready && quit);
    Child extra({L"host", camera, readyName, quitName});
    ASSERT_TRUE(extra.Started());
    ASSERT_EQ(WaitForSingleObject(ready.Get(), kStartMs), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(feed.HostCount(), static_cast<int>(qvx::kChannelHosts) + 1) << "the 33rd host counts";
    extra.Kill();
    EXPECT_EQ(feed.HostCount(), static_cast<int>(qvx::kChannelHosts)) << "and stops counting once killed";

    entries.clear();
    EXPECT_EQ(feed.HostCount(), 0);
    // 16 pixels by 4 rows of 4 bytes, which matches the stride of 64 in the Send below.
    const uint8_t pixels[16 * 4 * 4] = {};
    EXPECT_EQ(feed.Send(pixels, 16, 4, 64, QVX_FEED_BGRA, 0), QVX_E_CAMERA_HOST_CLOSED);
}

// A producer and a host of different widths share the camera. The 64-bit build runs
// the 32-bit child (from BPS_I686_BIN_DIR, which scripts/test sets) in its win64 prefix.
TEST(CameraChannelProcesses, AProducerAndAHostOfTheOtherWidth)
{
    if (sizeof(void *) != 8)
        GTEST_SKIP() << "the 64-bit build runs both widths";
    wchar_t unixFolder[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"BPS_I686_BIN_DIR", unixFolder, MAX_PATH);
    // The call gives 0 for an unset or empty variable and the needed size when the buffer is too
    // short, so both mean there is no usable path.
    if (length == 0 || length >= MAX_PATH)
        GTEST_SKIP() << "no i686 build given (BPS_I686_BIN_DIR)";
    // Wine shows the Unix root as drive Z:, so /home/x becomes Z:\home\x once the slashes are
    // turned.
    std::wstring folder = L"Z:" + std::wstring(unixFolder);
    for (wchar_t &c : folder)
        c = c == L'/' ? L'\\' : c;
    if (GetFileAttributesW((folder + L"\\channel_child.exe").c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no 32-bit child in the i686 build";

    // A 32-bit host of a 64-bit producer.
    const std::wstring camera = UniqueName(L"cross width");
    const std::wstring readyName = L"Local\\" + UniqueName(L"ready");
    const std::wstring quitName = L"Local\\" + UniqueName(L"quit");
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
    UniqueHandle quit(CreateEventW(nullptr, TRUE, FALSE, quitName.c_str()));
    ASSERT_TRUE(ready && quit);
    {
        // The block ends the child and closes the feed before the opposite direction is tried.
        Child host({L"host", camera, readyName, quitName}, L"channel_child.exe", folder);
        ASSERT_TRUE(host.Started());
        ASSERT_EQ(WaitForSingleObject(ready.Get(), kStartMs), static_cast<DWORD>(WAIT_OBJECT_0));
        qvx::CChannelSender feed;
        ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
        for (uint32_t n = 1; n <= 20; ++n) {
            GdiObject<HBITMAP> frame = MakeChannelFrame(n, 32, 8, 32);
            ASSERT_EQ(feed.Push(frame.Get()), S_OK) << n;
        }
        Sleep(200);
        SetEvent(quit.Get());
        EXPECT_EQ(host.Wait(10000), 0) << "the 32-bit host got every frame, in order, intact";
    }

    // A 64-bit host of a 32-bit producer.
    const std::wstring other = UniqueName(L"cross width back");
    std::unique_ptr<qvx::CChannelReader> reader;
    ASSERT_EQ(qvx::CChannelReader::Open(other.c_str(), 1920, 1080, &reader), S_OK);
    std::vector<uint8_t> probe(16);
    qvx::ChannelFrame none = {};
    reader->ReadFrame(&none, probe.data(), 16);  // reading from the start: every frame must come
    Child producer({L"produce", other, L"20"}, L"channel_child.exe", folder);
    ASSERT_TRUE(producer.Started());
    uint64_t last = 0;
    bool intact = true;
    EXPECT_TRUE(ReadUntil(*reader, kStartMs, [&](Read result, const qvx::ChannelFrame &frame, const uint8_t *pixels) {
        if (result != Read::kFrame)
            return false;
        // Stricter than growth alone: the look before the producer's start made this reader
        // active, so the steps must be exactly one.
        EXPECT_EQ(frame.sequence, last + 1) << "in order, none left out";
        last = frame.sequence;
        // Once false, `intact` stays false, so a single bad frame among the twenty is remembered
        // until the check after the loop.
        intact = intact && CheckChannelFrame(pixels, static_cast<uint32_t>(frame.sequence), frame.width, frame.height,
                                             frame.stride, ChannelFormatBits(frame.format), nullptr);
        return last == 20;
    }));
    EXPECT_TRUE(intact);
    EXPECT_EQ(producer.Wait(10000), 0);
}

}  // namespace
