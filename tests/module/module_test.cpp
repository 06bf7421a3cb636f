// The module's exports, class factory and version resource, without registration.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QvxBmpPushCam.h"
#include "QvxBmpPushSrc.h"
#include "QvxFeed.h"
#include "channel/channel_reader.h"
#include "hostkit/process_probes.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/module_under_test.h"

namespace {

const CLSID kUnknownClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(Module, ExportsExactlyTheFiveEntryPoints)
{
    ModuleUnderTest module;
    ASSERT_TRUE(module.Loaded());
    const auto *base = reinterpret_cast<const BYTE *>(module.Handle());
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    // The headers of this program's own width: PE32 for i686, PE32+ for x86_64.
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
#if defined(_WIN64)
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    ASSERT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
#else
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    ASSERT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
#endif
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(dir.VirtualAddress, 0u);
    const auto *exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + dir.VirtualAddress);
    const auto *names = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
    std::string all;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        all += std::string(reinterpret_cast<const char *>(base + names[i])) + " ";
    EXPECT_EQ(all, "DllCanUnloadNow DllGetClassObject DllMain DllRegisterServer DllUnregisterServer ");
}

TEST(Module, ClassObjectsByClassAndInterface)
{
    ComScope com;
    ModuleUnderTest module;
    struct Case {
        const CLSID *clsid;
        const IID *iid;
        HRESULT expected;
    } cases[] = {
        {&CLSID_BmpPushSource, &IID_IClassFactory, S_OK},
        {&CLSID_BmpPushSource, &IID_IUnknown, S_OK},
        {&CLSID_BmpPushSourcePropertyPage, &IID_IClassFactory, S_OK},
        {&kUnknownClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {&CLSID_BmpPushSource, &IID_IClassFactory2, E_NOINTERFACE},
    };
    for (const Case &c : cases) {
        void *object = reinterpret_cast<void *>(1);
        EXPECT_EQ(module.GetClassObject(*c.clsid, *c.iid, &object), c.expected);
        if (SUCCEEDED(c.expected)) {
            ASSERT_NE(object, nullptr);
            static_cast<IUnknown *>(object)->Release();
        } else {
            EXPECT_EQ(object, nullptr);
        }
    }
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

// An outer object that only forwards; enough to aggregate the filter.
struct Outer : IUnknown {
    LONG refs = 1;
    IUnknown *inner = nullptr;
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs)); }
};

TEST(Module, FactoryAggregationAndUnloadCounting)
{
    ComScope com;
    ModuleUnderTest module;
    ComPtr<IClassFactory> factory;
    ASSERT_HRESULT_SUCCEEDED(module.GetClassObject(CLSID_BmpPushSource, IID_IClassFactory,
                                                   reinterpret_cast<void **>(factory.GetAddressOf())));
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE);  // the factory itself counts

    Outer outer;
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IBaseFilter, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER);

    IUnknown *inner = nullptr;
    ASSERT_HRESULT_SUCCEEDED(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void **>(&inner)));
    outer.inner = inner;
    {
        ComPtr<IBaseFilter> filter;
        ASSERT_HRESULT_SUCCEEDED(inner->QueryInterface(IID_PPV_ARGS(&filter)));
        // Every interface but the inner IUnknown goes to the outer object.
        ComPtr<IUnknown> identity;
        ASSERT_HRESULT_SUCCEEDED(filter->QueryInterface(IID_PPV_ARGS(&identity)));
        EXPECT_EQ(identity.Get(), static_cast<IUnknown *>(&outer));
    }
    outer.inner = nullptr;
    EXPECT_EQ(inner->Release(), 0u);

    ComPtr<IBaseFilter> filter;
    ASSERT_HRESULT_SUCCEEDED(factory->CreateInstance(nullptr, IID_PPV_ARGS(&filter)));
    factory.Reset();
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE);  // a live filter
    filter.Reset();
    EXPECT_EQ(module.CanUnloadNow(), S_OK);

    ASSERT_HRESULT_SUCCEEDED(module.GetClassObject(CLSID_BmpPushSource, IID_IClassFactory,
                                                   reinterpret_cast<void **>(factory.GetAddressOf())));
    factory->LockServer(TRUE);
    factory.Reset();
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE);  // a lock without any object
    ASSERT_HRESULT_SUCCEEDED(module.GetClassObject(CLSID_BmpPushSource, IID_IClassFactory,
                                                   reinterpret_cast<void **>(factory.GetAddressOf())));
    factory->LockServer(FALSE);
    factory.Reset();
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

// How many TLS indexes the process could still take.
int FreeTlsIndexes()
{
    std::vector<DWORD> taken;
    for (DWORD index; (index = TlsAlloc()) != TLS_OUT_OF_INDEXES;)
        taken.push_back(index);
    for (DWORD index : taken)
        TlsFree(index);
    return static_cast<int>(taken.size());
}

// A host that frees unused libraries between graphs loads and unloads a module from
// the same thread again and again; no round may leave a handle or a TLS index behind
// (the process has about a thousand of those).
TEST(Module, UnloadingAndLoadingAgainKeepsNoHandleOrTlsIndex)
{
    ComScope com;
    const struct {
        LPCWSTR file;
        const CLSID *filter;  // one made and released each round; none for the feed
    } modules[] = {
        {L"QVX_BMPPushSrc.ax", &CLSID_BmpPushSource},
        {L"QVX_BMPPushCam.ax", &CLSID_BmpPushCamera},
        {L"QvxCameraFeed.dll", nullptr},
    };
    for (const auto &entry : modules) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(entry.file)));
        auto round = [&entry] {
            ModuleUnderTest module(entry.file);
            ASSERT_TRUE(module.Loaded());
            if (entry.filter) {
                ComPtr<IBaseFilter> filter;
                ASSERT_HRESULT_SUCCEEDED(module.Create(*entry.filter, filter.GetAddressOf()));
                filter.Reset();
                EXPECT_EQ(module.CanUnloadNow(), S_OK);
            }
        };
        round();  // Wine and COM keep a few handles of their own from a first use
        const DWORD handles = OpenHandleCount();
        const int tlsIndexes = FreeTlsIndexes();
        for (int i = 0; i < 5; ++i)
            round();
        EXPECT_EQ(OpenHandleCount(), handles) << "after five more rounds";
        EXPECT_EQ(FreeTlsIndexes(), tlsIndexes) << "after five more rounds";
    }
}

// A camera's device entry as the device moniker hands it over: its name and settings.
class CameraEntryBag : public IPropertyBag {
public:
    explicit CameraEntryBag(const std::wstring &name)
        : m_texts{{L"FriendlyName", name}, {BPS_CAMERA_VALUE_FILES, L"picture.bmp"}},
          m_numbers{{BPS_CAMERA_VALUE_WIDTH, 64}, {BPS_CAMERA_VALUE_HEIGHT, 48}, {BPS_CAMERA_VALUE_FRAME_LENGTH, 400000}}
    {
    }
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        *ppv = riid == IID_IUnknown || riid == IID_IPropertyBag ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the test's stack
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(LPCOLESTR name, VARIANT *value, IErrorLog *) override
    {
        if (auto text = m_texts.find(name); text != m_texts.end()) {
            value->vt = VT_BSTR;
            value->bstrVal = SysAllocString(text->second.c_str());
            return value->bstrVal ? S_OK : E_OUTOFMEMORY;
        }
        if (auto number = m_numbers.find(name); number != m_numbers.end()) {
            value->vt = VT_I4;
            value->lVal = number->second;
            return S_OK;
        }
        return E_INVALIDARG;
    }
    STDMETHODIMP Write(LPCOLESTR, VARIANT *) override { return E_NOTIMPL; }

private:
    std::map<std::wstring, std::wstring> m_texts;
    std::map<std::wstring, LONG> m_numbers;
};

// The same with a live-feed channel opened in every round: the camera's own reader,
// and the feed DLL's sender against a host in this process. The channel's process
// identity is the part that once took a TLS index and two handles a round at x86_64.
TEST(Module, UnloadingWithAChannelOpenedKeepsNothing)
{
    ComScope com;
    const std::wstring camera = L"module test camera " + std::to_wstring(GetCurrentProcessId());
    std::unique_ptr<qvx::CChannelReader> host;
    ASSERT_EQ(qvx::CChannelReader::Open(camera.c_str(), 64, 48, &host), S_OK);
    CameraEntryBag bag(camera);
    auto cameraRound = [&bag] {
        ModuleUnderTest module(L"QVX_BMPPushCam.ax");
        ASSERT_TRUE(module.Loaded());
        ComPtr<IPersistPropertyBag> persist;
        ASSERT_HRESULT_SUCCEEDED(module.Create(CLSID_BmpPushCamera, persist.GetAddressOf()));
        ASSERT_HRESULT_SUCCEEDED(persist->Load(&bag, nullptr));
        persist.Reset();
        EXPECT_EQ(module.CanUnloadNow(), S_OK);
    };
    auto feedRound = [&camera] {
        ModuleUnderTest module(L"QvxCameraFeed.dll");
        ASSERT_TRUE(module.Loaded());
        auto open = reinterpret_cast<decltype(&QvxFeedOpen)>(reinterpret_cast<void *>(GetProcAddress(module.Handle(), "QvxFeedOpen")));
        auto close = reinterpret_cast<decltype(&QvxFeedClose)>(reinterpret_cast<void *>(GetProcAddress(module.Handle(), "QvxFeedClose")));
        ASSERT_TRUE(open && close);
        QvxFeed *feed = nullptr;
        ASSERT_EQ(open(camera.c_str(), 0, &feed), S_OK);
        close(feed);
    };
    const struct {
        const char *what;
        std::function<void()> round;
    } modules[] = {{"camera module", cameraRound}, {"feed DLL", feedRound}};
    for (const auto &entry : modules) {
        SCOPED_TRACE(entry.what);
        entry.round();  // Wine and COM keep a few handles of their own from a first use
        const DWORD handles = OpenHandleCount();
        const int tlsIndexes = FreeTlsIndexes();
        const uint64_t bytes = PrivateBytes();
        for (int i = 0; i < 2000 && !testing::Test::HasFatalFailure(); ++i)
            entry.round();
        EXPECT_EQ(OpenHandleCount(), handles) << "after 2,000 more rounds";
        EXPECT_EQ(FreeTlsIndexes(), tlsIndexes) << "after 2,000 more rounds";
        EXPECT_LT(PrivateBytes(), bytes + 1024 * 1024) << "after 2,000 more rounds";
    }
}

std::wstring VersionString(const std::vector<BYTE> &info, const wchar_t *name)
{
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || !value)
        return L"<missing>";
    return std::wstring(static_cast<const wchar_t *>(value));
}

TEST(Module, VersionResource)
{
    ModuleUnderTest module;
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(module.Path().c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(module.Path().c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<LPVOID *>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 1));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(19, 1011));
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 1));
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0xAu);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    WORD *translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<LPVOID *>(&translation),
                               &length));
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1252);

    const struct {
        const wchar_t *name;
        const wchar_t *value;
    } strings[] = {
        {L"FileDescription", L"24bit BMP Pushing Source Filter"},
        {L"FileVersion", L"1.1.1010.26"},
        {L"InternalName", L"QVX_BMPPushSrc.ax"},
        {L"OriginalFilename", L"BMPPushSource"},
        {L"ProductVersion", L"1.1"},
        {L"OLESelfRegister", L"AM20"},
        {L"ActiveMovie", L"Filter"},
        {L"CompanyName", L"Quorvex"},
    };
    for (const auto &s : strings)
        EXPECT_EQ(VersionString(info, s.name), s.value) << "entry " << static_cast<const void *>(s.name);
    for (const wchar_t *name : {L"ProductName", L"LegalCopyright"}) {
        const std::wstring value = VersionString(info, name);
        EXPECT_NE(value.find(L"Quorvex"), std::wstring::npos);
    }
}

}  // namespace
