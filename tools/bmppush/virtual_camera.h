#pragma once
// Windows 11's registration of a camera for Media Foundation applications:
// MFCreateVirtualCamera from mfsensorgroup.dll, loaded at run time (Windows 10 and
// Wine have neither the library nor the function).
//
// The choice made for every camera: MFVirtualCameraLifetime_System, so the camera
// outlives the command as its DirectShow device entry does, until `camera remove`;
// MFVirtualCameraAccess_CurrentUser, which needs no administrator (_AllUsers does).
#include <windows.h>

#include <string>

class VirtualCameraApi {
public:
    VirtualCameraApi() = default;
    ~VirtualCameraApi();
    VirtualCameraApi(const VirtualCameraApi &) = delete;
    VirtualCameraApi &operator=(const VirtualCameraApi &) = delete;

    // False when mfsensorgroup.dll or its MFCreateVirtualCamera is missing.
    bool Load();
    // Creates the software camera for the media source sourceClsid ("{...}") and
    // Starts it (add), or Removes it (remove).
    HRESULT Add(const std::wstring &name, const std::wstring &sourceClsid);
    HRESULT Remove(const std::wstring &name, const std::wstring &sourceClsid);

private:
    HRESULT Call(const std::wstring &name, const std::wstring &sourceClsid, bool start);
    HMODULE m_module = nullptr;
    void *m_create = nullptr;
};
