#include "tools/bmppush/virtual_camera.h"

#include <wrl/client.h>

#include "platform/mf_declarations.h"

VirtualCameraApi::~VirtualCameraApi()
{
    if (m_module)
        FreeLibrary(m_module);
}

bool VirtualCameraApi::Load()
{
    if (!m_module)
        m_module = LoadLibraryW(L"mfsensorgroup.dll");
    if (m_module && !m_create)
        m_create = reinterpret_cast<void *>(GetProcAddress(m_module, "MFCreateVirtualCamera"));
    return m_create != nullptr;
}

HRESULT VirtualCameraApi::Call(const std::wstring &name, const std::wstring &sourceClsid, bool start)
{
    if (!Load())
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    const auto create = reinterpret_cast<QvxMFCreateVirtualCameraFunction>(m_create);
    Microsoft::WRL::ComPtr<IQvxMFVirtualCamera> camera;
    HRESULT hr = create(QvxMFVirtualCameraType_SoftwareCameraSource, QvxMFVirtualCameraLifetime_System,
                        QvxMFVirtualCameraAccess_CurrentUser, name.c_str(), sourceClsid.c_str(), nullptr, 0,
                        camera.GetAddressOf());
    if (FAILED(hr))
        return hr;
    if (!camera)
        return E_POINTER;
    hr = start ? camera->Start(nullptr) : camera->Remove();
    // The registration stays (system lifetime); this handle on it goes.
    camera->Shutdown();
    return hr;
}

HRESULT VirtualCameraApi::Add(const std::wstring &name, const std::wstring &sourceClsid)
{
    return Call(name, sourceClsid, true);
}

HRESULT VirtualCameraApi::Remove(const std::wstring &name, const std::wstring &sourceClsid)
{
    return Call(name, sourceClsid, false);
}
