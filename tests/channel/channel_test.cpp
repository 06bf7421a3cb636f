// The live-feed channel in one process: the channel's sender against
// qvx::CChannelReader, on threads of their own where the timing matters.
#include "channel/channel_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <aclapi.h>

#include "QvxFeed.h"
#include "channel/channel_sender.h"
#include "channel/channel_wire.h"
#include "platform/unique_handle.h"
#include "platform/user_only_security.h"
#include "tests/support/channel_frames.h"

namespace {

using Read = qvx::CChannelReader::Read;

// Tests of several programs run at once in one Wine session: every channel gets a
// name of its own.
std::wstring UniqueCamera()
{
    // Joined with the process id this gives names such as "channel test 1234.3". Being atomic, the
    // counter would give each caller its own number on other threads too.
    static std::atomic<int> counter{0};
    return L"channel test " + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(++counter);
}

// EXPECT is used because gtest's ASSERT macros need a function without a return value. A failed
// open is therefore recorded and the reader comes back as Open left it, so some callers check it
// before use.
std::unique_ptr<qvx::CChannelReader> OpenReader(const std::wstring &camera)
{
    std::unique_ptr<qvx::CChannelReader> reader;
    EXPECT_EQ(qvx::CChannelReader::Open(camera.c_str(), 1920, 1080, &reader), S_OK);
    return reader;
}

// A reader thread that takes frames until it has `want` of them or 10 s have passed.
struct ReaderThread {
    // Borrowed: the reader must outlive the thread. The vectors below are filled by the thread
    // without a lock, so a test looks at them only after Join has returned true.
    qvx::CChannelReader *reader;
    size_t want;
    std::vector<qvx::ChannelFrame> frames;
    std::vector<std::string> errors;
    // Room for the largest frame of a camera opened by OpenReader, which uses the same 1920 x
    // 1080.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(qvx::ChannelSlotBytesFor(1920, 1080));
    UniqueHandle thread;

    void Start()
    {
        // The thread works on this very object, so it must stay in place until the thread has
        // ended.
        thread.Reset(CreateThread(nullptr, 0, &ReaderThread::Run, this, 0, nullptr));
        ASSERT_TRUE(thread);
    }
    bool Join(DWORD timeoutMs) { return WaitForSingleObject(thread.Get(), timeoutMs) == WAIT_OBJECT_0; }

    static DWORD WINAPI Run(void *context)
    {
        auto *self = static_cast<ReaderThread *>(context);
        // A lost frame makes the thread give up after 10 s, so the test fails on the frame count
        // and does not hang. Callers give Join 15 s, longer than this.
        const ULONGLONG deadline = GetTickCount64() + 10000;
        while (self->frames.size() < self->want && GetTickCount64() < deadline) {
            qvx::ChannelFrame frame = {};
            const Read result = self->reader->ReadFrame(&frame, self->buffer.data(),
                                                        static_cast<uint32_t>(self->buffer.size()));
            if (result != Read::kFrame) {
                Sleep(1);
                continue;
            }
            std::string why;
            if (!CheckChannelFrame(self->buffer.data(), static_cast<uint32_t>(frame.sequence), frame.width,
                                   frame.height, frame.stride, ChannelFormatBits(frame.format), &why))
                self->errors.push_back(why);
            // A frame with wrong pixels is counted all the same: `frames` tells what was
            // delivered, `errors` what was damaged.
            self->frames.push_back(frame);
        }
        return 0;
    }
};

// The object name has to be the same for all who name the same camera, differ between cameras, and
// be acceptable as a kernel object name whatever characters the camera's name holds.
TEST(ChannelObjectName, SafeBoundedAndDistinct)
{
    wchar_t a[qvx::kChannelObjectNameMax], b[qvx::kChannelObjectNameMax];
    const std::wstring longest(qvx::kChannelMaxNameLength, L'\x6f22');
    // Chosen for trouble: a name that begins with another one, path characters, non-Latin letters,
    // the greatest length allowed made of a non-ASCII letter, and a lone space.
    const wchar_t *names[] = {L"Cam", L"Cam2", L"a\\b/c:d", L"\x30ab\x30e1\x30e9 \x0031", longest.c_str(), L" "};
    std::vector<std::wstring> made;
    for (const wchar_t *name : names) {
        ASSERT_TRUE(qvx::ChannelObjectName(name, a)) << made.size();
        ASSERT_TRUE(qvx::ChannelObjectName(name, b));
        const std::wstring object = a;
        EXPECT_EQ(object, std::wstring(b)) << "the same camera, the same section";
        EXPECT_EQ(object.rfind(L"Local\\", 0), 0u) << "session-local namespace";
        // "Local\" takes characters 0 to 5, so the search from 6 sees only the part made from the
        // camera's name. A backslash there would be read as part of a namespace path.
        EXPECT_EQ(object.find(L'\\', 6), std::wstring::npos) << "no further backslash";
        // Strictly less, as the buffer must hold the terminating zero too.
        EXPECT_LT(object.size(), static_cast<size_t>(qvx::kChannelObjectNameMax));
        for (const std::wstring &other : made)
            EXPECT_NE(object, other);
        // Kept for the names that follow: each new object name is compared with all the earlier
        // ones.
        made.push_back(object);
    }
    // Names match in any case, by each letter's simple lower case, as bmppush matches
    // them; letters that differ in more than case do not.
    const struct {
        const wchar_t *one, *other;
        bool same;
    } cases[] = {
        {L"My Cam", L"mY cAM", true},
        {L"\x00c9t\x00e9", L"\x00e9T\x00c9", true},                    // Été, éTÉ
        {L"K\x00e4mera \x00fc", L"K\x00c4MERA \x00dc", true},          // Kämera ü, KÄMERA Ü
        {L"\x041a\x0430\x043c\x0435\x0440\x0430", L"\x043a\x0410\x041c\x0415\x0420\x0410", true},  // Камера
        {L"K\x00e4mera", L"Kamera", false},
        {L"\x00e9t\x00e9", L"ete", false},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(qvx::ChannelObjectName(c.one, a));
        ASSERT_TRUE(qvx::ChannelObjectName(c.other, b));
        // The message gives only the name's length, as the names hold letters that a narrow stream
        // cannot show.
        EXPECT_EQ(std::wstring(a) == std::wstring(b), c.same) << std::wstring(c.one).size();
    }
    wchar_t wake[qvx::kChannelObjectNameMax], lock[qvx::kChannelObjectNameMax];
    ASSERT_TRUE(qvx::ChannelObjectName(L"Cam", a));
    ASSERT_TRUE(qvx::ChannelObjectName(L"Cam", wake, qvx::ChannelObject::kWake));
    ASSERT_TRUE(qvx::ChannelObjectName(L"Cam", lock, qvx::ChannelObject::kLock));
    EXPECT_NE(std::wstring(a), std::wstring(wake)) << "objects of different types share one namespace";
    EXPECT_NE(std::wstring(wake), std::wstring(lock));
    // One character over the limit is refused and not cut short; cut names of two cameras could
    // end up the same.
    const std::wstring tooLong(qvx::kChannelMaxNameLength + 1, L'x');
    EXPECT_FALSE(qvx::ChannelObjectName(nullptr, a));
    EXPECT_FALSE(qvx::ChannelObjectName(L"", a));
    EXPECT_FALSE(qvx::ChannelObjectName(tooLong.c_str(), a));
}

// ChannelNextFrame gets the last frame a reader saw, the latest one sent and whether the next was
// sent lossless, and picks the frame to read; 0 means there is none. With 1 seen and 3 sent,
// lossless gives 2 and newest-first gives 3.
TEST(ChannelNextFrame, LosslessTakesTheNextNewestFirstTheNewest)
{
    struct Case {
        uint64_t seen, latest;
        bool nextLossless;
        uint64_t next;
    } cases[] = {
        {0, 0, false, 0},  {0, 0, true, 0},   {0, 1, true, 1},
        {1, 3, true, 2},   {1, 3, false, 3},  {0, 5, false, 5},
        {5, 4, true, 0},  // backwards: a corrupt writer
        {UINT64_MAX - 1, UINT64_MAX, true, UINT64_MAX},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qvx::ChannelNextFrame(c.seen, c.latest, c.nextLossless), c.next)
            << c.seen << " / " << c.latest << " / " << c.nextLossless;
}

// Walks one feed through its life: not open, open, refused and accepted bitmaps, closed, and left
// by its host. The second sender shows what the first one's claim does to others.
TEST(CameraFeed, OpenAndPushResults)
{
    const std::wstring camera = UniqueCamera();
    qvx::CChannelSender feed;
    GdiObject<HBITMAP> frame = MakeChannelFrame(1, 16, 4, 32);

    const ULONGLONG start = GetTickCount64();
    // No wait time is given, so Open answers from what it finds at this moment.
    EXPECT_EQ(feed.Open(camera.c_str()), QVX_E_CAMERA_NO_HOST);
    EXPECT_LT(GetTickCount64() - start, 1000u) << "no host must be said at once";
    EXPECT_EQ(feed.Push(frame.Get()), E_UNEXPECTED) << "not open";
    const std::wstring tooLong(qvx::kChannelMaxNameLength + 1, L'x');
    EXPECT_EQ(feed.Open(nullptr), E_INVALIDARG);
    EXPECT_EQ(feed.Open(L""), E_INVALIDARG);
    EXPECT_EQ(feed.Open(tooLong.c_str()), E_INVALIDARG);

    auto reader = OpenReader(camera);
    ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
    qvx::CChannelSender second;
    EXPECT_EQ(second.Open(camera.c_str()), QVX_E_CAMERA_BUSY);

    GdiObject<HBITMAP> oneBit(CreateBitmap(8, 8, 1, 1, nullptr));
    // A brush is a valid GDI handle of the wrong kind, so a check for a live handle alone would
    // not refuse it.
    GdiObject<HBRUSH> brush(CreateSolidBrush(RGB(1, 2, 3)));
    // The slot holds 1920 x 1080 x 4 = 8,294,400 bytes. 2560 x 1080 at 24 bits takes 7680 x 1080,
    // exactly that, and goes in as it is; 1921 x 1080 at 32 bits takes 8,298,720 and is scaled.
    // 4096 x 2100 is 8,601,600 pixels, over the 8,294,400 of 3840 x 2160, so it is refused.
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
        {"over the slot: scaled down", MakeChannelFrame(1, 1921, 1080, 32).Detach(), S_OK},
        {"over 3840 x 2160 pixels", MakeChannelFrame(1, 4096, 2100, 24).Detach(), E_INVALIDARG},
        {"the byte limit exactly", MakeChannelFrame(1, 2560, 1080, 24).Detach(), S_OK},
        {"32 bits", frame.Get(), S_OK},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(feed.Push(c.bitmap), c.result) << c.what;
        // Bitmaps detached in the table belong to nobody, so each is freed here after its push.
        // The three that have an owner above are left out, as they would be freed twice.
        if (c.bitmap != frame.Get() && c.bitmap != oneBit.Get() && c.bitmap != reinterpret_cast<HBITMAP>(brush.Get()))
            GdiObject<HBITMAP> release(c.bitmap);
    }

    feed.Close();
    EXPECT_EQ(second.Open(camera.c_str()), S_OK) << "a closed feed gives the camera up";
    reader.reset();
    EXPECT_EQ(second.Push(frame.Get()), QVX_E_CAMERA_HOST_CLOSED);
    EXPECT_EQ(second.Send(frame.Get(), 4, 4, 16, QVX_FEED_BGRA, 0), QVX_E_CAMERA_HOST_CLOSED);
    // Losing the last host does not close the feed. It keeps its claim and the section, which is
    // how the next reader finds it.
    EXPECT_TRUE(second.IsOpen()) << "the feed waits for a host that comes later";
    EXPECT_EQ(second.HostCount(), 0);
    auto later = OpenReader(camera);
    EXPECT_EQ(second.HostCount(), 1);
    EXPECT_EQ(second.Push(frame.Get()), S_OK) << "a host that came later takes the feed without a new Open";
    later.reset();
    second.Close();
    // Windows removes a named section with its last handle. Reader and feed are both gone here, so
    // the name leads to nothing.
    EXPECT_EQ(second.Open(camera.c_str()), QVX_E_CAMERA_NO_HOST) << "the section went with its last user";
}

// What a thread needs for one Open call. The pointers are borrowed, and `result` may be read only
// after a wait on the thread.
struct OpenArgs {
    qvx::CChannelSender *feed;
    const wchar_t *camera;
    DWORD waitMs;
    HRESULT result;
};
// Open blocks while it waits for a host, so tests that watch or end that wait run it on a thread
// of its own.
DWORD WINAPI OpenOnce(void *context)
{
    auto *args = static_cast<OpenArgs *>(context);
    args->result = args->feed->Open(args->camera, args->waitMs);
    return 0;
}

// An object that only the user may open: one entry, allowing the user, and the user
// as its owner.
void ExpectUserOnly(HANDLE object)
{
    PACL dacl = nullptr;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // `owner` and `dacl` point into the descriptor that this call allocates, so they are valid
    // only until it is freed.
    ASSERT_EQ(GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    // Frees the descriptor on every way out, also when an ASSERT below leaves the function early.
    struct Free {
        PSECURITY_DESCRIPTOR descriptor;
        ~Free() { LocalFree(descriptor); }
    } freed{descriptor};
    ASSERT_NE(dacl, nullptr) << "a NULL DACL lets everyone in";
    // Exactly one entry: a second one, whatever it allowed, would let somebody else be named.
    ASSERT_EQ(dacl->AceCount, 1);
    void *ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    // The SID lies in the entry itself, beginning at SidStart, so the address of that field serves
    // as the SID below.
    auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);

    HANDLE rawToken = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken));
    UniqueHandle token(rawToken);
    // Room for the TOKEN_USER and the SID behind it. Its Sid member points into this same buffer,
    // so the buffer has to live through both comparisons.
    std::vector<BYTE> user(256);
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token.Get(), TokenUser, user.data(), static_cast<DWORD>(user.size()), &size));
    EXPECT_TRUE(EqualSid(&allowed->SidStart, reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid))
        << "the one entry is the user's";
    ASSERT_NE(owner, nullptr);
    EXPECT_TRUE(EqualSid(owner, reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid)) << "owned by the user";
    // The channel's own owner check must agree with what was just read by hand.
    EXPECT_TRUE(qvx::OwnedByUser(object));
}

TEST(CameraChannel, OnlyTheUserMayOpenTheSection)
{
    const std::wstring camera = UniqueCamera();
    auto reader = OpenReader(camera);
    wchar_t object[qvx::kChannelObjectNameMax];
    ASSERT_TRUE(qvx::ChannelObjectName(camera.c_str(), object));
    // READ_CONTROL is the right to read an object's owner and access list, and all that is needed
    // here.
    UniqueHandle section(OpenFileMappingW(READ_CONTROL, FALSE, object));
    ASSERT_TRUE(section);
    ExpectUserOnly(section.Get());
}

// Whoever makes the wake event first, it has the section's security: here a producer
// that waits before any host.
TEST(CameraChannel, AProducerThatComesFirstMakesTheWakeEventUserOnly)
{
    const std::wstring camera = UniqueCamera();
    qvx::CChannelSender feed;
    // There is no host and no time limit, so the opener stays in its wait until Cancel below.
    OpenArgs args = {&feed, camera.c_str(), INFINITE, E_FAIL};
    UniqueHandle opener(CreateThread(nullptr, 0, OpenOnce, &args, 0, nullptr));
    ASSERT_TRUE(opener);
    wchar_t wakeName[qvx::kChannelObjectNameMax];
    ASSERT_TRUE(qvx::ChannelObjectName(camera.c_str(), wakeName, qvx::ChannelObject::kWake));
    UniqueHandle wake;
    // Polls, because nothing tells when the other thread has made the event. The sleep is the
    // loop's step, so it ends as soon as the open succeeds or 10 s have passed.
    for (const ULONGLONG deadline = GetTickCount64() + 10000; !wake && GetTickCount64() < deadline; Sleep(1))
        wake.Reset(OpenEventW(READ_CONTROL, FALSE, wakeName));
    ASSERT_TRUE(wake) << "the waiting producer made the wake event";
    ExpectUserOnly(wake.Get());
    // The thread uses feed and args, both locals here, so it is brought to an end before the test
    // returns.
    feed.Cancel();
    ASSERT_EQ(WaitForSingleObject(opener.Get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(args.result, E_ABORT);
}

// Peers of one major version work together whatever their minor versions; another
// major version is refused, and both versions are told. The section is made here, as
// a host of that version would.
TEST(CameraChannel, VersionsOfOneMajorWorkTogetherOthersAreTold)
{
    // The version word holds the major number in its upper 16 bits and the minor one in the lower,
    // so adding 7 changes only the minor and (major + 1) << 16 | 1 reads as major + 1, minor 1. A
    // bare 2 has an empty upper half and is told as version 2.0.
    const struct Case {
        const char *what;
        uint32_t version;
        HRESULT result;
        qvx::ChannelVersion theirs;
    } cases[] = {
        {"a later minor version", qvx::kChannelVersion + 7, S_OK, {}},
        {"the next major version", (uint32_t{qvx::kChannelVersionMajor} + 1) << 16 | 1, qvx::kChannelVersionMismatch,
         {static_cast<uint16_t>(qvx::kChannelVersionMajor + 1), 1}},
        {"a layout of bare version numbers", 2, qvx::kChannelVersionMismatch, {2, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring camera = UniqueCamera();
        wchar_t object[qvx::kChannelObjectNameMax];
        ASSERT_TRUE(qvx::ChannelObjectName(camera.c_str(), object));
        // A section without the user as its owner is refused for that reason alone, so this one
        // needs the proper security for the version to be looked at.
        UserOnlySecurity security;
        ASSERT_EQ(security.Status(), S_OK);
        const uint32_t slotBytes = qvx::ChannelSlotBytesFor(64, 48);
        // Backed by the page file and sized for the slots. The handle lives to the end of the
        // case, so the name stays there for the reader and the sender to join.
        UniqueHandle section(CreateFileMappingW(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE, 0,
                                                static_cast<DWORD>(qvx::ChannelMappingBytes(slotBytes)), object));
        ASSERT_TRUE(section);
        auto *header = static_cast<qvx::ChannelHeader *>(MapViewOfFile(section.Get(), FILE_MAP_WRITE, 0, 0, 0));
        ASSERT_NE(header, nullptr);
        *header = {};
        header->magic = qvx::kChannelMagic;
        header->version = c.version;
        // The sizes and counts are this build's own, so the version is the only thing that can
        // differ.
        header->headerBytes = sizeof(qvx::ChannelHeader);
        header->slotCount = qvx::kChannelSlots;
        header->slotBytes = slotBytes;
        header->hostCount = qvx::kChannelHosts;
        header->extraCount = qvx::kChannelExtraHosts;
        header->state = qvx::kChannelStateReady;

        std::unique_ptr<qvx::CChannelReader> reader;
        qvx::ChannelVersions versions = {};
        // The reader comes first because the sender needs a host in the good case. In the others
        // the sender must report the mismatch and not merely a missing host.
        EXPECT_EQ(qvx::CChannelReader::Open(camera.c_str(), 64, 48, &reader, &versions), c.result);
        qvx::CChannelSender feed;
        EXPECT_EQ(feed.Open(camera.c_str()), c.result);
        if (c.result == S_OK) {
            ASSERT_TRUE(reader);
            std::vector<uint8_t> buffer(reader->SlotBytes());
            qvx::ChannelFrame frame = {};
            GdiObject<HBITMAP> bitmap = MakeChannelFrame(1, 16, 4, 32);
            // Versions that only count as compatible prove little, so one frame is sent through
            // the joined section.
            ASSERT_EQ(feed.SendBitmap(bitmap.Get(), 0), S_OK);
            EXPECT_EQ(reader->ReadFrame(&frame, buffer.data(), reader->SlotBytes()), Read::kFrame);
        } else {
            EXPECT_EQ(reader, nullptr);
            // The reader tells the versions through Open's last argument and the sender through
            // Versions(); both must give the same pair.
            for (const qvx::ChannelVersions &told : {versions, feed.Versions()}) {
                EXPECT_EQ(told.ours.major, qvx::kChannelVersionMajor);
                EXPECT_EQ(told.ours.minor, qvx::kChannelVersionMinor);
                EXPECT_EQ(told.theirs.major, c.theirs.major);
                EXPECT_EQ(told.theirs.minor, c.theirs.minor);
            }
        }
        UnmapViewOfFile(header);
    }
}

// A section of the camera's name that someone made first without the user as its owner
// (made with the default security, as a squatter would) is joined by neither side.
TEST(CameraChannel, ASectionNotOwnedByTheUserIsNotJoined)
{
    const std::wstring camera = UniqueCamera();
    wchar_t object[qvx::kChannelObjectNameMax];
    ASSERT_TRUE(qvx::ChannelObjectName(camera.c_str(), object));
    // As large as a real host would make it, so that its size gives no reason to refuse it. The
    // null attributes leave the owner to the system's default.
    UniqueHandle squatter(
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(qvx::ChannelMappingBytes(qvx::ChannelSlotBytesFor(1920, 1080))), object));
    ASSERT_TRUE(squatter);
    // Where the default owner is the user, this section looks like one of the user's own and there
    // is nothing to refuse.
    if (qvx::OwnedByUser(squatter.Get()))
        GTEST_SKIP() << "the default owner is the user here (Wine's default owner is none)";
    std::unique_ptr<qvx::CChannelReader> reader;
    EXPECT_EQ(qvx::CChannelReader::Open(camera.c_str(), 1920, 1080, &reader), E_ACCESSDENIED);
    EXPECT_EQ(reader, nullptr);
    qvx::CChannelSender feed;
    EXPECT_EQ(feed.Open(camera.c_str()), E_ACCESSDENIED);
}

// ReadFrame has two answers for an empty channel: kNoProducer when nobody has claimed the camera,
// and kNoNewFrame when somebody has but sent nothing new. A waiting frame comes before either.
TEST(CameraChannel, ProducerPresence)
{
    const std::wstring camera = UniqueCamera();
    auto reader = OpenReader(camera);
    std::vector<uint8_t> buffer(reader->SlotBytes());
    qvx::ChannelFrame frame = {};
    const uint32_t capacity = static_cast<uint32_t>(buffer.size());
    EXPECT_FALSE(reader->ProducerPresent());
    EXPECT_EQ(reader->ReadFrame(&frame, buffer.data(), capacity), Read::kNoProducer);

    qvx::CChannelSender feed;
    ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
    EXPECT_TRUE(reader->ProducerPresent());
    EXPECT_EQ(reader->ReadFrame(&frame, buffer.data(), capacity), Read::kNoNewFrame);
    GdiObject<HBITMAP> bitmap = MakeChannelFrame(1, 5, 3, 24);
    ASSERT_EQ(feed.Push(bitmap.Get()), S_OK);
    feed.Close();
    EXPECT_FALSE(reader->ProducerPresent());
    // The frame sent before the producer left still comes, then the placeholder's turn.
    ASSERT_EQ(reader->ReadFrame(&frame, buffer.data(), capacity), Read::kFrame);
    // Sequences begin at 1, which leaves 0 free to mean no frame.
    EXPECT_EQ(frame.sequence, 1u);
    EXPECT_EQ(frame.width, 5u);
    EXPECT_EQ(frame.height, 3u);
    // A row of 5 pixels at 3 bytes is 15 bytes, rounded up to the next multiple of 4 as bitmap
    // rows are: 16. Three such rows make the 48 bytes checked below.
    EXPECT_EQ(frame.stride, 16u);
    EXPECT_EQ(static_cast<uint32_t>(frame.format), QVX_FEED_BGR24);
    EXPECT_EQ(frame.bytes, 48u);
    EXPECT_EQ(reader->ReadFrame(&frame, buffer.data(), capacity), Read::kNoProducer);
}

// A host waits for the next frame on its own frame event: a Send from another thread
// ends the wait (well before its 30 s), so does the cancel event, and a frame already
// there ends it at once. The event is the user's only, like the section.
TEST(CameraChannel, WaitForFrameEndsOnASendOrOnCancel)
{
    const std::wstring camera = UniqueCamera();
    auto reader = OpenReader(camera);
    ASSERT_TRUE(reader);
    wchar_t base[qvx::kChannelObjectNameMax], name[qvx::kChannelObjectNameMax];
    ASSERT_TRUE(qvx::ChannelObjectName(camera.c_str(), base, qvx::ChannelObject::kFrame));
    // The event's name is the camera's frame name with the number of the host's entry; the first
    // reader to open has entry 0.
    qvx::ChannelFrameEventName(base, 0, name);
    UniqueHandle event(OpenEventW(READ_CONTROL, FALSE, name));
    ASSERT_TRUE(event) << "the first host's frame event";
    ExpectUserOnly(event.Get());

    qvx::CChannelSender feed;
    ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
    // Manual reset, so once set it stays set, and it cannot be missed if the wait begins a little
    // later.
    UniqueHandle cancel(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(cancel);
    std::vector<uint8_t> buffer(reader->SlotBytes());
    qvx::ChannelFrame frame = {};
    const uint32_t capacity = static_cast<uint32_t>(buffer.size());
    // Runs an action 100 ms from now on another thread, which gives the test thread time to get
    // into its wait first.
    struct Later {
        std::function<void()> act;
        static DWORD WINAPI Run(void *self)
        {
            Sleep(100);
            static_cast<Later *>(self)->act();
            return 0;
        }
    };
    // More than one round, as the wait has to work again after a frame was taken: a signal used up
    // or left over in one round would spoil the next.
    for (int round = 0; round < 3; ++round) {
        GdiObject<HBITMAP> bitmap = MakeChannelFrame(static_cast<uint32_t>(round + 1), 5, 3, 24);
        ASSERT_TRUE(bitmap);
        // The lambda refers to this round's bitmap, so the sender thread is waited for before the
        // round ends.
        Later send{[&] { feed.Push(bitmap.Get()); }};
        UniqueHandle sender(CreateThread(nullptr, 0, &Later::Run, &send, 0, nullptr));
        ASSERT_TRUE(sender);
        const ULONGLONG before = GetTickCount64();
        EXPECT_TRUE(reader->WaitForFrame(cancel.Get(), 30000));
        // The limit lies below the 30 s given to the wait, so a wait that merely ran out could not
        // pass.
        EXPECT_LT(GetTickCount64() - before, 20000u) << "the wait ran out instead of ending on the send";
        ASSERT_EQ(WaitForSingleObject(sender.Get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
        // The frame is there: no wait at all, then it is taken.
        EXPECT_TRUE(reader->WaitForFrame(nullptr, 30000));
        ASSERT_EQ(reader->ReadFrame(&frame, buffer.data(), capacity), Read::kFrame) << "round " << round;
        EXPECT_EQ(frame.sequence, static_cast<uint64_t>(round + 1));
    }
    // Every frame has been taken by now, so only the cancel event is left to end the wait, and the
    // result is false.
    Later stop{[&] { SetEvent(cancel.Get()); }};
    UniqueHandle stopper(CreateThread(nullptr, 0, &Later::Run, &stop, 0, nullptr));
    ASSERT_TRUE(stopper);
    EXPECT_FALSE(reader->WaitForFrame(cancel.Get(), 30000)) << "the cancel event ends the wait";
    ASSERT_EQ(WaitForSingleObject(stopper.Get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
}

// A producer and a reader run side by side at several sizes, and with lossless pushes each frame
// must come once, in order and with its own pixels.
TEST(CameraChannel, FramesArriveInOrderWithTheirPixels)
{
    struct Case {
        LONG width, height;
        // 33 pixels of 3 bytes make 99, so the rows need padding; 1 x 1 is the smallest frame;
        // 1920 x 1080 at 32 bits fills the slot to its last byte.
        WORD bits;
    } cases[] = {{33, 7, 24}, {64, 48, 32}, {1, 1, 24}, {1920, 1080, 32}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.bits));
        const std::wstring camera = UniqueCamera();
        auto reader = OpenReader(camera);
        qvx::CChannelSender feed;
        ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
        feed.SetWaitLimit(10000);  // S_FALSE would mean a frame was dropped, not a slow machine
        // Large frames cost far more to draw, copy and check, so fewer of them are sent to stay
        // inside the reader's 10 s.
        const size_t count = c.width > 100 ? 20 : 60;
        ReaderThread taker{reader.get(), count};
        std::vector<uint8_t> probe(16);
        qvx::ChannelFrame none = {};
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
            EXPECT_EQ(ChannelFormatBits(taker.frames[i].format), c.bits);
        }
        // front() would be wrong on an empty list, but gtest evaluates the message only when the
        // check has failed, and then there is an error to show.
        EXPECT_TRUE(taker.errors.empty()) << taker.errors.front();
    }
}

// Each host keeps its own place in the stream, so one host taking a frame does not take it from
// the other, and a lossless feed goes at the pace of the slower one.
TEST(CameraChannel, EveryHostGetsEveryFrame)
{
    const std::wstring camera = UniqueCamera();
    auto first = OpenReader(camera);
    auto second = OpenReader(camera);
    qvx::CChannelSender feed;
    ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
    feed.SetWaitLimit(10000);
    const size_t count = 40;
    // Each thread has its own reader and buffer, so the two share nothing but the channel.
    ReaderThread a{first.get(), count}, b{second.get(), count};
    std::vector<uint8_t> probe(16);
    qvx::ChannelFrame none = {};
    // Both hosts look once before the first push. One that had not would not hold the feed back
    // yet and could miss the first frames.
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

// Follows one feed through the three ends of a lossless wait: the host reads, the wait limit runs
// out, or the host has been silent so long that it no longer counts.
TEST(CameraChannel, BackPressureWaitsForActiveHostsOnly)
{
    const std::wstring camera = UniqueCamera();
    auto reader = OpenReader(camera);
    qvx::CChannelSender feed;
    ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
    feed.SetWaitLimit(10000);
    std::vector<uint8_t> buffer(reader->SlotBytes());
    const uint32_t capacity = static_cast<uint32_t>(buffer.size());
    qvx::ChannelFrame frame = {};
    // The last argument is the host's frame period in ms. Once it stops looking, it counts for two
    // periods and 500 ms more, here 2 x 100 + 500 = 700 ms.
    ASSERT_EQ(reader->ReadFrame(&frame, buffer.data(), capacity, 100), Read::kNoNewFrame);  // now reading
    // Bitmap n carries the number n and is pushed as sequence n; bitmap 0 only fills the place
    // before it.
    std::vector<GdiObject<HBITMAP>> bitmaps;
    for (uint32_t n = 0; n <= 5; ++n)
        bitmaps.push_back(MakeChannelFrame(n, 8, 8, 32));

    // One frame ahead of the reader is the most; the second push waits for it.
    ASSERT_EQ(feed.Push(bitmaps[1].Get()), S_OK);
    // Run on a thread because this push blocks until the read below, which the test thread itself
    // has to make.
    PushArgs args = {&feed, bitmaps[2].Get(), E_FAIL};
    UniqueHandle pusher(CreateThread(nullptr, 0, PushOnce, &args, 0, nullptr));
    ASSERT_TRUE(pusher);
    EXPECT_EQ(WaitForSingleObject(pusher.Get(), 200), static_cast<DWORD>(WAIT_TIMEOUT)) << "a full channel waits";
    ASSERT_EQ(reader->ReadFrame(&frame, buffer.data(), capacity, 100), Read::kFrame);
    EXPECT_EQ(frame.sequence, 1u);
    ASSERT_EQ(WaitForSingleObject(pusher.Get(), 5000), static_cast<DWORD>(WAIT_OBJECT_0)) << "a read frees it";
    EXPECT_EQ(args.result, S_OK);

    // The wait is bounded: after the limit the frame goes in all the same.
    feed.SetWaitLimit(100);
    const ULONGLONG start = GetTickCount64();
    // S_FALSE means that the frame was sent but a host was still behind. Frame 2 has not been read
    // at this point.
    EXPECT_EQ(feed.Push(bitmaps[3].Get()), S_FALSE);
    // Some ms less than the limit are accepted, as GetTickCount64 moves in steps of 10 to 16 ms.
    EXPECT_GE(GetTickCount64() - start, 90u);

    // A host that stopped looking (a stopped graph) holds nobody back once two of its
    // periods and 500 ms have passed: the push waits that long, no more.
    feed.SetWaitLimit(10000);
    // The limit is far longer than the time a silent host counts, so S_OK here can only come from
    // the host having dropped out of the count.
    EXPECT_EQ(feed.Push(bitmaps[4].Get()), S_OK) << "S_FALSE: the stopped host still held the feed back";
    EXPECT_EQ(feed.Push(bitmaps[5].Get()), S_OK);

    // Frame 2 was overwritten; frames 3 to 5 were sent lossless, so they come in order.
    ASSERT_EQ(reader->ReadFrame(&frame, buffer.data(), capacity), Read::kFrame);
    // The reader took 1 last and would want 2, but that slot has been reused. It then goes
    // straight to the newest frame, and 3 and 4 do not come afterwards.
    EXPECT_EQ(frame.sequence, 5u) << "the frame after the last taken was overwritten: the newest comes";
    std::string why;
    EXPECT_TRUE(CheckChannelFrame(buffer.data(), 5, 8, 8, 32, 32, &why)) << why;
    EXPECT_EQ(reader->ReadFrame(&frame, buffer.data(), capacity), Read::kNoNewFrame);
}

// A writer that corrupts the section can make the reader refuse frames, never read or
// write outside the section or the caller's buffer. Each case corrupts one field after
// a good frame was sent.
TEST(CameraChannel, CorruptSectionsAreRefused)
{
    using Corrupt = std::function<void(qvx::ChannelHeader &, qvx::ChannelSlot &)>;
    // Every case starts from a channel with one good frame in slot 1 and changes only what it
    // names.
    struct Case {
        const char *what;
        Corrupt corrupt;
        // True for damage to a slot, which the next frame overwrites. Damage to the header stays,
        // and no later frame is asked for there.
        bool recovers;          // the next good push is delivered
        uint32_t capacity = 0;  // the reader's buffer; 0: the largest frame
    } cases[] = {
        {"magic", [](qvx::ChannelHeader &h, qvx::ChannelSlot &) { h.magic = 0x12345678; }, false},
        {"major version", [](qvx::ChannelHeader &h, qvx::ChannelSlot &) { h.version += 1u << 16; }, false},
        {"slot count", [](qvx::ChannelHeader &h, qvx::ChannelSlot &) { h.slotCount = 1000; }, false},
        {"slot size", [](qvx::ChannelHeader &h, qvx::ChannelSlot &) { h.slotBytes = 0x7fffffff; }, false},
        {"header size", [](qvx::ChannelHeader &h, qvx::ChannelSlot &) { h.headerBytes = 16; }, false},
        {"state", [](qvx::ChannelHeader &h, qvx::ChannelSlot &) { h.state = 1; }, false},
        {"width 0", [](qvx::ChannelHeader &, qvx::ChannelSlot &s) { s.width = 0; }, true},
        {"width 5000", [](qvx::ChannelHeader &, qvx::ChannelSlot &s) { s.width = 5000; }, true},
        {"height huge", [](qvx::ChannelHeader &, qvx::ChannelSlot &s) { s.height = 0x80000000u; }, true},
        {"format 0", [](qvx::ChannelHeader &, qvx::ChannelSlot &s) { s.format = 0; }, true},
        {"format 99", [](qvx::ChannelHeader &, qvx::ChannelSlot &s) { s.format = 99; }, true},
        {"NV12 of an odd height",
         [](qvx::ChannelHeader &, qvx::ChannelSlot &s) {
             // The byte count, 80 of luma and 32 of chroma, is what the odd height gives when the
             // chroma rows are rounded down. The numbers agree with each other, so only the odd
             // height can be the reason to refuse.
             s.format = QVX_FEED_NV12;
             s.width = 16;
             s.stride = 16;
             s.height = 5;
             s.bytes = 16 * 5 + 16 * 2;
         },
         true},
        {"I420 of an odd stride",
         [](qvx::ChannelHeader &, qvx::ChannelSlot &s) {
             // The byte count comes from the channel's own function, so the odd stride is all that
             // is wrong: half of 17 is no whole chroma stride.
             s.format = QVX_FEED_I420;
             s.width = 16;
             s.stride = 17;
             s.height = 4;
             s.bytes = static_cast<uint32_t>(qvx::ChannelFrameBytes(QVX_FEED_I420, 17, 4));
         },
         true},
        {"NV12 chroma past the slot",
         [](qvx::ChannelHeader &, qvx::ChannelSlot &s) {
             // The luma, 4096 x 2024 = 8,290,304 bytes, fits the slot of 8,294,400; the chroma
             // adds half as much again and runs past it. The reader has to work out the size from
             // the format and cannot go by `bytes`.
             s.format = QVX_FEED_NV12;
             s.width = 4096;
             s.stride = 4096;
             s.height = 2024;
             s.bytes = 4096 * 2024;  // the luma alone: the chroma's bytes are missing
         },
         true},
        {"slot size grown after the open", [](qvx::ChannelHeader &h, qvx::ChannelSlot &) { h.slotBytes *= 2; },
         false},

        {"stride short of a row", [](qvx::ChannelHeader &, qvx::ChannelSlot &s) { s.stride = 4; }, true},
        {"stride shorter than the bytes", [](qvx::ChannelHeader &, qvx::ChannelSlot &s) { s.stride = 65; }, true},
        {"bytes past the slot", [](qvx::ChannelHeader &, qvx::ChannelSlot &s) { s.bytes = 0xffffffffu; }, true},
        {"bytes short", [](qvx::ChannelHeader &, qvx::ChannelSlot &s) { s.bytes = 1; }, true},
        {"stride x height wraps 32 bits",
         [](qvx::ChannelHeader &, qvx::ChannelSlot &s) {
             // 0x40000000 x 4 is 2 to the power of 32, which is 0 in 32 bits and would agree with
             // the byte count of 0. The check has to multiply in 64 bits.
             s.width = 1;
             s.stride = 0x40000000u;
             s.height = 4;
             s.bytes = 0;
         },
         true},
        {"a whole slot and more",
         [](qvx::ChannelHeader &, qvx::ChannelSlot &s) {
             // 4096 x 4096 x 4 = 67,108,864 bytes, about eight slots. The fields agree with one
             // another, so only a comparison with the slot finds it.
             s.width = 4096;
             s.height = 4096;
             s.stride = 4096 * 4;
             s.bytes = 4096 * 4096 * 4;
         },
         true},
        {"frame larger than the buffer", [](qvx::ChannelHeader &, qvx::ChannelSlot &) {}, true, 255},
        {"slot holds another frame", [](qvx::ChannelHeader &, qvx::ChannelSlot &s) { s.sequence = 7; }, true},
        {"latest far ahead",
         [](qvx::ChannelHeader &h, qvx::ChannelSlot &s) {
             h.latest = UINT64_MAX;
             s.sequence = 0;
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring camera = UniqueCamera();
        auto reader = OpenReader(camera);
        qvx::CChannelSender feed;
        ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
        // The reader cannot take the damaged frame, so the second push may wait for it to the
        // limit; a short one keeps the many cases quick.
        feed.SetWaitLimit(100);
        GdiObject<HBITMAP> good = MakeChannelFrame(1, 16, 4, 32);  // 256 bytes
        ASSERT_EQ(feed.Push(good.Get()), S_OK);

        wchar_t object[qvx::kChannelObjectNameMax];
        ASSERT_TRUE(qvx::ChannelObjectName(camera.c_str(), object));
        // A second view of the same memory: what is written here is what the reader and the feed
        // see next.
        UniqueHandle section(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, object));
        ASSERT_TRUE(section);
        auto *header = static_cast<qvx::ChannelHeader *>(MapViewOfFile(section.Get(), FILE_MAP_WRITE, 0, 0, 0));
        ASSERT_NE(header, nullptr);
        // The first frame has sequence 1 and lies in slot 1, so that is the slot to damage.
        c.corrupt(*header, header->slots[1]);

        // A case without a size of its own gets a whole slot. The 255 of one case is a byte less
        // than the 256 of the good frame.
        const uint32_t capacity = c.capacity ? c.capacity : reader->SlotBytes();
        const size_t guard = 4096;
        // ReadFrame is told only `capacity`; the 4096 bytes behind it hold a known pattern, so a
        // write past the end shows.
        std::vector<uint8_t> buffer(capacity + guard, 0xA5);
        qvx::ChannelFrame frame = {};
        // More than one look, because a refusal must not make the reader accept the same bad frame
        // the next time.
        for (int look = 0; look < 3; ++look)
            EXPECT_NE(reader->ReadFrame(&frame, buffer.data(), capacity), Read::kFrame);
        for (size_t i = capacity; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xA5) << "written past the buffer at " << i;
        // Either answer is fine with a damaged header; the call only has to come back.
        reader->ProducerPresent();

        const HRESULT pushed = feed.Push(good.Get());  // must not crash either way
        if (c.recovers) {
            // S_FALSE when the reader could not take the corrupt frame and so held the push back.
            EXPECT_TRUE(pushed == S_OK || pushed == S_FALSE) << pushed;
            // This time the guard area counts as buffer too, so even the case with 255 bytes has
            // room for the 256 of the good frame.
            ASSERT_EQ(reader->ReadFrame(&frame, buffer.data(), static_cast<uint32_t>(buffer.size())), Read::kFrame);
            EXPECT_EQ(frame.sequence, 2u);
        }
        UnmapViewOfFile(header);
    }
}

// The header names the producer by process id and creation time. The test writes other identities
// there and checks that reader, old feed and new feed each draw the right conclusion.
TEST(CameraChannel, ClaimsOfProcessesThatEndedAreTakenOver)
{
    const std::wstring camera = UniqueCamera();
    auto reader = OpenReader(camera);
    qvx::CChannelSender feed;
    ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
    wchar_t object[qvx::kChannelObjectNameMax];
    ASSERT_TRUE(qvx::ChannelObjectName(camera.c_str(), object));
    UniqueHandle section(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, object));
    ASSERT_TRUE(section);
    auto *header = static_cast<qvx::ChannelHeader *>(MapViewOfFile(section.Get(), FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(header, nullptr);
    header->producer = 0xfffffff0u;  // no such process
    EXPECT_FALSE(reader->ProducerPresent());
    GdiObject<HBITMAP> good = MakeChannelFrame(1, 16, 4, 32);
    // The feed compares the claim with its own before it sends, so it does not write into a
    // channel that may belong to somebody else by now.
    EXPECT_EQ(feed.Push(good.Get()), E_UNEXPECTED) << "the feed no longer owns the camera";
    qvx::CChannelSender next;
    EXPECT_EQ(next.Open(camera.c_str()), S_OK) << "a claim of a process that is gone is taken over";
    // Gives the claim back, so the same sender can try again against the next made-up one.
    next.Close();

    // A process id the system gave to a new process after the claimer ended: the id
    // runs (it is ours), but the creation time is not the claimer's.
    header->producer = qvx::OwnProcessIdentity() ^ (uint64_t{1} << 40);
    EXPECT_FALSE(reader->ProducerPresent());
    EXPECT_EQ(next.Open(camera.c_str()), S_OK) << "a reused process id does not keep the claim";
    EXPECT_TRUE(reader->ProducerPresent());
    UnmapViewOfFile(header);
}

}  // namespace

namespace {

// The section of a camera, mapped for a look at what the feed wrote.
struct SectionView {
    // If the name, the section or the view cannot be had, `header` stays null, so a test checks it
    // before use. The channel must exist already, as the section is only opened here.
    explicit SectionView(const std::wstring &camera)
    {
        wchar_t object[qvx::kChannelObjectNameMax];
        if (qvx::ChannelObjectName(camera.c_str(), object))
            section.Reset(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, object));
        if (section)
            header = static_cast<qvx::ChannelHeader *>(MapViewOfFile(section.Get(), FILE_MAP_WRITE, 0, 0, 0));
    }
    // The view is unmapped here, before the section's handle is closed with the members.
    ~SectionView()
    {
        if (header)
            UnmapViewOfFile(header);
    }
    UniqueHandle section;
    qvx::ChannelHeader *header = nullptr;
};

// A frame of `format` whose byte i of the packed, top-down frame is PackedByte(i):
// written into a buffer of the given stride and orientation.
uint8_t PackedByte(uint64_t i)
{
    // Multiplying by 13 gives 256 different values in a row, and the second term shifts each
    // further block of 256: byte 0 is 1, byte 1 is 14 and byte 256 is 8, not 1 again. Bytes that
    // moved, even by a whole block, therefore show.
    return static_cast<uint8_t>(i * 13 + (i >> 8) * 7 + 1);
}
std::vector<uint8_t> MakeSend(uint32_t format, uint32_t width, uint32_t height, uint32_t stride, bool bottomUp)
{
    // Filled with 0xEE first, so the padding keeps a value of its own that has no place in the
    // packed result.
    std::vector<uint8_t> buffer(qvx::ChannelFrameBytes(format, stride, height), 0xEE);
    const uint64_t row = qvx::ChannelRowBytes(format, width);
    // Two layouts of one frame: `from` says where a byte lies in the buffer to send, `packed`
    // where it must arrive. The loop below writes at the first the value that belongs to the
    // second.
    const qvx::ChannelPlanes from = qvx::ChannelPlaneLayout(static_cast<qvx::VideoFormat>(format), stride, height);
    const qvx::ChannelPlanes packed = qvx::ChannelPlaneLayout(static_cast<qvx::VideoFormat>(format), row, height);
    for (int plane = 0; plane < 3; ++plane) {
        // A stride of 0 marks a plane that the format does not have; the packed formats stop after
        // plane 0.
        if (plane > 0 && from.stride[plane] == 0)
            break;
        const uint32_t rows = plane == 0 ? height : height / 2;
        // NV12 keeps U and V side by side in rows as long as the luma's, I420 in two planes of
        // half rows. At 10 x 6 that is 3 chroma rows of 10 bytes, or 3 rows of 5 in each plane.
        const uint64_t bytes = plane == 0 || format == QVX_FEED_NV12 ? row : row / 2;
        // Bottom-up turns each plane over by itself: row 0 of 6 is written at row 5 of its own
        // plane, and the order of the planes stays.
        for (uint32_t y = 0; y < rows; ++y)
            for (uint64_t x = 0; x < bytes; ++x)
                buffer[from.offset[plane] + (bottomUp ? rows - 1 - y : y) * from.stride[plane] + x] =
                    PackedByte(packed.offset[plane] + y * packed.stride[plane] + x);
    }
    return buffer;
}

}  // namespace

// A refused Send must leave the channel as it was. The header's `latest` counts the frames sent,
// so it shows that without a read.
TEST(CameraFeedSend, BadArgumentsAreRefusedAndWriteNothing)
{
    const std::wstring camera = UniqueCamera();
    std::unique_ptr<qvx::CChannelReader> reader;
    ASSERT_EQ(qvx::CChannelReader::Open(camera.c_str(), 64, 32, &reader), S_OK);  // slots of 8192 bytes
    qvx::CChannelSender feed;
    ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
    SectionView view(camera);
    ASSERT_NE(view.header, nullptr);
    // 65,536 bytes cover the largest accepted case, 64 x 33 x 4 = 8448, so each accepted send
    // reads within the buffer.
    std::vector<uint8_t> pixels(1 << 16, 0x55);
    const void *p = pixels.data();
    // The refused cases miss their limit by one where they can (stride 31 for a row of 32, width
    // 4097) and stand beside accepted ones. 128 x 32 in I420 has more pixels than the camera but
    // takes only 4096 + 2048 = 6144 bytes of the 8192, so it goes in unscaled.
    struct Case {
        const char *what;
        const void *pixels;
        int width, height, stride;
        DWORD format, flags;
        HRESULT result;
    } cases[] = {
        {"null pixels", nullptr, 8, 8, 32, QVX_FEED_BGRA, 0, E_INVALIDARG},
        {"format 0", p, 8, 8, 32, 0, 0, E_INVALIDARG},
        {"format 9", p, 8, 8, 32, 9, 0, E_INVALIDARG},
        {"an unknown flag", p, 8, 8, 32, QVX_FEED_BGRA, 4, E_INVALIDARG},
        {"width 0", p, 0, 8, 32, QVX_FEED_BGRA, 0, E_INVALIDARG},
        {"height -1", p, 8, -1, 32, QVX_FEED_BGRA, 0, E_INVALIDARG},
        {"width 4097", p, 4097, 1, 4097, QVX_FEED_GRAY8, 0, E_INVALIDARG},
        {"stride short of a row", p, 8, 8, 31, QVX_FEED_BGRA, 0, E_INVALIDARG},
        {"negative stride", p, 8, 8, -32, QVX_FEED_BGRA, 0, E_INVALIDARG},
        {"BGR24 stride short by one", p, 8, 8, 23, QVX_FEED_BGR24, 0, E_INVALIDARG},
        {"NV12 odd width", p, 7, 8, 8, QVX_FEED_NV12, 0, E_INVALIDARG},
        {"NV12 odd height", p, 8, 7, 8, QVX_FEED_NV12, 0, E_INVALIDARG},
        {"I420 odd height", p, 8, 7, 8, QVX_FEED_I420, 0, E_INVALIDARG},
        {"I420 odd stride", p, 8, 8, 9, QVX_FEED_I420, 0, E_INVALIDARG},
        {"YUY2 odd width", p, 7, 8, 14, QVX_FEED_YUY2, 0, E_INVALIDARG},
        {"YUY2 odd height is fine", p, 8, 7, 16, QVX_FEED_YUY2, 0, S_OK},
        {"GRAY8 odd sides are fine", p, 7, 3, 7, QVX_FEED_GRAY8, 0, S_OK},
        {"more than the camera's slot: scaled down", p, 64, 33, 256, QVX_FEED_BGRA, 0, S_OK},
        {"the camera's slot exactly", p, 64, 32, 256, QVX_FEED_BGRA, 0, S_OK},
        {"a larger frame of fewer bytes", p, 128, 32, 128, QVX_FEED_I420, 0, S_OK},
        {"padding in the stride", p, 8, 8, 40, QVX_FEED_BGRA, QVX_FEED_BOTTOM_UP, S_OK},
        {"lossless", p, 8, 8, 32, QVX_FEED_BGRA, QVX_FEED_WAIT_FOR_HOSTS, S_OK},
    };
    for (const Case &c : cases) {
        const uint64_t before = view.header->latest;
        EXPECT_EQ(feed.Send(c.pixels, c.width, c.height, c.stride, c.format, c.flags), c.result) << c.what;
        // Exactly one more for an accepted frame, also when it was scaled, and no change for a
        // refused one.
        EXPECT_EQ(view.header->latest, before + (c.result == S_OK ? 1 : 0)) << c.what;
    }
    // Pure limits the table cannot reach with a small camera.
    EXPECT_FALSE(qvx::ChannelSizeIsValid(QVX_FEED_GRAY8, 3841, 2160)) << "over 3840 x 2160 pixels";
    // 3840 x 2160 and 4096 x 2025 are both 8,294,400 pixels: the limit is the pixel count together
    // with a longest side of 4096, not one fixed shape.
    EXPECT_TRUE(qvx::ChannelSizeIsValid(QVX_FEED_BGRA, 3840, 2160));
    EXPECT_TRUE(qvx::ChannelSizeIsValid(QVX_FEED_GRAY8, 4096, 2025));
    // The stride no longer fits a signed 32-bit number, and times 4096 rows it would be 0 in 32
    // bits, so the check has to work in 64.
    EXPECT_FALSE(qvx::ChannelSendIsValid(p, 4096, 4096, INT64_C(0x80000000), QVX_FEED_GRAY8, 0,
                                           qvx::kChannelMaxSlotBytes));
    EXPECT_EQ(qvx::ChannelSlotBytesFor(3840, 2160), qvx::kChannelMaxSlotBytes);
    // Slot sizes are held between two ends: a camera too large for the channel gets the largest
    // slot, and the smallest still gets 4096 bytes.
    EXPECT_EQ(qvx::ChannelSlotBytesFor(100000, 100000), qvx::kChannelMaxSlotBytes);
    EXPECT_EQ(qvx::ChannelSlotBytesFor(1, 1), 4096u);
}

// Whatever stride and row order the sender uses, the reader gets rows without padding and the top
// row first. Each byte's value tells its place, so a wrong flip, plane or stride is found at the
// first byte it moves.
TEST(CameraFeedSend, EveryFormatArrivesPackedTopRowFirst)
{
    const std::wstring camera = UniqueCamera();
    std::unique_ptr<qvx::CChannelReader> reader;
    ASSERT_EQ(qvx::CChannelReader::Open(camera.c_str(), 64, 48, &reader), S_OK);
    qvx::CChannelSender feed;
    ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
    // The 64 bytes behind the slot keep their pattern if ReadFrame stays within the size it was
    // given.
    std::vector<uint8_t> buffer(reader->SlotBytes() + 64, 0xA5);
    const uint32_t formats[] = {QVX_FEED_BGR24, QVX_FEED_BGRA, QVX_FEED_RGB24, QVX_FEED_RGBA,
                                QVX_FEED_GRAY8, QVX_FEED_NV12, QVX_FEED_I420, QVX_FEED_YUY2};
    for (uint32_t format : formats)
        for (bool bottomUp : {false, true})
            for (uint32_t padding : {0u, 6u}) {
                SCOPED_TRACE("format " + std::to_string(format) + (bottomUp ? " bottom-up" : " top-down") +
                             " padding " + std::to_string(padding));
                // Both sides are even because NV12 and I420 need it, and they differ so that
                // swapped sides would show.
                const uint32_t width = 10, height = 6;
                // A padding of 6 keeps the stride even, as I420 demands: 10 becomes 16. For BGR24
                // 30 becomes 36.
                const uint32_t stride = static_cast<uint32_t>(qvx::ChannelRowBytes(format, width)) + padding;
                const std::vector<uint8_t> sent = MakeSend(format, width, height, stride, bottomUp);
                ASSERT_EQ(feed.Send(sent.data(), width, height, stride, format, bottomUp ? QVX_FEED_BOTTOM_UP : 0),
                          S_OK);
                qvx::ChannelFrame frame = {};
                ASSERT_EQ(reader->ReadFrame(&frame, buffer.data(), reader->SlotBytes()), Read::kFrame);
                // A frame that fits the slot keeps its format, RGB orders included; only scaling
                // turns those into BGR.
                EXPECT_EQ(static_cast<uint32_t>(frame.format), format);
                EXPECT_EQ(frame.width, width);
                EXPECT_EQ(frame.height, height);
                EXPECT_EQ(frame.stride, qvx::ChannelRowBytes(format, width)) << "packed";
                ASSERT_EQ(frame.bytes, qvx::ChannelFrameBytes(format, frame.stride, height));
                for (uint32_t i = 0; i < frame.bytes; ++i)
                    ASSERT_EQ(buffer[i], PackedByte(i)) << "byte " << i;
                EXPECT_EQ(buffer[reader->SlotBytes()], 0xA5) << "nothing past the slot";
            }
}

// A Send without the wait flag overwrites what a slow host has not taken, and the host then skips
// to the last frame.
TEST(CameraFeedSend, NewestFirstNeverWaitsAndTheNewestComes)
{
    const std::wstring camera = UniqueCamera();
    auto reader = OpenReader(camera);
    qvx::CChannelSender feed;
    ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
    std::vector<uint8_t> buffer(reader->SlotBytes());
    qvx::ChannelFrame frame = {};
    // An active host is needed here: it is the kind that would hold a lossless feed back, yet it
    // must not hold this one.
    ASSERT_EQ(reader->ReadFrame(&frame, buffer.data(), reader->SlotBytes()), Read::kNoNewFrame);  // reading
    for (uint32_t n = 1; n <= 10; ++n) {
        GdiObject<HBITMAP> bitmap = MakeChannelFrame(n, 16, 4, 32);
        // S_OK, not S_FALSE, for each of the ten, although none of the earlier ones was read.
        ASSERT_EQ(feed.SendBitmap(bitmap.Get(), 0), S_OK) << "frame " << n << " of a host that does not take them";
    }
    ASSERT_EQ(reader->ReadFrame(&frame, buffer.data(), reader->SlotBytes()), Read::kFrame);
    EXPECT_EQ(frame.sequence, 10u);
    std::string why;
    EXPECT_TRUE(CheckChannelFrame(buffer.data(), 10, 16, 4, frame.stride, 32, &why)) << why;
    // Frames 1 to 9 are gone for good; the reader does not go back to them after the newest.
    EXPECT_EQ(reader->ReadFrame(&frame, buffer.data(), reader->SlotBytes()), Read::kNoNewFrame);
}

// Open with a wait time sleeps until a host appears, and a host's opening, Cancel and Close each
// end that sleep from another thread.
TEST(CameraFeedWait, OpenWaitsForAHostAndCancelEndsTheWait)
{
    const std::wstring camera = UniqueCamera();
    qvx::CChannelSender feed;
    // Longer than the 10 s allowed below for the wake-up, so a wait that ran out could not be
    // taken for one that the host ended.
    OpenArgs args = {&feed, camera.c_str(), 20000, E_FAIL};
    UniqueHandle opener(CreateThread(nullptr, 0, OpenOnce, &args, 0, nullptr));
    ASSERT_TRUE(opener);
    EXPECT_EQ(WaitForSingleObject(opener.Get(), 200), static_cast<DWORD>(WAIT_TIMEOUT)) << "no host yet: it waits";
    auto reader = OpenReader(camera);
    ASSERT_EQ(WaitForSingleObject(opener.Get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << "the host woke it";
    EXPECT_EQ(args.result, S_OK);
    EXPECT_EQ(feed.HostCount(), 1);
    feed.Close();

    // Cancel and Close from another thread, while Open waits for a host.
    const std::wstring lonely = UniqueCamera();
    for (bool close : {false, true}) {
        // The opener works on this sender, so each round waits for the thread to end before the
        // sender goes out of scope.
        qvx::CChannelSender waiting;
        OpenArgs wait = {&waiting, lonely.c_str(), INFINITE, E_FAIL};
        UniqueHandle thread(CreateThread(nullptr, 0, OpenOnce, &wait, 0, nullptr));
        ASSERT_TRUE(thread);
        EXPECT_EQ(WaitForSingleObject(thread.Get(), 100), static_cast<DWORD>(WAIT_TIMEOUT));
        if (close)
            waiting.Close();
        else
            waiting.Cancel();
        ASSERT_EQ(WaitForSingleObject(thread.Get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << close;
        EXPECT_EQ(wait.result, E_ABORT) << close;
        // An Open that was broken off leaves nothing behind that would count as open.
        EXPECT_FALSE(waiting.IsOpen());
    }
}

// A lossless push that waits for a slow host can be broken off from another thread. Cancel and
// Close differ only in what is left afterwards.
TEST(CameraFeedWait, CancelAndCloseFromAnotherThreadEndALosslessSend)
{
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "Close" : "Cancel");
        const std::wstring camera = UniqueCamera();
        auto reader = OpenReader(camera);
        qvx::CChannelSender feed;
        ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
        std::vector<uint8_t> buffer(reader->SlotBytes());
        qvx::ChannelFrame frame = {};
        // With a period of 60,000 ms the host counts for 2 x 60 + 0.5 s after this look, so within
        // this test the blocked push cannot end because the host dropped out.
        reader->ReadFrame(&frame, buffer.data(), reader->SlotBytes(), 60000);  // reading, at one frame a minute
        GdiObject<HBITMAP> bitmap = MakeChannelFrame(1, 16, 4, 32);
        ASSERT_EQ(feed.Push(bitmap.Get()), S_OK);
        PushArgs args = {&feed, bitmap.Get(), E_FAIL};
        UniqueHandle pusher(CreateThread(nullptr, 0, PushOnce, &args, 0, nullptr));
        ASSERT_TRUE(pusher);
        EXPECT_EQ(WaitForSingleObject(pusher.Get(), 200), static_cast<DWORD>(WAIT_TIMEOUT)) << "the host is behind";
        if (close)
            feed.Close();
        else
            feed.Cancel();
        ASSERT_EQ(WaitForSingleObject(pusher.Get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
        EXPECT_EQ(args.result, E_ABORT);
        // After Close the feed is no longer open, hence E_UNEXPECTED. After Cancel it is still
        // open, but its sends go on being broken off.
        EXPECT_EQ(feed.Push(bitmap.Get()), close ? E_UNEXPECTED : E_ABORT);
        qvx::CChannelSender next;
        if (close) {
            EXPECT_EQ(next.Open(camera.c_str()), S_OK) << "a closed feed gave the camera up";
        }
    }
}

// More hosts than entries: the one past the limit reads the newest frames, is counted,
// and takes the first entry that frees (then it holds a lossless feed back too).
TEST(CameraChannel, AHostPastTheLimitIsCountedAndJoinsWhenAPlaceFrees)
{
    const std::wstring camera = UniqueCamera();
    std::vector<std::unique_ptr<qvx::CChannelReader>> readers;
    // The <= opens one reader more than there are entries, so the last one is left without.
    for (uint32_t i = 0; i <= qvx::kChannelHosts; ++i)
        readers.push_back(OpenReader(camera));
    ASSERT_EQ(readers.size(), qvx::kChannelHosts + 1);
    ASSERT_TRUE(readers.back());
    EXPECT_FALSE(readers.back()->Registered());
    qvx::CChannelSender feed;
    ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
    EXPECT_EQ(feed.HostCount(), static_cast<int>(qvx::kChannelHosts + 1));

    // A reference into the vector: it is good until the readers are cleared at the end.
    qvx::CChannelReader &last = *readers.back();
    std::vector<uint8_t> buffer(last.SlotBytes());
    qvx::ChannelFrame frame = {};
    GdiObject<HBITMAP> bitmap = MakeChannelFrame(1, 16, 4, 32);
    ASSERT_EQ(feed.SendBitmap(bitmap.Get(), 0), S_OK);
    ASSERT_EQ(last.ReadFrame(&frame, buffer.data(), last.SlotBytes()), Read::kFrame) << "it reads meanwhile";
    EXPECT_FALSE(last.Registered());

    readers.front().reset();
    // The count includes the host without an entry, so it falls by one from kChannelHosts + 1 as
    // the first reader closes.
    EXPECT_EQ(feed.HostCount(), static_cast<int>(qvx::kChannelHosts));
    // There is nothing new to read; the look matters because it is where a waiting host tries for
    // an entry.
    EXPECT_EQ(last.ReadFrame(&frame, buffer.data(), last.SlotBytes()), Read::kNoNewFrame);
    EXPECT_TRUE(last.Registered()) << "the freed entry is taken at the next look";
    EXPECT_EQ(feed.HostCount(), static_cast<int>(qvx::kChannelHosts));
    feed.SetWaitLimit(300);
    // The first push goes in at once and leaves the host one frame behind. The second then waits
    // its 300 ms in vain and reports S_FALSE.
    ASSERT_EQ(feed.Push(bitmap.Get()), S_OK);
    EXPECT_EQ(feed.Push(bitmap.Get()), S_FALSE) << "now it holds a lossless feed back";
    readers.clear();
}

// A slow camera: a host of a 1 fps camera looks once a second, more than
// the half second after which a host used to stop counting. 1,000 frames sent lossless
// to such a host (it takes a burst, then pauses for over a second) all come, in order.
TEST(CameraChannel, LosslessHoldsForAOneFpsHost)
{
    const std::wstring camera = UniqueCamera();
    auto reader = OpenReader(camera);
    qvx::CChannelSender feed;
    ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
    std::vector<uint8_t> probe(16);
    qvx::ChannelFrame none = {};
    // With a period of 1000 ms the host counts for 2 x 1000 + 500 = 2500 ms after each look, well
    // above the pauses of 1100 ms below.
    reader->ReadFrame(&none, probe.data(), 16, 1000);
    const uint32_t count = 1000;
    // Takes frames as fast as they come except for the pauses. Only the sequences are kept, as the
    // order is what this test is about, and they are read after the thread has ended.
    struct Taker {
        qvx::CChannelReader *reader;
        std::vector<uint64_t> sequences;
        std::vector<uint8_t> buffer;
        static DWORD WINAPI Run(void *context)
        {
            auto *self = static_cast<Taker *>(context);
            // Less than the 70 s that the test waits for the thread, so a lost frame ends in a
            // wrong count and not in a thread still running.
            const ULONGLONG deadline = GetTickCount64() + 60000;
            while (self->sequences.size() < count && GetTickCount64() < deadline) {
                // True at 249, 499, 749 and 999 frames taken, so there are at least four pauses. A
                // look that finds nothing at such a count leads to another one.
                if (self->sequences.size() % 250 == 249)
                    Sleep(1100);  // a 1 fps host between two looks
                qvx::ChannelFrame frame = {};
                if (self->reader->ReadFrame(&frame, self->buffer.data(), self->reader->SlotBytes(), 1000) ==
                    Read::kFrame)
                    self->sequences.push_back(frame.sequence);
                else
                    Sleep(1);
            }
            return 0;
        }
    } taker{reader.get(), {}, std::vector<uint8_t>(reader->SlotBytes())};
    UniqueHandle thread(CreateThread(nullptr, 0, Taker::Run, &taker, 0, nullptr));
    ASSERT_TRUE(thread);
    GdiObject<HBITMAP> bitmap = MakeChannelFrame(1, 16, 4, 32);
    // One bitmap serves for all: the sequence identifies the frame here, and the pixels are not
    // compared.
    for (uint32_t n = 1; n <= count; ++n)
        ASSERT_EQ(feed.Push(bitmap.Get()), S_OK) << "frame " << n;
    ASSERT_EQ(WaitForSingleObject(thread.Get(), 70000), static_cast<DWORD>(WAIT_OBJECT_0));
    ASSERT_EQ(taker.sequences.size(), count);
    for (uint32_t i = 0; i < count; ++i)
        ASSERT_EQ(taker.sequences[i], i + 1u) << "in order, none left out";
}

namespace {

// A host that has the camera open but has not started reading holds a lossless
// producer back (up to the producer's wait for hosts), so the first frame sent after
// Open is the first it shows; one that closes without ever reading lets go at once.
TEST(CameraChannel, LosslessWaitsForHostsThatHaveNotStartedReading)
{
    const std::wstring camera = UniqueCamera();
    auto streaming = OpenReader(camera);  // opened, not reading yet
    qvx::CChannelSender feed;
    // The wait time has a second use: it is also how long lossless sends are held for hosts that
    // opened the camera but have not read yet.
    ASSERT_EQ(feed.Open(camera.c_str(), 20000), S_OK);
    std::vector<GdiObject<HBITMAP>> bitmaps;
    for (uint32_t n = 0; n <= 5; ++n)
        bitmaps.push_back(MakeChannelFrame(n, 16, 4, 32));
    ASSERT_EQ(feed.Push(bitmaps[1].Get()), S_OK) << "nothing is held for the first frame";
    PushArgs second = {&feed, bitmaps[2].Get(), E_FAIL};
    UniqueHandle pusher(CreateThread(nullptr, 0, PushOnce, &second, 0, nullptr));
    ASSERT_TRUE(pusher);
    EXPECT_EQ(WaitForSingleObject(pusher.Get(), 300), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the second frame waits until the host has taken the first";
    std::vector<uint8_t> buffer(streaming->SlotBytes());
    qvx::ChannelFrame frame = {};
    // The first read does two things: it takes frame 1, which lets the second push through, and it
    // makes this host an active one with a period of 1000 ms.
    ASSERT_EQ(streaming->ReadFrame(&frame, buffer.data(), streaming->SlotBytes(), 1000), Read::kFrame);
    EXPECT_EQ(frame.sequence, 1u);
    ASSERT_EQ(WaitForSingleObject(pusher.Get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(second.result, S_OK);

    // A second host opens the camera (lists its formats, say) and closes it unread. It
    // would show frame 3 first, so frame 4 waits for it.
    ASSERT_EQ(streaming->ReadFrame(&frame, buffer.data(), streaming->SlotBytes(), 1000), Read::kFrame);
    EXPECT_EQ(frame.sequence, 2u);
    // It joins when frame 2 is the latest, so frame 3 is the first it could show. The reading host
    // takes 3 below, which leaves only the lister to hold frame 4.
    auto lister = OpenReader(camera);
    ASSERT_EQ(feed.Push(bitmaps[3].Get()), S_OK);
    ASSERT_EQ(streaming->ReadFrame(&frame, buffer.data(), streaming->SlotBytes(), 1000), Read::kFrame);
    EXPECT_EQ(frame.sequence, 3u);
    PushArgs fourth = {&feed, bitmaps[4].Get(), E_FAIL};
    // The earlier thread has ended, so its handle can be replaced. Its arguments were separate,
    // and `second` keeps its result.
    pusher.Reset(CreateThread(nullptr, 0, PushOnce, &fourth, 0, nullptr));
    ASSERT_TRUE(pusher);
    EXPECT_EQ(WaitForSingleObject(pusher.Get(), 300), static_cast<DWORD>(WAIT_TIMEOUT)) << "held for the lister";
    const ULONGLONG closed = GetTickCount64();
    lister.reset();
    ASSERT_EQ(WaitForSingleObject(pusher.Get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    // Far below the 20 s given to Open: the close itself has to end the wait, not some time limit.
    EXPECT_LT(GetTickCount64() - closed, 100u) << "a host that closes unread lets go at once";
    EXPECT_EQ(fourth.result, S_OK);
    ASSERT_EQ(streaming->ReadFrame(&frame, buffer.data(), streaming->SlotBytes(), 1000), Read::kFrame);
    EXPECT_EQ(frame.sequence, 4u) << "no frame lost for the host that reads";

    // One that stays open unread holds a producer back for Open's waitMs once, not at
    // every send.
    auto idle = OpenReader(camera);
    // The claim must be given up first, or the next sender's Open would find the camera busy.
    feed.Close();
    qvx::CChannelSender bounded;
    ASSERT_EQ(bounded.Open(camera.c_str(), 300), S_OK);
    ASSERT_EQ(bounded.Push(bitmaps[5].Get()), S_OK);
    // The new producer goes on from sequence 4, so its first frame is 5. The reading host takes
    // each frame before the next push, which leaves only the idle host to cause a delay.
    for (uint64_t n = 5; n <= 7; ++n) {
        ASSERT_EQ(streaming->ReadFrame(&frame, buffer.data(), streaming->SlotBytes(), 1000), Read::kFrame);
        EXPECT_EQ(frame.sequence, n);
        const ULONGLONG start = GetTickCount64();
        // Which bitmap is sent does not matter here, as only sequences and times are checked.
        ASSERT_EQ(bounded.Push(bitmaps[n == 5 ? 4 : 3].Get()), S_OK);
        const ULONGLONG took = GetTickCount64() - start;
        // The first push after frame 5 uses up the 300 ms, measured with room for the clock's
        // steps. From then on the idle host no longer counts, and 6 and 7 go through.
        if (n == 5)
            EXPECT_GE(took, 250u) << "held for the idle host";
        else
            EXPECT_LT(took, 250u) << "held for the idle host again";
    }
}

// The only host closes the camera unread while a lossless producer waits: the next
// host that opens it gets every frame from the first.
TEST(CameraChannel, TheNextHostGetsTheFramesTheLastOneLeftUnread)
{
    const std::wstring camera = UniqueCamera();
    auto lister = OpenReader(camera);
    qvx::CChannelSender feed;
    // Because of this wait time, a push that finds every host gone waits for a new one; without
    // it, it would report that the host closed.
    ASSERT_EQ(feed.Open(camera.c_str(), 20000), S_OK);
    std::vector<GdiObject<HBITMAP>> bitmaps;
    for (uint32_t n = 0; n <= 2; ++n)
        bitmaps.push_back(MakeChannelFrame(n, 16, 4, 32));
    ASSERT_EQ(feed.Push(bitmaps[1].Get()), S_OK);
    PushArgs second = {&feed, bitmaps[2].Get(), E_FAIL};
    UniqueHandle pusher(CreateThread(nullptr, 0, PushOnce, &second, 0, nullptr));
    ASSERT_TRUE(pusher);
    EXPECT_EQ(WaitForSingleObject(pusher.Get(), 200), static_cast<DWORD>(WAIT_TIMEOUT));
    lister.reset();
    // In the test before, the lister's close let the push go on, since another host was reading.
    // Here nobody is left, and going on would overwrite frame 1 unread.
    EXPECT_EQ(WaitForSingleObject(pusher.Get(), 200), static_cast<DWORD>(WAIT_TIMEOUT)) << "waits for a host";
    auto host = OpenReader(camera);
    std::vector<uint8_t> buffer(host->SlotBytes());
    qvx::ChannelFrame frame = {};
    for (uint64_t n = 1; n <= 2; ++n) {
        // Each pass reads first and looks at the clock only if no frame came, so the loop stops at
        // the first frame. Frame 2 may need a moment, as the pusher sends it only after frame 1 is
        // taken.
        for (const ULONGLONG deadline = GetTickCount64() + 10000;
             host->ReadFrame(&frame, buffer.data(), host->SlotBytes(), 100) != Read::kFrame &&
             GetTickCount64() < deadline;)
            Sleep(1);
        EXPECT_EQ(frame.sequence, n);
        std::string why;
        // The stride of 64 is 16 pixels of 4 bytes.
        EXPECT_TRUE(CheckChannelFrame(buffer.data(), static_cast<uint32_t>(n), 16, 4, 64, 32, &why)) << why;
    }
    ASSERT_EQ(WaitForSingleObject(pusher.Get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(second.result, S_OK);
}

// A sender never needs to know the camera's size: a frame larger than the camera's
// slot (here 3840 x 2160 into a 64 x 48 camera) is scaled down on the sender's side to
// the largest size of its aspect that the slot holds, in its own format (RGB orders as
// BGR). A uniform frame stays uniform, so every sample is checked exactly.
TEST(CameraFeedSend, AFrameLargerThanTheSlotArrivesScaledWithItsAspect)
{
    const std::wstring camera = UniqueCamera();
    std::unique_ptr<qvx::CChannelReader> reader;
    ASSERT_EQ(qvx::CChannelReader::Open(camera.c_str(), 64, 48, &reader), S_OK);
    qvx::CChannelSender feed;
    ASSERT_EQ(feed.Open(camera.c_str()), S_OK);
    // In BGRA this is 33,177,600 bytes for a slot of 64 x 48 x 4 = 12,288, so each format below
    // has to be scaled.
    const uint32_t width = 3840, height = 2160;
    // RGB24 of 10, 20, 30 must come as BGR24 of 30, 20, 10. The 4-byte formats list only three
    // values to compare, so the fourth byte is not checked.
    const struct Case {
        uint32_t format;
        std::vector<uint8_t> sample;  // of the sent frame: a pixel, or Y then the chroma
        uint32_t arrives;
        std::vector<uint8_t> shown;   // what each arriving pixel (or Y, U, V) holds
    } cases[] = {
        {QVX_FEED_BGRA, {1, 2, 3, 4}, QVX_FEED_BGRA, {1, 2, 3}},
        {QVX_FEED_RGB24, {10, 20, 30}, QVX_FEED_BGR24, {30, 20, 10}},
        {QVX_FEED_RGBA, {10, 20, 30, 40}, QVX_FEED_BGRA, {30, 20, 10}},
        {QVX_FEED_GRAY8, {77}, QVX_FEED_GRAY8, {77}},
        {QVX_FEED_NV12, {100, 60, 200}, QVX_FEED_NV12, {100, 60, 200}},
        {QVX_FEED_I420, {90, 70, 180}, QVX_FEED_I420, {90, 70, 180}},
        {QVX_FEED_YUY2, {120, 80, 160}, QVX_FEED_YUY2, {120, 80, 160}},
    };
    std::vector<uint8_t> buffer(reader->SlotBytes());
    for (const Case &c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        const uint32_t row = static_cast<uint32_t>(qvx::ChannelRowBytes(c.format, width));
        std::vector<uint8_t> sent(qvx::ChannelFrameBytes(c.format, row, height));
        // The chroma begins right behind the luma. I420 has a quarter of the luma's size of U and
        // then as much V; NV12 alternates U and V in one plane.
        const uint64_t luma = uint64_t{row} * height;
        for (size_t i = 0; i < sent.size(); ++i) {
            if (c.format == QVX_FEED_NV12)
                sent[i] = i < luma ? c.sample[0] : c.sample[1 + (i - luma) % 2];
            else if (c.format == QVX_FEED_I420)
                sent[i] = i < luma ? c.sample[0] : c.sample[i < luma + luma / 4 ? 1 : 2];
            else if (c.format == QVX_FEED_YUY2)
                sent[i] = i % 2 == 0 ? c.sample[0] : c.sample[i % 4 == 1 ? 1 : 2];
            else
                sent[i] = c.sample[i % c.sample.size()];
        }
        ASSERT_EQ(feed.Send(sent.data(), width, height, row, c.format, 0), S_OK);
        qvx::ChannelFrame frame = {};
        ASSERT_EQ(reader->ReadFrame(&frame, buffer.data(), reader->SlotBytes()), Read::kFrame);
        EXPECT_EQ(static_cast<uint32_t>(frame.format), c.arrives);
        EXPECT_LE(frame.bytes, reader->SlotBytes());
        // Asks for about three fifths of the slot: three quarters of 12,288 is 9216, and 7373
        // bytes times 5 / 4 just reach it.
        EXPECT_GE(qvx::ChannelFrameBytes(c.arrives, frame.stride, frame.height) * 5 / 4, reader->SlotBytes() * 3 / 4)
            << "the largest size the slot holds, not a small one";
        // Cross-multiplied, so that no fractions are needed. The 7680 allowed equal two rows or
        // about three and a half columns, room for rounding the sides to whole or even numbers.
        EXPECT_LE(std::abs(static_cast<int64_t>(frame.width) * height - static_cast<int64_t>(frame.height) * width),
                  static_cast<int64_t>(2 * width))
            << frame.width << " x " << frame.height << ": the aspect is kept";
        // Laid out from the stride and height that arrived, not from those sent.
        const qvx::ChannelPlanes planes = qvx::ChannelPlaneLayout(frame.format, frame.stride, frame.height);
        for (uint32_t y = 0; y < frame.height; ++y)
            for (uint32_t x = 0; x < frame.width; ++x) {
                std::vector<uint8_t> got;
                const uint8_t *at = buffer.data();
                if (c.arrives == QVX_FEED_NV12) {
                    // A 2 x 2 block of pixels shares one U and V pair: pixel (5, 3) has its pair
                    // in chroma row 1 at byte 4.
                    const uint8_t *uv = at + planes.offset[1] + (y / 2) * planes.stride[1] + (x / 2) * 2;
                    got = {at[y * frame.stride + x], uv[0], uv[1]};
                } else if (c.arrives == QVX_FEED_I420) {
                    got = {at[y * frame.stride + x], at[planes.offset[1] + (y / 2) * planes.stride[1] + x / 2],
                           at[planes.offset[2] + (y / 2) * planes.stride[2] + x / 2]};
                } else if (c.arrives == QVX_FEED_YUY2) {
                    // Two pixels share four bytes: for x = 5 the pair starts at byte 8, its Y is
                    // at offset 2, and U and V are at 1 and 3.
                    const uint8_t *pair = at + y * frame.stride + (x / 2) * 4;
                    got = {pair[(x % 2) * 2], pair[1], pair[3]};
                } else {
                    const uint8_t *pixel = at + y * frame.stride + x * qvx::ChannelBytesPerPixel(c.arrives);
                    got.assign(pixel, pixel + c.shown.size());
                }
                ASSERT_EQ(got, c.shown) << "pixel (" << x << ", " << y << ")";
            }
    }
    // Bottom-up and padded: a frame white above and black below still shows white above.
    const uint32_t stride = width * 4 + 64;
    std::vector<uint8_t> halves(size_t{stride} * height, 0);
    for (uint32_t y = 0; y < height / 2; ++y)  // the bottom half of a bottom-up frame in memory
        std::memset(&halves[size_t{y} * stride], 0, width * 4);
    // The rows later in memory are the picture's upper half, as the first row of a bottom-up frame
    // is its lowest.
    for (uint32_t y = height / 2; y < height; ++y)
        std::memset(&halves[size_t{y} * stride], 255, width * 4);
    ASSERT_EQ(feed.Send(halves.data(), width, height, stride, QVX_FEED_BGRA, QVX_FEED_BOTTOM_UP), S_OK);
    qvx::ChannelFrame frame = {};
    ASSERT_EQ(reader->ReadFrame(&frame, buffer.data(), reader->SlotBytes()), Read::kFrame);
    EXPECT_EQ(buffer[0], 255) << "the top row is white";
    // The first byte of the last row that arrived. With the check above this shows that scaling
    // turned the picture the right way up.
    EXPECT_EQ(buffer[size_t{frame.stride} * (frame.height - 1)], 0) << "the bottom row is black";
    // A bitmap too, and lossless.
    GdiObject<HBITMAP> large = MakeChannelFrame(1, 1920, 1080, 24);
    ASSERT_EQ(feed.Push(large.Get()), S_OK);
    ASSERT_EQ(reader->ReadFrame(&frame, buffer.data(), reader->SlotBytes()), Read::kFrame);
    EXPECT_EQ(frame.format, qvx::VideoFormat::kBgr24);
    EXPECT_LE(frame.bytes, reader->SlotBytes());
    EXPECT_LE(std::abs(static_cast<int64_t>(frame.width) * 1080 - static_cast<int64_t>(frame.height) * 1920), 2 * 1920);
    // A frame over 3840 x 2160 is refused as ever.
    std::vector<uint8_t> tooLarge(size_t{4096} * 2048);
    EXPECT_EQ(feed.Send(tooLarge.data(), 4096, 2048, 4096, QVX_FEED_GRAY8, 0), E_INVALIDARG);
}

}  // namespace
