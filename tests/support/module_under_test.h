#pragma once
// The shipped module, loaded from beside the test program and asked for its
// classes through its own exports, as COM would after registration.
#include <windows.h>
#include <unknwn.h>

#include <string>

class ModuleUnderTest {
public:
    explicit ModuleUnderTest(LPCWSTR fileName = L"QVX_BMPPushSrc.ax");
    ~ModuleUnderTest();
    ModuleUnderTest(const ModuleUnderTest &) = delete;
    ModuleUnderTest &operator=(const ModuleUnderTest &) = delete;

    bool Loaded() const { return m_module != nullptr; }
    HMODULE Handle() const { return m_module; }
    const std::wstring &Path() const { return m_path; }

    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void **ppv) const;
    HRESULT CreateInstance(REFCLSID clsid, IUnknown *outer, REFIID riid, void **ppv) const;
    HRESULT CanUnloadNow() const;

    template <class T>
    HRESULT Create(REFCLSID clsid, T **out) const
    {
        return CreateInstance(clsid, nullptr, __uuidof(T), reinterpret_cast<void **>(out));
    }

private:
    std::wstring m_path;
    HMODULE m_module = nullptr;
};
