/*
 * Converts a list of file names from and to a VARIANT holding a string array. Both directions
 * build the whole result aside and hand it over as the last step, so an early return leaves the
 * caller's output alone. Two small guards undo the array access and the array creation on every
 * way out.
 */
#include "push/file_names_variant.h"

#include <climits>
#include <cwchar>

namespace {

// The array's elements, reachable while this lives (SafeArrayAccessData locks it).
class ArrayData {
public:
    // A failed access clears m_array, which makes Ok false and keeps the destructor from unlocking
    // an array it never locked.
    explicit ArrayData(SAFEARRAY *array) : m_array(array)
    {
        if (FAILED(SafeArrayAccessData(array, reinterpret_cast<void **>(&m_items))))
            m_array = nullptr;
    }
    ~ArrayData()
    {
        if (m_array)
            SafeArrayUnaccessData(m_array);
    }
    // A copy would unlock the same array a second time.
    ArrayData(const ArrayData &) = delete;
    ArrayData &operator=(const ArrayData &) = delete;

    bool Ok() const { return m_array != nullptr; }
    BSTR *Items() const { return m_items; }

private:
    SAFEARRAY *m_array;
    BSTR *m_items = nullptr;
};

// Destroys a new array (and the strings in it) unless released to the caller.
struct ArrayOwner {
    SAFEARRAY *array;
    ~ArrayOwner()
    {
        if (array)
            SafeArrayDestroy(array);
    }
};

}  // namespace

HRESULT FileNamesFromVariant(const VARIANT &value, CStringArray *names)
{
    if (value.vt != (VT_ARRAY | VT_BSTR))
        return E_INVALIDARG;
    SAFEARRAY *array = value.parray;
    if (!array || SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != sizeof(BSTR))
        return E_INVALIDARG;
    // The vt speaks for the caller; the array's own type must agree, or its
    // elements are not string pointers at all.
    VARTYPE type = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(array, &type)) || type != VT_BSTR)
        return E_INVALIDARG;

    // Only the count matters, as Items is indexed from 0: an array with bounds 5 to 7 has count 3
    // and is read as items 0 to 2.
    const ULONG count = array->rgsabound[0].cElements;
    ArrayData data(array);
    if (!data.Ok())
        return E_INVALIDARG;
    CStringArray copy;
    if (!copy.SetSize(static_cast<INT_PTR>(count)))
        return E_OUTOFMEMORY;
    for (ULONG i = 0; i < count; ++i) {
        const BSTR name = data.Items()[i];
        if (!name)
            return E_INVALIDARG;
        const UINT length = SysStringLen(name);
        // SetString takes an int length. A BSTR carries its own length, so a NUL inside it is
        // found here: "a", NUL, "b" has length 3 and is refused, while an empty string passes.
        if (length > INT_MAX || std::wmemchr(name, L'\0', length))
            return E_INVALIDARG;
        if (!copy[static_cast<INT_PTR>(i)].SetString(name, static_cast<int>(length)))
            return E_OUTOFMEMORY;
    }
    return names->Copy(copy) ? S_OK : E_OUTOFMEMORY;
}

HRESULT FileNamesToVariant(const CStringArray &names, VARIANT *value)
{
    const INT_PTR count = names.GetSize();
    // The array's count is a ULONG; without this test a 64-bit count of 4294967297 would be cut to
    // 1.
    if (static_cast<ULONGLONG>(count) > ULONG_MAX)
        return E_OUTOFMEMORY;
    ArrayOwner owner{SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(count))};
    if (!owner.array)
        return E_OUTOFMEMORY;
    {
        // This block ends the access before the array is handed over. On a failure inside it, data
        // unlocks first and owner then destroys the array, which SafeArrayDestroy refuses to do
        // while it is locked.
        ArrayData data(owner.array);
        if (!data.Ok())
            return E_OUTOFMEMORY;
        for (INT_PTR i = 0; i < count; ++i) {
            const CString &name = names[i];
            data.Items()[i] = SysAllocStringLen(name.GetString(), static_cast<UINT>(name.GetLength()));
            // Null means no memory, since an empty name still gets a BSTR of length 0.
            if (!data.Items()[i])
                return E_OUTOFMEMORY;
        }
    }
    value->vt = VT_ARRAY | VT_BSTR;
    value->parray = owner.array;
    // The caller owns the array now, so the guard must not destroy it.
    owner.array = nullptr;
    return S_OK;
}
