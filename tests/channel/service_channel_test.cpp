// The channel of a camera meant for the Frame Server: a Global\ section whose DACL
// reads back as LOCAL SERVICE and the camera's user only, and squatters refused.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <vector>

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

}  // namespace
