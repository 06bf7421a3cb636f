#pragma once
// Security attributes for named objects that only the current user may open: a DACL
// with one entry granting everything to the process token's user SID (never a NULL
// DACL, which would let anyone in), and that user as the owner (by default the owner
// may be a group, e.g. Administrators), so whoever joins an object can tell it was made
// by the same user. Owns the memory the descriptor points to.
#include <windows.h>

#include <memory>

class UserOnlySecurity {
public:
    UserOnlySecurity();
    UserOnlySecurity(const UserOnlySecurity &) = delete;
    UserOnlySecurity &operator=(const UserOnlySecurity &) = delete;

    // The result of building the descriptor; Attributes() is usable only after S_OK.
    HRESULT Status() const { return m_status; }
    SECURITY_ATTRIBUTES *Attributes() { return SUCCEEDED(m_status) ? &m_attributes : nullptr; }

private:
    HRESULT m_status = E_FAIL;
    std::unique_ptr<BYTE[]> m_user;  // TOKEN_USER with the SID after it
    std::unique_ptr<BYTE[]> m_acl;
    SECURITY_DESCRIPTOR m_descriptor = {};
    SECURITY_ATTRIBUTES m_attributes = {};
};
