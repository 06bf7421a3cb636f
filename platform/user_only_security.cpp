#include "platform/user_only_security.h"

#include "platform/unique_handle.h"

namespace {
HRESULT LastError()
{
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    return FAILED(hr) ? hr : E_FAIL;
}
}  // namespace

UserOnlySecurity::UserOnlySecurity()
{
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) {
        m_status = LastError();
        return;
    }
    UniqueHandle token(rawToken);
    DWORD size = 0;
    GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    if (size < sizeof(TOKEN_USER)) {
        m_status = LastError();
        return;
    }
    m_user.reset(new (std::nothrow) BYTE[size]);
    if (!m_user) {
        m_status = E_OUTOFMEMORY;
        return;
    }
    if (!GetTokenInformation(token.Get(), TokenUser, m_user.get(), size, &size)) {
        m_status = LastError();
        return;
    }
    PSID sid = reinterpret_cast<TOKEN_USER *>(m_user.get())->User.Sid;
    if (!IsValidSid(sid)) {
        m_status = E_UNEXPECTED;
        return;
    }
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
    m_acl.reset(new (std::nothrow) BYTE[aclSize]);
    if (!m_acl) {
        m_status = E_OUTOFMEMORY;
        return;
    }
    PACL acl = reinterpret_cast<PACL>(m_acl.get());
    if (!InitializeAcl(acl, aclSize, ACL_REVISION) || !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
        !InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&m_descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorOwner(&m_descriptor, sid, FALSE)) {
        m_status = LastError();
        return;
    }
    m_attributes.nLength = sizeof(m_attributes);
    m_attributes.lpSecurityDescriptor = &m_descriptor;
    m_attributes.bInheritHandle = FALSE;
    m_status = S_OK;
}
