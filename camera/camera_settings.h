#pragma once
// A named camera's settings, as its device entry holds them (QvxBmpPushCam.h), read
// once for both routes: the DirectShow camera gets them from its moniker's property
// bag, the Media Foundation source from the registry through its own class id.
#include <windows.h>
#include <ocidl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "channel/channel_reader.h"
#include "media/camera_caps.h"

struct CameraSettings {
    std::wstring name;
    LONG width = 0;
    LONG height = 0;
    LONG frameLength = 0;  // 100-ns units
    bool gray = false;
    bool hasPreferred = false;
    qvx::CameraFormat preferred = qvx::CameraFormat::kRgb24;
    qvx::FitMode fit = qvx::FitMode::kLetterbox;
    std::vector<std::wstring> files;
    int64_t pictureLength = 0;  // 100-ns units each picture is shown; 0: the next one each frame
    std::wstring frameServerUser;  // a Frame-Server camera's user (string SID); empty: none

    // The camera's own description (the preferred format as the list wants it).
    qvx::CameraOwn Own() const;
};

// E_POINTER, E_INVALIDARG for a missing or unusable value (size, rate, files, an
// unknown format or fit), E_OUTOFMEMORY; S_OK fills *settings.
HRESULT ReadCameraSettings(IPropertyBag *bag, CameraSettings *settings);

// The picture slot a frame starting at streamTime (100 ns) falls in: a list moves to
// its next picture when the slot changes. -1 without a picture length (every frame
// is a slot of its own, which the caller handles).
inline int64_t PictureSlot(int64_t streamTime, int64_t pictureLength)
{
    return pictureLength > 0 && streamTime >= 0 ? streamTime / pictureLength : -1;
}
// The same from a device entry's key.
HRESULT ReadCameraSettings(HKEY entry, CameraSettings *settings);

// The camera's live-feed channel, its slots sized for the largest size the camera
// lists; null without a name or when the channel cannot be had (the camera then
// shows its pictures and placeholder only). A Frame-Server camera's is the Global\ one
// for its user; where that cannot be had (on Windows, a host of the user's while no
// source has made it), the session's Local\ one, as for every other camera.
std::unique_ptr<qvx::CChannelReader> OpenCameraChannel(const CameraSettings &settings);

// The media source of a camera: the class key HKCR\CLSID\{clsid} names its device
// entry (value BPS_CAMERA_CLASS_VALUE_DEVICE), whose BPS_CAMERA_VALUE_MEDIA_SOURCE
// names the class id back. REGDB_E_CLASSNOTREG when either side is missing or they
// do not agree.
HRESULT ReadMediaSourceCamera(REFCLSID clsid, CameraSettings *settings);
