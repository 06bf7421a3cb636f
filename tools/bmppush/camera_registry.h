#pragma once
// CameraRegistry: the named cameras, as device entries in the video input device
// category (HKCR\CLSID\{860BB310-5D01-11d0-BD3B-00A0C911CE86}\Instance\<id>), the
// place every capture application looks. Only entries whose CLSID value is the
// camera class are ours; other devices are never read or touched.
//
// Each camera also has a Media Foundation source class of its own (QvxBmpPushCam.h):
// Add writes its class key in HKLM beside the entry, Remove takes it away.
//
// All registry access of the camera commands is here, and every key is opened
// with the one view mask given at construction (0, KEY_WOW64_32KEY or
// KEY_WOW64_64KEY), so writing both registry views of 64-bit Windows is a second
// CameraRegistry. Single-threaded: one command at a time.
#include <windows.h>

#include <string>
#include <vector>


struct CameraEntry {
    std::wstring id;  // the instance key's name; Add makes one
    std::wstring name;
    DWORD width = 0;
    DWORD height = 0;
    DWORD frameLength = 0;  // 100-ns units
    bool gray = false;
    std::wstring format;  // the preferred format's name; empty: the default
    std::wstring fit;     // empty: the default (letterbox)
    std::vector<std::wstring> files;
    DWORD pictureMs = 0;  // how long each picture is shown; 0: the next one each frame
    std::wstring mediaSource;  // the media source's class id, "{...}"; Add makes one
    std::wstring frameServerUser;  // a Frame-Server camera's user, a string SID; empty: none
};

// The longest name a live feed takes (QvxFeed.h), and so a camera.
const size_t kMaxFeedNameLength = 256;

// Whether two camera names are the same one: each UTF-16 unit folded by the live
// feed's rule, so a name that finds a camera here also feeds it.
bool SameCameraName(const std::wstring &a, const std::wstring &b);

class CameraRegistry {
public:
    explicit CameraRegistry(REGSAM view = 0) : m_view(view) {}

    // Whether the camera class is registered (its InprocServer32 key exists).
    bool ClassRegistered() const;
    // Every camera of ours, in the order the registry enumerates them.
    HRESULT List(std::vector<CameraEntry> *cameras) const;
    // The camera of that name, matched as the live feed matches names: S_OK with it in
    // *camera, S_FALSE when there is none, or the failure to read the entries.
    HRESULT Find(const std::wstring &name, CameraEntry *camera) const;
    // Writes the entry under entry->id, or under a fresh id (a GUID) stored there
    // when it is empty.
    HRESULT Add(CameraEntry *entry) const;
    HRESULT Remove(const std::wstring &id) const;

    // The view mask of the registry view that hosts of the other width read (on
    // 64-bit Windows), or 0 when there is none (32-bit Windows).
    static REGSAM OtherView();

private:
    REGSAM m_view;
};
