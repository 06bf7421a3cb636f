// The channel of a camera meant for the Frame Server: a Global\ section, wake event
// and lock whose DACLs read back as LOCAL SERVICE and the camera's user only,
// squatters refused on both sides, and a producer through QvxFeed.h that finds the
// Global\ channel when Local\ has none (and keeps Local\ first). Under Wine the two
// are separate namespaces and every process is the same user, so the test
// plays the source's part in process.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <vector>

#include "QvxFeed.h"
#include "channel/channel_reader.h"
#include "channel/channel_wire.h"
#include "channel/service_channel_security.h"

namespace {

// The process's user SID.
std::vector<BYTE> CurrentUser()
{
    std::vector<BYTE> sid;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return sid;
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size)) {
        PSID user = reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid;
        sid.assign(static_cast<BYTE *>(user), static_cast<BYTE *>(user) + GetLengthSid(user));
    }
    CloseHandle(token);
    return sid;
}

std::vector<BYTE> WellKnown(WELL_KNOWN_SID_TYPE type)
{
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size))
        sid.clear();
    sid.resize(size);
    return sid;
}

std::wstring CameraName(const wchar_t *what)
{
    return std::wstring(L"service channel ") + what + L" " + std::to_wstring(GetCurrentProcessId());
}

TEST(ServiceChannel, TheSectionGrantsLocalServiceAndTheCameraUserOnly)
{
    std::vector<BYTE> user = CurrentUser();
    const std::vector<BYTE> localService = WellKnown(WinLocalServiceSid);
    ASSERT_FALSE(user.empty());
    const std::wstring camera = CameraName(L"dacl");
    wchar_t name[160];
    ASSERT_TRUE(ServiceChannelSectionName(camera.c_str(), name, 160));
    EXPECT_EQ(std::wstring(name).rfind(L"Global\\QvxCameraChannel.", 0), 0u) << name;

    UniqueHandle section;
    UniqueHandle none;
    EXPECT_EQ(JoinServiceChannelSection(camera.c_str(), user.data(), &none), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        << "a producer must not create the section";
    ASSERT_HRESULT_SUCCEEDED(CreateServiceChannelSection(camera.c_str(), user.data(), 65536, &section));
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(section.Get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr) << "a NULL DACL lets anyone in";
    ACL_SIZE_INFORMATION size = {};
    ASSERT_TRUE(GetAclInformation(dacl, &size, sizeof(size), AclSizeInformation));
    ASSERT_EQ(size.AceCount, 2u);
    for (DWORD i = 0; i < size.AceCount; ++i) {
        ACCESS_ALLOWED_ACE *ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void **>(&ace)));
        ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        PSID grantee = &ace->SidStart;
        if (EqualSid(grantee, const_cast<BYTE *>(localService.data())))
            EXPECT_EQ(ace->Mask & SECTION_ALL_ACCESS, static_cast<DWORD>(SECTION_ALL_ACCESS));
        else if (EqualSid(grantee, user.data()))
            EXPECT_EQ(ace->Mask, kServiceChannelUserAccess);
        else
            ADD_FAILURE() << "a grant to someone else";
    }
    LocalFree(descriptor);
    // The producer's side joins what the source made, and can map it.
    UniqueHandle joined;
    ASSERT_HRESULT_SUCCEEDED(JoinServiceChannelSection(camera.c_str(), user.data(), &joined));
    void *view = MapViewOfFile(joined.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    EXPECT_NE(view, nullptr);
    if (view)
        UnmapViewOfFile(view);
}

// A section of the camera's name that someone made first with other rights is not
// joined: the user's frames would go to it.
TEST(ServiceChannel, ASquatterIsRefused)
{
    std::vector<BYTE> user = CurrentUser();
    std::vector<BYTE> users = WellKnown(WinBuiltinUsersSid);
    ASSERT_FALSE(user.empty());
    struct Squatter {
        const wchar_t *what;
        const wchar_t *sddl;  // the squatter's descriptor; null: the owner below with our DACL
        PSID owner;
    };
    const Squatter squatters[] = {
        {L"null dacl", L"D:NO_ACCESS_CONTROL", nullptr},
        {L"everyone", L"D:(A;;GA;;;WD)(A;;GA;;;LS)", nullptr},
        {L"interactive", L"D:(A;;GA;;;IU)", nullptr},
        {L"other owner", nullptr, users.data()},
    };
    for (const Squatter &squatter : squatters) {
        const std::wstring camera = CameraName(squatter.what);
        wchar_t name[160];
        ASSERT_TRUE(ServiceChannelSectionName(camera.c_str(), name, 160));
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        SECURITY_ATTRIBUTES attributes = {sizeof(attributes), nullptr, FALSE};
        std::unique_ptr<ServiceChannelSecurity> lookalike;
        if (squatter.sddl) {
            ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(squatter.sddl, SDDL_REVISION_1,
                                                                             &descriptor, nullptr))
                << squatter.what;
            attributes.lpSecurityDescriptor = descriptor;
        } else {
            lookalike.reset(new ServiceChannelSecurity(user.data(), squatter.owner));
            ASSERT_HRESULT_SUCCEEDED(lookalike->Status());
        }
        UniqueHandle first(CreateFileMappingW(INVALID_HANDLE_VALUE, lookalike ? lookalike->Attributes() : &attributes,
                                              PAGE_READWRITE, 0, 65536, name));
        LocalFree(descriptor);
        ASSERT_TRUE(first) << squatter.what;
        UniqueHandle section, joined;
        EXPECT_EQ(CreateServiceChannelSection(camera.c_str(), user.data(), 65536, &section), E_ACCESSDENIED)
            << squatter.what;
        EXPECT_EQ(JoinServiceChannelSection(camera.c_str(), user.data(), &joined), E_ACCESSDENIED) << squatter.what;
        EXPECT_FALSE(section) << squatter.what;
        EXPECT_FALSE(joined) << squatter.what;
    }
}

std::wstring ObjectName(const std::wstring &camera, qvx::ChannelObject object, bool global)
{
    wchar_t name[qvx::kChannelObjectNameMax];
    EXPECT_TRUE(qvx::ChannelObjectName(camera.c_str(), name, object, global));
    return name;
}

// Whether an object of that name exists (any kind: the open fails otherwise with
// ERROR_FILE_NOT_FOUND, or with ERROR_INVALID_HANDLE for another kind).
bool Exists(const std::wstring &camera, qvx::ChannelObject object, bool global)
{
    const std::wstring name = ObjectName(camera, object, global);
    HANDLE handle = object == qvx::ChannelObject::kSection ? OpenFileMappingW(SECTION_QUERY, FALSE, name.c_str())
                    : object == qvx::ChannelObject::kWake  ? OpenEventW(SYNCHRONIZE, FALSE, name.c_str())
                                                           : OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (handle)
        CloseHandle(handle);
    return handle != nullptr;
}

std::unique_ptr<qvx::CChannelReader> OpenSource(const std::wstring &camera, std::vector<BYTE> &user,
                                                HRESULT expected = S_OK)
{
    std::unique_ptr<qvx::CChannelReader> reader;
    EXPECT_EQ(qvx::CChannelReader::Open(camera.c_str(), 64, 48, &reader, nullptr, user.data()), expected) << camera.c_str();
    return reader;
}

// Sends 64x48 BGRA frames of one byte value newest first and reads each back, up to
// 5 s a frame.
void ExchangeFrames(QvxFeed *feed, qvx::CChannelReader *reader)
{
    std::vector<uint8_t> pixels(64 * 48 * 4), read(reader->SlotBytes());
    for (uint8_t value : {uint8_t{17}, uint8_t{99}, uint8_t{201}}) {
        std::fill(pixels.begin(), pixels.end(), value);
        ASSERT_EQ(QvxFeedSend(feed, pixels.data(), 64, 48, 64 * 4, QVX_FEED_BGRA, 0), S_OK);
        qvx::ChannelFrame frame = {};
        qvx::CChannelReader::Read got = qvx::CChannelReader::Read::kNoNewFrame;
        for (ULONGLONG start = GetTickCount64(); GetTickCount64() - start < 5000; Sleep(5)) {
            got = reader->ReadFrame(&frame, read.data(), static_cast<uint32_t>(read.size()));
            if (got != qvx::CChannelReader::Read::kNoNewFrame)
                break;
        }
        ASSERT_EQ(got, qvx::CChannelReader::Read::kFrame) << int(value);
        ASSERT_EQ(frame.width, 64u);
        ASSERT_EQ(frame.height, 48u);
        EXPECT_EQ(std::count(read.begin(), read.begin() + frame.bytes, value), static_cast<long>(frame.bytes))
            << int(value);
    }
}

// A call on a thread of its own, joined (up to 10 s) before it goes.
class Later {
public:
    template <typename Body>
    explicit Later(Body *body) : m_thread(CreateThread(nullptr, 0, &Later::Run<Body>, body, 0, nullptr))
    {
    }
    ~Later() { Join(); }
    bool Join() { return !m_thread || WaitForSingleObject(m_thread.Get(), 10000) == WAIT_OBJECT_0; }

private:
    template <typename Body>
    static DWORD WINAPI Run(void *body)
    {
        (*static_cast<Body *>(body))();
        return 0;
    }
    UniqueHandle m_thread;
};

// The source makes all three objects under Global\ only; a producer opened through the
// feed before or after it finds them there and its frames arrive.
TEST(FrameServerChannel, AFeedReachesTheSourceOverGlobal)
{
    std::vector<BYTE> user = CurrentUser();
    ASSERT_FALSE(user.empty());
    for (bool producerFirst : {false, true}) {
        const std::wstring camera = CameraName(producerFirst ? L"feed waits" : L"feed joins");
        std::unique_ptr<qvx::CChannelReader> reader;
        QvxFeed *feed = nullptr;
        HRESULT opened = E_FAIL;
        auto open = [&] { opened = QvxFeedOpen(camera.c_str(), 10000, &feed); };
        if (producerFirst) {
            Later waiting(&open);
            Sleep(150);  // the producer is most likely waiting by now; either order must work
            reader = OpenSource(camera, user);
            ASSERT_TRUE(waiting.Join());
        } else {
            reader = OpenSource(camera, user);
            open();
        }
        ASSERT_TRUE(reader);
        ASSERT_EQ(opened, S_OK) << producerFirst;
        // (The lock lives only while a host opens; the producer makes its Local\ wake
        // event at Open, as it always has.)
        EXPECT_TRUE(Exists(camera, qvx::ChannelObject::kSection, true));
        EXPECT_TRUE(Exists(camera, qvx::ChannelObject::kWake, true));
        EXPECT_FALSE(Exists(camera, qvx::ChannelObject::kSection, false));
        EXPECT_EQ(QvxFeedHostCount(feed), 1);
        EXPECT_TRUE(reader->ProducerPresent());
        ExchangeFrames(feed, reader.get());
        QvxFeedClose(feed);
        EXPECT_FALSE(reader->ProducerPresent());
    }
}

// Every object reads back as owned by the creating user, with a DACL of exactly two
// grants: LOCAL SERVICE everything, the camera's user what its part needs.
TEST(FrameServerChannel, EachObjectGrantsLocalServiceAndTheUserOnly)
{
    std::vector<BYTE> user = CurrentUser();
    std::vector<BYTE> localService = WellKnown(WinLocalServiceSid);
    ASSERT_FALSE(user.empty());
    const std::wstring camera = CameraName(L"objects");
    // The lock lives only while a host opens: held here as a second source would, and
    // joined by the one below.
    UniqueHandle lock;
    ASSERT_HRESULT_SUCCEEDED(CreateServiceChannelObject(qvx::ChannelObject::kLock, camera.c_str(), user.data(), 0, &lock));
    std::unique_ptr<qvx::CChannelReader> reader = OpenSource(camera, user);
    ASSERT_TRUE(reader);
    const struct {
        qvx::ChannelObject object;
        DWORD service, user;
    } objects[] = {
        {qvx::ChannelObject::kSection, SECTION_ALL_ACCESS, kServiceChannelUserAccess},
        {qvx::ChannelObject::kWake, EVENT_ALL_ACCESS, kServiceWakeUserAccess},
        {qvx::ChannelObject::kLock, MUTEX_ALL_ACCESS, kServiceLockUserAccess},
    };
    for (const auto &o : objects) {
        const std::wstring name = ObjectName(camera, o.object, true);
        UniqueHandle handle(o.object == qvx::ChannelObject::kSection
                                ? OpenFileMappingW(READ_CONTROL, FALSE, name.c_str())
                            : o.object == qvx::ChannelObject::kWake ? OpenEventW(READ_CONTROL, FALSE, name.c_str())
                                                                    : OpenMutexW(READ_CONTROL, FALSE, name.c_str()));
        ASSERT_TRUE(handle) << int(o.object);
        PSID owner = nullptr;
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_EQ(GetSecurityInfo(handle.Get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  &owner, nullptr, &dacl, nullptr, &descriptor),
                  static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_TRUE(owner && EqualSid(owner, user.data())) << int(o.object);
        ACL_SIZE_INFORMATION size = {};
        ASSERT_TRUE(dacl && GetAclInformation(dacl, &size, sizeof(size), AclSizeInformation)) << int(o.object);
        EXPECT_EQ(size.AceCount, 2u) << int(o.object);
        int granted = 0;
        for (DWORD i = 0; i < size.AceCount; ++i) {
            ACCESS_ALLOWED_ACE *ace = nullptr;
            ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void **>(&ace)));
            ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
            if (EqualSid(&ace->SidStart, localService.data())) {
                EXPECT_EQ(ace->Mask & o.service, o.service) << int(o.object);
                ++granted;
            } else if (EqualSid(&ace->SidStart, user.data())) {
                EXPECT_EQ(ace->Mask, o.user) << int(o.object);
                ++granted;
            } else {
                ADD_FAILURE() << "object " << int(o.object) << " grants someone else";
            }
        }
        EXPECT_EQ(granted, 2) << int(o.object);
        LocalFree(descriptor);
    }
}

// A squatter's Global\ object, any of the three, is refused by the source and by the
// producer, which writes nothing into a squatted section.
TEST(FrameServerChannel, SquattedObjectsAreRefusedOnBothSides)
{
    std::vector<BYTE> user = CurrentUser();
    ASSERT_FALSE(user.empty());
    const struct {
        const wchar_t *what;
        qvx::ChannelObject object;
        const wchar_t *sddl;
    } squatters[] = {
        {L"section everyone", qvx::ChannelObject::kSection, L"D:(A;;GA;;;WD)(A;;GA;;;LS)"},
        {L"section null dacl", qvx::ChannelObject::kSection, L"D:NO_ACCESS_CONTROL"},
        {L"wake everyone", qvx::ChannelObject::kWake, L"D:(A;;GA;;;WD)"},
        {L"lock everyone", qvx::ChannelObject::kLock, L"D:(A;;GA;;;WD)"},
    };
    for (const auto &squatter : squatters) {
        const std::wstring camera = CameraName(squatter.what);
        const std::wstring name = ObjectName(camera, squatter.object, true);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(squatter.sddl, SDDL_REVISION_1, &descriptor,
                                                                         nullptr));
        SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
        UniqueHandle first(squatter.object == qvx::ChannelObject::kSection
                               ? CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, 1 << 20,
                                                    name.c_str())
                           : squatter.object == qvx::ChannelObject::kWake
                               ? CreateEventW(&attributes, FALSE, FALSE, name.c_str())
                               : CreateMutexW(&attributes, FALSE, name.c_str()));
        LocalFree(descriptor);
        ASSERT_TRUE(first) << squatter.what;
        EXPECT_FALSE(OpenSource(camera, user, E_ACCESSDENIED)) << squatter.what;

        if (squatter.object == qvx::ChannelObject::kLock)
            continue;  // a producer never uses the lock
        // A channel the producer would otherwise take: the source's section (zeroed),
        // with the squatter's wake event, or the squatter's section.
        UniqueHandle section;
        if (squatter.object == qvx::ChannelObject::kWake) {
            ASSERT_HRESULT_SUCCEEDED(
                CreateServiceChannelObject(qvx::ChannelObject::kSection, camera.c_str(), user.data(), 1 << 20, &section));
        }
        QvxFeed *feed = nullptr;
        EXPECT_EQ(QvxFeedOpen(camera.c_str(), 0, &feed), E_ACCESSDENIED) << squatter.what;
        EXPECT_EQ(feed, nullptr) << squatter.what;
        const HANDLE mapped = squatter.object == qvx::ChannelObject::kSection ? first.Get() : section.Get();
        const auto *bytes = static_cast<const uint8_t *>(MapViewOfFile(mapped, FILE_MAP_READ, 0, 0, 4096));
        ASSERT_NE(bytes, nullptr) << squatter.what;
        EXPECT_EQ(std::count(bytes, bytes + 4096, 0), 4096) << squatter.what << ": written";
        UnmapViewOfFile(bytes);
    }
}

// A camera of the session's (no Frame-Server user) keeps Local\ and makes nothing
// under Global\; and where a camera has both, the producer takes Local\ first.
TEST(FrameServerChannel, LocalCamerasAreUnchangedAndComeFirst)
{
    std::vector<BYTE> user = CurrentUser();
    ASSERT_FALSE(user.empty());
    const std::wstring camera = CameraName(L"local");
    std::unique_ptr<qvx::CChannelReader> local;
    ASSERT_EQ(qvx::CChannelReader::Open(camera.c_str(), 64, 48, &local), S_OK);
    for (qvx::ChannelObject object : {qvx::ChannelObject::kSection, qvx::ChannelObject::kWake}) {
        EXPECT_TRUE(Exists(camera, object, false)) << int(object);
        EXPECT_FALSE(Exists(camera, object, true)) << int(object);
    }
    EXPECT_FALSE(Exists(camera, qvx::ChannelObject::kLock, true));
    std::unique_ptr<qvx::CChannelReader> global = OpenSource(camera, user);
    ASSERT_TRUE(global);
    QvxFeed *feed = nullptr;
    ASSERT_EQ(QvxFeedOpen(camera.c_str(), 0, &feed), S_OK);
    EXPECT_TRUE(local->ProducerPresent());
    EXPECT_FALSE(global->ProducerPresent());
    ExchangeFrames(feed, local.get());
    QvxFeedClose(feed);
}

}  // namespace
