// The parameter interface of the shipped module, used through COM as an
// application uses it: what each parameter does in each filter state, and how
// the VARIANT is read and written.
#include <cstring>

#include "tests/support/push_source_fixture.h"

namespace {

using Names = std::vector<std::wstring>;

const GUID kZeroGuid = {};
const VARTYPE kSentinelVt = 0x7A5A;  // no real type: shows whether GetValue wrote vt

// A VARIANT filled with a byte pattern, so any byte a call writes shows.
VARIANT PatternVariant()
{
    VARIANT value;
    std::memset(&value, 0xA5, sizeof(value));
    value.vt = kSentinelVt;
    return value;
}

std::vector<BYTE> BytesOf(const VARIANT &value)
{
    const BYTE *p = reinterpret_cast<const BYTE *>(&value);
    return std::vector<BYTE>(p, p + sizeof(value));
}

GUID WithLastByteFlipped(GUID guid)
{
    guid.Data4[7] ^= 0x01;
    return guid;
}

// BPS_FileNames, the file list as a SAFEARRAY of BSTR.
HRESULT SetFileNames(IBmpPushSourceParams *params, const Names &names)
{
    SAFEARRAY *array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(names.size()));
    if (!array)
        return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(names.size()); ++i) {
        BSTR name = SysAllocString(names[i].c_str());
        SafeArrayPutElement(array, &i, name);  // copies the string
        SysFreeString(name);
    }
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_ARRAY | VT_BSTR;
    value.parray = array;
    const HRESULT hr = params->SetValue(&BPS_FileNames, &value);
    VariantClear(&value);
    return hr;
}

Names FileNames(IBmpPushSourceParams *params)
{
    VARIANT value;
    VariantInit(&value);
    Names names;
    EXPECT_EQ(params->GetValue(&BPS_FileNames, &value), S_OK);
    EXPECT_EQ(value.vt, VT_ARRAY | VT_BSTR);
    if (value.vt == (VT_ARRAY | VT_BSTR) && value.parray) {
        BSTR *items = nullptr;
        if (SUCCEEDED(SafeArrayAccessData(value.parray, reinterpret_cast<void **>(&items)))) {
            for (ULONG i = 0; i < value.parray->rgsabound[0].cElements; ++i)
                names.emplace_back(items[i], SysStringLen(items[i]));
            SafeArrayUnaccessData(value.parray);
        }
    }
    VariantClear(&value);
    return names;
}

using ParamsTest = PushSourceTest;

// ---------------------------------------------------------------------------
// Filter states.

enum class Situation { StoppedUnconnected, StoppedConnected, Paused, Running };

struct StateCase {
    const char *name;
    Situation situation;
    // SetValue(BPS_Config) with 16 x 8 and frame length 1234 over 8 x 4 and 400000.
    HRESULT configResult;
    LONG widthAfter, heightAfter;
    REFERENCE_TIME lengthAfter;
    // SetValue(BPS_FileList) with a new list over the old one.
    HRESULT fileListResult;
    bool listReplaced;
    // SetValue(BPS_GrayOutput, VARIANT_TRUE).
    HRESULT grayResult;
};

const StateCase kStateCases[] = {
    {"stopped, unconnected", Situation::StoppedUnconnected, S_OK, 16, 8, 1234, S_OK, true, S_OK},
    {"stopped, connected", Situation::StoppedConnected, S_OK, 8, 4, 1234, S_OK, true, VFW_E_ALREADY_CONNECTED},
    {"paused", Situation::Paused, VFW_E_FILTER_ACTIVE, 8, 4, 400000, S_FALSE, false, VFW_E_FILTER_ACTIVE},
    {"running", Situation::Running, VFW_E_FILTER_ACTIVE, 8, 4, 400000, S_FALSE, false, VFW_E_FILTER_ACTIVE},
};

TEST_F(ParamsTest, EveryParameterInEveryFilterState)
{
    // Files that do not exist: a run's feeder finds nothing to decode and ends
    // the stream, which is all these cases need of it.
    const Names oldList = {L"C:\\absent\\one.bmp", L"C:\\absent\\two.bmp"};
    const Names newList = {L"C:\\absent\\a.bmp", L"C:\\absent\\b.bmp", L"C:\\absent\\c.bmp"};

    for (const StateCase &c : kStateCases) {
        SCOPED_TRACE(c.name);
        TearDown();
        ASSERT_NO_FATAL_FAILURE(SetUp());
        ASSERT_EQ(SetConfig(8, 4, 400000), S_OK);
        ASSERT_EQ(SetFileList(oldList), S_OK);
        BuildGraph(c.situation != Situation::StoppedUnconnected);
        if (c.situation == Situation::Paused) {
            ASSERT_HRESULT_SUCCEEDED(graph.control->Pause());
            ASSERT_TRUE(WaitForFilterState(State_Paused, 5000));
        } else if (c.situation == Situation::Running) {
            ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
            ASSERT_TRUE(WaitForFilterState(State_Running, 5000));
        }
        const bool stopped = c.situation == Situation::StoppedUnconnected || c.situation == Situation::StoppedConnected;

        // Reads, in every state.
        BmpPushConfig config = Config();
        EXPECT_EQ(config.width, 8);
        EXPECT_EQ(config.height, 4);
        EXPECT_EQ(config.frameLength, 400000);
        EXPECT_EQ(FileList(), oldList);
        EXPECT_EQ(ShortValue(BPS_Loop), 0);

        // Served in every state: loop flag, pushing, snapshots.
        EXPECT_EQ(SetBool(BPS_Loop, VARIANT_TRUE), S_OK);
        EXPECT_EQ(ShortValue(BPS_Loop), VARIANT_TRUE);
        EXPECT_EQ(SetBool(BPS_Loop, VARIANT_FALSE), S_OK);
        ScopedBitmap bitmap(MakeDib(8, 4, 24, {{10, 20, 30}}));
        EXPECT_EQ(Push(bitmap.Address()), S_OK);
        const SHORT queued = ShortValue(BPS_QueueNotEmpty);
        if (stopped)
            EXPECT_EQ(queued, 1);  // nothing takes from the queue while stopped
        else
            EXPECT_TRUE(queued == 0 || queued == 1);
        const std::wstring snapshotPath = TempPath(L"state.bmp");
        EXPECT_EQ(TakeSnapshot(bitmap.Address()), S_OK);
        EXPECT_EQ(SaveSnapshot(snapshotPath.c_str()), S_OK);
        EXPECT_EQ(ReadWholeFile(snapshotPath).size(), 1078u + 8u * 4u);

        // Configuration: what the state allows.
        EXPECT_EQ(SetConfig(16, 8, 1234), c.configResult);
        config = Config();
        EXPECT_EQ(config.width, c.widthAfter);
        EXPECT_EQ(config.height, c.heightAfter);
        EXPECT_EQ(config.frameLength, c.lengthAfter);

        EXPECT_EQ(SetFileList(newList), c.fileListResult);
        EXPECT_EQ(FileList(), c.listReplaced ? newList : oldList);
        // The same list as a SAFEARRAY: the same rule, and one list behind both.
        const Names listNow = FileList();
        EXPECT_EQ(FileNames(params.Get()), listNow);
        const Names reversed(oldList.rbegin(), oldList.rend());
        EXPECT_EQ(SetFileNames(params.Get(), reversed), c.fileListResult);
        EXPECT_EQ(FileList(), c.listReplaced ? reversed : listNow);

        EXPECT_EQ(SetBool(BPS_GrayOutput, VARIANT_TRUE), c.grayResult);

        // What the pin now offers shows the configuration and the gray flag took
        // effect only where accepted.
        GUID subtype = kZeroGuid;
        BITMAPINFOHEADER header = {};
        REFERENCE_TIME frameLength = 0;
        ASSERT_TRUE(OfferedType(&subtype, &header, &frameLength));
        EXPECT_EQ(subtype, c.grayResult == S_OK ? MEDIASUBTYPE_RGB8 : MEDIASUBTYPE_RGB24);
        EXPECT_EQ(header.biWidth, c.widthAfter);
        EXPECT_EQ(header.biHeight, c.heightAfter);
        EXPECT_EQ(frameLength, c.lengthAfter);

        VARIANT unread = PatternVariant();
        EXPECT_EQ(params->SetValue(&BPS_EndStream, &unread), S_OK);
    }
}

// The frame counter counts filled frames since the filter was made: one per
// frame, through Stop and into the next run, never back.
TEST_F(ParamsTest, FrameCountGrowsByOnePerFilledFrameAcrossRuns)
{
    ASSERT_EQ(SetConfig(5, 3, 400000), S_OK);
    BuildGraph(true);
    EXPECT_EQ(Config().framesDelivered, 0);

    LONGLONG expected = 0;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        log.Clear();
        ASSERT_HRESULT_SUCCEEDED(graph.control->Run());
        for (int frame = 1; frame <= 3; ++frame) {
            ScopedBitmap bitmap(MakeDib(5, 3, 24, {{1, 2, static_cast<BYTE>(frame)}}));
            ASSERT_EQ(Push(bitmap.Address()), S_OK);
            ASSERT_TRUE(log.WaitForCount(frame, 5000));
            ++expected;
            EXPECT_EQ(Config().framesDelivered, expected);
        }
        HBITMAP marker = reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(-1));
        ASSERT_EQ(Push(&marker), S_FALSE);
        ASSERT_TRUE(graph.WaitForEvent(EC_COMPLETE, 5000));
        EXPECT_EQ(Config().framesDelivered, expected);  // the end marker is no frame
        ASSERT_HRESULT_SUCCEEDED(graph.control->Stop());
        EXPECT_EQ(Config().framesDelivered, expected);
        EXPECT_EQ(log.Count(), 3u);
    }
}

// ---------------------------------------------------------------------------
// Configuration record.

TEST_F(ParamsTest, ConfigIsAppliedAsGivenAndReadBack)
{
    EXPECT_EQ(Config().frameLength, 400000);  // the default frame length

    // No range test; the frames-delivered field is read only.
    BmpPushConfig odd = {-3, -7, -1, 999};
    ASSERT_EQ(SetRef(BPS_Config, &odd), S_OK);
    BmpPushConfig config = Config();
    EXPECT_EQ(config.width, -3);
    EXPECT_EQ(config.height, -7);
    EXPECT_EQ(config.frameLength, -1);
    EXPECT_EQ(config.framesDelivered, 0);

    // A null record is accepted and changes nothing, for either operation.
    ASSERT_EQ(SetConfig(8, 4, 333333), S_OK);
    EXPECT_EQ(SetRef(BPS_Config, nullptr), S_OK);
    VARIANT value = {};
    EXPECT_EQ(params->GetValue(&BPS_Config, &value), S_OK);
    config = Config();
    EXPECT_EQ(config.width, 8);
    EXPECT_EQ(config.height, 4);
    EXPECT_EQ(config.frameLength, 333333);
}

TEST_F(ParamsTest, ZeroWidthAndHeightLeaveTheFrameSizeOpenAgain)
{
    ASSERT_EQ(SetConfig(8, 4, 400000), S_OK);
    ScopedBitmap other(MakeDib(5, 3, 24));
    EXPECT_EQ(Push(other.Address()), VFW_E_INVALID_FILE_FORMAT);  // 8 x 4 is fixed

    ASSERT_EQ(SetConfig(0, 0, 400000), S_OK);
    EXPECT_EQ(Config().width, 0);
    EXPECT_EQ(Config().height, 0);
    EXPECT_EQ(Push(other.Address()), S_OK);

    // The size is found again, from the queued bitmap.
    GUID subtype = kZeroGuid;
    BITMAPINFOHEADER header = {};
    REFERENCE_TIME frameLength = 0;
    ASSERT_TRUE(OfferedType(&subtype, &header, &frameLength));
    EXPECT_EQ(header.biWidth, 5);
    EXPECT_EQ(header.biHeight, 3);
    EXPECT_EQ(Config().width, 5);
    EXPECT_EQ(Config().height, 3);
}

// ---------------------------------------------------------------------------
// File list.

TEST_F(ParamsTest, FileListIsCopiedBothWays)
{
    const Names names = {L"C:\\images\\first.bmp", L"D:\\b\\\u00e4\u6f22.png", L"\\\\server\\share\\third.jpg"};
    {
        CStringArray list;
        for (const std::wstring &name : names)
            list.Add(name.c_str());
        ASSERT_EQ(SetRef(BPS_FileList, &list), S_OK);
        // The caller's array is left as it was, and changing it later does not reach the filter.
        ASSERT_EQ(list.GetSize(), 3);
        EXPECT_STREQ(list[0].GetString(), names[0].c_str());
        list.SetAt(0, L"changed");
        list.Add(L"more");
    }
    EXPECT_EQ(FileList(), names);

    // Read into a longer, non-empty array: exactly the filter's entries remain, in order.
    CStringArray target;
    for (int i = 0; i < 5; ++i)
        target.Add(L"stale entry");
    VARIANT value = {};
    value.byref = &target;
    ASSERT_EQ(params->GetValue(&BPS_FileList, &value), S_OK);
    ASSERT_EQ(target.GetSize(), 3);
    for (INT_PTR i = 0; i < 3; ++i)
        EXPECT_STREQ(target[i].GetString(), names[i].c_str());

    // An empty filter list empties the caller's array.
    ASSERT_EQ(SetFileList({}), S_OK);
    ASSERT_EQ(params->GetValue(&BPS_FileList, &value), S_OK);
    EXPECT_EQ(target.GetSize(), 0);
}

TEST_F(ParamsTest, FileListWithoutAnArrayIsRefused)
{
    ASSERT_EQ(SetFileList({L"C:\\kept.bmp"}), S_OK);
    EXPECT_EQ(SetRef(BPS_FileList, nullptr), E_INVALIDARG);
    VARIANT value = {};
    EXPECT_EQ(params->GetValue(&BPS_FileList, &value), E_INVALIDARG);
    EXPECT_EQ(FileList(), Names{L"C:\\kept.bmp"});
}

// ---------------------------------------------------------------------------
// The VARIANT: only the value field counts, and GetValue writes only what it serves.

TEST_F(ParamsTest, LoopFlagReadsBackAsStored)
{
    for (VARIANT_BOOL flag : {VARIANT_TRUE, VARIANT_BOOL(1), VARIANT_FALSE}) {
        SCOPED_TRACE(flag);
        ASSERT_EQ(SetBool(BPS_Loop, flag), S_OK);
        EXPECT_EQ(ShortValue(BPS_Loop), flag);
    }
}

TEST_F(ParamsTest, GetValueWritesOnlyTheValueItServes)
{
    struct Case {
        const char *name;
        const GUID *param;
        void *byref;      // placed in the value field first, when not null
        int written;      // bytes written at offset 8 (the 16-bit value), else 0
        SHORT expected;
    };
    BmpPushConfig config = {};
    CStringArray list;
    ScopedBitmap bitmap(MakeDib(2, 2, 24));

    ASSERT_EQ(SetBool(BPS_Loop, VARIANT_TRUE), S_OK);
    const Case before[] = {
        {"queue empty", &BPS_QueueNotEmpty, nullptr, 2, 0},
        {"loop", &BPS_Loop, nullptr, 2, VARIANT_TRUE},
        {"config", &BPS_Config, &config, 0, 0},
        {"file list", &BPS_FileList, &list, 0, 0},
    };
    auto check = [&](const Case &c) {
        SCOPED_TRACE(c.name);
        VARIANT value = PatternVariant();
        if (c.byref)
            value.byref = c.byref;
        std::vector<BYTE> expected = BytesOf(value);
        if (c.written) {
            expected[8] = static_cast<BYTE>(c.expected & 0xFF);
            expected[9] = static_cast<BYTE>((c.expected >> 8) & 0xFF);
        }
        EXPECT_EQ(params->GetValue(c.param, &value), S_OK);
        EXPECT_EQ(BytesOf(value), expected);
    };
    for (const Case &c : before)
        check(c);

    ASSERT_EQ(Push(bitmap.Address()), S_OK);
    check({"queue not empty", &BPS_QueueNotEmpty, nullptr, 2, 1});

    // VT_EMPTY in, VT_EMPTY out, and the plain 1 (not VARIANT_TRUE).
    VARIANT empty = {};
    empty.vt = VT_EMPTY;
    EXPECT_EQ(params->GetValue(&BPS_QueueNotEmpty, &empty), S_OK);
    EXPECT_EQ(empty.vt, VT_EMPTY);
    EXPECT_EQ(empty.iVal, 1);
}

TEST_F(ParamsTest, ATypeTagThatLiesIsIgnored)
{
    // Config: a VT_BSTR tag over a record pointer.
    BmpPushConfig config = {12, 6, 777, 0};
    VARIANT value = {};
    value.vt = VT_BSTR;
    value.byref = &config;
    EXPECT_EQ(params->SetValue(&BPS_Config, &value), S_OK);
    BmpPushConfig read = {};
    value.vt = VT_DISPATCH;
    value.byref = &read;
    EXPECT_EQ(params->GetValue(&BPS_Config, &value), S_OK);
    EXPECT_EQ(read.width, 12);
    EXPECT_EQ(read.height, 6);
    EXPECT_EQ(read.frameLength, 777);
    EXPECT_EQ(value.vt, VT_DISPATCH);

    // Loop: VT_BSTR with a boolVal; the value field is no string.
    value = VARIANT{};
    value.vt = VT_BSTR;
    value.boolVal = VARIANT_TRUE;
    EXPECT_EQ(params->SetValue(&BPS_Loop, &value), S_OK);
    EXPECT_EQ(ShortValue(BPS_Loop), VARIANT_TRUE);

    // File list under a VT_UNKNOWN tag.
    CStringArray list;
    list.Add(L"C:\\tagged.bmp");
    value = VARIANT{};
    value.vt = VT_UNKNOWN;
    value.byref = &list;
    EXPECT_EQ(params->SetValue(&BPS_FileList, &value), S_OK);
    EXPECT_EQ(FileList(), Names{L"C:\\tagged.bmp"});

    // A bitmap pushed with VT_EMPTY, then taken as a snapshot tagged VT_I4.
    ScopedBitmap bitmap(MakeDib(12, 6, 32));
    value = VARIANT{};
    value.byref = bitmap.Address();
    EXPECT_EQ(params->SetValue(&BPS_PushBitmap, &value), S_OK);
    EXPECT_EQ(ShortValue(BPS_QueueNotEmpty), 1);
    value.vt = VT_I4;
    EXPECT_EQ(params->SetValue(&BPS_GraySnapshot, &value), S_OK);

    // The save path as a plain string, no BSTR length prefix, tagged VT_I4.
    const std::wstring path = TempPath(L"tagged.bmp");
    value = VARIANT{};
    value.vt = VT_I4;
    value.bstrVal = const_cast<BSTR>(path.c_str());
    EXPECT_EQ(params->SetValue(&BPS_SaveGraySnapshot, &value), S_OK);
    EXPECT_EQ(ReadWholeFile(path).size(), 1078u + 12u * 6u);
}

// ---------------------------------------------------------------------------
// What the operations do not serve.

TEST_F(ParamsTest, NullPointersAreRefused)
{
    VARIANT value = {};
    EXPECT_EQ(params->SetValue(nullptr, &value), E_POINTER);
    EXPECT_EQ(params->GetValue(nullptr, &value), E_POINTER);
    for (const GUID *param : {&BPS_PushBitmap, &BPS_Config, &BPS_QueueNotEmpty, &BPS_FileList, &BPS_EndStream,
                              &BPS_Loop, &BPS_GrayOutput, &BPS_GraySnapshot, &BPS_SaveGraySnapshot,
                              &BPS_FileNames}) {
        EXPECT_EQ(params->SetValue(param, nullptr), E_POINTER);
        EXPECT_EQ(params->GetValue(param, nullptr), E_POINTER);
    }
}

TEST_F(ParamsTest, GetValueOfSetOnlyParametersIsRefusedWithoutEffect)
{
    ScopedBitmap bitmap(MakeDib(4, 2, 24));
    const std::wstring path = TempPath(L"never.bmp");
    struct Case {
        const char *name;
        const GUID *param;
        void *byref;
        LPCWSTR bstr;
    };
    const Case cases[] = {
        {"push bitmap", &BPS_PushBitmap, bitmap.Address(), nullptr},
        {"end stream", &BPS_EndStream, nullptr, nullptr},
        {"gray output", &BPS_GrayOutput, nullptr, nullptr},
        {"gray snapshot", &BPS_GraySnapshot, bitmap.Address(), nullptr},
        {"save gray snapshot", &BPS_SaveGraySnapshot, nullptr, path.c_str()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VARIANT value = PatternVariant();
        if (c.byref)
            value.byref = c.byref;
        if (c.bstr)
            value.bstrVal = const_cast<BSTR>(c.bstr);
        const std::vector<BYTE> before = BytesOf(value);
        EXPECT_EQ(params->GetValue(c.param, &value), E_INVALIDARG);
        EXPECT_EQ(BytesOf(value), before);
    }
    EXPECT_EQ(ShortValue(BPS_QueueNotEmpty), 0);  // nothing was queued
    EXPECT_EQ(SaveSnapshot(path.c_str()), E_UNEXPECTED);  // nothing was taken
    EXPECT_FALSE(FileExists(path));

    VARIANT value = {};
    EXPECT_EQ(params->SetValue(&BPS_QueueNotEmpty, &value), E_INVALIDARG);
}

TEST_F(ParamsTest, UnknownGuidsAreRefusedWithoutEffect)
{
    ASSERT_EQ(SetConfig(8, 4, 400000), S_OK);
    ASSERT_EQ(SetFileList({L"C:\\kept.bmp"}), S_OK);
    GUID dataOneChanged = BPS_FileList;
    dataOneChanged.Data1 ^= 0x80000000;
    const GUID unknown[] = {kZeroGuid, WithLastByteFlipped(BPS_Config), dataOneChanged,
                            WithLastByteFlipped(BPS_Loop), IID_IBmpPushSourceParams, CLSID_BmpPushSource};
    BmpPushConfig config = {99, 99, 99, 0};
    CStringArray list;
    list.Add(L"C:\\replaced.bmp");
    for (const GUID &param : unknown) {
        // Whatever a near-miss GUID would point at, nothing is applied.
        VARIANT value = {};
        value.byref = IsEqualGUID(param, dataOneChanged) ? static_cast<void *>(&list) : &config;
        EXPECT_EQ(params->SetValue(&param, &value), E_INVALIDARG);
        value.boolVal = VARIANT_TRUE;
        EXPECT_EQ(params->SetValue(&param, &value), E_INVALIDARG);
        VARIANT read = PatternVariant();
        const std::vector<BYTE> before = BytesOf(read);
        EXPECT_EQ(params->GetValue(&param, &read), E_INVALIDARG);
        EXPECT_EQ(BytesOf(read), before);
    }
    EXPECT_EQ(Config().width, 8);
    EXPECT_EQ(Config().frameLength, 400000);
    EXPECT_EQ(FileList(), Names{L"C:\\kept.bmp"});
    EXPECT_EQ(ShortValue(BPS_Loop), 0);
}

}  // namespace
