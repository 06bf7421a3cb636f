#include "tests/support/module_under_test.h"

#include "tests/support/graph_helpers.h"

namespace {
typedef HRESULT(STDAPICALLTYPE *GetClassObjectFn)(REFCLSID, REFIID, void **);
typedef HRESULT(STDAPICALLTYPE *CanUnloadNowFn)();

template <class Fn>
Fn Export(HMODULE module, const char *name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}
}  // namespace

ModuleUnderTest::ModuleUnderTest(LPCWSTR fileName) : m_path(ModulePathBesideExe(fileName))
{
    m_module = LoadLibraryW(m_path.c_str());
}

ModuleUnderTest::~ModuleUnderTest()
{
    if (m_module)
        FreeLibrary(m_module);
}

HRESULT ModuleUnderTest::GetClassObject(REFCLSID clsid, REFIID riid, void **ppv) const
{
    if (!m_module)
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    auto fn = Export<GetClassObjectFn>(m_module, "DllGetClassObject");
    if (!fn)
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    return fn(clsid, riid, ppv);
}

HRESULT ModuleUnderTest::CreateInstance(REFCLSID clsid, IUnknown *outer, REFIID riid, void **ppv) const
{
    ComPtr<IClassFactory> factory;
    HRESULT hr = GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void **>(factory.GetAddressOf()));
    if (FAILED(hr))
        return hr;
    return factory->CreateInstance(outer, riid, ppv);
}

HRESULT ModuleUnderTest::CanUnloadNow() const
{
    auto fn = Export<CanUnloadNowFn>(m_module, "DllCanUnloadNow");
    return fn ? fn() : E_FAIL;
}
