#pragma once
// CString and CStringArray: the UTF-16 string and string array through which an
// application and the filter module exchange the file list. The module works on
// the application's array object directly, so both sides may be built by
// different compilers with different C runtimes. Everything here is inline and
// neither class has virtual functions, so the object layout and the memory
// protocol below are the whole contract.
//
// Binary layout (fixed; both modules must agree on it):
//
//   CString      { wchar_t *m_pszData; }                          one pointer
//     m_pszData is null (an empty string), or points at the first character of a
//     block from HeapAlloc(GetProcessHeap(), 0, ...) laid out as
//         int nDataLength;               characters in use, not counting the NUL
//         int nAllocLength;              characters that fit, not counting the NUL
//         wchar_t chars[nAllocLength + 1];
//     m_pszData == chars, and chars[nDataLength] == 0. A block may hold length 0,
//     so an empty string is either form. The block is released with
//     HeapFree(GetProcessHeap(), 0, <address of nDataLength>).
//
//   CStringArray { CString *m_pData; INT_PTR m_nSize; INT_PTR m_nMaxSize;
//                  INT_PTR m_nGrowBy; }                            four pointer-sized words
//     m_pData is null when m_nMaxSize is 0, else a HeapAlloc(GetProcessHeap(), 0, ...)
//     block of m_nMaxSize CString slots. Slots [0, m_nSize) hold strings; the
//     rest are spare memory whose contents mean nothing. m_nGrowBy is the growth
//     step in slots, 0 for automatic.
//
// Because all memory comes from the process heap, either module may free or
// grow what the other allocated. Needs kernel32 and user32 (case mapping) and
// _WIN32_WINNT 0x0600 or later (CompareStringOrdinal).
//
// Failure handling: nothing here throws. An operation that runs out of memory
// leaves its object unchanged. Where a caller needs to know, the operation says
// so: the CString members SetString, Append and Preallocate and the CStringArray
// members SetSize, SetAt, InsertAt and Copy return false (also for a bad index
// or count, as RemoveAt does), Add and Append return -1, GetBuffer and
// GetBufferSetLength return null. Constructors and operators cannot report: a
// copy constructed without memory comes out empty, and a failed assignment or
// operator+= leaves its left side as it was.
#include <windows.h>
#include <new>  // placement new only

class CStringArray;

class CString {
public:
    CString() noexcept : m_pszData(nullptr) {}
    CString(const CString &src) : m_pszData(nullptr) { SetString(src.m_pszData, src.GetLength()); }
    CString(CString &&src) noexcept : m_pszData(src.m_pszData) { src.m_pszData = nullptr; }
    CString(LPCWSTR psz) : m_pszData(nullptr) { SetString(psz); }
    CString(LPCWSTR pch, int nLength) : m_pszData(nullptr) { SetString(pch, nLength); }
    explicit CString(wchar_t ch, int nRepeat = 1) : m_pszData(nullptr)
    {
        if (nRepeat > 0 && Preallocate(nRepeat)) {
            for (int i = 0; i < nRepeat; ++i)
                m_pszData[i] = ch;
            SetLength(nRepeat);
        }
    }
    ~CString() { Free(m_pszData); }

    CString &operator=(const CString &src)
    {
        SetString(src.m_pszData, src.GetLength());
        return *this;
    }
    CString &operator=(CString &&src) noexcept
    {
        if (this != &src) {
            Free(m_pszData);
            m_pszData = src.m_pszData;
            src.m_pszData = nullptr;
        }
        return *this;
    }
    CString &operator=(LPCWSTR psz)
    {
        SetString(psz);
        return *this;
    }
    CString &operator=(wchar_t ch)
    {
        SetString(&ch, 1);
        return *this;
    }

    // Replaces the content; pch may point into this string. A null pch or a
    // length of 0 empties it. False (content unchanged) when out of memory or
    // for a negative or oversized length.
    bool SetString(LPCWSTR psz) { return SetString(psz, StringLength(psz)); }
    bool SetString(LPCWSTR pch, int nLength)
    {
        if (nLength < 0 || nLength > kMaxLength)
            return false;
        if (!pch || nLength == 0) {
            if (m_pszData)
                SetLength(0);
            return true;
        }
        if (m_pszData && nLength <= Capacity()) {
            MoveMemory(m_pszData, pch, Bytes(nLength));
            SetLength(nLength);
            return true;
        }
        wchar_t *p = Allocate(nLength);
        if (!p)
            return false;
        CopyMemory(p, pch, Bytes(nLength));
        Free(m_pszData);
        m_pszData = p;
        SetLength(nLength);
        return true;
    }

    // Appends nLength characters; pch may point into this string.
    bool Append(LPCWSTR pch, int nLength)
    {
        if (nLength < 0)
            return false;
        if (!pch || nLength == 0)
            return true;
        const int length = GetLength();
        if (nLength > kMaxLength - length)
            return false;
        const int newLength = length + nLength;
        if (!m_pszData || newLength > Capacity()) {
            // Grow by half again so a loop of appends stays linear.
            int capacity = length + length / 2;
            if (capacity < newLength || capacity > kMaxLength)
                capacity = newLength;
            wchar_t *p = Allocate(capacity);
            if (!p)
                return false;
            if (length)
                CopyMemory(p, m_pszData, Bytes(length));
            CopyMemory(p + length, pch, Bytes(nLength));
            Free(m_pszData);
            m_pszData = p;
        } else {
            MoveMemory(m_pszData + length, pch, Bytes(nLength));
        }
        SetLength(newLength);
        return true;
    }
    bool Append(LPCWSTR psz) { return Append(psz, StringLength(psz)); }

    // Makes room for nLength characters without changing the content.
    bool Preallocate(int nLength)
    {
        if (nLength < 0 || nLength > kMaxLength)
            return false;
        if (m_pszData && nLength <= Capacity())
            return true;
        wchar_t *p = Allocate(nLength);
        if (!p)
            return false;
        const int length = GetLength();
        if (length)
            CopyMemory(p, m_pszData, Bytes(length));
        Free(m_pszData);
        m_pszData = p;
        SetLength(length);
        return true;
    }

    int GetLength() const { return m_pszData ? HeaderOf(m_pszData)->nDataLength : 0; }
    bool IsEmpty() const { return GetLength() == 0; }
    void Empty()
    {
        Free(m_pszData);
        m_pszData = nullptr;
    }

    LPCWSTR GetString() const { return m_pszData ? m_pszData : L""; }
    operator LPCWSTR() const { return GetString(); }

    // Out-of-range indexes read as NUL.
    wchar_t GetAt(int iChar) const { return iChar >= 0 && iChar < GetLength() ? m_pszData[iChar] : L'\0'; }
    wchar_t operator[](int iChar) const { return GetAt(iChar); }
    void SetAt(int iChar, wchar_t ch)
    {
        if (iChar >= 0 && iChar < GetLength())
            m_pszData[iChar] = ch;
    }

    CString &operator+=(const CString &str)
    {
        Append(str.m_pszData, str.GetLength());
        return *this;
    }
    CString &operator+=(LPCWSTR psz)
    {
        Append(psz);
        return *this;
    }
    CString &operator+=(wchar_t ch)
    {
        Append(&ch, 1);
        return *this;
    }

    // Ordinal comparison by UTF-16 code unit, like wcscmp: <0, 0 or >0.
    int Compare(LPCWSTR psz) const
    {
        const wchar_t *a = GetString();
        const wchar_t *b = psz ? psz : L"";
        while (*a && *a == *b) {
            ++a;
            ++b;
        }
        return *a == *b ? 0 : (*a < *b ? -1 : 1);
    }
    // Ordinal comparison ignoring case the way the file system does (Unicode
    // upper-case mapping, not only ASCII).
    int CompareNoCase(LPCWSTR psz) const
    {
        const int result = CompareStringOrdinal(GetString(), -1, psz ? psz : L"", -1, TRUE);
        return result ? result - CSTR_EQUAL : Compare(psz);
    }

    // Left, Mid and Right clamp their arguments to the string, as MFC does.
    CString Left(int nCount) const { return Mid(0, nCount); }
    CString Right(int nCount) const
    {
        const int length = GetLength();
        if (nCount < 0)
            nCount = 0;
        if (nCount > length)
            nCount = length;
        return Mid(length - nCount, nCount);
    }
    CString Mid(int iFirst) const { return Mid(iFirst, GetLength()); }
    CString Mid(int iFirst, int nCount) const
    {
        const int length = GetLength();
        if (iFirst < 0)
            iFirst = 0;
        if (iFirst > length)
            iFirst = length;
        if (nCount < 0)
            nCount = 0;
        if (nCount > length - iFirst)
            nCount = length - iFirst;
        return CString(GetString() + iFirst, nCount);
    }

    // Index of the first match at or after iStart, or -1.
    int Find(wchar_t ch, int iStart = 0) const
    {
        const int length = GetLength();
        for (int i = iStart < 0 ? 0 : iStart; i < length; ++i) {
            if (m_pszData[i] == ch)
                return i;
        }
        return -1;
    }
    int Find(LPCWSTR pszSub, int iStart = 0) const
    {
        if (!pszSub)
            return -1;
        const int length = GetLength();
        const int subLength = StringLength(pszSub);
        if (iStart < 0)
            iStart = 0;
        if (subLength < 0 || iStart > length || subLength > length - iStart)
            return -1;
        const wchar_t *text = GetString();
        for (int i = iStart; i <= length - subLength; ++i) {
            int j = 0;
            while (j < subLength && text[i + j] == pszSub[j])
                ++j;
            if (j == subLength)
                return i;
        }
        return -1;
    }
    int ReverseFind(wchar_t ch) const
    {
        for (int i = GetLength() - 1; i >= 0; --i) {
            if (m_pszData[i] == ch)
                return i;
        }
        return -1;
    }

    CString &MakeLower()
    {
        if (GetLength())
            CharLowerBuffW(m_pszData, static_cast<DWORD>(GetLength()));
        return *this;
    }
    CString &MakeUpper()
    {
        if (GetLength())
            CharUpperBuffW(m_pszData, static_cast<DWORD>(GetLength()));
        return *this;
    }

    // A writable buffer of at least nMinBufLength characters plus the NUL,
    // holding the current content; null when out of memory. Call ReleaseBuffer
    // before using the string again.
    LPWSTR GetBuffer() { return GetBuffer(0); }
    LPWSTR GetBuffer(int nMinBufLength)
    {
        if (nMinBufLength < GetLength())
            nMinBufLength = GetLength();
        return Preallocate(nMinBufLength) ? m_pszData : nullptr;
    }
    // Fixes the length after writing into the buffer: nNewLength, or up to the
    // first NUL when -1, never beyond the buffer.
    void ReleaseBuffer(int nNewLength = -1)
    {
        if (!m_pszData)
            return;
        const int capacity = Capacity();
        if (nNewLength < 0) {
            nNewLength = 0;
            while (nNewLength < capacity && m_pszData[nNewLength])
                ++nNewLength;
        }
        SetLength(nNewLength < capacity ? nNewLength : capacity);
    }
    LPWSTR GetBufferSetLength(int nLength)
    {
        if (nLength < 0)
            return nullptr;
        LPWSTR p = GetBuffer(nLength);
        if (p)
            SetLength(nLength);
        return p;
    }

private:
    friend class CStringArray;

    struct Header {
        int nDataLength;
        int nAllocLength;
    };
    // Keeps the block size, header included, within a positive int.
    static const int kMaxLength = (0x7FFFFFFF - static_cast<int>(sizeof(Header))) / static_cast<int>(sizeof(wchar_t)) - 1;

    static SIZE_T Bytes(int nChars) { return static_cast<SIZE_T>(nChars) * sizeof(wchar_t); }
    static Header *HeaderOf(wchar_t *p) { return reinterpret_cast<Header *>(p) - 1; }

    // -1 when longer than any string may be.
    static int StringLength(LPCWSTR psz)
    {
        if (!psz)
            return 0;
        int length = 0;
        while (psz[length]) {
            if (length == kMaxLength)
                return -1;
            ++length;
        }
        return length;
    }
    static wchar_t *Allocate(int nAllocLength)
    {
        const SIZE_T bytes = sizeof(Header) + (static_cast<SIZE_T>(nAllocLength) + 1) * sizeof(wchar_t);
        Header *header = static_cast<Header *>(HeapAlloc(GetProcessHeap(), 0, bytes));
        if (!header)
            return nullptr;
        header->nDataLength = 0;
        header->nAllocLength = nAllocLength;
        wchar_t *chars = reinterpret_cast<wchar_t *>(header + 1);
        chars[0] = L'\0';
        return chars;
    }
    static void Free(wchar_t *p)
    {
        if (p)
            HeapFree(GetProcessHeap(), 0, HeaderOf(p));
    }
    int Capacity() const { return m_pszData ? HeaderOf(m_pszData)->nAllocLength : 0; }
    // Only with a block of at least nLength characters.
    void SetLength(int nLength)
    {
        HeaderOf(m_pszData)->nDataLength = nLength;
        m_pszData[nLength] = L'\0';
    }

    wchar_t *m_pszData;
};

inline CString operator+(const CString &a, LPCWSTR b)
{
    CString result(a);
    result += b;
    return result;
}
inline CString operator+(const CString &a, const CString &b)
{
    CString result;
    if (result.Preallocate(a.GetLength() + b.GetLength())) {
        result += a;
        result += b;
    }
    return result;
}
inline CString operator+(LPCWSTR a, const CString &b)
{
    CString result(a);
    result += b;
    return result;
}
inline CString operator+(const CString &a, wchar_t b)
{
    CString result(a);
    result += b;
    return result;
}
inline CString operator+(wchar_t a, const CString &b)
{
    CString result(a);
    result += b;
    return result;
}

inline bool operator==(const CString &a, const CString &b) { return a.Compare(b) == 0; }
inline bool operator==(const CString &a, LPCWSTR b) { return a.Compare(b) == 0; }
inline bool operator==(LPCWSTR a, const CString &b) { return b.Compare(a) == 0; }
inline bool operator!=(const CString &a, const CString &b) { return !(a == b); }
inline bool operator!=(const CString &a, LPCWSTR b) { return !(a == b); }
inline bool operator!=(LPCWSTR a, const CString &b) { return !(a == b); }

// Ordered array of strings. Indexes passed to ElementAt and the non-const
// operator[] must be in range (they are not checked, as in MFC); GetAt and the
// const operator[] give an empty string for an index out of range. Not
// thread-safe.
class CStringArray {
public:
    CStringArray() noexcept : m_pData(nullptr), m_nSize(0), m_nMaxSize(0), m_nGrowBy(0) {}
    // An array that cannot be copied for lack of memory comes out empty.
    CStringArray(const CStringArray &src) : m_pData(nullptr), m_nSize(0), m_nMaxSize(0), m_nGrowBy(0) { Copy(src); }
    CStringArray &operator=(const CStringArray &src)
    {
        Copy(src);
        return *this;
    }
    ~CStringArray() { RemoveAll(); }

    INT_PTR GetSize() const { return m_nSize; }
    INT_PTR GetCount() const { return m_nSize; }
    INT_PTR GetUpperBound() const { return m_nSize - 1; }
    bool IsEmpty() const { return m_nSize == 0; }

    // New slots are empty strings. nGrowBy -1 keeps the growth step; 0 makes it
    // automatic. Size 0 releases the element block.
    bool SetSize(INT_PTR nNewSize, INT_PTR nGrowBy = -1)
    {
        if (nNewSize < 0)
            return false;
        if (nGrowBy >= 0)
            m_nGrowBy = nGrowBy;
        if (nNewSize == 0) {
            RemoveAll();
            return true;
        }
        if (nNewSize > m_nSize) {
            if (!Reserve(nNewSize))
                return false;
            for (INT_PTR i = m_nSize; i < nNewSize; ++i)
                new (&m_pData[i]) CString();
        } else {
            for (INT_PTR i = nNewSize; i < m_nSize; ++i)
                m_pData[i].~CString();
        }
        m_nSize = nNewSize;
        return true;
    }

    const CString &GetAt(INT_PTR nIndex) const
    {
        if (nIndex >= 0 && nIndex < m_nSize)
            return m_pData[nIndex];
        static const CString empty;
        return empty;
    }
    CString &ElementAt(INT_PTR nIndex) { return m_pData[nIndex]; }
    const CString &operator[](INT_PTR nIndex) const { return GetAt(nIndex); }
    CString &operator[](INT_PTR nIndex) { return m_pData[nIndex]; }
    const CString *GetData() const { return m_pData; }
    CString *GetData() { return m_pData; }

    // False for an index out of range or when out of memory.
    bool SetAt(INT_PTR nIndex, LPCWSTR newElement)
    {
        return nIndex >= 0 && nIndex < m_nSize && m_pData[nIndex].SetString(newElement);
    }
    bool SetAt(INT_PTR nIndex, const CString &newElement)
    {
        return nIndex >= 0 && nIndex < m_nSize &&
               m_pData[nIndex].SetString(newElement.m_pszData, newElement.GetLength());
    }

    // The new element's index, or -1 when out of memory. The element may be one
    // of this array's own.
    INT_PTR Add(LPCWSTR newElement)
    {
        CString copy;
        if (!copy.SetString(newElement))
            return -1;
        return AddTaking(copy);
    }
    INT_PTR Add(const CString &newElement)
    {
        CString copy;
        if (!copy.SetString(newElement.m_pszData, newElement.GetLength()))
            return -1;
        return AddTaking(copy);
    }

    // Appends copies of src's elements (src may be this array); the index of
    // the first appended element, or -1 (array unchanged) when out of memory.
    INT_PTR Append(const CStringArray &src)
    {
        const INT_PTR oldSize = m_nSize;
        CStringArray copies;
        if (!copies.CopyFrom(src) || !InsertTaking(oldSize, copies))
            return -1;
        return oldSize;
    }

    // Makes this array the same size as src with a copy of each element, in
    // order; src stays as it was. Self-copy does nothing. False (array
    // unchanged) when out of memory.
    bool Copy(const CStringArray &src)
    {
        if (this == &src)
            return true;
        CStringArray copies;
        if (!copies.CopyFrom(src))
            return false;
        Swap(copies);  // the old elements go with copies
        return true;
    }

    // Inserts nCount copies of newElement at nIndex; an index beyond the end
    // first pads the array with empty strings. False (array unchanged) for a
    // negative index or count or when out of memory.
    bool InsertAt(INT_PTR nIndex, LPCWSTR newElement, INT_PTR nCount = 1)
    {
        CString value;
        return value.SetString(newElement) && InsertCopies(nIndex, value, nCount);
    }
    bool InsertAt(INT_PTR nIndex, const CString &newElement, INT_PTR nCount = 1)
    {
        CString value;
        return value.SetString(newElement.m_pszData, newElement.GetLength()) &&
               InsertCopies(nIndex, value, nCount);
    }
    // Inserts copies of all of pNewArray's elements (it may be this array).
    bool InsertAt(INT_PTR nStartIndex, const CStringArray *pNewArray)
    {
        if (!pNewArray || nStartIndex < 0)
            return false;
        CStringArray copies;
        return copies.CopyFrom(*pNewArray) && InsertTaking(nStartIndex, copies);
    }

    // False (nothing removed) when the range does not lie within the array.
    bool RemoveAt(INT_PTR nIndex, INT_PTR nCount = 1)
    {
        if (nIndex < 0 || nCount < 0 || nIndex > m_nSize || nCount > m_nSize - nIndex)
            return false;
        for (INT_PTR i = nIndex; i + nCount < m_nSize; ++i)
            m_pData[i] = static_cast<CString &&>(m_pData[i + nCount]);
        for (INT_PTR i = m_nSize - nCount; i < m_nSize; ++i)
            m_pData[i].~CString();
        m_nSize -= nCount;
        return true;
    }

    void RemoveAll()
    {
        for (INT_PTR i = 0; i < m_nSize; ++i)
            m_pData[i].~CString();
        if (m_pData)
            HeapFree(GetProcessHeap(), 0, m_pData);
        m_pData = nullptr;
        m_nSize = 0;
        m_nMaxSize = 0;
    }

private:
    static const INT_PTR kMaxSize = MAXINT_PTR / static_cast<INT_PTR>(sizeof(CString));

    // Grows the block to hold at least nMinSize slots, moving the elements.
    bool Reserve(INT_PTR nMinSize)
    {
        if (nMinSize <= m_nMaxSize)
            return true;
        if (nMinSize > kMaxSize)
            return false;
        INT_PTR step = m_nGrowBy;
        if (step <= 0) {
            step = m_nSize / 8;
            step = step < 4 ? 4 : (step > 1024 ? 1024 : step);
        }
        INT_PTR newMax = m_nMaxSize <= kMaxSize - step ? m_nMaxSize + step : kMaxSize;
        if (newMax < nMinSize)
            newMax = nMinSize;
        CString *block = static_cast<CString *>(
            HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(newMax) * sizeof(CString)));
        if (!block)
            return false;
        for (INT_PTR i = 0; i < m_nSize; ++i) {
            new (&block[i]) CString(static_cast<CString &&>(m_pData[i]));
            m_pData[i].~CString();
        }
        if (m_pData)
            HeapFree(GetProcessHeap(), 0, m_pData);
        m_pData = block;
        m_nMaxSize = newMax;
        return true;
    }

    // Fills this empty array with copies of src's elements, all or nothing.
    bool CopyFrom(const CStringArray &src)
    {
        if (src.m_nSize == 0)
            return true;
        CStringArray copies;
        copies.m_nGrowBy = src.m_nSize;  // one exact allocation
        if (!copies.SetSize(src.m_nSize))
            return false;
        for (INT_PTR i = 0; i < src.m_nSize; ++i) {
            if (!copies.m_pData[i].SetString(src.m_pData[i].m_pszData, src.m_pData[i].GetLength()))
                return false;
        }
        Swap(copies);
        return true;
    }

    INT_PTR AddTaking(CString &value)
    {
        if (!Reserve(m_nSize + 1))
            return -1;
        new (&m_pData[m_nSize]) CString(static_cast<CString &&>(value));
        return m_nSize++;
    }

    bool InsertCopies(INT_PTR nIndex, const CString &value, INT_PTR nCount)
    {
        if (nIndex < 0 || nCount < 0)
            return false;
        CStringArray copies;
        copies.m_nGrowBy = nCount;
        if (!copies.SetSize(nCount))
            return false;
        for (INT_PTR i = 0; i < nCount; ++i) {
            if (!copies.m_pData[i].SetString(value.m_pszData, value.GetLength()))
                return false;
        }
        return InsertTaking(nIndex, copies);
    }

    // Moves items' strings in at nIndex (padding with empty strings when it lies
    // beyond the end). Only the allocation can fail, and then nothing changes.
    bool InsertTaking(INT_PTR nIndex, CStringArray &items)
    {
        const INT_PTR count = items.m_nSize;
        if (nIndex < 0)
            return false;
        if (count == 0)
            return true;
        const INT_PTR oldSize = m_nSize;
        const INT_PTR base = nIndex > oldSize ? nIndex : oldSize;
        if (base > kMaxSize - count || !Reserve(base + count))
            return false;
        const INT_PTR newSize = base + count;
        for (INT_PTR i = oldSize; i < newSize; ++i)
            new (&m_pData[i]) CString();
        // Shift the tail up by count, top first, leaving empty strings behind.
        for (INT_PTR i = oldSize - 1; i >= nIndex; --i)
            m_pData[i + count] = static_cast<CString &&>(m_pData[i]);
        for (INT_PTR i = 0; i < count; ++i)
            m_pData[nIndex + i] = static_cast<CString &&>(items.m_pData[i]);
        m_nSize = newSize;
        return true;
    }

    void Swap(CStringArray &other)
    {
        CString *data = m_pData;
        m_pData = other.m_pData;
        other.m_pData = data;
        INT_PTR value = m_nSize;
        m_nSize = other.m_nSize;
        other.m_nSize = value;
        value = m_nMaxSize;
        m_nMaxSize = other.m_nMaxSize;
        other.m_nMaxSize = value;
        // The growth step belongs to the array object, not to its content.
    }

    CString *m_pData;
    INT_PTR m_nSize;
    INT_PTR m_nMaxSize;
    INT_PTR m_nGrowBy;
};

static_assert(sizeof(CString) == sizeof(void *), "CString is one pointer");
static_assert(sizeof(CStringArray) == 4 * sizeof(void *), "CStringArray is a pointer and three INT_PTR");
