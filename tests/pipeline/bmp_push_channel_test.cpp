// The live-feed channel in one process: the sender of include/QvxCameraFeed.h against
// CBmpPushChannelReader, on threads of their own where the timing matters.
#include "pipeline/bmp_push_channel_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <aclapi.h>

#include "QvxCameraFeed.h"
#include "platform/unique_handle.h"
#include "tests/support/channel_frames.h"

namespace {

using Read = CBmpPushChannelReader::Read;

// Tests of several programs run at once in one Wine session: every channel gets a
// name of its own.
std::wstring UniqueCamera()
{
    static std::atomic<int> counter{0};
    return L"channel test " + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(++counter);
}

std::unique_ptr<CBmpPushChannelReader> OpenReader(const std::wstring &camera)
{
    std::unique_ptr<CBmpPushChannelReader> reader;
    EXPECT_EQ(CBmpPushChannelReader::Open(camera.c_str(), &reader), S_OK);
    return reader;
}

// A reader thread that takes frames until it has `want` of them or 10 s have passed.
struct ReaderThread {
    CBmpPushChannelReader *reader;
    size_t want;
    std::vector<BmpPushChannelFrame> frames;
    std::vector<std::string> errors;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kBmpPushChannelMaxFrameBytes);
    UniqueHandle thread;

    void Start()
    {
        thread.Reset(CreateThread(nullptr, 0, &ReaderThread::Run, this, 0, nullptr));
        ASSERT_TRUE(thread);
    }
    bool Join(DWORD timeoutMs) { return WaitForSingleObject(thread.Get(), timeoutMs) == WAIT_OBJECT_0; }

    static DWORD WINAPI Run(void *context)
    {
        auto *self = static_cast<ReaderThread *>(context);
        const ULONGLONG deadline = GetTickCount64() + 10000;
        while (self->frames.size() < self->want && GetTickCount64() < deadline) {
            BmpPushChannelFrame frame = {};
            const Read result = self->reader->ReadFrame(&frame, self->buffer.data(),
                                                        static_cast<uint32_t>(self->buffer.size()));
            if (result != Read::kFrame) {
                Sleep(1);
                continue;
            }
            std::string why;
            if (!CheckChannelFrame(self->buffer.data(), static_cast<uint32_t>(frame.sequence), frame.width,
                                   frame.height, frame.stride, frame.bitsPerPixel, &why))
                self->errors.push_back(why);
            self->frames.push_back(frame);
        }
        return 0;
    }
};

TEST(BmpPushChannelObjectName, SafeBoundedAndDistinct)
{
    wchar_t a[kBmpPushChannelObjectNameMax], b[kBmpPushChannelObjectNameMax];
    const std::wstring longest(kBmpPushChannelMaxNameLength, L'\x6f22');
    const wchar_t *names[] = {L"Cam", L"cam", L"a\\b/c:d", L"\x30ab\x30e1\x30e9 \x0031", longest.c_str(), L" "};
    std::vector<std::wstring> made;
    for (const wchar_t *name : names) {
        ASSERT_TRUE(BmpPushChannelObjectName(name, a)) << made.size();
        ASSERT_TRUE(BmpPushChannelObjectName(name, b));
        const std::wstring object = a;
        EXPECT_EQ(object, std::wstring(b)) << "the same camera, the same section";
        EXPECT_EQ(object.rfind(L"Local\\", 0), 0u) << "session-local namespace";
        EXPECT_EQ(object.find(L'\\', 6), std::wstring::npos) << "no further backslash";
        EXPECT_LT(object.size(), static_cast<size_t>(kBmpPushChannelObjectNameMax));
        for (const std::wstring &other : made)
            EXPECT_NE(object, other);
        made.push_back(object);
    }
    const std::wstring tooLong(kBmpPushChannelMaxNameLength + 1, L'x');
    EXPECT_FALSE(BmpPushChannelObjectName(nullptr, a));
    EXPECT_FALSE(BmpPushChannelObjectName(L"", a));
    EXPECT_FALSE(BmpPushChannelObjectName(tooLong.c_str(), a));
}

TEST(BmpPushChannelNextFrame, TakesTheNextHeldFrame)
{
    struct Case {
        uint64_t seen, latest, next;
    } cases[] = {
        {0, 0, 0},           {0, 1, 1},
        {1, 3, 2},           {2, 3, 3},
        {0, 5, 3},           // 1 and 2 were overwritten: the oldest held is 5 - (slots - 1)
        {5, 4, 0},           // backwards: a corrupt writer
        {0, UINT64_MAX, UINT64_MAX - 2},
        {UINT64_MAX - 1, UINT64_MAX, UINT64_MAX},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BmpPushChannelNextFrame(c.seen, c.latest), c.next) << c.seen << " / " << c.latest;
}

TEST(CameraFeed, OpenAndPushResults)
{
    const std::wstring camera = UniqueCamera();
    CBmpPushCameraFeed feed;
    GdiObject<HBITMAP> frame = MakeChannelFrame(1, 16, 4, 32);

    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(feed.Open(camera.c_str()), QVX_E_CAMERA_NO_HOST);
    EXPECT_LT(GetTickCount64() - start, 1000u) << "no host must be said at once";
    EXPECT_EQ(feed.Push(frame.Get()), E_UNEXPECTED) << "not open";
    const std::wstring tooLong(kBmpPushChannelMaxNameLength + 1, L'x');
    EXPECT_EQ(feed.Open(nullptr), E_INVALIDARG);
    EXPECT_EQ(feed.Open(L""), E_INVALIDARG);
    EXPECT_EQ(feed.Open(tooLong.c_str()), E_INVALIDARG);

    auto reader = OpenReader(camera);
    ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
    CBmpPushCameraFeed second;
    EXPECT_EQ(second.Open(camera.c_str()), QVX_E_CAMERA_BUSY);

    GdiObject<HBITMAP> oneBit(CreateBitmap(8, 8, 1, 1, nullptr));
    GdiObject<HBRUSH> brush(CreateSolidBrush(RGB(1, 2, 3)));
    struct Case {
        const char *what;
        HBITMAP bitmap;
        HRESULT result;
    } cases[] = {
        {"null", nullptr, E_INVALIDARG},
        {"a brush", reinterpret_cast<HBITMAP>(brush.Get()), E_INVALIDARG},
        {"1 bit", oneBit.Get(), E_INVALIDARG},
        {"8 bits", MakeChannelFrame(1, 8, 8, 8).Detach(), E_INVALIDARG},
        {"4097 wide", MakeChannelFrame(1, 4097, 1, 32).Detach(), E_INVALIDARG},
        {"over the byte limit", MakeChannelFrame(1, 1921, 1080, 32).Detach(), E_INVALIDARG},
        {"the byte limit exactly", MakeChannelFrame(1, 2560, 1080, 24).Detach(), S_OK},
        {"32 bits", frame.Get(), S_OK},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(feed.Push(c.bitmap), c.result) << c.what;
        if (c.bitmap != frame.Get() && c.bitmap != oneBit.Get() && c.bitmap != reinterpret_cast<HBITMAP>(brush.Get()))
            GdiObject<HBITMAP> release(c.bitmap);
    }

    feed.Close();
    EXPECT_EQ(second.Open(camera.c_str()), S_OK) << "a closed feed gives the camera up";
    reader.reset();
    EXPECT_EQ(second.Push(frame.Get()), QVX_E_CAMERA_HOST_CLOSED);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(second.Push(frame.Get()), E_UNEXPECTED);
    EXPECT_EQ(second.Open(camera.c_str()), QVX_E_CAMERA_NO_HOST) << "the section went with its last host";
}

TEST(CameraChannel, OnlyTheUserMayOpenTheSection)
{
    const std::wstring camera = UniqueCamera();
    auto reader = OpenReader(camera);
    wchar_t object[kBmpPushChannelObjectNameMax];
    ASSERT_TRUE(BmpPushChannelObjectName(camera.c_str(), object));
    UniqueHandle section(OpenFileMappingW(READ_CONTROL, FALSE, object));
    ASSERT_TRUE(section);
    PACL dacl = nullptr;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(section.Get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr) << "a NULL DACL lets everyone in";
    ASSERT_EQ(dacl->AceCount, 1);
    void *ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);

    HANDLE rawToken = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken));
    UniqueHandle token(rawToken);
    std::vector<BYTE> user(256);
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token.Get(), TokenUser, user.data(), static_cast<DWORD>(user.size()), &size));
    EXPECT_TRUE(EqualSid(&allowed->SidStart, reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid))
        << "the one entry is the user's";
    ASSERT_NE(owner, nullptr);
    EXPECT_TRUE(EqualSid(owner, reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid)) << "owned by the user";
    EXPECT_TRUE(BmpPushChannelOwnedByUser(section.Get()));
    LocalFree(descriptor);
}

// A section of the camera's name that someone made first without the user as its owner
// (made with the default security, as a squatter would) is joined by neither side.
TEST(CameraChannel, ASectionNotOwnedByTheUserIsNotJoined)
{
    const std::wstring camera = UniqueCamera();
    wchar_t object[kBmpPushChannelObjectNameMax];
    ASSERT_TRUE(BmpPushChannelObjectName(camera.c_str(), object));
    UniqueHandle squatter(
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBmpPushChannelMappingBytes, object));
    ASSERT_TRUE(squatter);
    if (BmpPushChannelOwnedByUser(squatter.Get()))
        GTEST_SKIP() << "the default owner is the user here (Wine's default owner is none)";
    std::unique_ptr<CBmpPushChannelReader> reader;
    EXPECT_EQ(CBmpPushChannelReader::Open(camera.c_str(), &reader), E_ACCESSDENIED);
    EXPECT_EQ(reader, nullptr);
    CBmpPushCameraFeed feed;
    EXPECT_EQ(feed.Open(camera.c_str()), E_ACCESSDENIED);
}

TEST(CameraChannel, ProducerPresence)
{
    const std::wstring camera = UniqueCamera();
    auto reader = OpenReader(camera);
    std::vector<uint8_t> buffer(kBmpPushChannelMaxFrameBytes);
    BmpPushChannelFrame frame = {};
    const uint32_t capacity = static_cast<uint32_t>(buffer.size());
    EXPECT_FALSE(reader->ProducerPresent());
    EXPECT_EQ(reader->ReadFrame(&frame, buffer.data(), capacity), Read::kNoProducer);

    CBmpPushCameraFeed feed;
    ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
    EXPECT_TRUE(reader->ProducerPresent());
    EXPECT_EQ(reader->ReadFrame(&frame, buffer.data(), capacity), Read::kNoNewFrame);
    GdiObject<HBITMAP> bitmap = MakeChannelFrame(1, 5, 3, 24);
    ASSERT_EQ(feed.Push(bitmap.Get()), S_OK);
    feed.Close();
    EXPECT_FALSE(reader->ProducerPresent());
    // The frame sent before the producer left still comes, then the placeholder's turn.
    ASSERT_EQ(reader->ReadFrame(&frame, buffer.data(), capacity), Read::kFrame);
    EXPECT_EQ(frame.sequence, 1u);
    EXPECT_EQ(frame.width, 5u);
    EXPECT_EQ(frame.height, 3u);
    EXPECT_EQ(frame.stride, 16u);
    EXPECT_EQ(frame.bitsPerPixel, 24u);
    EXPECT_EQ(frame.bytes, 48u);
    EXPECT_EQ(reader->ReadFrame(&frame, buffer.data(), capacity), Read::kNoProducer);
}

TEST(CameraChannel, FramesArriveInOrderWithTheirPixels)
{
    struct Case {
        LONG width, height;
        WORD bits;
    } cases[] = {{33, 7, 24}, {64, 48, 32}, {1, 1, 24}, {1920, 1080, 32}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.bits));
        const std::wstring camera = UniqueCamera();
        auto reader = OpenReader(camera);
        CBmpPushCameraFeed feed;
        ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
        feed.SetWaitLimit(10000);  // S_FALSE would mean a frame was dropped, not a slow machine
        const size_t count = c.width > 100 ? 20 : 60;
        ReaderThread taker{reader.get(), count};
        std::vector<uint8_t> probe(16);
        BmpPushChannelFrame none = {};
        // One look first, so the reader counts as active from the first push on.
        ASSERT_EQ(reader->ReadFrame(&none, probe.data(), 16), Read::kNoNewFrame);
        taker.Start();
        for (uint32_t n = 1; n <= count; ++n) {
            GdiObject<HBITMAP> bitmap = MakeChannelFrame(n, c.width, c.height, c.bits);
            ASSERT_EQ(feed.Push(bitmap.Get()), S_OK) << "frame " << n << ": a reader that keeps up loses nothing";
        }
        ASSERT_TRUE(taker.Join(15000));
        ASSERT_EQ(taker.frames.size(), count);
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(taker.frames[i].sequence, i + 1) << "in order, none repeated, none skipped";
            EXPECT_EQ(taker.frames[i].width, static_cast<uint32_t>(c.width));
            EXPECT_EQ(taker.frames[i].height, static_cast<uint32_t>(c.height));
            EXPECT_EQ(taker.frames[i].bitsPerPixel, c.bits);
        }
        EXPECT_TRUE(taker.errors.empty()) << taker.errors.front();
    }
}

TEST(CameraChannel, EveryHostGetsEveryFrame)
{
    const std::wstring camera = UniqueCamera();
    auto first = OpenReader(camera);
    auto second = OpenReader(camera);
    CBmpPushCameraFeed feed;
    ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
    feed.SetWaitLimit(10000);
    const size_t count = 40;
    ReaderThread a{first.get(), count}, b{second.get(), count};
    std::vector<uint8_t> probe(16);
    BmpPushChannelFrame none = {};
    first->ReadFrame(&none, probe.data(), 16);
    second->ReadFrame(&none, probe.data(), 16);
    a.Start();
    b.Start();
    for (uint32_t n = 1; n <= count; ++n) {
        GdiObject<HBITMAP> bitmap = MakeChannelFrame(n, 40, 30, 32);
        ASSERT_EQ(feed.Push(bitmap.Get()), S_OK) << n;
    }
    ASSERT_TRUE(a.Join(15000));
    ASSERT_TRUE(b.Join(15000));
    for (ReaderThread *taker : {&a, &b}) {
        ASSERT_EQ(taker->frames.size(), count);
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(taker->frames[i].sequence, i + 1);
        EXPECT_TRUE(taker->errors.empty()) << taker->errors.front();
    }
}

struct PushArgs {
    CBmpPushCameraFeed *feed;
    HBITMAP bitmap;
    HRESULT result;
};
DWORD WINAPI PushOnce(void *context)
{
    auto *args = static_cast<PushArgs *>(context);
    args->result = args->feed->Push(args->bitmap);
    return 0;
}

TEST(CameraChannel, BackPressureWaitsForActiveHostsOnly)
{
    const std::wstring camera = UniqueCamera();
    auto reader = OpenReader(camera);
    CBmpPushCameraFeed feed;
    ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
    feed.SetWaitLimit(10000);
    std::vector<uint8_t> buffer(kBmpPushChannelMaxFrameBytes);
    const uint32_t capacity = static_cast<uint32_t>(buffer.size());
    BmpPushChannelFrame frame = {};
    ASSERT_EQ(reader->ReadFrame(&frame, buffer.data(), capacity), Read::kNoNewFrame);  // now active
    std::vector<GdiObject<HBITMAP>> bitmaps;
    for (uint32_t n = 0; n <= 5; ++n)
        bitmaps.push_back(MakeChannelFrame(n, 8, 8, 32));

    // One frame ahead of the reader is the most; the second push waits for it.
    static_assert(kBmpPushChannelLead == 1, "the steps below assume a lead of one frame");
    ASSERT_EQ(feed.Push(bitmaps[1].Get()), S_OK);
    PushArgs args = {&feed, bitmaps[2].Get(), E_FAIL};
    UniqueHandle pusher(CreateThread(nullptr, 0, PushOnce, &args, 0, nullptr));
    ASSERT_TRUE(pusher);
    EXPECT_EQ(WaitForSingleObject(pusher.Get(), 200), static_cast<DWORD>(WAIT_TIMEOUT)) << "a full channel waits";
    ASSERT_EQ(reader->ReadFrame(&frame, buffer.data(), capacity), Read::kFrame);
    EXPECT_EQ(frame.sequence, 1u);
    ASSERT_EQ(WaitForSingleObject(pusher.Get(), 5000), static_cast<DWORD>(WAIT_OBJECT_0)) << "a read frees it";
    EXPECT_EQ(args.result, S_OK);

    // The wait is bounded: after the limit the frame goes in all the same.
    feed.SetWaitLimit(100);
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(feed.Push(bitmaps[3].Get()), S_FALSE);
    EXPECT_GE(GetTickCount64() - start, 90u);

    // A host that stopped looking (a stopped graph) holds nobody back.
    Sleep(kBmpPushChannelActiveMs + 100);
    feed.SetWaitLimit(10000);
    EXPECT_EQ(feed.Push(bitmaps[4].Get()), S_OK);
    EXPECT_EQ(feed.Push(bitmaps[5].Get()), S_OK);

    // Frame 2 was overwritten; the reader goes on with the oldest held, in order.
    for (uint64_t want : {3u, 4u, 5u}) {
        ASSERT_EQ(reader->ReadFrame(&frame, buffer.data(), capacity), Read::kFrame);
        EXPECT_EQ(frame.sequence, want);
        std::string why;
        EXPECT_TRUE(CheckChannelFrame(buffer.data(), static_cast<uint32_t>(want), 8, 8, 32, 32, &why)) << why;
    }
    EXPECT_EQ(reader->ReadFrame(&frame, buffer.data(), capacity), Read::kNoNewFrame);
}

// A writer that corrupts the section can make the reader refuse frames, never read or
// write outside the section or the caller's buffer. Each case corrupts one field after
// a good frame was sent.
TEST(CameraChannel, CorruptSectionsAreRefused)
{
    using Corrupt = std::function<void(BmpPushChannelHeader &, BmpPushChannelSlot &)>;
    struct Case {
        const char *what;
        Corrupt corrupt;
        bool recovers;          // the next good push is delivered
        uint32_t capacity = 0;  // the reader's buffer; 0: the largest frame
    } cases[] = {
        {"magic", [](BmpPushChannelHeader &h, BmpPushChannelSlot &) { h.magic = 0x12345678; }, false},
        {"version", [](BmpPushChannelHeader &h, BmpPushChannelSlot &) { h.version = 2; }, false},
        {"slot count", [](BmpPushChannelHeader &h, BmpPushChannelSlot &) { h.slotCount = 1000; }, false},
        {"slot size", [](BmpPushChannelHeader &h, BmpPushChannelSlot &) { h.slotBytes = 0x7fffffff; }, false},
        {"header size", [](BmpPushChannelHeader &h, BmpPushChannelSlot &) { h.headerBytes = 16; }, false},
        {"state", [](BmpPushChannelHeader &h, BmpPushChannelSlot &) { h.state = 1; }, false},
        {"width 0", [](BmpPushChannelHeader &, BmpPushChannelSlot &s) { s.width = 0; }, true},
        {"width 5000", [](BmpPushChannelHeader &, BmpPushChannelSlot &s) { s.width = 5000; }, true},
        {"height huge", [](BmpPushChannelHeader &, BmpPushChannelSlot &s) { s.height = 0x80000000u; }, true},
        {"8 bits", [](BmpPushChannelHeader &, BmpPushChannelSlot &s) { s.bitsPerPixel = 8; }, true},
        {"stride short of a row", [](BmpPushChannelHeader &, BmpPushChannelSlot &s) { s.stride = 4; }, true},
        {"stride unaligned", [](BmpPushChannelHeader &, BmpPushChannelSlot &s) { s.stride = 65; }, true},
        {"bytes past the slot", [](BmpPushChannelHeader &, BmpPushChannelSlot &s) { s.bytes = 0xffffffffu; }, true},
        {"bytes short", [](BmpPushChannelHeader &, BmpPushChannelSlot &s) { s.bytes = 1; }, true},
        {"stride x height wraps 32 bits",
         [](BmpPushChannelHeader &, BmpPushChannelSlot &s) {
             s.width = 1;
             s.stride = 0x40000000u;
             s.height = 4;
             s.bytes = 0;
         },
         true},
        {"a whole slot and more",
         [](BmpPushChannelHeader &, BmpPushChannelSlot &s) {
             s.width = 4096;
             s.height = 4096;
             s.stride = 4096 * 4;
             s.bytes = 4096 * 4096 * 4;
         },
         true},
        {"frame larger than the buffer", [](BmpPushChannelHeader &, BmpPushChannelSlot &) {}, true, 255},
        {"slot holds another frame", [](BmpPushChannelHeader &, BmpPushChannelSlot &s) { s.sequence = 7; }, true},
        {"latest far ahead", [](BmpPushChannelHeader &h, BmpPushChannelSlot &) { h.latest = UINT64_MAX; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring camera = UniqueCamera();
        auto reader = OpenReader(camera);
        CBmpPushCameraFeed feed;
        ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
        feed.SetWaitLimit(100);
        GdiObject<HBITMAP> good = MakeChannelFrame(1, 16, 4, 32);  // 256 bytes
        ASSERT_EQ(feed.Push(good.Get()), S_OK);

        wchar_t object[kBmpPushChannelObjectNameMax];
        ASSERT_TRUE(BmpPushChannelObjectName(camera.c_str(), object));
        UniqueHandle section(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, object));
        ASSERT_TRUE(section);
        auto *header = static_cast<BmpPushChannelHeader *>(MapViewOfFile(section.Get(), FILE_MAP_WRITE, 0, 0, 0));
        ASSERT_NE(header, nullptr);
        c.corrupt(*header, header->slots[1]);

        const uint32_t capacity = c.capacity ? c.capacity : kBmpPushChannelMaxFrameBytes;
        const size_t guard = 4096;
        std::vector<uint8_t> buffer(capacity + guard, 0xA5);
        BmpPushChannelFrame frame = {};
        for (int look = 0; look < 3; ++look)
            EXPECT_NE(reader->ReadFrame(&frame, buffer.data(), capacity), Read::kFrame);
        for (size_t i = capacity; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xA5) << "written past the buffer at " << i;
        reader->ProducerPresent();

        const HRESULT pushed = feed.Push(good.Get());  // must not crash either way
        if (c.recovers) {
            // S_FALSE when the reader could not take the corrupt frame and so held the push back.
            EXPECT_TRUE(pushed == S_OK || pushed == S_FALSE) << pushed;
            ASSERT_EQ(reader->ReadFrame(&frame, buffer.data(), static_cast<uint32_t>(buffer.size())), Read::kFrame);
            EXPECT_EQ(frame.sequence, 2u);
        }
        UnmapViewOfFile(header);
    }
}

TEST(CameraChannel, ClaimsOfProcessesThatEndedAreTakenOver)
{
    const std::wstring camera = UniqueCamera();
    auto reader = OpenReader(camera);
    CBmpPushCameraFeed feed;
    ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
    wchar_t object[kBmpPushChannelObjectNameMax];
    ASSERT_TRUE(BmpPushChannelObjectName(camera.c_str(), object));
    UniqueHandle section(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, object));
    ASSERT_TRUE(section);
    auto *header = static_cast<BmpPushChannelHeader *>(MapViewOfFile(section.Get(), FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(header, nullptr);
    header->producer = 0xfffffff0u;  // no such process
    EXPECT_FALSE(reader->ProducerPresent());
    GdiObject<HBITMAP> good = MakeChannelFrame(1, 16, 4, 32);
    EXPECT_EQ(feed.Push(good.Get()), E_UNEXPECTED) << "the feed no longer owns the camera";
    CBmpPushCameraFeed next;
    EXPECT_EQ(next.Open(camera.c_str()), S_OK) << "a claim of a process that is gone is taken over";
    next.Close();

    // A process id the system gave to a new process after the claimer ended: the id
    // runs (it is ours), but the creation time is not the claimer's.
    header->producer = BmpPushChannelOwnIdentity() ^ (uint64_t{1} << 40);
    EXPECT_FALSE(reader->ProducerPresent());
    EXPECT_EQ(next.Open(camera.c_str()), S_OK) << "a reused process id does not keep the claim";
    EXPECT_TRUE(reader->ProducerPresent());
    UnmapViewOfFile(header);
}

}  // namespace
