#pragma once
// The live-feed channel of a camera meant for Windows 11's Frame Server, kept apart
// from the reader so the channel's other work merges easily.
//
// The Frame Server runs the camera's media source as LOCAL SERVICE in session 0, and
// the producer runs in the user's session: `Local\` names differ between sessions, so
// such a camera's section lives under `Global\`. Creating there needs
// SeCreateGlobalPrivilege, which LOCAL SERVICE holds and a standard user does not, so
// the source creates it and the producer joins. Its DACL grants LOCAL SERVICE full
// access and the camera's user (the one who registered it) map-read, map-write and
// query, nobody else; no NULL DACL, no Everyone, Users or INTERACTIVE. A party that
// joins checks what it joined: owned by LOCAL SERVICE or by the camera's user, and a
// DACL that grants no one else. A look-alike another account made first (a squatter)
// is refused, so the user's frames never go to it.
#include <windows.h>

#include <cstdint>
#include <memory>

#include "channel/channel_wire.h"
#include "platform/unique_handle.h"

// The camera's user may map, query and read the rights (READ_CONTROL, so that it can
// check them before it writes a frame).
constexpr DWORD kServiceChannelUserAccess = SECTION_MAP_READ | SECTION_MAP_WRITE | SECTION_QUERY | READ_CONTROL;
// The wake event: wait on it and set it. The lock: wait on it (a host of the user's may
// join a section the source made).
constexpr DWORD kServiceWakeUserAccess = SYNCHRONIZE | EVENT_MODIFY_STATE | READ_CONTROL;
constexpr DWORD kServiceLockUserAccess = SYNCHRONIZE | MUTANT_QUERY_STATE | READ_CONTROL;

// The user of the calling process (the owner a creator names, and the user a producer
// expects to be granted).
class ServiceChannelProcessUser {
public:
    ServiceChannelProcessUser();
    ServiceChannelProcessUser(const ServiceChannelProcessUser &) = delete;
    ServiceChannelProcessUser &operator=(const ServiceChannelProcessUser &) = delete;
    PSID Sid() const { return m_sid; }  // null when the token could not be read

private:
    BYTE m_buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
    PSID m_sid = nullptr;
};

class ServiceChannelSecurity {
public:
    // user: the camera's user; owner: the account to name as the owner (null: the
    // creating process's own, as the default); the rights granted to the user and to
    // LOCAL SERVICE (a section's by default).
    explicit ServiceChannelSecurity(PSID user, PSID owner = nullptr, DWORD userAccess = kServiceChannelUserAccess,
                                    DWORD serviceAccess = SECTION_ALL_ACCESS);
    ServiceChannelSecurity(const ServiceChannelSecurity &) = delete;
    ServiceChannelSecurity &operator=(const ServiceChannelSecurity &) = delete;

    HRESULT Status() const { return m_status; }
    SECURITY_ATTRIBUTES *Attributes() { return SUCCEEDED(m_status) ? &m_attributes : nullptr; }

private:
    HRESULT m_status = E_FAIL;
    std::unique_ptr<BYTE[]> m_acl;
    std::unique_ptr<BYTE[]> m_localService;
    SECURITY_DESCRIPTOR m_descriptor = {};
    SECURITY_ATTRIBUTES m_attributes = {};
};

// The section's name, `Global\QvxCameraChannel.<hash>.<name>` (the `Local\` name's
// rest); false for a name the channel cannot carry.
bool ServiceChannelSectionName(const wchar_t *camera, wchar_t *out, size_t capacity);

// Whether an object (a handle with READ_CONTROL) is one a party may use: owned by
// LOCAL SERVICE or by user, its DACL present and granting user and LOCAL SERVICE only.
bool ServiceChannelTrusted(HANDLE object, PSID user);

// The source's side: creates the camera's section of `bytes`, owned by the process's
// user (LOCAL SERVICE in the Frame Server) (or takes the one it made
// before, after the check above). E_ACCESSDENIED for a squatter, else the system's error.
HRESULT CreateServiceChannelSection(const wchar_t *camera, PSID user, uint64_t bytes, UniqueHandle *section);
// The producer's side: opens the section with the user's rights only, never creating
// it. HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) while no source has made it (retry);
// E_ACCESSDENIED for a squatter.
HRESULT JoinServiceChannelSection(const wchar_t *camera, PSID user, UniqueHandle *section);

// The same for each of the camera's three objects (channel_wire.h): the section (of
// bytes), the wake event and the lock, each with its own rights. Create makes the
// object or takes the one that exists after the trust check; Join only opens, with the
// user's rights. E_ACCESSDENIED for a squatter's object, never used.
HRESULT CreateServiceChannelObject(qvx::ChannelObject object, const wchar_t *camera, PSID user, uint64_t bytes,
                                   UniqueHandle *out);
HRESULT JoinServiceChannelObject(qvx::ChannelObject object, const wchar_t *camera, PSID user, UniqueHandle *out);
