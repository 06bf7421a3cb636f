// The application header on its own, as an application's first include: it
// compiles alone, its constants stay single across translation units, and the
// interface it declares sits slot by slot where the shipped module has it.
#include "QvxBmpPushSrc.h"

#include <gtest/gtest.h>

#include <cstring>

// From public_header_second_unit.cpp, which includes the header too.
const GUID *ConfigGuidSeenBySecondUnit();

namespace {

static_assert(offsetof(BmpPushConfig, width) == 0 && offsetof(BmpPushConfig, height) == 4,
              "width and height open the record");

// The pointer-width rules an application of either width builds on.
constexpr bool k64 = sizeof(void *) == 8;
static_assert(sizeof(void *) == (k64 ? 8 : 4), "a 32-bit or a 64-bit program");
// The value union starts at byte 8 on both widths. Its largest member is a pair of pointers, so
// the total is 8 + 16 = 24 on 64-bit and 8 + 8 = 16 on 32-bit.
static_assert(sizeof(VARIANT) == (k64 ? 24 : 16) && offsetof(VARIANT, byref) == 8, "VARIANT layout");
// Four LONGs and two WORDs take 20 bytes; a 64-bit pointer must then move up to 24, which makes
// the record 32 bytes instead of 24.
static_assert(sizeof(BITMAP) == (k64 ? 32 : 24) && offsetof(BITMAP, bmBits) == (k64 ? 24 : 20), "BITMAP layout");
static_assert(sizeof(BmpPushConfig) == 24 && offsetof(BmpPushConfig, frameLength) == 8 &&
                  offsetof(BmpPushConfig, framesDelivered) == 16,
              "BmpPushConfig is the same 24 bytes on both widths");

TEST(PublicHeader, GuidsAreThePublishedOnes)
{
    const struct {
        const GUID *guid;
        LPCWSTR text;
    } published[] = {
        {&CLSID_BmpPushSource, L"{50EBE46F-73B1-4836-8CC4-D9021188C425}"},
        {&CLSID_BmpPushSourcePropertyPage, L"{1D8B53FA-1E29-47E6-AE12-D1A235FF2CB9}"},
        {&IID_IBmpPushSourceParams, L"{486F726E-4D43-49B9-8A0C-C22A2B0524E8}"},
        {&BPS_PushBitmap, L"{077280AB-D318-4358-99A9-60EBD17ECC61}"},
        {&BPS_Config, L"{4C3EAAA8-4A33-497D-B831-A5AF815227FF}"},
        {&BPS_QueueNotEmpty, L"{759F6EC4-3662-46F8-94CE-B225D5F2830C}"},
        {&BPS_FileList, L"{E75ACBF3-916A-4573-ADD2-87CF71F17583}"},
        {&BPS_EndStream, L"{A9955B97-55D7-4DB0-B6FB-20354582C0E4}"},
        {&BPS_Loop, L"{A45C2852-6C26-4B80-922C-3A4DC95FF9F1}"},
        {&BPS_GrayOutput, L"{44E2F4E3-02C5-4D0E-9754-F8637B9C36F7}"},
        {&BPS_GraySnapshot, L"{0D8C6D30-CCB8-4B8C-8936-E884EA5F5080}"},
        {&BPS_SaveGraySnapshot, L"{714A15EF-769D-415F-A2E3-42B11CE3A921}"},
        {&BPS_FileNames, L"{65C15DB6-7508-4127-8060-003CE619A56B}"},
    };
    for (const auto &entry : published) {
        // The text form has 32 hex digits, 4 dashes and 2 braces, 38 characters; the returned
        // count of 39 includes the terminating null.
        WCHAR text[39] = {};
        ASSERT_EQ(StringFromGUID2(*entry.guid, text, 39), 39);
        EXPECT_STREQ(text, entry.text);
    }
    // The id attached to the interface type is declared apart from the constant, so the two could
    // drift; code using either must ask for the same interface.
    EXPECT_TRUE(IsEqualGUID(__uuidof(IBmpPushSourceParams), IID_IBmpPushSourceParams));
}

// Compares addresses, not values: if each unit had its own copy of the constant, the contents
// would still match but this would fail.
TEST(PublicHeader, ConstantsAreOneObjectAcrossUnits)
{
    EXPECT_EQ(ConfigGuidSeenBySecondUnit(), &BPS_Config);
}

// The module, loaded and asked for the filter the way an application without
// registration would; the interface is then called by raw slot index, so the
// order is checked against the numbers, not against the header's own declaration.
class RawSlots : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, but TearDown still runs, so the members start as
    // null and are checked there. Each test gets a fresh filter, with no settings or queue left
    // from another.
    void SetUp() override
    {
        ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        WCHAR path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        ASSERT_GT(length, 0u);
        std::wstring modulePath(path, length);
        // Keeps the folder with its separator: for C:\\t\\a.exe the last one is at index 4, so 5
        // characters stay. If there were none, npos + 1 wraps to 0 and the bare file name remains.
        modulePath.resize(modulePath.find_last_of(L"\\/") + 1);
        modulePath += L"QVX_BMPPushSrc.ax";
        m_module = LoadLibraryW(modulePath.c_str());
        ASSERT_NE(m_module, nullptr);
        typedef HRESULT(STDAPICALLTYPE * GetClassObjectFn)(REFCLSID, REFIID, void **);
        auto getClassObject = reinterpret_cast<GetClassObjectFn>(
            reinterpret_cast<void *>(GetProcAddress(m_module, "DllGetClassObject")));
        ASSERT_NE(getClassObject, nullptr);
        IClassFactory *factory = nullptr;
        ASSERT_EQ(getClassObject(CLSID_BmpPushSource, IID_IClassFactory, reinterpret_cast<void **>(&factory)), S_OK);
        const HRESULT hr = factory->CreateInstance(nullptr, IID_IBmpPushSourceParams, reinterpret_cast<void **>(&m_params));
        // Released before the result is checked, so a failed ASSERT leaks no factory reference.
        factory->Release();
        ASSERT_EQ(hr, S_OK);
        // A COM interface pointer points at an object whose first pointer is its function table;
        // entry n of that table is slot n.
        m_slots = *reinterpret_cast<void ***>(m_params);
    }
    // The order matters: Release runs code inside the module, so it must come before FreeLibrary,
    // and COM is closed last.
    void TearDown() override
    {
        if (m_params)
            m_params->Release();
        if (m_module)
            FreeLibrary(m_module);
        CoUninitialize();
    }

    // Nothing checks the index or the signature. Fn must match the slot exactly, with the object
    // as an explicit first argument and the COM calling convention; on 32-bit the callee pops the
    // arguments, so a wrong count would upset the stack.
    template <class Fn>
    Fn Slot(int index) const
    {
        return reinterpret_cast<Fn>(m_slots[index]);
    }

    HMODULE m_module = nullptr;
    IBmpPushSourceParams *m_params = nullptr;
    void **m_slots = nullptr;
};

TEST_F(RawSlots, ClassIdAndParameterOperationsSitInSlots3And8And9)
{
    typedef HRESULT(STDMETHODCALLTYPE * GetClassIdFn)(void *, CLSID *);
    typedef HRESULT(STDMETHODCALLTYPE * ValueFn)(void *, const GUID *, VARIANT *);
    CLSID clsid = {};
    EXPECT_EQ(Slot<GetClassIdFn>(3)(m_params, &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, CLSID_BmpPushSource));

    VARIANT value = {};
    value.boolVal = VARIANT_TRUE;
    EXPECT_EQ(Slot<ValueFn>(8)(m_params, &BPS_Loop, &value), S_OK);  // SetValue
    // Reset to the opposite value, so the check below passes only if the getter really writes.
    value.boolVal = VARIANT_FALSE;
    EXPECT_EQ(Slot<ValueFn>(9)(m_params, &BPS_Loop, &value), S_OK);  // GetValue
    EXPECT_EQ(value.boolVal, VARIANT_TRUE);
}

TEST_F(RawSlots, ReservedSlotsGiveTheirFixedResultsWhateverTheyAreGiven)
{
    typedef HRESULT(STDMETHODCALLTYPE * Args0)(void *);
    typedef HRESULT(STDMETHODCALLTYPE * Args1)(void *, LONG);
    typedef HRESULT(STDMETHODCALLTYPE * Args2)(void *, LONG, LONG);
    typedef HRESULT(STDMETHODCALLTYPE * Args3)(void *, LONG, LONG, LONG);
    const struct {
        int slot;
        int arguments;
        HRESULT result;
    } reserved[] = {
        {10, 2, E_NOTIMPL}, {11, 1, E_NOTIMPL}, {12, 0, E_NOTIMPL}, {13, 2, E_NOTIMPL}, {14, 1, S_OK},
        {15, 0, S_OK},      {16, 3, E_NOTIMPL}, {17, 3, E_NOTIMPL}, {18, 1, E_NOTIMPL}, {19, 1, E_NOTIMPL},
    };
    const LONG inputs[] = {0, 1, -1, 0x7FFFFFFF, static_cast<LONG>(0x80000000), 0x12345678};
    for (const auto &entry : reserved) {
        SCOPED_TRACE(entry.slot);
        for (LONG a : inputs) {
            // No reserved slot is expected to give E_UNEXPECTED, so a table entry whose argument
            // count has no case below fails instead of passing by chance.
            HRESULT hr = E_UNEXPECTED;
            switch (entry.arguments) {
            case 0: hr = Slot<Args0>(entry.slot)(m_params); break;
            case 1: hr = Slot<Args1>(entry.slot)(m_params, a); break;
            case 2: hr = Slot<Args2>(entry.slot)(m_params, a, ~a); break;
            case 3: hr = Slot<Args3>(entry.slot)(m_params, a, ~a, a ^ 0x5A5A5A5A); break;
            }
            EXPECT_EQ(hr, entry.result);
        }
    }
    // The names the header gives reach the same slots.
    EXPECT_EQ(m_params->Reserved10(1, 2), E_NOTIMPL);
    EXPECT_EQ(m_params->Reserved14(-1), S_OK);
    EXPECT_EQ(m_params->Reserved15(), S_OK);
    EXPECT_EQ(m_params->Reserved19(0), E_NOTIMPL);
}

typedef HRESULT(STDMETHODCALLTYPE *RawValueFn)(void *, const GUID *, VARIANT *);

// The end marker is the handle value -1 in all of a pointer's bits; on 64-bit a
// handle whose low 32 bits alone are set is an ordinary (here: invalid) handle.
TEST_F(RawSlots, EndMarkerIsMinusOneAtFullPointerWidth)
{
    const auto setValue = Slot<RawValueFn>(8);
    const auto getValue = Slot<RawValueFn>(9);
    HBITMAP marker = reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(-1));
    ASSERT_EQ(reinterpret_cast<UINT_PTR>(marker), ~static_cast<UINT_PTR>(0));
    VARIANT value = {};
    if (k64) {
        // On 32-bit this value would be the marker itself, hence the k64 guard. The block must
        // also come before the real marker is pushed, after which the queue query gives 1.
        HBITMAP lowHalf = reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(0xFFFFFFFFu));
        value.byref = &lowHalf;
        EXPECT_EQ(setValue(m_params, &BPS_PushBitmap, &value), E_FAIL);
        // Neither expected answer is -1, so an unwritten result is noticed. iVal shares its bytes
        // with byref, which is why byref is set again before the next push.
        value.iVal = -1;
        ASSERT_EQ(getValue(m_params, &BPS_QueueNotEmpty, &value), S_OK);
        EXPECT_EQ(value.iVal, 0) << "a truncated handle was taken for the end marker";
    }
    value.byref = &marker;
    EXPECT_EQ(setValue(m_params, &BPS_PushBitmap, &value), S_FALSE);
    value.iVal = -1;
    ASSERT_EQ(getValue(m_params, &BPS_QueueNotEmpty, &value), S_OK);
    EXPECT_EQ(value.iVal, 1);
}

// The record through the raw slots: every field at its offset, whatever the width.
TEST_F(RawSlots, ConfigRecordKeepsItsOffsets)
{
    const auto setValue = Slot<RawValueFn>(8);
    const auto getValue = Slot<RawValueFn>(9);
    BYTE record[24];
    const LONG width = 320, height = -240;
    const LONGLONG length = 0x0000000100000001LL;  // a 32-bit copy would lose the high half
    std::memcpy(record + 0, &width, 4);
    std::memcpy(record + 4, &height, 4);
    std::memcpy(record + 8, &length, 8);
    std::memset(record + 16, 0x5A, 8);  // frames delivered: read only
    VARIANT value = {};
    value.byref = record;
    ASSERT_EQ(setValue(m_params, &BPS_Config, &value), S_OK);

    // Eight bytes longer than the record, so bytes 24 to 31 act as a guard against writing past
    // its end.
    BYTE back[32];
    std::memset(back, 0xA5, sizeof(back));
    value.byref = back;
    ASSERT_EQ(getValue(m_params, &BPS_Config, &value), S_OK);
    EXPECT_EQ(std::memcmp(back, record, 16), 0) << "width, height and frame length";
    const BYTE zeros[8] = {};
    // The 0x5A bytes passed in at this offset must not come back: setting the record leaves the
    // delivered count alone.
    EXPECT_EQ(std::memcmp(back + 16, zeros, 8), 0) << "no frame delivered yet";
    for (size_t i = 24; i < sizeof(back); ++i)
        EXPECT_EQ(back[i], 0xA5) << "byte " << i << " behind the record was written";
}

}  // namespace
