// Self-registration under Wine: Wine's regsvr32, the registry, the filter mapper
// and the system device enumerator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QvxBmpPushSrc.h"
#include "hostkit/registry_key.h"
#include "tests/support/graph_helpers.h"


namespace {

const wchar_t kFilterName[] = L"Quorvex BMP Push Source Filter";

DWORD RunRegsvr32(const std::wstring &arguments)
{
    std::wstring command = L"regsvr32.exe /s " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return GetLastError() | 0x80000000u;
    DWORD code = 0xFFFFFFFFu;
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

std::wstring Quoted(const std::wstring &path)
{
    return L"\"" + path + L"\"";
}

std::wstring ClassKey(const CLSID &clsid)
{
    WCHAR text[40];
    StringFromGUID2(clsid, text, 40);
    return std::wstring(L"CLSID\\") + text;
}

bool ReadString(const std::wstring &key, const wchar_t *value, std::wstring *out)
{
    WCHAR buffer[1024];
    DWORD bytes = sizeof(buffer);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer, &bytes) != ERROR_SUCCESS)
        return false;
    *out = buffer;
    return true;
}

bool KeyExists(const std::wstring &key)
{
    RegistryKey handle;
    return handle.Open(HKEY_CLASSES_ROOT, key, KEY_READ) == ERROR_SUCCESS;
}

// What the registry holds for one class: its name, server path and threading model.
void ExpectClassKey(const CLSID &clsid, const wchar_t *name, const std::wstring &path)
{
    std::wstring text;
    ASSERT_TRUE(ReadString(ClassKey(clsid), nullptr, &text));
    EXPECT_EQ(text, name);
    ASSERT_TRUE(ReadString(ClassKey(clsid) + L"\\InprocServer32", nullptr, &text));
    EXPECT_EQ(CompareStringOrdinal(text.c_str(), -1, path.c_str(), -1, TRUE), CSTR_EQUAL);
    ASSERT_TRUE(ReadString(ClassKey(clsid) + L"\\InprocServer32", L"ThreadingModel", &text));
    EXPECT_EQ(text, L"Both");
}

struct MapperEntry {
    bool found = false;
    std::wstring friendlyName;
    std::vector<BYTE> filterData;
};

// Our entry in the legacy DirectShow filter category, through the device enumerator.
MapperEntry FindInFilterCategory()
{
    MapperEntry entry;
    ComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&devices))))
        return entry;
    ComPtr<IEnumMoniker> monikers;
    if (devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &monikers, 0) != S_OK)
        return entry;
    ComPtr<IMoniker> moniker;
    while (monikers->Next(1, &moniker, nullptr) == S_OK) {
        ComPtr<IPropertyBag> bag;
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)))) {
            VARIANT clsid;
            VariantInit(&clsid);
            if (SUCCEEDED(bag->Read(L"CLSID", &clsid, nullptr)) && clsid.vt == VT_BSTR) {
                CLSID value;
                if (SUCCEEDED(CLSIDFromString(clsid.bstrVal, &value)) && value == CLSID_BmpPushSource) {
                    entry.found = true;
                    VARIANT name, data;
                    VariantInit(&name);
                    VariantInit(&data);
                    if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR)
                        entry.friendlyName = name.bstrVal;
                    if (SUCCEEDED(bag->Read(L"FilterData", &data, nullptr)) && data.vt == (VT_ARRAY | VT_UI1)) {
                        BYTE *bytes = nullptr;
                        if (SUCCEEDED(SafeArrayAccessData(data.parray, reinterpret_cast<void **>(&bytes)))) {
                            entry.filterData.assign(bytes, bytes + data.parray->rgsabound[0].cElements);
                            SafeArrayUnaccessData(data.parray);
                        }
                    }
                    VariantClear(&name);
                    VariantClear(&data);
                }
            }
            VariantClear(&clsid);
        }
        moniker.Reset();
    }
    return entry;
}

DWORD ReadDword(const std::vector<BYTE> &data, size_t offset)
{
    DWORD value = 0;
    if (offset + 4 <= data.size())
        memcpy(&value, data.data() + offset, 4);
    return value;
}

bool GuidAt(const std::vector<BYTE> &data, DWORD offset, const GUID &expected)
{
    return offset + sizeof(GUID) <= data.size() && memcmp(data.data() + offset, &expected, sizeof(GUID)) == 0;
}

bool MapperMatchesRgb24Output()
{
    ComPtr<IFilterMapper2> mapper;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mapper))))
        return false;
    GUID outputTypes[2] = {MEDIATYPE_Video, MEDIASUBTYPE_RGB24};
    ComPtr<IEnumMoniker> monikers;
    if (FAILED(mapper->EnumMatchingFilters(&monikers, 0, TRUE, MERIT_DO_NOT_USE, FALSE, 0, nullptr, nullptr,
                                           nullptr, FALSE, TRUE, 1, outputTypes, nullptr, nullptr)))
        return false;
    ComPtr<IMoniker> moniker;
    while (monikers->Next(1, &moniker, nullptr) == S_OK) {
        ComPtr<IPropertyBag> bag;
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)))) {
            VARIANT clsid;
            VariantInit(&clsid);
            CLSID value;
            const bool ours = SUCCEEDED(bag->Read(L"CLSID", &clsid, nullptr)) && clsid.vt == VT_BSTR &&
                              SUCCEEDED(CLSIDFromString(clsid.bstrVal, &value)) && value == CLSID_BmpPushSource;
            VariantClear(&clsid);
            if (ours)
                return true;
        }
        moniker.Reset();
    }
    return false;
}

class Registration : public testing::Test {
protected:
    void SetUp() override { module = ModulePathBesideExe(L"QVX_BMPPushSrc.ax"); }
    void TearDown() override { RunRegsvr32(L"/u " + Quoted(module)); }

    ComScope com{COINIT_APARTMENTTHREADED};
    std::wstring module;
};

TEST_F(Registration, RegistersClassesAndMapperEntryAndUnregistersThem)
{
    ASSERT_EQ(RunRegsvr32(Quoted(module)), 0u);
    ExpectClassKey(CLSID_BmpPushSource, kFilterName, module);
    ExpectClassKey(CLSID_BmpPushSourcePropertyPage, L"Properties", module);

    const MapperEntry entry = FindInFilterCategory();
    ASSERT_TRUE(entry.found);
    EXPECT_EQ(entry.friendlyName, kFilterName);
    // The mapper's binary filter data: version, merit, pin count, reserved; then
    // one pin record ('0pi3'-style tag, flags, instances, types, mediums,
    // category) and its type record (tag, reserved, major and minor offsets).
    ASSERT_GE(entry.filterData.size(), 16u + 24u + 16u);
    EXPECT_EQ(ReadDword(entry.filterData, 4), 0x00200000u);
    EXPECT_EQ(ReadDword(entry.filterData, 8), 1u);
    EXPECT_TRUE(ReadDword(entry.filterData, 16 + 4) & REG_PINFLAG_B_OUTPUT);
    EXPECT_EQ(ReadDword(entry.filterData, 16 + 12), 1u);
    EXPECT_TRUE(GuidAt(entry.filterData, ReadDword(entry.filterData, 16 + 24 + 8), MEDIATYPE_Video));
    EXPECT_TRUE(GuidAt(entry.filterData, ReadDword(entry.filterData, 16 + 24 + 12), MEDIASUBTYPE_RGB24));
    EXPECT_TRUE(MapperMatchesRgb24Output());

    ASSERT_EQ(RunRegsvr32(L"/u " + Quoted(module)), 0u);
    EXPECT_FALSE(KeyExists(ClassKey(CLSID_BmpPushSource)));
    EXPECT_FALSE(KeyExists(ClassKey(CLSID_BmpPushSourcePropertyPage)));
    EXPECT_FALSE(FindInFilterCategory().found);
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(CoCreateInstance(CLSID_BmpPushSource, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter)),
              REGDB_E_CLASSNOTREG);
}

TEST_F(Registration, RepeatingEitherDirectionIsHarmless)
{
    EXPECT_EQ(RunRegsvr32(L"/u " + Quoted(module)), 0u);  // nothing registered yet
    ASSERT_EQ(RunRegsvr32(Quoted(module)), 0u);
    ASSERT_EQ(RunRegsvr32(Quoted(module)), 0u);
    ExpectClassKey(CLSID_BmpPushSource, kFilterName, module);
    EXPECT_TRUE(FindInFilterCategory().found);
    EXPECT_EQ(RunRegsvr32(L"/u " + Quoted(module)), 0u);
    EXPECT_EQ(RunRegsvr32(L"/u " + Quoted(module)), 0u);
    EXPECT_FALSE(KeyExists(ClassKey(CLSID_BmpPushSource)));
}

TEST_F(Registration, RegisteredFilterWorksInAGraphBuilder)
{
    ASSERT_EQ(RunRegsvr32(Quoted(module)), 0u);
    {
        ComPtr<IBaseFilter> source;
        ASSERT_HRESULT_SUCCEEDED(
            CoCreateInstance(CLSID_BmpPushSource, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&source)));
        ComPtr<IBmpPushSourceParams> params;
        ASSERT_HRESULT_SUCCEEDED(source.As(&params));
        BmpPushConfig config = {16, 8, 400000, 0};
        VARIANT value = {};
        value.byref = &config;
        ASSERT_EQ(params->SetValue(&BPS_Config, &value), S_OK);

        TestGraph graph;
        ASSERT_HRESULT_SUCCEEDED(graph.Create());
        GrabberLog log;
        ComPtr<IBaseFilter> grabber;
        ASSERT_HRESULT_SUCCEEDED(CreateSampleGrabber(MEDIASUBTYPE_RGB24, &log, &grabber));
        ASSERT_HRESULT_SUCCEEDED(graph.Add(source.Get(), kFilterName));
        ASSERT_HRESULT_SUCCEEDED(graph.Add(grabber.Get(), L"grabber"));
        // Intelligent connect, as graph-building hosts do it.
        EXPECT_HRESULT_SUCCEEDED(graph.graph->Connect(FirstPin(source.Get(), PINDIR_OUTPUT).Get(),
                                                      FirstPin(grabber.Get(), PINDIR_INPUT).Get()));
        graph.Release();
    }
}

// A folder name outside the ANSI code page must still register a path that loads.
TEST_F(Registration, ModuleInANonAnsiFolderRegistersItsRealPath)
{
    const std::wstring folder = TempDirectory(L"reg-\u00dcnic\u00f8de-\u03a9-\u65e5\u672c");
    const std::wstring copy = folder + L"\\QVX_BMPPushSrc.ax";
    ASSERT_TRUE(CopyFileW(module.c_str(), copy.c_str(), FALSE));
    ASSERT_EQ(RunRegsvr32(Quoted(copy)), 0u);
    ExpectClassKey(CLSID_BmpPushSource, kFilterName, copy);
    {
        ComPtr<IBaseFilter> filter;
        EXPECT_HRESULT_SUCCEEDED(
            CoCreateInstance(CLSID_BmpPushSource, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter)));
    }
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_EQ(RunRegsvr32(L"/u " + Quoted(copy)), 0u);
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(folder.c_str());
}

}  // namespace
