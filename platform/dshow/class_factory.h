#pragma once
// Module support: the factory template table a module supplies, the class
// factory serving it, and the routines behind the module's exports.
#include <windows.h>
#include <unknwn.h>

#include "platform/com_base.h"
#include "platform/dshow/base_filter.h"

typedef CUnknown *(CALLBACK *LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT *phr);
typedef void(CALLBACK *LPFNInitRoutine)(BOOL bLoading, const CLSID *rclsid);

class CFactoryTemplate {
public:
    const WCHAR *m_Name;
    const CLSID *m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER *m_pAMovieSetup_Filter;

    BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }
    CUnknown *CreateInstance(LPUNKNOWN pUnk, HRESULT *phr) const { return m_lpfnNew(pUnk, phr); }
};

// Supplied by the module.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The module instance (resources, module path); the running program when the
// code is linked into an executable rather than loaded as the module.
extern HINSTANCE g_hInst;
extern DWORD g_amPlatform;
HINSTANCE ModuleInstance();

class CClassFactory : public IClassFactory, public CBaseObject {
public:
    explicit CClassFactory(const CFactoryTemplate *pTemplate);

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void **pv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

    static BOOL IsLocked() { return m_cLocked > 0; }

private:
    volatile LONG m_cRef;
    const CFactoryTemplate *m_pTemplate;
    static volatile LONG m_cLocked;
};

// The routines the module's exports forward to.
BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);
HRESULT BaseDllGetClassObject(REFCLSID rClsID, REFIID riid, void **pv);
HRESULT BaseDllCanUnloadNow();
// Registers (TRUE) or unregisters (FALSE) every template: the COM class keys and,
// for templates with setup data, the filter mapper entry.
HRESULT AMovieDllRegisterServer2(BOOL bRegister);
