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

}  // namespace

// The process's own user: the owner a creator names (a default owner may be a group,
// e.g. Administrators, which a joining party would not trust).
ServiceChannelProcessUser::ServiceChannelProcessUser()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return;
    DWORD size = 0;
    if (GetTokenInformation(token, TokenUser, m_buffer, sizeof(m_buffer), &size))
        m_sid = reinterpret_cast<TOKEN_USER *>(m_buffer)->User.Sid;
    CloseHandle(token);
}

ServiceChannelSecurity::ServiceChannelSecurity(PSID user, PSID owner, DWORD userAccess, DWORD serviceAccess)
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
        !AddAccessAllowedAce(acl, ACL_REVISION, serviceAccess, m_localService.get()) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, userAccess, user) ||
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

HRESULT CreateServiceChannelObject(qvx::ChannelObject object, const wchar_t *camera, PSID user, uint64_t bytes,
                                   UniqueHandle *out)
{
    if (!out || (object == qvx::ChannelObject::kSection && bytes == 0))
        return E_INVALIDARG;
    wchar_t name[qvx::kChannelObjectNameMax];
    if (!qvx::ChannelObjectName(camera, name, object, true))
        return E_INVALIDARG;
    ServiceChannelProcessUser owner;
    if (!owner.Sid())
        return HRESULT_FROM_WIN32(GetLastError());
    const DWORD userAccess = object == qvx::ChannelObject::kWake   ? kServiceWakeUserAccess
                             : object == qvx::ChannelObject::kLock ? kServiceLockUserAccess
                                                                   : kServiceChannelUserAccess;
    const DWORD serviceAccess = object == qvx::ChannelObject::kWake   ? EVENT_ALL_ACCESS
                                : object == qvx::ChannelObject::kLock ? MUTEX_ALL_ACCESS
                                                                      : SECTION_ALL_ACCESS;
    ServiceChannelSecurity security(user, owner.Sid(), userAccess, serviceAccess);
    if (FAILED(security.Status()))
        return security.Status();
    UniqueHandle made;
    switch (object) {
    case qvx::ChannelObject::kSection:
        made.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE,
                                      static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes), name));
        break;
    case qvx::ChannelObject::kWake: made.Reset(CreateEventW(security.Attributes(), FALSE, FALSE, name)); break;
    case qvx::ChannelObject::kLock: made.Reset(CreateMutexW(security.Attributes(), FALSE, name)); break;
    case qvx::ChannelObject::kFrame: return E_INVALIDARG;  // frame events stay in the session's namespace
    }
    if (!made) {
        const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS && !ServiceChannelTrusted(made.Get(), user))
        return E_ACCESSDENIED;
    *out = std::move(made);
    return S_OK;
}

HRESULT JoinServiceChannelObject(qvx::ChannelObject object, const wchar_t *camera, PSID user, UniqueHandle *out)
{
    if (!out)
        return E_INVALIDARG;
    wchar_t name[qvx::kChannelObjectNameMax];
    if (!qvx::ChannelObjectName(camera, name, object, true))
        return E_INVALIDARG;
    UniqueHandle joined;
    switch (object) {
    case qvx::ChannelObject::kSection: joined.Reset(OpenFileMappingW(kServiceChannelUserAccess, FALSE, name)); break;
    case qvx::ChannelObject::kWake: joined.Reset(OpenEventW(kServiceWakeUserAccess, FALSE, name)); break;
    case qvx::ChannelObject::kLock: joined.Reset(OpenMutexW(kServiceLockUserAccess, FALSE, name)); break;
    case qvx::ChannelObject::kFrame: return E_INVALIDARG;  // frame events stay in the session's namespace
    }
    if (!joined) {
        const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (!ServiceChannelTrusted(joined.Get(), user))
        return E_ACCESSDENIED;
    *out = std::move(joined);
    return S_OK;
}

HRESULT CreateServiceChannelSection(const wchar_t *camera, PSID user, uint64_t bytes, UniqueHandle *section)
{
    return CreateServiceChannelObject(qvx::ChannelObject::kSection, camera, user, bytes, section);
}

HRESULT JoinServiceChannelSection(const wchar_t *camera, PSID user, UniqueHandle *section)
{
    return JoinServiceChannelObject(qvx::ChannelObject::kSection, camera, user, section);
}
