// CPersistStream: the version text it saves and loads, the dirty flag and the size,
// through a small object that mixes it into a CUnknown the way a filter does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/streams.h"
#include "tests/support/graph_helpers.h"

namespace {

// Persists a version number and, after it, two derived bytes.
class CPersistedThing : public CUnknown, public CPersistStream {
public:
    CPersistedThing() : CUnknown(L"PersistedThing", nullptr), CPersistStream(GetOwner(), nullptr) {}

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override
    {
        if (riid == IID_IPersistStream || riid == IID_IPersist)
            return GetInterface(static_cast<IPersistStream *>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetClassID(CLSID *pClsid) override
    {
        if (!pClsid)
            return E_POINTER;
        *pClsid = CLSID{};
        return S_OK;
    }

    DWORD LoadedVersion() const { return mPS_dwFileVersion; }

    DWORD version = 0;
    std::string extra;        // written after the version text when not empty
    std::string readBack;     // what ReadFromStream found after the version text
    int extraSizeMax = 0;

protected:
    DWORD GetSoftwareVersion() override { return version; }
    int SizeMax() override { return extraSizeMax; }
    HRESULT WriteToStream(IStream *stream) override
    {
        if (extra.empty())
            return S_OK;
        return stream->Write(extra.data(), static_cast<ULONG>(extra.size()), nullptr);
    }
    HRESULT ReadFromStream(IStream *stream) override
    {
        char buffer[16];
        ULONG read = 0;
        const HRESULT hr = stream->Read(buffer, sizeof(buffer), &read);
        readBack.assign(buffer, read);
        return FAILED(hr) ? hr : S_OK;
    }
};

ComPtr<IStream> StreamHolding(const void *bytes, size_t length)
{
    ComPtr<IStream> stream;
    EXPECT_HRESULT_SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    if (length) {
        EXPECT_HRESULT_SUCCEEDED(stream->Write(bytes, static_cast<ULONG>(length), nullptr));
    }
    LARGE_INTEGER zero = {};
    EXPECT_HRESULT_SUCCEEDED(stream->Seek(zero, STREAM_SEEK_SET, nullptr));
    return stream;
}

std::vector<BYTE> Contents(IStream *stream)
{
    STATSTG stat = {};
    EXPECT_HRESULT_SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME));
    std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER zero = {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    if (!bytes.empty()) {
        EXPECT_HRESULT_SUCCEEDED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read));
    }
    bytes.resize(read);
    return bytes;
}

std::vector<BYTE> Utf16(const std::wstring &text)
{
    std::vector<BYTE> bytes(text.size() * sizeof(WCHAR));
    if (!bytes.empty())
        std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

class PersistStream : public testing::Test {
protected:
    void SetUp() override
    {
        thing = new CPersistedThing;
        thing->NonDelegatingAddRef();
    }
    void TearDown() override
    {
        EXPECT_EQ(thing->NonDelegatingRelease(), 0u);
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
    }

    ComScope com;
    CPersistedThing *thing = nullptr;
};

TEST_F(PersistStream, SavesTheVersionAsTwelveUtf16Characters)
{
    struct Case {
        DWORD version;
        const wchar_t *text;
    };
    for (const Case &c : {Case{0, L"00000000000 "}, Case{7, L"00000000007 "}, Case{123456789, L"00123456789 "}}) {
        thing->version = c.version;
        ComPtr<IStream> stream = StreamHolding(nullptr, 0);
        ASSERT_EQ(thing->Save(stream.Get(), TRUE), S_OK);
        EXPECT_EQ(Contents(stream.Get()), Utf16(c.text)) << c.version;
    }

    ULARGE_INTEGER size = {};
    ASSERT_EQ(thing->GetSizeMax(&size), S_OK);
    EXPECT_EQ(size.QuadPart, 24u);
    thing->extraSizeMax = 2;
    ASSERT_EQ(thing->GetSizeMax(&size), S_OK);
    EXPECT_EQ(size.QuadPart, 26u);
}

TEST_F(PersistStream, DerivedDataFollowsTheVersionTextBothWays)
{
    thing->version = 3;
    thing->extra = "AB";
    ComPtr<IStream> stream = StreamHolding(nullptr, 0);
    ASSERT_EQ(thing->Save(stream.Get(), TRUE), S_OK);
    std::vector<BYTE> expected = Utf16(L"00000000003 ");
    expected.push_back('A');
    expected.push_back('B');
    const std::vector<BYTE> saved = Contents(stream.Get());
    EXPECT_EQ(saved, expected);

    ComPtr<IStream> reread = StreamHolding(saved.data(), saved.size());
    ASSERT_EQ(thing->Load(reread.Get()), S_OK);
    EXPECT_EQ(thing->LoadedVersion(), 3u);
    EXPECT_EQ(thing->readBack, "AB");
}

TEST_F(PersistStream, LoadAcceptsTheVersionTextAndRejectsAnythingElse)
{
    struct Case {
        std::wstring text;
        HRESULT expected;
        int version;
    };
    const Case cases[] = {
        {L"00000000000 ", S_OK, 0},
        {L"-12\t", S_OK, -12},
        {L"42\r", S_OK, 42},
        {L"42\n", S_OK, 42},
        {std::wstring(L"42\0", 3), S_OK, 42},
        {L"42", S_OK, 42},                     // the end of the stream ends the number
        {L"2147483647 ", S_OK, 2147483647},
        {L"-2147483648 ", S_OK, static_cast<int>(0x80000000u)},
        {L"12x", VFW_E_INVALID_FILE_FORMAT, 0},
        {L"x12 ", VFW_E_INVALID_FILE_FORMAT, 0},
        {L"1-2 ", VFW_E_INVALID_FILE_FORMAT, 0},
        {L"+12 ", VFW_E_INVALID_FILE_FORMAT, 0},
        {L"-", VFW_E_INVALID_FILE_FORMAT, 0},
        {L" 12", VFW_E_INVALID_FILE_FORMAT, 0},
        {L"", VFW_E_INVALID_FILE_FORMAT, 0},
        {L"2147483648 ", VFW_E_INVALID_FILE_FORMAT, 0},   // does not fit a version
        {L"4294967295 ", VFW_E_INVALID_FILE_FORMAT, 0},
        {L"99999999999999999999 ", VFW_E_INVALID_FILE_FORMAT, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const std::vector<BYTE> bytes = Utf16(c.text);
        ComPtr<IStream> stream = StreamHolding(bytes.data(), bytes.size());
        EXPECT_EQ(thing->Load(stream.Get()), c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(static_cast<int>(thing->LoadedVersion()), c.version);
        }
    }
}

TEST_F(PersistStream, DirtyFlagFollowsSaveAndSetDirty)
{
    EXPECT_EQ(thing->IsDirty(), S_FALSE);
    ComPtr<IStream> stream = StreamHolding(nullptr, 0);
    ASSERT_EQ(thing->Save(stream.Get(), FALSE), S_OK);
    EXPECT_EQ(thing->IsDirty(), S_OK);
    ASSERT_EQ(thing->Save(stream.Get(), TRUE), S_OK);
    EXPECT_EQ(thing->IsDirty(), S_FALSE);
    EXPECT_EQ(thing->SetDirty(TRUE), S_OK);
    EXPECT_EQ(thing->IsDirty(), S_OK);
    EXPECT_EQ(thing->SetDirty(FALSE), S_OK);
    EXPECT_EQ(thing->IsDirty(), S_FALSE);
}

TEST_F(PersistStream, NullArgumentsAreRejected)
{
    EXPECT_EQ(thing->Save(nullptr, TRUE), E_POINTER);
    EXPECT_EQ(thing->Load(nullptr), E_POINTER);
    EXPECT_EQ(thing->GetSizeMax(nullptr), E_POINTER);
    EXPECT_EQ(thing->IsDirty(), S_FALSE) << "a refused Save changed the dirty flag";

    // Reached through COM like a host does.
    ComPtr<IPersistStream> persist;
    ASSERT_HRESULT_SUCCEEDED(
        thing->QueryInterface(IID_IPersistStream, reinterpret_cast<void **>(persist.GetAddressOf())));
    EXPECT_EQ(persist->Save(nullptr, FALSE), E_POINTER);
}

}  // namespace
