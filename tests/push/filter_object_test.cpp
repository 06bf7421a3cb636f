// The filter object as a host sees it through COM: its interface table, persistence,
// property page link, source flag and its one pin.
#include <gtest/gtest.h>

#include <cstring>

#include "QvxBmpPushSrc.h"
#include "hostkit/registry_key.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/module_under_test.h"

namespace {

// {0E1A6B28-6F2C-4B1B-9D0C-3D1E7C5A9B44}: an interface nobody implements.
const IID kUnknownIid = {0x0e1a6b28, 0x6f2c, 0x4b1b, {0x9d, 0x0c, 0x3d, 0x1e, 0x7c, 0x5a, 0x9b, 0x44}};

// Gives each test a filter newly created through the loaded module, and after the test checks that
// the module can be unloaded again. A test may hold interface pointers in local ComPtrs, because
// they are gone before TearDown runs. References obtained as raw pointers must be released by hand
// or the check fails.
class FilterObjectTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(module.Loaded());
        ASSERT_HRESULT_SUCCEEDED(module.Create(CLSID_BmpPushSource, filter.GetAddressOf()));
    }

    void TearDown() override
    {
        // The fixture's own reference has to go first, since a live filter would keep the module
        // from answering S_OK and every test would look like a leak.
        filter.Reset();
        EXPECT_EQ(module.CanUnloadNow(), S_OK) << "a reference was leaked";
    }

    // Returns the pointer exactly as QueryInterface wrote it, only typed as IUnknown. Comparing
    // two results therefore compares interface addresses, not object identity; use Identity for
    // the latter. A refused query gives a null pointer, with the reason in `result` if the caller
    // passed one.
    ComPtr<IUnknown> Query(REFIID iid, HRESULT *result = nullptr)
    {
        ComPtr<IUnknown> out;
        const HRESULT hr = filter->QueryInterface(iid, reinterpret_cast<void **>(out.GetAddressOf()));
        if (result)
            *result = hr;
        return out;
    }

    // COM requires a query for IID_IUnknown to give the same pointer value whichever interface of
    // an object it starts from, so equal results mean one object. The argument must not be null.
    ComPtr<IUnknown> Identity(IUnknown *object)
    {
        ComPtr<IUnknown> unknown;
        object->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(unknown.GetAddressOf()));
        return unknown;
    }

    // IPersistStream through the given interface.
    ComPtr<IPersistStream> Persistence()
    {
        ComPtr<IPersistStream> persist;
        filter.As(&persist);
        return persist;
    }

    // Members are destroyed in reverse order, so the filter pointer goes before the module and the
    // module before the COM scope. Keep this order when adding members.
    ComScope com;
    ModuleUnderTest module;
    ComPtr<IBaseFilter> filter;
};

TEST_F(FilterObjectTest, AnswersExactlyItsInterfaces)
{
    struct Case {
        const char *name;
        const IID &iid;
        HRESULT expected;
    } cases[] = {
        {"IUnknown", IID_IUnknown, S_OK},
        {"IPersist", IID_IPersist, S_OK},
        {"IMediaFilter", IID_IMediaFilter, S_OK},
        {"IBaseFilter", IID_IBaseFilter, S_OK},
        {"IAMovieSetup", IID_IAMovieSetup, S_OK},
        {"ISpecifyPropertyPages", IID_ISpecifyPropertyPages, S_OK},
        {"IPersistStream", IID_IPersistStream, S_OK},
        {"IAMFilterMiscFlags", IID_IAMFilterMiscFlags, S_OK},
        {"IBmpPushSourceParams", IID_IBmpPushSourceParams, S_OK},
        // Asked for by hosts and graphs; a source without a clock or seeking says no.
        {"IReferenceClock", IID_IReferenceClock, E_NOINTERFACE},
        {"IMediaSeeking", IID_IMediaSeeking, E_NOINTERFACE},
        {"IMediaPosition", IID_IMediaPosition, E_NOINTERFACE},
        {"IPin", IID_IPin, E_NOINTERFACE},
        {"IPersistStreamInit", IID_IPersistStreamInit, E_NOINTERFACE},
        {"an unknown id", kUnknownIid, E_NOINTERFACE},
    };
    const ComPtr<IUnknown> identity = Identity(filter.Get());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a value that is neither null nor valid, so a refused query that leaves the out
        // pointer alone is caught below. Starting from null would hide that.
        IUnknown *out = reinterpret_cast<IUnknown *>(static_cast<INT_PTR>(-1));
        const HRESULT hr = filter->QueryInterface(c.iid, reinterpret_cast<void **>(&out));
        EXPECT_EQ(hr, c.expected);
        // Branches on the actual result, not the expected one, so an interface granted by surprise
        // is still released and does not also show up as a leak in TearDown.
        if (hr == S_OK) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(Identity(out).Get(), identity.Get()) << "one object behind every interface";
            out->Release();
        } else {
            EXPECT_EQ(out, nullptr) << "a refused query clears the out pointer";
        }
    }
    EXPECT_EQ(filter->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
}

// IPersist and IMediaFilter are the IBaseFilter interface itself; IPersistStream and the
// parameter interface are separate ones. Every IPersist among them names our class.
TEST_F(FilterObjectTest, PersistInterfacesReportTheFiltersClass)
{
    // These comparisons rely on Query leaving the pointer value unconverted: equal means the very
    // same interface pointer, while a separate interface of the same object has another address.
    const ComPtr<IUnknown> base = Query(IID_IBaseFilter);
    EXPECT_EQ(Query(IID_IPersist).Get(), base.Get());
    EXPECT_EQ(Query(IID_IMediaFilter).Get(), base.Get());
    EXPECT_NE(Query(IID_IPersistStream).Get(), base.Get());

    ComPtr<IPersist> persist;
    ASSERT_HRESULT_SUCCEEDED(filter.As(&persist));
    ComPtr<IPersistStream> stream;
    ASSERT_HRESULT_SUCCEEDED(filter.As(&stream));
    ComPtr<IBmpPushSourceParams> pushParams;
    ASSERT_HRESULT_SUCCEEDED(filter.As(&pushParams));
    // Every row converts implicitly to IPersist, so the table compiles only while each of these
    // interfaces derives from it. GetClassID is then called through that row's own interface
    // pointer.
    struct Case {
        const char *name;
        IPersist *persist;
    } cases[] = {
        {"IBaseFilter", filter.Get()},
        {"IPersist", persist.Get()},
        {"IPersistStream", stream.Get()},
        {"IBmpPushSourceParams", pushParams.Get()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroed for each row, so a call that returns S_OK without writing the class id fails the
        // comparison.
        CLSID clsid = {};
        EXPECT_EQ(c.persist->GetClassID(&clsid), S_OK);
        EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_BmpPushSource));
        EXPECT_EQ(c.persist->GetClassID(nullptr), E_POINTER);
    }
}

// The stream holds a version and nothing else: 24 bytes, "00000000000 " in UTF-16.
TEST_F(FilterObjectTest, PersistenceStoresOnlyAVersion)
{
    const ComPtr<IPersistStream> persist = Persistence();
    ASSERT_TRUE(persist);
    EXPECT_EQ(persist->IsDirty(), S_FALSE) << "a fresh filter is clean";
    ULARGE_INTEGER size = {};
    ASSERT_EQ(persist->GetSizeMax(&size), S_OK);
    EXPECT_EQ(size.QuadPart, 24u);

    ComPtr<IStream> stream;
    // TRUE makes the stream own its memory and free it on the last release. The handle fetched
    // from it below is borrowed and must not be freed here.
    ASSERT_HRESULT_SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    STATSTG stat = {};
    ASSERT_HRESULT_SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME));
    ASSERT_EQ(stat.cbSize.QuadPart, 24u) << "nothing but the version";
    HGLOBAL memory = nullptr;
    ASSERT_HRESULT_SUCCEEDED(GetHGlobalFromStream(stream.Get(), &memory));
    const void *bytes = GlobalLock(memory);
    ASSERT_NE(bytes, nullptr);
    // Compares 12 characters of 2 bytes each, 11 digits and a space, and leaves out the literal's
    // terminating zero. The length itself was checked through Stat, because the memory block may
    // be larger than the stream's contents.
    EXPECT_EQ(std::memcmp(bytes, L"00000000000 ", 24), 0);
    GlobalUnlock(memory);

    // Loading it back changes none of the settings.
    ComPtr<IBmpPushSourceParams> params;
    ASSERT_HRESULT_SUCCEEDED(filter.As(&params));
    BmpPushConfig config = {320, 240, 200000, 0};
    // The record and the list travel as plain pointers in byref, with vt left at VT_EMPTY.
    VARIANT value = {};
    value.byref = &config;
    ASSERT_EQ(params->SetValue(&BPS_Config, &value), S_OK);
    CStringArray files;
    files.Add(L"C:\\frames\\one.bmp");
    value.byref = &files;
    ASSERT_EQ(params->SetValue(&BPS_FileList, &value), S_OK);
    // boolVal shares its storage with byref, so the reset clears the list pointer before the flag
    // is stored.
    value = VARIANT{};
    value.boolVal = VARIANT_TRUE;
    ASSERT_EQ(params->SetValue(&BPS_Loop, &value), S_OK);

    // Save left the seek position behind the 24 bytes it wrote. Without going back to the start,
    // Load would find nothing to read.
    const LARGE_INTEGER start = {};
    ASSERT_HRESULT_SUCCEEDED(stream->Seek(start, STREAM_SEEK_SET, nullptr));
    EXPECT_EQ(persist->Load(stream.Get()), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);

    // The settings are read into new, empty objects, so matching values can only have come from
    // the filter.
    BmpPushConfig after = {};
    value = VARIANT{};
    value.byref = &after;
    ASSERT_EQ(params->GetValue(&BPS_Config, &value), S_OK);
    EXPECT_EQ(after.width, 320);
    EXPECT_EQ(after.height, 240);
    EXPECT_EQ(after.frameLength, 200000);
    CStringArray filesAfter;
    value.byref = &filesAfter;
    ASSERT_EQ(params->GetValue(&BPS_FileList, &value), S_OK);
    ASSERT_EQ(filesAfter.GetSize(), 1);
    EXPECT_STREQ(static_cast<LPCWSTR>(filesAfter[0]), L"C:\\frames\\one.bmp");
    value = VARIANT{};
    ASSERT_EQ(params->GetValue(&BPS_Loop, &value), S_OK);
    EXPECT_EQ(value.boolVal, VARIANT_TRUE);
}

// The dirty flag follows Save's clear-dirty argument, and nothing else sets it.
TEST_F(FilterObjectTest, SaveWithoutClearingLeavesTheFilterDirty)
{
    const ComPtr<IPersistStream> persist = Persistence();
    ComPtr<IStream> stream;
    ASSERT_HRESULT_SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    ASSERT_EQ(persist->Save(stream.Get(), FALSE), S_OK);
    // S_OK means dirty and S_FALSE clean. Both are success codes, so a SUCCEEDED test could not
    // tell them apart.
    EXPECT_EQ(persist->IsDirty(), S_OK);
    ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
}

TEST_F(FilterObjectTest, SetupPagesAndFlags)
{
    // Asks for read access only; the test needs to know just whether the class key is there.
    const auto classKeyExists = [] {
        RegistryKey key;
        return key.Open(HKEY_CLASSES_ROOT, L"CLSID\\{50EBE46F-73B1-4836-8CC4-D9021188C425}", KEY_READ) == ERROR_SUCCESS;
    };
    // Whether the class is registered depends on the machine, so the test compares with the state
    // found here instead of expecting one or the other.
    const bool registeredBefore = classKeyExists();
    ComPtr<IAMovieSetup> setup;
    ASSERT_HRESULT_SUCCEEDED(filter.As(&setup));
    EXPECT_EQ(setup->Register(), S_FALSE) << "registration goes through the module";
    EXPECT_EQ(classKeyExists(), registeredBefore) << "Register wrote to the registry";
    EXPECT_EQ(setup->Unregister(), S_FALSE);
    EXPECT_EQ(classKeyExists(), registeredBefore) << "Unregister changed the registry";

    ComPtr<ISpecifyPropertyPages> pages;
    ASSERT_HRESULT_SUCCEEDED(filter.As(&pages));
    // GetPages allocates the array and the caller frees it with CoTaskMemFree. The count and
    // pointer are asserted before the first element is read.
    CAUUID ids = {};
    ASSERT_EQ(pages->GetPages(&ids), S_OK);
    ASSERT_EQ(ids.cElems, 1u);
    ASSERT_NE(ids.pElems, nullptr);
    EXPECT_TRUE(IsEqualGUID(ids.pElems[0], CLSID_BmpPushSourcePropertyPage));
    CoTaskMemFree(ids.pElems);
    EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);

    ComPtr<IAMFilterMiscFlags> flags;
    ASSERT_HRESULT_SUCCEEDED(filter.As(&flags));
    EXPECT_EQ(flags->GetMiscFlags(), 2u) << "AM_FILTER_MISC_FLAGS_IS_SOURCE";
}

TEST_F(FilterObjectTest, HasOneOutputPinWithIdOne)
{
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(filter->EnumPins(&pins), S_OK);
    ComPtr<IPin> pin, extra;
    ASSERT_EQ(pins->Next(1, &pin, nullptr), S_OK);
    // Next answers S_FALSE when it delivers fewer items than asked for, here none. The fetched
    // count may be null because only one item is requested.
    EXPECT_EQ(pins->Next(1, &extra, nullptr), S_FALSE) << "a second pin";

    PIN_INFO info = {};
    ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"InternalSrcPin");
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    EXPECT_EQ(Identity(info.pFilter).Get(), Identity(filter.Get()).Get());
    // QueryPinInfo hands out pFilter with a reference added. If it were kept, TearDown would
    // report a leak.
    if (info.pFilter)
        info.pFilter->Release();

    LPWSTR id = nullptr;
    ASSERT_EQ(pin->QueryId(&id), S_OK);
    EXPECT_STREQ(id, L"1");
    CoTaskMemFree(id);

    ComPtr<IPin> found;
    ASSERT_EQ(filter->FindPin(L"1", &found), S_OK);
    EXPECT_EQ(found.Get(), pin.Get());
    ComPtr<IPin> none;
    // The name that QueryPinInfo reported above is not accepted as an id; only "1" finds the pin.
    EXPECT_EQ(filter->FindPin(L"InternalSrcPin", &none), VFW_E_NOT_FOUND) << "pins are found by id";
    EXPECT_EQ(none.Get(), nullptr);

    FILTER_INFO filterInfo = {};
    ASSERT_EQ(filter->QueryFilterInfo(&filterInfo), S_OK);
    // The filter was never added to a graph, so there is no graph pointer, and no reference to
    // release either.
    EXPECT_EQ(filterInfo.pGraph, nullptr);
}

}  // namespace
