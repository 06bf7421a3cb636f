#pragma once
// The camera of the Quorvex BMP push source (QVX_BMPPushCam.ax): its class ids and
// the values of a named camera's device entry. A camera is the push source as a
// video capture device: a capture application lists it in the video input device
// category and opens it by name; binding the device's moniker creates the camera
// and hands it the entry's values through IPersistPropertyBag::Load.
//
// A device entry is the key
//   HKEY_CLASSES_ROOT\CLSID\{860BB310-5D01-11d0-BD3B-00A0C911CE86}\Instance\<id>
// with these values (REG_SZ text is UTF-16, so a name may be in any language):
//   CLSID         REG_SZ     CLSID_BmpPushCamera in registry form
//   FriendlyName  REG_SZ     the camera's name
//   Width, Height REG_DWORD  frame size in pixels
//   FrameLength   REG_DWORD  nominal frame interval in 100-ns units
//   Gray          REG_DWORD  1: 8-bit gray frames, 0: 24-bit RGB
//   Format        REG_SZ     optional: the preferred format, "yuy2", "nv12", "i420",
//                            "rgb24" or "rgb32" (missing: rgb24, or 8-bit gray
//                            for a gray camera); offered first and by default
//   Fit           REG_SZ     optional: how a picture of another size fills the frame,
//                            "letterbox" (the default), "crop" or "stretch"
//   PictureLength REG_DWORD  optional: how long each picture is shown, in milliseconds
//                            of stream time, whatever frame rate the host chose (the
//                            picture at stream time t is number t / PictureLength of
//                            the loop); missing or 0: the next picture each frame
//   Files         REG_SZ     the pictures, full paths joined by '|' (a character no
//                            Windows path holds); they play in a loop
//   MediaSource   REG_SZ     the class id, in registry form, of the camera's own Media
//                            Foundation source (each camera has one)
//   FrameServerUser REG_SZ   only for a camera registered for Windows 11's Frame Server
//                            (camera add --media-foundation): the string SID of the user
//                            who registered it. Its live feed then lives under Global\,
//                            made by the media source for that user and LOCAL SERVICE
//                            only (docs/windows11-camera.md); without it, under Local\.
//
// The media source's class key, written beside the entry in HKLM (the Frame Server runs
// as LOCAL SERVICE and reads no user's HKCU):
//   HKEY_LOCAL_MACHINE\Software\Classes\CLSID\{MediaSource}
//     (default)     REG_SZ   the camera's name
//     CameraDevice  REG_SZ   the device entry's <id>
//     InprocServer32 (default) the camera module's path, ThreadingModel "Both"
// Creating that class gives an IMFActivate; ActivateObject makes the camera's
// IMFMediaSource, which reads the entry above.
#include "QvxBmpPushSrc.h"

// {58D9C334-FA8D-4EE7-860B-67BBCA3974D3}
extern "C" const QVX_SELECTANY CLSID CLSID_BmpPushCamera = {
    0x58d9c334, 0xfa8d, 0x4ee7, {0x86, 0x0b, 0x67, 0xbb, 0xca, 0x39, 0x74, 0xd3}};
// {3D26E404-4489-49D6-A4EF-26837E89594D}
extern "C" const QVX_SELECTANY CLSID CLSID_BmpPushCameraPropertyPage = {
    0x3d26e404, 0x4489, 0x49d6, {0xa4, 0xef, 0x26, 0x83, 0x7e, 0x89, 0x59, 0x4d}};

#define BPS_CAMERA_VALUE_WIDTH L"Width"
#define BPS_CAMERA_VALUE_HEIGHT L"Height"
#define BPS_CAMERA_VALUE_FRAME_LENGTH L"FrameLength"
#define BPS_CAMERA_VALUE_GRAY L"Gray"
#define BPS_CAMERA_VALUE_FORMAT L"Format"
#define BPS_CAMERA_VALUE_FIT L"Fit"
#define BPS_CAMERA_VALUE_PICTURE_LENGTH L"PictureLength"
#define BPS_CAMERA_VALUE_FILES L"Files"
#define BPS_CAMERA_FILE_SEPARATOR L'|'
#define BPS_CAMERA_VALUE_MEDIA_SOURCE L"MediaSource"
#define BPS_CAMERA_VALUE_FRAME_SERVER_USER L"FrameServerUser"
#define BPS_CAMERA_CLASS_VALUE_DEVICE L"CameraDevice"
#define BPS_CAMERA_DEVICE_ENTRIES L"CLSID\\{860BB310-5D01-11d0-BD3B-00A0C911CE86}\\Instance"
