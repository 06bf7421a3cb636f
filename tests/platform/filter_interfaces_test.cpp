// What a DirectShow host expects of the COM surface of a filter and its pin built
// on our base classes: QueryInterface rules (also aggregated), reference counts,
// bad input, connection rules and enumerators. The test source stands in for any
// filter on CSource.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/graph_helpers.h"
#include "tests/support/test_source.h"

namespace {

struct NamedIid {
    const IID *iid;
    const char *name;
};

const std::vector<NamedIid> kFilterInterfaces = {
    {&IID_IUnknown, "IUnknown"},   {&IID_IBaseFilter, "IBaseFilter"},   {&IID_IMediaFilter, "IMediaFilter"},
    {&IID_IPersist, "IPersist"},   {&IID_IAMovieSetup, "IAMovieSetup"},
};
// A filter is not a pin, provides no clock and our filter has no seeking.
const std::vector<NamedIid> kFilterRefused = {
    {&IID_IPin, "IPin"},
    {&IID_IReferenceClock, "IReferenceClock"},
    {&IID_IMediaSeeking, "IMediaSeeking"},
    {&IID_IMemInputPin, "IMemInputPin"},
};
const std::vector<NamedIid> kPinInterfaces = {
    {&IID_IUnknown, "IUnknown"},
    {&IID_IPin, "IPin"},
    {&IID_IQualityControl, "IQualityControl"},
};
const std::vector<NamedIid> kPinRefused = {
    {&IID_IBaseFilter, "IBaseFilter"},
    {&IID_IMemInputPin, "IMemInputPin"},
    {&IID_IMediaSeeking, "IMediaSeeking"},
};

ULONG RefCount(IUnknown *object)
{
    object->AddRef();
    return object->Release();
}

IUnknown *Identity(IUnknown *object)
{
    IUnknown *identity = nullptr;
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&identity)), S_OK);
    if (identity)
        identity->Release();
    return identity;
}

// Every supported interface reached from every other is the same pointer as reached
// directly (reflexive, symmetric, transitive) with the same IUnknown; refused ones
// give E_NOINTERFACE and a null pointer; a null out pointer gives E_POINTER; and no
// reference is left behind.
void ExpectQueryInterfaceRules(IUnknown *object, const std::vector<NamedIid> &supported,
                               const std::vector<NamedIid> &refused, IUnknown *expectedIdentity)
{
    const ULONG before = RefCount(object);
    std::vector<IUnknown *> direct;
    for (const NamedIid &s : supported) {
        void *p = nullptr;
        ASSERT_EQ(object->QueryInterface(*s.iid, &p), S_OK) << s.name;
        ASSERT_NE(p, nullptr) << s.name;
        direct.push_back(static_cast<IUnknown *>(p));
    }
    for (size_t a = 0; a < supported.size(); ++a) {
        SCOPED_TRACE(std::string("from ") + supported[a].name);
        EXPECT_EQ(Identity(direct[a]), expectedIdentity);
        for (size_t b = 0; b < supported.size(); ++b) {
            void *p = nullptr;
            ASSERT_EQ(direct[a]->QueryInterface(*supported[b].iid, &p), S_OK) << supported[b].name;
            EXPECT_EQ(p, direct[b]) << supported[b].name;
            static_cast<IUnknown *>(p)->Release();
        }
        for (const NamedIid &r : refused) {
            void *p = reinterpret_cast<void *>(1);
            EXPECT_EQ(direct[a]->QueryInterface(*r.iid, &p), E_NOINTERFACE) << r.name;
            EXPECT_EQ(p, nullptr) << r.name;
        }
        EXPECT_EQ(direct[a]->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
    }
    for (IUnknown *p : direct)
        p->Release();
    EXPECT_EQ(RefCount(object), before);
}

// Records which blocks come from the COM task allocator. Wine's IMalloc::DidAlloc
// says yes to any block of the process heap, so it cannot tell. COM only lets a spy
// go once every block it saw is freed, so it stays for the whole program.
class TaskMemorySpy : public IMallocSpy {
public:
    static TaskMemorySpy &Instance()
    {
        static TaskMemorySpy *spy = new TaskMemorySpy;
        return *spy;
    }
    TaskMemorySpy(const TaskMemorySpy &) = delete;
    TaskMemorySpy &operator=(const TaskMemorySpy &) = delete;

    bool Registered() const { return m_registered; }
    bool Owns(void *block)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blocks.count(block) != 0;
    }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMallocSpy) {
            *ppv = static_cast<IMallocSpy *>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the test's stack
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP_(SIZE_T) PreAlloc(SIZE_T cbRequest) override { return cbRequest; }
    STDMETHODIMP_(void *) PostAlloc(void *pActual) override
    {
        Add(pActual);
        return pActual;
    }
    STDMETHODIMP_(void *) PreFree(void *pRequest, BOOL) override
    {
        Remove(pRequest);
        return pRequest;
    }
    STDMETHODIMP_(void) PostFree(BOOL) override {}
    STDMETHODIMP_(SIZE_T) PreRealloc(void *pRequest, SIZE_T cbRequest, void **ppNewRequest, BOOL) override
    {
        Remove(pRequest);
        *ppNewRequest = pRequest;
        return cbRequest;
    }
    STDMETHODIMP_(void *) PostRealloc(void *pActual, BOOL) override
    {
        Add(pActual);
        return pActual;
    }
    STDMETHODIMP_(void *) PreGetSize(void *pRequest, BOOL) override { return pRequest; }
    STDMETHODIMP_(SIZE_T) PostGetSize(SIZE_T cbActual, BOOL) override { return cbActual; }
    STDMETHODIMP_(void *) PreDidAlloc(void *pRequest, BOOL) override { return pRequest; }
    STDMETHODIMP_(int) PostDidAlloc(void *, BOOL, int fActual) override { return fActual; }
    STDMETHODIMP_(void) PreHeapMinimize() override {}
    STDMETHODIMP_(void) PostHeapMinimize() override {}

private:
    void Add(void *block)
    {
        if (!block)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blocks.insert(block);
    }
    void Remove(void *block)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blocks.erase(block);
    }

    TaskMemorySpy() { m_registered = SUCCEEDED(CoRegisterMallocSpy(this)); }

    bool m_registered = false;
    std::mutex m_mutex;
    std::set<void *> m_blocks;
};

IUnknown *InnerUnknown(CUnknown *object)
{
    return reinterpret_cast<IUnknown *>(static_cast<INonDelegatingUnknown *>(object));
}

class FilterInterfaces : public testing::Test {
protected:
    void SetUp() override
    {
        HRESULT hr = S_OK;
        source = CTestSource::Create(nullptr, &hr, 8, 4, 2);
        ASSERT_HRESULT_SUCCEEDED(hr);
        source->NonDelegatingAddRef();
        filter = source;
        pin = source->Pin();
    }
    void TearDown() override
    {
        graph.Release();
        if (source) {
            EXPECT_EQ(source->NonDelegatingRelease(), 0u);
        }
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
    }

    // A graph holding the source and a Null Renderer, for the tests that connect.
    ComPtr<IPin> AddRenderer()
    {
        if (!graph.graph) {
            EXPECT_HRESULT_SUCCEEDED(graph.Create());
            EXPECT_HRESULT_SUCCEEDED(graph.Add(filter, L"source"));
        }
        ComPtr<IBaseFilter> renderer;
        EXPECT_HRESULT_SUCCEEDED(CreateFilter(kClsidNullRenderer, &renderer));
        EXPECT_HRESULT_SUCCEEDED(graph.Add(renderer.Get(), nullptr));
        return FirstPin(renderer.Get(), PINDIR_INPUT);
    }

    ComScope com;
    TestGraph graph;
    CTestSource *source = nullptr;
    IBaseFilter *filter = nullptr;
    CTestSourcePin *pin = nullptr;
};

TEST_F(FilterInterfaces, FilterAndPinFollowQueryInterfaceRules)
{
    ExpectQueryInterfaceRules(filter, kFilterInterfaces, kFilterRefused, InnerUnknown(source));
    ExpectQueryInterfaceRules(static_cast<IPin *>(pin), kPinInterfaces, kPinRefused, InnerUnknown(pin));
    EXPECT_NE(Identity(static_cast<IPin *>(pin)), Identity(filter));
}

TEST_F(FilterInterfaces, PinAndEnumeratorsCountOnTheFilter)
{
    IPin *ipin = pin;
    const ULONG base = RefCount(filter);
    EXPECT_EQ(ipin->AddRef(), base + 1);
    EXPECT_EQ(filter->AddRef(), base + 2);
    EXPECT_EQ(ipin->Release(), base + 1);
    EXPECT_EQ(filter->Release(), base);

    PIN_INFO info = {};
    ASSERT_HRESULT_SUCCEEDED(ipin->QueryPinInfo(&info));
    EXPECT_EQ(info.pFilter, filter);
    EXPECT_EQ(RefCount(filter), base + 1);
    EXPECT_STREQ(info.achName, L"Out");
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    info.pFilter->Release();

    // Enumerators keep the filter alive, pins handed out carry a reference.
    ComPtr<IEnumPins> pins;
    ASSERT_HRESULT_SUCCEEDED(filter->EnumPins(&pins));
    EXPECT_EQ(RefCount(filter), base + 1);
    ComPtr<IPin> first;
    ASSERT_EQ(pins->Next(1, &first, nullptr), S_OK);
    EXPECT_EQ(first.Get(), ipin);
    EXPECT_EQ(RefCount(filter), base + 2);
    ComPtr<IEnumMediaTypes> types;
    ASSERT_HRESULT_SUCCEEDED(ipin->EnumMediaTypes(&types));
    EXPECT_EQ(RefCount(filter), base + 3);
    types.Reset();
    first.Reset();
    pins.Reset();
    EXPECT_EQ(RefCount(filter), base);
}

// ---- Aggregation ----

// A minimal outer object: it answers IUnknown itself and hands every other
// request to the inner object's non-delegating IUnknown.
class TestOuter : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown *>(this);
            AddRef();
            return S_OK;
        }
        if (!inner) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return inner->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs)); }

    volatile LONG refs = 1;
    IUnknown *inner = nullptr;  // the aggregated object's non-delegating IUnknown
};

TEST_F(FilterInterfaces, AggregatedFilterDelegatesEverythingButItsInnerUnknown)
{
    TestOuter outer;
    HRESULT hr = S_OK;
    CTestSource *aggregated = CTestSource::Create(&outer, &hr, 8, 4, 2);
    ASSERT_HRESULT_SUCCEEDED(hr);
    outer.inner = InnerUnknown(aggregated);
    EXPECT_EQ(outer.inner->AddRef(), 1u);

    // The inner IUnknown is its own: it neither delegates nor counts on the outer.
    IUnknown *self = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&self)), S_OK);
    EXPECT_EQ(self, outer.inner);
    EXPECT_EQ(outer.refs, 1);
    EXPECT_EQ(self->Release(), 1u);

    // Everything else leads back to the outer object.
    ExpectQueryInterfaceRules(&outer, kFilterInterfaces, kFilterRefused, &outer);
    ComPtr<IBaseFilter> base;
    ASSERT_EQ(outer.inner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(base.GetAddressOf())), S_OK);
    EXPECT_EQ(outer.refs, 2);
    EXPECT_EQ(Identity(base.Get()), &outer);
    EXPECT_EQ(base->AddRef(), 3u);
    EXPECT_EQ(base->Release(), 2u);

    // The pin counts on the filter, that is on the outer object.
    IPin *aggregatedPin = aggregated->Pin();
    EXPECT_EQ(aggregatedPin->AddRef(), 3u);
    EXPECT_EQ(aggregatedPin->Release(), 2u);
    PIN_INFO info = {};
    ASSERT_HRESULT_SUCCEEDED(aggregatedPin->QueryPinInfo(&info));
    EXPECT_EQ(outer.refs, 3);
    EXPECT_EQ(Identity(info.pFilter), &outer);
    info.pFilter->Release();
    ExpectQueryInterfaceRules(aggregatedPin, kPinInterfaces, kPinRefused, InnerUnknown(aggregated->Pin()));

    base.Reset();
    EXPECT_EQ(outer.refs, 1);
    EXPECT_EQ(outer.inner->Release(), 0u);
    outer.inner = nullptr;
}

// ---- Bad input ----

struct BadCall {
    const char *name;
    std::function<HRESULT()> call;
    HRESULT expected;
};

TEST_F(FilterInterfaces, RejectsBadArgumentsWithoutSideEffects)
{
    ComPtr<IEnumPins> pins;
    ASSERT_HRESULT_SUCCEEDED(filter->EnumPins(&pins));
    ComPtr<IEnumMediaTypes> types;
    ASSERT_HRESULT_SUCCEEDED(pin->EnumMediaTypes(&types));
    ComPtr<IPin> rendererIn = AddRenderer();
    IPin *p = nullptr;
    IPin *pinsOut[2] = {};
    AM_MEDIA_TYPE *typesOut[2] = {};
    CMediaType ours;
    ASSERT_HRESULT_SUCCEEDED(pin->GetMediaType(&ours));
    const ULONG refsBefore = RefCount(filter);

    const BadCall calls[] = {
        {"IBaseFilter::EnumPins(NULL)", [&] { return filter->EnumPins(nullptr); }, E_POINTER},
        {"IBaseFilter::FindPin(NULL, p)", [&] { return filter->FindPin(nullptr, &p); }, E_POINTER},
        {"IBaseFilter::FindPin(id, NULL)", [&] { return filter->FindPin(L"1", nullptr); }, E_POINTER},
        {"IBaseFilter::QueryFilterInfo(NULL)", [&] { return filter->QueryFilterInfo(nullptr); }, E_POINTER},
        {"IBaseFilter::QueryVendorInfo(NULL)", [&] { return filter->QueryVendorInfo(nullptr); }, E_POINTER},
        {"IMediaFilter::GetState(0, NULL)", [&] { return filter->GetState(0, nullptr); }, E_POINTER},
        {"IMediaFilter::GetSyncSource(NULL)", [&] { return filter->GetSyncSource(nullptr); }, E_POINTER},
        {"IPersist::GetClassID(NULL)", [&] { return filter->GetClassID(nullptr); }, E_POINTER},
        {"IEnumPins::Next(1, NULL, n)", [&] { ULONG n; return pins->Next(1, nullptr, &n); }, E_POINTER},
        {"IEnumPins::Next(2, p, NULL)", [&] { return pins->Next(2, pinsOut, nullptr); }, E_INVALIDARG},
        {"IEnumPins::Clone(NULL)", [&] { return pins->Clone(nullptr); }, E_POINTER},
        {"IEnumMediaTypes::Next(1, NULL, n)", [&] { ULONG n; return types->Next(1, nullptr, &n); }, E_POINTER},
        {"IEnumMediaTypes::Next(2, p, NULL)", [&] { return types->Next(2, typesOut, nullptr); }, E_INVALIDARG},
        {"IEnumMediaTypes::Clone(NULL)", [&] { return types->Clone(nullptr); }, E_POINTER},
        {"IPin::Connect(NULL, NULL)", [&] { return pin->Connect(nullptr, nullptr); }, E_POINTER},
        {"IPin::Connect(NULL, type)", [&] { return pin->Connect(nullptr, &ours); }, E_POINTER},
        {"IPin::ReceiveConnection on an output pin", [&] { return pin->ReceiveConnection(rendererIn.Get(), &ours); },
         E_UNEXPECTED},
        {"IPin::ReceiveConnection(NULL, type)", [&] { return pin->ReceiveConnection(nullptr, &ours); }, E_POINTER},
        {"IPin::ReceiveConnection(pin, NULL)", [&] { return pin->ReceiveConnection(rendererIn.Get(), nullptr); },
         E_POINTER},
        {"IPin::ConnectedTo(NULL)", [&] { return pin->ConnectedTo(nullptr); }, E_POINTER},
        {"IPin::ConnectionMediaType(NULL)", [&] { return pin->ConnectionMediaType(nullptr); }, E_POINTER},
        {"IPin::QueryPinInfo(NULL)", [&] { return pin->QueryPinInfo(nullptr); }, E_POINTER},
        {"IPin::QueryDirection(NULL)", [&] { return pin->QueryDirection(nullptr); }, E_POINTER},
        {"IPin::QueryId(NULL)", [&] { return pin->QueryId(nullptr); }, E_POINTER},
        {"IPin::QueryAccept(NULL)", [&] { return pin->QueryAccept(nullptr); }, E_POINTER},
        {"IPin::EnumMediaTypes(NULL)", [&] { return pin->EnumMediaTypes(nullptr); }, E_POINTER},
        {"IPin::EndOfStream on an output pin", [&] { return pin->EndOfStream(); }, E_UNEXPECTED},
        {"IPin::BeginFlush on an output pin", [&] { return pin->BeginFlush(); }, E_UNEXPECTED},
        {"IPin::EndFlush on an output pin", [&] { return pin->EndFlush(); }, E_UNEXPECTED},
        {"IPin::QueryInterface(NULL)", [&] { return pin->QueryInterface(IID_IPin, nullptr); }, E_POINTER},
        {"IBaseFilter::QueryInterface(NULL)", [&] { return filter->QueryInterface(IID_IPin, nullptr); }, E_POINTER},
    };
    for (const BadCall &c : calls)
        EXPECT_EQ(c.call(), c.expected) << c.name;

    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(pinsOut[0], nullptr);
    EXPECT_EQ(typesOut[0], nullptr);
    EXPECT_EQ(RefCount(filter), refsBefore);
    EXPECT_FALSE(pin->IsConnected());
    ULONG fetched = 0;
    EXPECT_EQ(pins->Next(1, pinsOut, &fetched), S_OK) << "a refused call moved the enumerator";
    if (pinsOut[0])
        pinsOut[0]->Release();
}

TEST_F(FilterInterfaces, UnconnectedPinReportsNoPeerAndFindPinMatchesQueryId)
{
    IPin *peer = reinterpret_cast<IPin *>(1);
    EXPECT_EQ(pin->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(peer, nullptr);
    AM_MEDIA_TYPE mt;
    EXPECT_EQ(pin->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);

    LPWSTR id = nullptr;
    TaskMemorySpy &spy = TaskMemorySpy::Instance();
    ASSERT_TRUE(spy.Registered());
    ASSERT_HRESULT_SUCCEEDED(pin->QueryId(&id));
    EXPECT_TRUE(spy.Owns(id)) << "QueryId's string is not COM task memory";
    EXPECT_STREQ(id, L"1");

    IPin *found = nullptr;
    const ULONG refs = RefCount(filter);
    ASSERT_EQ(filter->FindPin(id, &found), S_OK);
    CoTaskMemFree(id);
    EXPECT_EQ(found, static_cast<IPin *>(pin));
    EXPECT_EQ(RefCount(filter), refs + 1);
    found->Release();

    for (LPCWSTR unknown : {L"Out", L"2", L"", L"0", L"1 "}) {
        found = reinterpret_cast<IPin *>(1);
        EXPECT_EQ(filter->FindPin(unknown, &found), VFW_E_NOT_FOUND) << testing::PrintToString(unknown);
        EXPECT_EQ(found, nullptr);
    }

    CLSID clsid = {};
    ASSERT_HRESULT_SUCCEEDED(filter->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(clsid, kClsidTestSource));
    FILTER_STATE state = State_Running;
    ASSERT_HRESULT_SUCCEEDED(filter->GetState(0, &state));
    EXPECT_EQ(state, State_Stopped);
    ComPtr<IAMovieSetup> setup;
    ASSERT_HRESULT_SUCCEEDED(filter->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void **>(setup.GetAddressOf())));
    EXPECT_EQ(setup->Register(), S_FALSE);
    EXPECT_EQ(setup->Unregister(), S_FALSE);
}

TEST_F(FilterInterfaces, HoldsTheGraphWeaklyAndTheClockStrongly)
{
    FILTER_INFO info = {};
    ASSERT_HRESULT_SUCCEEDED(filter->QueryFilterInfo(&info));
    EXPECT_STREQ(info.achName, L"");
    EXPECT_EQ(info.pGraph, nullptr);

    ASSERT_HRESULT_SUCCEEDED(graph.Create());
    IUnknown *graphObject = graph.graph.Get();
    const ULONG graphRefs = RefCount(graphObject);
    ASSERT_HRESULT_SUCCEEDED(graph.Add(filter, L"named source"));
    // A reference to the graph that owns us would keep both alive forever.
    EXPECT_EQ(RefCount(graphObject), graphRefs);
    ASSERT_HRESULT_SUCCEEDED(filter->QueryFilterInfo(&info));
    EXPECT_STREQ(info.achName, L"named source");
    ASSERT_NE(info.pGraph, nullptr);
    EXPECT_EQ(Identity(info.pGraph), Identity(graphObject));
    EXPECT_EQ(RefCount(graphObject), graphRefs + 1);
    info.pGraph->Release();

    ComPtr<IReferenceClock> clock;
    ASSERT_HRESULT_SUCCEEDED(
        CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&clock)));
    const ULONG clockRefs = RefCount(clock.Get());
    ASSERT_HRESULT_SUCCEEDED(filter->SetSyncSource(clock.Get()));
    EXPECT_EQ(RefCount(clock.Get()), clockRefs + 1);
    IReferenceClock *current = nullptr;
    ASSERT_HRESULT_SUCCEEDED(filter->GetSyncSource(&current));
    EXPECT_EQ(current, clock.Get());
    EXPECT_EQ(RefCount(clock.Get()), clockRefs + 2);
    current->Release();
    ASSERT_HRESULT_SUCCEEDED(filter->SetSyncSource(nullptr));
    EXPECT_EQ(RefCount(clock.Get()), clockRefs);
    ASSERT_HRESULT_SUCCEEDED(filter->GetSyncSource(&current));
    EXPECT_EQ(current, nullptr);
}

// ---- Connection rules ----

TEST_F(FilterInterfaces, ConnectRefusesWrongDirectionsAndItself)
{
    ComPtr<IPin> rendererIn = AddRenderer();
    ComPtr<IBaseFilter> grabber;
    ASSERT_HRESULT_SUCCEEDED(CreateSampleGrabber(MEDIASUBTYPE_RGB24, nullptr, &grabber));
    ASSERT_HRESULT_SUCCEEDED(graph.Add(grabber.Get(), L"grabber"));
    ComPtr<IPin> otherOutput = FirstPin(grabber.Get(), PINDIR_OUTPUT);
    CMediaType ours;
    ASSERT_HRESULT_SUCCEEDED(pin->GetMediaType(&ours));

    EXPECT_EQ(pin->Connect(otherOutput.Get(), nullptr), VFW_E_INVALID_DIRECTION);
    EXPECT_EQ(pin->Connect(otherOutput.Get(), &ours), VFW_E_INVALID_DIRECTION);
    EXPECT_TRUE(FAILED(pin->Connect(pin, nullptr)));
    EXPECT_TRUE(FAILED(pin->Connect(pin, &ours)));
    EXPECT_FALSE(pin->IsConnected());
    IPin *peer = reinterpret_cast<IPin *>(1);
    EXPECT_EQ(otherOutput->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(peer, nullptr);

    // A refused partial type names nothing we offer.
    CMediaType audio(&MEDIATYPE_Audio);
    EXPECT_TRUE(FAILED(pin->Connect(rendererIn.Get(), &audio)));
    EXPECT_FALSE(pin->IsConnected());
    // A partial type that matches ours connects with our full type.
    CMediaType video(&MEDIATYPE_Video);
    ASSERT_EQ(pin->Connect(rendererIn.Get(), &video), S_OK);
    AM_MEDIA_TYPE connected = {};
    ASSERT_EQ(pin->ConnectionMediaType(&connected), S_OK);
    EXPECT_TRUE(CMediaType(connected) == ours);
    FreeMediaType(connected);
}

TEST_F(FilterInterfaces, ConnectAndDisconnectFollowStateAndConnectionRules)
{
    ComPtr<IPin> rendererIn = AddRenderer();
    ComPtr<IPin> secondIn = AddRenderer();

    // Running (unconnected) filters take no connection.
    ASSERT_HRESULT_SUCCEEDED(filter->Run(0));
    EXPECT_EQ(pin->Connect(rendererIn.Get(), nullptr), VFW_E_NOT_STOPPED);
    EXPECT_FALSE(pin->IsConnected());
    ASSERT_HRESULT_SUCCEEDED(filter->Stop());

    ASSERT_EQ(pin->Connect(rendererIn.Get(), nullptr), S_OK);
    IPin *peer = nullptr;
    ASSERT_EQ(pin->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer, rendererIn.Get());
    peer->Release();
    EXPECT_EQ(pin->Connect(rendererIn.Get(), nullptr), VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(pin->Connect(secondIn.Get(), nullptr), VFW_E_ALREADY_CONNECTED);
    peer = reinterpret_cast<IPin *>(1);
    EXPECT_EQ(secondIn->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);

    ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
    EXPECT_EQ(pin->Disconnect(), VFW_E_NOT_STOPPED);
    EXPECT_TRUE(pin->IsConnected());
    ASSERT_HRESULT_SUCCEEDED(graph.control->Stop());

    EXPECT_EQ(pin->Disconnect(), S_OK);
    EXPECT_EQ(pin->Disconnect(), S_FALSE);
    EXPECT_EQ(rendererIn->Disconnect(), S_OK);
    EXPECT_EQ(pin->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);

    // A disconnected pin connects again, elsewhere.
    ASSERT_EQ(pin->Connect(secondIn.Get(), nullptr), S_OK);
}

// ---- Enumerators ----

// The shared rules of IEnumPins and IEnumMediaTypes over `total` items (at least 1):
// a short read is S_FALSE with the count, Skip past the end S_FALSE (also by a huge
// count), Clone keeps the position, Reset rewinds. `same` compares two items.
template <class Enum, class Item>
void ExpectEnumeratorRules(Enum *e, ULONG total, std::function<void(Item *)> release,
                           std::function<bool(Item *, Item *)> same)
{
    std::vector<Item *> items(total + 1, nullptr);
    ULONG fetched = 99;
    ASSERT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Next(0, items.data(), nullptr), S_OK);
    EXPECT_EQ(e->Next(total + 1, items.data(), &fetched), S_FALSE);
    EXPECT_EQ(fetched, total);
    Item *first = items[0];
    for (ULONG i = 1; i < fetched; ++i)
        release(items[i]);
    EXPECT_EQ(e->Next(1, items.data(), &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    ASSERT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(total), S_OK);
    EXPECT_EQ(e->Skip(1), S_FALSE);
    ASSERT_EQ(e->Reset(), S_OK);
    ASSERT_EQ(e->Next(1, items.data(), nullptr), S_OK);
    EXPECT_TRUE(same(items[0], first));
    release(items[0]);
    EXPECT_EQ(e->Skip(ULONG_MAX), S_FALSE);
    EXPECT_EQ(e->Next(1, items.data(), &fetched), S_FALSE) << "Skip wrapped around";
    EXPECT_EQ(fetched, 0u);
    if (fetched)
        release(items[0]);

    // Clone at position 1.
    ASSERT_EQ(e->Reset(), S_OK);
    ASSERT_EQ(e->Skip(1), S_OK);
    Enum *clone = nullptr;
    ASSERT_EQ(e->Clone(&clone), S_OK);
    EXPECT_EQ(clone->Next(total, items.data(), &fetched), total == 1 ? S_FALSE : S_OK);
    EXPECT_EQ(fetched, total - 1);
    for (ULONG i = 0; i < fetched; ++i)
        release(items[i]);
    ASSERT_EQ(clone->Reset(), S_OK);
    ASSERT_EQ(clone->Next(1, items.data(), &fetched), S_OK);
    EXPECT_TRUE(same(items[0], first));
    release(items[0]);
    clone->Release();
    release(first);
}

TEST_F(FilterInterfaces, EnumeratorsFollowTheEnumerationRules)
{
    const ULONG refs = RefCount(filter);
    ComPtr<IEnumPins> pins;
    ASSERT_HRESULT_SUCCEEDED(filter->EnumPins(&pins));
    ExpectEnumeratorRules<IEnumPins, IPin>(
        pins.Get(), 1, [](IPin *p) { p->Release(); }, [](IPin *a, IPin *b) { return a == b; });

    ComPtr<IEnumMediaTypes> types;
    ASSERT_HRESULT_SUCCEEDED(pin->EnumMediaTypes(&types));
    ExpectEnumeratorRules<IEnumMediaTypes, AM_MEDIA_TYPE>(
        types.Get(), 1, [](AM_MEDIA_TYPE *t) { DeleteMediaType(t); },
        [](AM_MEDIA_TYPE *a, AM_MEDIA_TYPE *b) { return CMediaType(*a) == CMediaType(*b); });
    pins.Reset();
    types.Reset();
    EXPECT_EQ(RefCount(filter), refs) << "enumerators left references behind";
}

TEST_F(FilterInterfaces, EveryEnumeratedTypeIsCompleteAcceptedAndTaskMemory)
{
    TaskMemorySpy &spy = TaskMemorySpy::Instance();
    ASSERT_TRUE(spy.Registered());
    ComPtr<IEnumMediaTypes> types;
    ASSERT_HRESULT_SUCCEEDED(pin->EnumMediaTypes(&types));
    AM_MEDIA_TYPE *type = nullptr;
    int count = 0;
    while (types->Next(1, &type, nullptr) == S_OK) {
        ++count;
        EXPECT_EQ(pin->QueryAccept(type), S_OK);
        EXPECT_FALSE(CMediaType(*type).IsPartiallySpecified());
        EXPECT_TRUE(spy.Owns(type));
        ASSERT_NE(type->pbFormat, nullptr);
        EXPECT_TRUE(spy.Owns(type->pbFormat));
        EXPECT_GE(type->cbFormat, sizeof(VIDEOINFOHEADER));
        DeleteMediaType(type);
    }
    EXPECT_EQ(count, 1);

    CMediaType rgb32;
    ASSERT_HRESULT_SUCCEEDED(pin->GetMediaType(&rgb32));
    rgb32.SetSubtype(&MEDIASUBTYPE_RGB32);
    EXPECT_EQ(pin->QueryAccept(&rgb32), S_FALSE);
    CMediaType none;
    EXPECT_EQ(pin->QueryAccept(&none), S_FALSE);
}

}  // namespace
