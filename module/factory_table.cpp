// The module's class table (the filter and its property page) and the filter's
// registration data.
#include "push/bmp_push_source_filter.h"
#include "push/bmp_push_property_page.h"
#include "platform/streams.h"

namespace {

const AMOVIESETUP_MEDIATYPE kOutputPinType = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24};

const AMOVIESETUP_PIN kOutputPin = {
    const_cast<LPWSTR>(L"Output"),  // name
    FALSE,                          // rendered
    TRUE,                           // output
    FALSE,                          // zero instances allowed
    FALSE,                          // many instances
    &kGuidNull,                     // connects to filter
    L"",                            // connects to pin
    1,                              // media types
    &kOutputPinType,
};

// 0x00200000: the merit the filter has always been registered with (below
// MERIT_UNLIKELY in the SDK's scale, so graph building never picks it by itself).
const DWORD kFilterMerit = 0x00200000;

const AMOVIESETUP_FILTER kPushSourceSetup = {
    &CLSID_BmpPushSource, L"Quorvex BMP Push Source Filter", kFilterMerit, 1, &kOutputPin,
};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Quorvex BMP Push Source Filter", &CLSID_BmpPushSource, CBmpPushSourceFilter::CreateInstance, nullptr,
     &kPushSourceSetup},
    {L"Properties", &CLSID_BmpPushSourcePropertyPage, CBmpPushPropertyPage::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

// The push source serves its table's classes only.
extern HRESULT (*const g_pfnMoreClassObjects)(REFCLSID, REFIID, void **);
HRESULT (*const g_pfnMoreClassObjects)(REFCLSID, REFIID, void **) = nullptr;
