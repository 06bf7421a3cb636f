#pragma once
// Processes as the live-feed channel names them: a 64-bit identity, the process id in
// the low half and the low 32 bits of its creation time (FILETIME) in the high half,
// so an id that the system reuses for a new process never passes for the one that
// ended.
#include <windows.h>

#include <cstdint>

namespace qvx {

// The identity of a process; 0 when its times cannot be read.
uint64_t ProcessIdentity(HANDLE process, DWORD pid);

// This process's identity (0 when it cannot be read). Kept in a plain word that needs
// no run-time initialisation, so a module that holds it loads and unloads without
// leaving anything behind.
uint64_t OwnProcessIdentity();

// Tells whether the process of an identity still runs. It keeps the process it opened
// last, so asking again about the same one costs one zero-time wait. One thread at a
// time.
class ProcessWatch {
public:
    ProcessWatch() = default;
    ~ProcessWatch() { Reset(); }
    ProcessWatch(const ProcessWatch &) = delete;
    ProcessWatch &operator=(const ProcessWatch &) = delete;

    bool Alive(uint64_t identity);

    // The process handle of the identity asked about last (null when it could not be
    // opened or is not that process, or is this process), to wait on.
    HANDLE Handle() const { return m_matches ? m_process : nullptr; }

    void Reset();

private:
    uint64_t m_identity = 0;
    HANDLE m_process = nullptr;
    bool m_matches = false;
};

// Whether the object (the handle needs READ_CONTROL) is owned by the user of this
// process. A section of the camera's name that another user made first is not joined:
// the camera's frames would go to, or come from, that user.
bool OwnedByUser(HANDLE object);

}  // namespace qvx
