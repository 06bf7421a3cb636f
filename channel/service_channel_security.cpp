#include "channel/service_channel_security.h"

#include <aclapi.h>

#include <cwchar>
#include <new>

#include "channel/channel_wire.h"

namespace {

std::unique_ptr<BYTE[]> LocalServiceSid()
{
    DWORD bytes = SECURITY_MAX_SID_SIZE;
    std::unique_ptr<BYTE[]> sid(new (std::nothrow) BYTE[bytes]);
    if (sid && !CreateWellKnownSid(WinLocalServiceSid, nullptr, sid.get(), &bytes))
        sid.reset();
    return sid;
}

// The process's own user: the owner a creator names (a default owner may be a group,
// e.g. Administrators, which a joining party would not trust).
bool ProcessUser(BYTE (&buffer)[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE], PSID *user)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    const bool ok = GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size);
    CloseHandle(token);
    if (ok)
        *user = reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid;
    return ok;
}

}  // namespace

ServiceChannelSecurity::ServiceChannelSecurity(PSID user, PSID owner)
{
    m_localService = LocalServiceSid();
    if (!user || !IsValidSid(user) || !m_localService) {
        m_status = E_INVALIDARG;
        return;
    }
    const DWORD aclBytes = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + GetLengthSid(user) +
                           GetLengthSid(m_localService.get());
    m_acl.reset(new (std::nothrow) BYTE[aclBytes]);
    if (!m_acl) {
        m_status = E_OUTOFMEMORY;
        return;
    }
    ACL *acl = reinterpret_cast<ACL *>(m_acl.get());
    if (!InitializeAcl(acl, aclBytes, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, SECTION_ALL_ACCESS, m_localService.get()) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, kServiceChannelUserAccess, user) ||
        !InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&m_descriptor, TRUE, acl, FALSE) ||
        (owner && !SetSecurityDescriptorOwner(&m_descriptor, owner, FALSE))) {
        m_status = HRESULT_FROM_WIN32(GetLastError());
        return;
    }
    m_attributes = {sizeof(m_attributes), &m_descriptor, FALSE};
    m_status = S_OK;
}

bool ServiceChannelSectionName(const wchar_t *camera, wchar_t *out, size_t capacity)
{
    wchar_t local[qvx::kChannelObjectNameMax];
    static const wchar_t kLocal[] = L"Local\\";
    static const wchar_t kGlobal[] = L"Global\\";
    if (!out || !qvx::ChannelObjectName(camera, local) || wcsncmp(local, kLocal, 6) != 0)
        return false;
    const size_t rest = wcslen(local + 6);
    if (7 + rest + 1 > capacity)
        return false;
    wcscpy(out, kGlobal);
    wcscpy(out + 7, local + 6);
    return true;
}

bool ServiceChannelTrusted(HANDLE object, PSID user)
{
    std::unique_ptr<BYTE[]> localService = LocalServiceSid();
    if (!user || !localService)
        return false;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool trusted = owner && (EqualSid(owner, localService.get()) || EqualSid(owner, user)) && dacl;
    ACL_SIZE_INFORMATION size = {};
    if (trusted && !GetAclInformation(dacl, &size, sizeof(size), AclSizeInformation))
        trusted = false;
    for (DWORD i = 0; trusted && i < size.AceCount; ++i) {
        ACE_HEADER *ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void **>(&ace))) {
            trusted = false;
            break;
        }
        if (ace->AceType == ACCESS_DENIED_ACE_TYPE)
            continue;  // a denial lets no one more in
        if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            trusted = false;
            break;
        }
        PSID grantee = &reinterpret_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart;
        trusted = EqualSid(grantee, localService.get()) || EqualSid(grantee, user);
    }
    LocalFree(descriptor);
    return trusted;
}

HRESULT CreateServiceChannelSection(const wchar_t *camera, PSID user, uint64_t bytes, UniqueHandle *section)
{
    if (!section || bytes == 0)
        return E_INVALIDARG;
    wchar_t name[qvx::kChannelObjectNameMax + 8];
    if (!ServiceChannelSectionName(camera, name, sizeof(name) / sizeof(name[0])))
        return E_INVALIDARG;
    BYTE ownerBuffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    PSID owner = nullptr;
    if (!ProcessUser(ownerBuffer, &owner))
        return HRESULT_FROM_WIN32(GetLastError());
    ServiceChannelSecurity security(user, owner);
    if (FAILED(security.Status()))
        return security.Status();
    UniqueHandle made(CreateFileMappingW(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE,
                                         static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes), name));
    if (!made)
        return HRESULT_FROM_WIN32(GetLastError());
    if (GetLastError() == ERROR_ALREADY_EXISTS && !ServiceChannelTrusted(made.Get(), user))
        return E_ACCESSDENIED;
    *section = std::move(made);
    return S_OK;
}

HRESULT JoinServiceChannelSection(const wchar_t *camera, PSID user, UniqueHandle *section)
{
    if (!section)
        return E_INVALIDARG;
    wchar_t name[qvx::kChannelObjectNameMax + 8];
    if (!ServiceChannelSectionName(camera, name, sizeof(name) / sizeof(name[0])))
        return E_INVALIDARG;
    UniqueHandle joined(OpenFileMappingW(kServiceChannelUserAccess, FALSE, name));
    if (!joined)
        return HRESULT_FROM_WIN32(GetLastError());
    if (!ServiceChannelTrusted(joined.Get(), user))
        return E_ACCESSDENIED;
    *section = std::move(joined);
    return S_OK;
}
