#include "channel/process_identity.h"

#include <aclapi.h>

namespace qvx {

namespace {
// Zero until first asked; written once with the same value by whoever asks first.
volatile LONGLONG g_ownIdentity = 0;
}  // namespace

uint64_t ProcessIdentity(HANDLE process, DWORD pid)
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return static_cast<uint64_t>(created.dwLowDateTime) << 32 | pid;
}

uint64_t OwnProcessIdentity()
{
    const LONGLONG known = InterlockedCompareExchange64(&g_ownIdentity, 0, 0);
    if (known != 0)
        return static_cast<uint64_t>(known);
    const uint64_t own = ProcessIdentity(GetCurrentProcess(), GetCurrentProcessId());
    InterlockedCompareExchange64(&g_ownIdentity, static_cast<LONGLONG>(own), 0);
    return own;
}

bool ProcessWatch::Alive(uint64_t identity)
{
    if (identity == 0)
        return false;
    if (identity == OwnProcessIdentity()) {
        Reset();
        return true;
    }
    if (identity != m_identity) {
        Reset();
        m_identity = identity;
        const DWORD pid = static_cast<DWORD>(identity & 0xffffffffu);
        m_process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        // Another process that now has the id is not the one that claimed.
        m_matches = m_process && ProcessIdentity(m_process, pid) == identity;
    }
    // A process that cannot be opened has ended (or is not ours to look at).
    return m_matches && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT;
}

void ProcessWatch::Reset()
{
    if (m_process)
        CloseHandle(m_process);
    m_process = nullptr;
    m_identity = 0;
    m_matches = false;
}

bool OwnedByUser(HANDLE object)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    bool same = false;
    HANDLE token = nullptr;
    if (owner && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        union {
            TOKEN_USER user;
            BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
        } buffer;
        DWORD size = 0;
        same = GetTokenInformation(token, TokenUser, &buffer, sizeof(buffer), &size) &&
               EqualSid(owner, buffer.user.User.Sid);
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return same;
}

}  // namespace qvx
