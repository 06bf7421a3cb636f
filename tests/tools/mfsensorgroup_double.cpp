// A stand-in for Windows 11's mfsensorgroup.dll, built by the tests and put beside a
// copy of bmppush.exe: its MFCreateVirtualCamera and the camera's Start, Remove and
// Shutdown append one line each to the file QVX_VCAM_LOG names (UTF-8), so a test can
// read back what the tool asked for.
#include <windows.h>

#include <string>

#include "platform/mf_declarations.h"

namespace {

void Log(const std::wstring &line)
{
    wchar_t path[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"QVX_VCAM_LOG", path, MAX_PATH))
        return;
    const std::wstring text = line + L"\n";
    char utf8[2048] = {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8, sizeof(utf8), nullptr, nullptr);
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, utf8, bytes > 0 ? static_cast<DWORD>(bytes - 1) : 0, &written, nullptr);
    CloseHandle(file);
}

class Camera : public IQvxMFVirtualCamera {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (riid == IID_IUnknown || riid == __uuidof(IQvxMFVirtualCamera)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG count = InterlockedDecrement(&m_refs);
        if (count == 0)
            delete this;
        return static_cast<ULONG>(count);
    }
#define STUB(name, params) \
    STDMETHODIMP name params override { return E_NOTIMPL; }
    STUB(GetItem, (REFGUID, PROPVARIANT *))
    STUB(GetItemType, (REFGUID, MF_ATTRIBUTE_TYPE *))
    STUB(CompareItem, (REFGUID, REFPROPVARIANT, BOOL *))
    STUB(Compare, (IMFAttributes *, MF_ATTRIBUTES_MATCH_TYPE, BOOL *))
    STUB(GetUINT32, (REFGUID, UINT32 *))
    STUB(GetUINT64, (REFGUID, UINT64 *))
    STUB(GetDouble, (REFGUID, double *))
    STUB(GetGUID, (REFGUID, GUID *))
    STUB(GetStringLength, (REFGUID, UINT32 *))
    STUB(GetString, (REFGUID, LPWSTR, UINT32, UINT32 *))
    STUB(GetAllocatedString, (REFGUID, LPWSTR *, UINT32 *))
    STUB(GetBlobSize, (REFGUID, UINT32 *))
    STUB(GetBlob, (REFGUID, UINT8 *, UINT32, UINT32 *))
    STUB(GetAllocatedBlob, (REFGUID, UINT8 **, UINT32 *))
    STUB(GetUnknown, (REFGUID, REFIID, LPVOID *))
    STUB(SetItem, (REFGUID, REFPROPVARIANT))
    STUB(DeleteItem, (REFGUID))
    STUB(DeleteAllItems, ())
    STUB(SetUINT32, (REFGUID, UINT32))
    STUB(SetUINT64, (REFGUID, UINT64))
    STUB(SetDouble, (REFGUID, double))
    STUB(SetGUID, (REFGUID, REFGUID))
    STUB(SetString, (REFGUID, LPCWSTR))
    STUB(SetBlob, (REFGUID, const UINT8 *, UINT32))
    STUB(SetUnknown, (REFGUID, IUnknown *))
    STUB(LockStore, ())
    STUB(UnlockStore, ())
    STUB(GetCount, (UINT32 *))
    STUB(GetItemByIndex, (UINT32, GUID *, PROPVARIANT *))
    STUB(CopyAllItems, (IMFAttributes *))
    STUB(AddDeviceSourceInfo, (LPCWSTR))
    STUB(AddProperty, (const void *, ULONG, const BYTE *, ULONG))
    STUB(AddRegistryEntry, (LPCWSTR, LPCWSTR, DWORD, const BYTE *, ULONG))
    STUB(Stop, ())
    STUB(GetMediaSource, (IMFMediaSource **))
    STUB(SendCameraProperty, (const GUID *, ULONG, ULONG, void *, ULONG, void *, ULONG, ULONG *))
    STUB(CreateSyncEvent, (const GUID *, ULONG, ULONG, HANDLE, IUnknown **))
    STUB(CreateSyncSemaphore, (const GUID *, ULONG, ULONG, HANDLE, LONG, IUnknown **))
#undef STUB
    STDMETHODIMP Start(IMFAsyncCallback *) override
    {
        Log(L"start");
        return S_OK;
    }
    STDMETHODIMP Remove() override
    {
        Log(L"remove");
        return S_OK;
    }
    STDMETHODIMP Shutdown() override
    {
        Log(L"shutdown");
        return S_OK;
    }

private:
    virtual ~Camera() = default;
    LONG m_refs = 1;
};

}  // namespace

extern "C" __declspec(dllexport) HRESULT WINAPI MFCreateVirtualCamera(
    QvxMFVirtualCameraType type, QvxMFVirtualCameraLifetime lifetime, QvxMFVirtualCameraAccess access,
    LPCWSTR friendlyName, LPCWSTR sourceId, const GUID *, ULONG categoryCount, IQvxMFVirtualCamera **camera)
{
    if (!camera || !friendlyName || !sourceId)
        return E_POINTER;
    Log(L"create type=" + std::to_wstring(type) + L" lifetime=" + std::to_wstring(lifetime) + L" access=" +
        std::to_wstring(access) + L" categories=" + std::to_wstring(categoryCount) + L" name=" + friendlyName +
        L" source=" + sourceId);
    *camera = new Camera;
    return S_OK;
}
