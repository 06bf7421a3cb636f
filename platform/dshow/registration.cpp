// Self-registration of the module's classes: COM class keys under
// HKEY_CLASSES_ROOT and the filter mapper entries of templates with setup data.
#include <windows.h>
#include <dshow.h>

#include <cwchar>
#include <vector>

#include "platform/dshow/class_factory.h"

namespace {

const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);  // 0x80070002

// The module's own path, wide, so a folder name outside the ANSI code page
// still registers a path that loads.
HRESULT ModulePath(std::vector<WCHAR> &path)
{
    for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
        path.assign(size, L'\0');
        const DWORD length = GetModuleFileNameW(ModuleInstance(), path.data(), size);
        if (length == 0)
            return HRESULT_FROM_WIN32(GetLastError());
        if (length < size)
            return S_OK;
    }
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
}

HRESULT ClassKeyName(const CLSID &clsid, WCHAR (&name)[64])
{
    WCHAR text[40];
    if (StringFromGUID2(clsid, text, 40) == 0)
        return E_INVALIDARG;
    std::swprintf(name, 64, L"CLSID\\%ls", text);
    return S_OK;
}

HRESULT SetString(HKEY key, LPCWSTR valueName, LPCWSTR value)
{
    const DWORD bytes = static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(WCHAR));
    const LONG err = RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE *>(value), bytes);
    return HRESULT_FROM_WIN32(err);
}

class RegKey {
public:
    RegKey() = default;
    ~RegKey()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    RegKey(const RegKey &) = delete;
    RegKey &operator=(const RegKey &) = delete;
    HRESULT Create(HKEY parent, LPCWSTR name)
    {
        return HRESULT_FROM_WIN32(RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                  KEY_READ | KEY_WRITE, nullptr, &m_key, nullptr));
    }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

HRESULT RegisterClassKey(const CFactoryTemplate &entry, LPCWSTR modulePath)
{
    WCHAR name[64];
    HRESULT hr = ClassKeyName(*entry.m_ClsID, name);
    if (FAILED(hr))
        return hr;
    RegKey classKey;
    hr = classKey.Create(HKEY_CLASSES_ROOT, name);
    if (FAILED(hr))
        return hr;
    hr = SetString(classKey.get(), nullptr, entry.m_Name);
    if (FAILED(hr))
        return hr;
    RegKey server;
    hr = server.Create(classKey.get(), L"InprocServer32");
    if (FAILED(hr))
        return hr;
    hr = SetString(server.get(), nullptr, modulePath);
    if (FAILED(hr))
        return hr;
    return SetString(server.get(), L"ThreadingModel", L"Both");
}

// Deletes a key and everything below it, deepest keys first.
LONG DeleteKeyTree(HKEY parent, LPCWSTR name)
{
    HKEY key = nullptr;
    LONG err = RegOpenKeyExW(parent, name, 0, KEY_READ | KEY_WRITE, &key);
    if (err != ERROR_SUCCESS)
        return err;
    WCHAR child[256];
    for (;;) {
        DWORD length = 256;
        err = RegEnumKeyExW(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr);
        if (err != ERROR_SUCCESS)
            break;
        err = DeleteKeyTree(key, child);
        if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND)
            break;
    }
    RegCloseKey(key);
    if (err != ERROR_NO_MORE_ITEMS && err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND)
        return err;
    return RegDeleteKeyW(parent, name);
}

HRESULT UnregisterClassKey(const CFactoryTemplate &entry)
{
    WCHAR name[64];
    const HRESULT hr = ClassKeyName(*entry.m_ClsID, name);
    if (FAILED(hr))
        return hr;
    const LONG err = DeleteKeyTree(HKEY_CLASSES_ROOT, name);
    if (err == ERROR_SUCCESS || err == ERROR_FILE_NOT_FOUND)
        return S_OK;
    return HRESULT_FROM_WIN32(err);
}

HRESULT NotFoundIsFine(HRESULT hr)
{
    return hr == kNotFound ? S_OK : hr;
}

HRESULT RegisterWithMapper2(IFilterMapper2 *mapper, const AMOVIESETUP_FILTER &setup, BOOL bRegister)
{
    HRESULT hr = NotFoundIsFine(mapper->UnregisterFilter(nullptr, nullptr, *setup.clsID));
    if (FAILED(hr) || !bRegister)
        return hr;
    REGFILTER2 description = {};
    description.dwVersion = 1;
    description.dwMerit = setup.dwMerit;
    description.cPins = setup.nPins;
    description.rgPins = setup.lpPin;
    return NotFoundIsFine(
        mapper->RegisterFilter(*setup.clsID, setup.strName, nullptr, nullptr, nullptr, &description));
}

HRESULT RegisterWithMapper(IFilterMapper *mapper, const AMOVIESETUP_FILTER &setup, BOOL bRegister)
{
    HRESULT hr = NotFoundIsFine(mapper->UnregisterFilter(*setup.clsID));
    if (FAILED(hr) || !bRegister)
        return hr;
    hr = NotFoundIsFine(mapper->RegisterFilter(*setup.clsID, setup.strName, setup.dwMerit));
    for (UINT p = 0; SUCCEEDED(hr) && p < setup.nPins; ++p) {
        const AMOVIESETUP_PIN &pin = setup.lpPin[p];
        hr = NotFoundIsFine(mapper->RegisterPin(*setup.clsID, pin.strName, pin.bRendered, pin.bOutput, pin.bZero,
                                                pin.bMany, pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : CLSID(),
                                                pin.strConnectsToPin ? pin.strConnectsToPin : L""));
        for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t) {
            hr = NotFoundIsFine(mapper->RegisterPinType(*setup.clsID, pin.strName, *pin.lpMediaType[t].clsMajorType,
                                                        *pin.lpMediaType[t].clsMinorType));
        }
    }
    return hr;
}

// Steps 3 to 5 of both directions: the filter mapper, with COM initialised for the
// duration and the older IFilterMapper where IFilterMapper2 is missing.
HRESULT UpdateFilterMapper(BOOL bRegister)
{
    const HRESULT hrInit = CoInitialize(nullptr);
    HRESULT hr = S_OK;
    {
        IFilterMapper2 *mapper2 = nullptr;
        IFilterMapper *mapper = nullptr;
        hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                              reinterpret_cast<void **>(&mapper2));
        if (FAILED(hr)) {
            hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                                  reinterpret_cast<void **>(&mapper));
        }
        for (int i = 0; SUCCEEDED(hr) && i < g_cTemplates; ++i) {
            const AMOVIESETUP_FILTER *setup = g_Templates[i].m_pAMovieSetup_Filter;
            if (!setup)
                continue;
            hr = mapper2 ? RegisterWithMapper2(mapper2, *setup, bRegister)
                         : RegisterWithMapper(mapper, *setup, bRegister);
        }
        if (mapper2)
            mapper2->Release();
        if (mapper)
            mapper->Release();
    }
    CoFreeUnusedLibraries();
    if (SUCCEEDED(hrInit))
        CoUninitialize();
    return hr;
}

}  // namespace

HRESULT AMovieDllRegisterServer2(BOOL bRegister)
{
    std::vector<WCHAR> path;
    HRESULT hr = ModulePath(path);
    if (FAILED(hr))
        return hr;

    if (bRegister) {
        for (int i = 0; i < g_cTemplates; ++i) {
            hr = RegisterClassKey(g_Templates[i], path.data());
            if (FAILED(hr))
                return hr;
        }
        return UpdateFilterMapper(TRUE);
    }

    hr = UpdateFilterMapper(FALSE);
    if (FAILED(hr))
        return hr;
    for (int i = 0; i < g_cTemplates; ++i) {
        hr = UnregisterClassKey(g_Templates[i]);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}
