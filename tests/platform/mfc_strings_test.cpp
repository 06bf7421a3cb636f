// CString and CStringArray: value semantics, aliasing, failure leaving objects
// unchanged, and the binary layout another module relies on.
#include "qvx_mfc_strings.h"

#include <cstring>
#include <type_traits>
#include <vector>
#include <gtest/gtest.h>

static_assert(std::is_standard_layout<CString>::value, "shared with other modules");
static_assert(std::is_standard_layout<CStringArray>::value, "shared with other modules");

namespace {

// Another module's view of the objects: the documented layout, written out.
struct ForeignStringHeader {
    int length;
    int capacity;
};
struct ForeignArray {
    wchar_t **data;
    INT_PTR size;
    INT_PTR maxSize;
    INT_PTR growBy;
};
static_assert(sizeof(ForeignArray) == sizeof(CStringArray), "layout mirror");

wchar_t *ForeignString(LPCWSTR text, int spare)
{
    const int length = lstrlenW(text);
    auto *header = static_cast<ForeignStringHeader *>(
        HeapAlloc(GetProcessHeap(), 0, sizeof(ForeignStringHeader) + (length + spare + 1) * sizeof(wchar_t)));
    header->length = length;
    header->capacity = length + spare;
    auto *chars = reinterpret_cast<wchar_t *>(header + 1);
    lstrcpyW(chars, text);
    return chars;
}

void FreeForeignString(wchar_t *chars)
{
    if (chars) {
        EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, reinterpret_cast<ForeignStringHeader *>(chars) - 1));
    }
}

// Fills an empty CStringArray object with blocks allocated the way another
// module would: strings with spare room, an element block with spare slots.
void BuildForeign(CStringArray &array, const wchar_t *const *texts, int count, int spareSlots)
{
    ForeignArray foreign{};
    foreign.maxSize = count + spareSlots;
    foreign.data = static_cast<wchar_t **>(HeapAlloc(GetProcessHeap(), 0, foreign.maxSize * sizeof(wchar_t *)));
    for (int i = 0; i < count; ++i)
        foreign.data[i] = ForeignString(texts[i], 3);
    foreign.size = count;
    std::memcpy(static_cast<void *>(&array), &foreign, sizeof(foreign));
}

ForeignArray ViewOf(const CStringArray &array)
{
    ForeignArray view;
    std::memcpy(&view, static_cast<const void *>(&array), sizeof(view));
    return view;
}

void ExpectElements(const CStringArray &array, const std::vector<LPCWSTR> &expected)
{
    ASSERT_EQ(array.GetSize(), static_cast<INT_PTR>(expected.size()));
    INT_PTR i = 0;
    for (LPCWSTR text : expected) {
        EXPECT_STREQ(array[i].GetString(), text) << "element " << i;
        ++i;
    }
}

bool HeapIsSound()
{
    return HeapValidate(GetProcessHeap(), 0, nullptr) != FALSE;
}

// ~2 GB: more than a 32-bit process can get, so the allocation really fails.
const int kHugeLength = 0x3FFFFFF0;
const INT_PTR kHugeSlots = MAXINT_PTR / static_cast<INT_PTR>(sizeof(CString));

}  // namespace

TEST(CStringLayout, MatchesTheDocumentedBlock)
{
    CString s(L"h\u00e9llo");
    ASSERT_TRUE(s.Preallocate(20));
    wchar_t *chars;
    std::memcpy(&chars, static_cast<const void *>(&s), sizeof(chars));
    ASSERT_EQ(chars, s.GetString());
    const auto *header = reinterpret_cast<const ForeignStringHeader *>(chars) - 1;
    EXPECT_EQ(header->length, 5);
    EXPECT_GE(header->capacity, 20);
    EXPECT_EQ(chars[5], L'\0');

    CString empty;
    std::memcpy(&chars, static_cast<const void *>(&empty), sizeof(chars));
    EXPECT_EQ(chars, nullptr);
    EXPECT_STREQ(empty.GetString(), L"");
}

TEST(CString, ConstructsAndCopiesByValue)
{
    EXPECT_TRUE(CString().IsEmpty());
    EXPECT_TRUE(CString(static_cast<LPCWSTR>(nullptr)).IsEmpty());
    EXPECT_STREQ(CString(L"abcdef", 3).GetString(), L"abc");
    EXPECT_EQ(CString(L"a\0b", 3).GetLength(), 3);  // embedded NUL kept by length
    EXPECT_STREQ(CString(L'x', 3).GetString(), L"xxx");

    CString original(L"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600.bmp");
    EXPECT_EQ(original.GetLength(), 15);  // UTF-16 code units, the emoji is two
    CString copy(original);
    copy.SetAt(0, L'K');
    copy += L"!";
    EXPECT_STREQ(original.GetString(), L"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600.bmp");
    EXPECT_STREQ(copy.GetString(), L"Kr\u00fc\u00dfe \u65e5\u672c \U0001F600.bmp!");

    CString assigned;
    assigned = original;
    EXPECT_TRUE(assigned == original);
    EXPECT_NE(assigned.GetString(), original.GetString());
    assigned = assigned;
    EXPECT_TRUE(assigned == original);

    CString moved(static_cast<CString &&>(assigned));
    EXPECT_TRUE(moved == original);
    EXPECT_TRUE(assigned.IsEmpty());
}

TEST(CString, AssignsAndAppendsFromItsOwnBuffer)
{
    CString s(L"0123456789");
    s = s.GetString() + 4;  // source inside the destination
    EXPECT_STREQ(s.GetString(), L"456789");

    s += s;  // grows while reading itself
    EXPECT_STREQ(s.GetString(), L"456789456789");
    s.Append(s.GetString() + 10, 2);
    EXPECT_STREQ(s.GetString(), L"45678945678989");

    CString built;
    for (int i = 0; i < 1000; ++i)
        built += static_cast<wchar_t>(L'a' + i % 26);
    ASSERT_EQ(built.GetLength(), 1000);
    EXPECT_EQ(built[999], static_cast<wchar_t>(L'a' + 999 % 26));
    EXPECT_EQ(built.GetAt(1000), L'\0');
    EXPECT_EQ(built.GetAt(-1), L'\0');
}

TEST(CString, ConcatenatesAndCompares)
{
    const CString dir(L"C:\\Bilder");
    EXPECT_STREQ((dir + L"\\" + CString(L"a.bmp")).GetString(), L"C:\\Bilder\\a.bmp");
    EXPECT_STREQ((L"[" + dir + L']').GetString(), L"[C:\\Bilder]");
    EXPECT_STREQ((L'<' + dir).GetString(), L"<C:\\Bilder");

    struct Case {
        LPCWSTR a, b;
        int compare;  // sign
        int noCase;   // sign
    };
    const Case cases[] = {
        {L"abc", L"abc", 0, 0},
        {L"abc", L"abd", -1, -1},
        {L"abd", L"abc", 1, 1},
        {L"ab", L"abc", -1, -1},
        {L"", L"", 0, 0},
        {L"ABC", L"abc", -1, 0},
        {L"x.BMP", L"x.bmp", -1, 0},
        {L"\u00c4rger", L"\u00e4RGER", -1, 0},  // case folding beyond ASCII
        {L"\u00e9", L"e", 1, 1},
    };
    for (const Case &c : cases) {
        const CString a(c.a);
        auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
        EXPECT_EQ(sign(a.Compare(c.b)), c.compare) << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
        EXPECT_EQ(sign(a.CompareNoCase(c.b)), c.noCase) << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
        EXPECT_EQ(a == c.b, c.compare == 0);
        EXPECT_EQ(c.b == a, c.compare == 0);
        EXPECT_EQ(a != CString(c.b), c.compare != 0);
    }
    EXPECT_EQ(CString(L"").Compare(nullptr), 0);
}

TEST(CString, ExtractsAndSearchesWithClamping)
{
    const CString s(L"C:\\dir\\name.bmp");  // 15 characters
    struct Case {
        CString got;
        LPCWSTR expected;
    };
    const Case cases[] = {
        {s.Left(2), L"C:"},        {s.Left(-1), L""},           {s.Left(99), L"C:\\dir\\name.bmp"},
        {s.Right(4), L".bmp"},     {s.Right(99), L"C:\\dir\\name.bmp"}, {s.Right(0), L""},
        {s.Mid(7), L"name.bmp"},   {s.Mid(7, 4), L"name"},      {s.Mid(-3, 2), L"C:"},
        {s.Mid(14, 9), L"p"},      {s.Mid(15), L""},            {s.Mid(99, 1), L""},
        {s.Mid(3, -1), L""},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_STREQ(cases[i].got.GetString(), cases[i].expected) << "case " << i;

    EXPECT_EQ(s.Find(L'\\'), 2);
    EXPECT_EQ(s.Find(L'\\', 3), 6);
    EXPECT_EQ(s.Find(L'\\', 7), -1);
    EXPECT_EQ(s.Find(L'C', -5), 0);
    EXPECT_EQ(s.Find(L".bmp"), 11);
    EXPECT_EQ(s.Find(L"dir", 3), 3);
    EXPECT_EQ(s.Find(L"dir", 4), -1);
    EXPECT_EQ(s.Find(L"name.bmpx"), -1);
    EXPECT_EQ(s.Find(L"p", 14), 14);
    EXPECT_EQ(s.Find(L"", 15), 15);
    EXPECT_EQ(s.Find(L"", 16), -1);
    EXPECT_EQ(s.Find(static_cast<LPCWSTR>(nullptr)), -1);
    EXPECT_EQ(s.ReverseFind(L'\\'), 6);
    EXPECT_EQ(s.ReverseFind(L'?'), -1);
    EXPECT_EQ(CString().ReverseFind(L'a'), -1);
}

TEST(CString, MapsCaseBeyondAscii)
{
    CString s(L"Stra\u00dfe \u00c4\u00d6\u00dc.BMP");
    s.MakeLower();
    EXPECT_STREQ(s.GetString(), L"stra\u00dfe \u00e4\u00f6\u00fc.bmp");
    s.MakeUpper();
    EXPECT_STREQ(s.GetString(), L"STRA\u00dfE \u00c4\u00d6\u00dc.BMP");
    CString empty;
    EXPECT_TRUE(empty.MakeUpper().IsEmpty());
}

TEST(CString, LendsItsBuffer)
{
    CString s(L"abc");
    wchar_t *buffer = s.GetBuffer(MAX_PATH);
    ASSERT_NE(buffer, nullptr);
    EXPECT_STREQ(buffer, L"abc");  // content kept
    ASSERT_NE(GetWindowsDirectoryW(buffer, MAX_PATH), 0u);
    s.ReleaseBuffer();
    EXPECT_EQ(s.GetLength(), lstrlenW(s.GetString()));
    EXPECT_GT(s.GetLength(), 2);

    buffer = s.GetBuffer(4);
    lstrcpyW(buffer, L"wxyz");
    s.ReleaseBuffer(2);
    EXPECT_STREQ(s.GetString(), L"wx");

    // A buffer written full, NUL slot included, ends at the buffer's end.
    CString t;
    buffer = t.GetBuffer(3);
    ASSERT_NE(buffer, nullptr);
    for (int i = 0; i <= 3; ++i)
        buffer[i] = L'q';
    t.ReleaseBuffer();
    EXPECT_STREQ(t.GetString(), L"qqq");
    t.GetBuffer(3);
    t.ReleaseBuffer(99);
    EXPECT_STREQ(t.GetString(), L"qqq");

    CString u;
    buffer = u.GetBufferSetLength(5);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(u.GetLength(), 5);
    for (int i = 0; i < 5; ++i)
        buffer[i] = static_cast<wchar_t>(L'1' + i);
    EXPECT_STREQ(u.GetString(), L"12345");
}

TEST(CString, FailedAllocationLeavesTheStringAsItWas)
{
    CString s(L"keep");
#if !defined(_WIN64)
    // 2 GiB cannot be had in a 32-bit process; a 64-bit one may well get it.
    EXPECT_FALSE(s.Preallocate(kHugeLength));
    EXPECT_EQ(s.GetBuffer(kHugeLength), nullptr);
#endif
    EXPECT_EQ(s.GetBufferSetLength(-1), nullptr);
    EXPECT_FALSE(s.SetString(L"x", -1));
    EXPECT_FALSE(s.Append(L"x", -1));
    EXPECT_STREQ(s.GetString(), L"keep");
    EXPECT_EQ(s.GetLength(), 4);
}

TEST(CStringArray, AccessesAndReplacesElements)
{
    CStringArray a;
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.GetUpperBound(), -1);
    EXPECT_EQ(a.GetData(), nullptr);
    EXPECT_EQ(a.Add(L"one"), 0);
    EXPECT_EQ(a.Add(CString(L"two")), 1);
    EXPECT_EQ(a.Add(static_cast<LPCWSTR>(nullptr)), 2);
    EXPECT_EQ(a.GetCount(), 3);
    EXPECT_EQ(a.GetUpperBound(), 2);
    ExpectElements(a, {L"one", L"two", L""});

    EXPECT_TRUE(a.SetAt(2, L"three"));
    EXPECT_TRUE(a.SetAt(0, a[1]));  // from another element
    a.ElementAt(1) += L"!";
    a[2].MakeUpper();
    ExpectElements(a, {L"two", L"two!", L"THREE"});
    EXPECT_STREQ(a.GetData()[1].GetString(), L"two!");

    const CStringArray &c = a;
    EXPECT_STREQ(c.GetAt(3).GetString(), L"");  // out of range reads empty
    EXPECT_STREQ(c[-1].GetString(), L"");
    EXPECT_FALSE(a.SetAt(3, L"x"));
    EXPECT_FALSE(a.SetAt(-1, L"x"));
    ExpectElements(a, {L"two", L"two!", L"THREE"});
}

TEST(CStringArray, AddsItsOwnElementsThroughGrowth)
{
    // Each Add may move the element block while reading from it.
    CStringArray a;
    a.Add(L"seed");
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(a.Add(a[i]), i + 1);
    EXPECT_EQ(a.GetSize(), 201);
    for (INT_PTR i = 0; i < a.GetSize(); ++i)
        ASSERT_STREQ(a[i].GetString(), L"seed");
    EXPECT_TRUE(HeapIsSound());
}

TEST(CStringArray, SetsSize)
{
    CStringArray a;
    ASSERT_TRUE(a.SetSize(3));
    ExpectElements(a, {L"", L"", L""});
    a.SetAt(0, L"a");
    a.SetAt(2, L"c");
    ASSERT_TRUE(a.SetSize(2));
    ExpectElements(a, {L"a", L""});
    ASSERT_TRUE(a.SetSize(4, 16));
    ExpectElements(a, {L"a", L"", L"", L""});
    EXPECT_GE(ViewOf(a).maxSize, 4);
    EXPECT_EQ(ViewOf(a).growBy, 16);
    EXPECT_FALSE(a.SetSize(-1));
    ASSERT_TRUE(a.SetSize(0));
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.GetData(), nullptr);  // block released
}

TEST(CStringArray, CopyMakesAnExactIndependentCopy)
{
    struct Case {
        std::vector<LPCWSTR> destination;
        std::vector<LPCWSTR> source;
    };
    const Case cases[] = {
        {{}, {L"a", L"b", L"c"}},
        {{L"x", L"y", L"z", L"w", L"v"}, {L"a", L"b"}},  // longer destination shrinks
        {{L"x"}, {L"a", L"\u00fc.bmp", L"\u65e5\u672c.bmp"}},
        {{L"x", L"y"}, {}},  // empty source empties the destination
        {{}, {}},
    };
    for (const Case &c : cases) {
        CStringArray destination, source;
        for (LPCWSTR s : c.destination)
            destination.Add(s);
        for (LPCWSTR s : c.source)
            source.Add(s);
        ASSERT_TRUE(destination.Copy(source));
        ExpectElements(destination, c.source);
        ExpectElements(source, c.source);
        for (INT_PTR i = 0; i < destination.GetSize(); ++i) {
            EXPECT_NE(destination[i].GetString(), source[i].GetString());
            destination[i] += L"+";
        }
        ExpectElements(source, c.source);
    }

    CStringArray self;
    self.Add(L"a");
    self.Add(L"b");
    ASSERT_TRUE(self.Copy(self));
    ExpectElements(self, {L"a", L"b"});
    self = self;
    ExpectElements(self, {L"a", L"b"});

    CStringArray constructed(self);
    CStringArray assigned;
    assigned.Add(L"old");
    assigned = self;
    self.RemoveAll();
    ExpectElements(constructed, {L"a", L"b"});
    ExpectElements(assigned, {L"a", L"b"});
}

TEST(CStringArray, InsertsAppendsAndRemoves)
{
    CStringArray a;
    a.Add(L"a");
    a.Add(L"d");
    EXPECT_TRUE(a.InsertAt(1, L"b"));
    EXPECT_TRUE(a.InsertAt(2, CString(L"c"), 2));
    ExpectElements(a, {L"a", L"b", L"c", L"c", L"d"});
    EXPECT_TRUE(a.InsertAt(0, a[4]));  // an element of its own, then moved
    ExpectElements(a, {L"d", L"a", L"b", L"c", L"c", L"d"});
    EXPECT_TRUE(a.InsertAt(8, L"z"));  // past the end: padded with empty strings
    ExpectElements(a, {L"d", L"a", L"b", L"c", L"c", L"d", L"", L"", L"z"});
    EXPECT_FALSE(a.InsertAt(-1, L"bad"));
    EXPECT_FALSE(a.InsertAt(0, L"bad", -1));
    EXPECT_TRUE(a.InsertAt(0, L"none", 0));

    EXPECT_TRUE(a.RemoveAt(6, 3));
    EXPECT_TRUE(a.RemoveAt(0));
    ExpectElements(a, {L"a", L"b", L"c", L"c", L"d"});
    EXPECT_TRUE(a.RemoveAt(2, 2));
    ExpectElements(a, {L"a", L"b", L"d"});
    const INT_PTR badRanges[][2] = {{3, 1}, {-1, 1}, {1, 3}, {0, -1}, {1, MAXINT_PTR}};
    for (const auto &range : badRanges)
        EXPECT_FALSE(a.RemoveAt(range[0], range[1])) << range[0] << "," << range[1];
    EXPECT_TRUE(a.RemoveAt(3, 0));
    ExpectElements(a, {L"a", L"b", L"d"});

    EXPECT_EQ(a.Append(a), 3);  // self append
    ExpectElements(a, {L"a", L"b", L"d", L"a", L"b", L"d"});
    CStringArray b;
    b.Add(L"x");
    EXPECT_EQ(b.Append(CStringArray()), 1);
    EXPECT_TRUE(b.InsertAt(0, &a));
    EXPECT_TRUE(b.InsertAt(1, &b));
    ExpectElements(b, {L"a", L"a", L"b", L"d", L"a", L"b", L"d", L"x", L"b", L"d", L"a", L"b", L"d", L"x"});
    EXPECT_FALSE(b.InsertAt(0, static_cast<const CStringArray *>(nullptr)));
    b.RemoveAll();
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_TRUE(HeapIsSound());
}

TEST(CStringArray, FailedAllocationLeavesTheArrayAsItWas)
{
    CStringArray a;
    a.Add(L"a");
    a.Add(L"b");
    const ForeignArray before = ViewOf(a);
    EXPECT_FALSE(a.SetSize(MAXINT_PTR));      // more slots than addresses
    EXPECT_FALSE(a.SetSize(kHugeSlots));      // a block the heap cannot give
    EXPECT_FALSE(a.InsertAt(1, L"x", kHugeSlots));
    EXPECT_FALSE(a.InsertAt(MAXINT_PTR - 1, L"x", 2));
    EXPECT_EQ(a.Add(L"c"), 2);  // the array still works
    EXPECT_TRUE(a.RemoveAt(2));
    const ForeignArray after = ViewOf(a);
    EXPECT_EQ(after.data, before.data);
    ExpectElements(a, {L"a", L"b"});
}

TEST(CStringArray, SharesItsMemoryWithAnotherModule)
{
    // The layout our side writes is the documented one.
    CStringArray ours;
    ours.Add(L"\u00fcber.bmp");
    ours.Add(L"zwei.bmp");
    const ForeignArray view = ViewOf(ours);
    ASSERT_EQ(view.size, 2);
    ASSERT_GE(view.maxSize, 2);
    EXPECT_EQ(view.growBy, 0);
    EXPECT_STREQ(view.data[0], L"\u00fcber.bmp");
    EXPECT_EQ((reinterpret_cast<ForeignStringHeader *>(view.data[1]) - 1)->length, 8);

    // Copying out of and into an array that another module allocated: our side
    // frees and grows that module's blocks.
    const wchar_t *const texts[] = {L"C:\\a.bmp", L"C:\\\u65e5\u672c.bmp", L"C:\\c.bmp"};
    CStringArray foreign;
    BuildForeign(foreign, texts, 3, 2);
    CStringArray copy;
    ASSERT_TRUE(copy.Copy(foreign));
    ExpectElements(copy, {L"C:\\a.bmp", L"C:\\\u65e5\u672c.bmp", L"C:\\c.bmp"});

    foreign[0] += L"x";          // within the foreign string's spare room
    foreign[1] += L"-longer-than-three";  // beyond it: freed here, reallocated
    EXPECT_EQ(foreign.Add(L"d"), 3);  // into a spare slot
    EXPECT_EQ(foreign.Add(L"e"), 4);
    EXPECT_EQ(foreign.Add(L"f"), 5);  // grows the foreign block
    ExpectElements(foreign, {L"C:\\a.bmpx", L"C:\\\u65e5\u672c.bmp-longer-than-three", L"C:\\c.bmp", L"d", L"e", L"f"});
    ASSERT_TRUE(foreign.Copy(ours));
    ExpectElements(foreign, {L"\u00fcber.bmp", L"zwei.bmp"});
    EXPECT_TRUE(HeapIsSound());

    // And the other module frees what we allocated, with the process heap.
    ForeignArray handOver = ViewOf(foreign);
    std::memset(static_cast<void *>(&foreign), 0, sizeof(foreign));  // now the other side's
    for (INT_PTR i = 0; i < handOver.size; ++i)
        FreeForeignString(handOver.data[i]);
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, handOver.data));
    EXPECT_TRUE(HeapIsSound());
}
