/*
 * The application header from C, with nothing but the system's COM and OLE
 * automation: the filter is made through the module's own class factory (no
 * registration needed), reached through the C vtable, and given its file list
 * as a SAFEARRAY of BSTR, the way a language without our CStringArray passes it.
 * Prints one line per case and a summary; exits non-zero if any case failed.
 */
#define COBJMACROS
#include <windows.h>
#include <oleauto.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "QvxBmpPushSrc.h"

/* From file_names_c_second_unit.c. */
const GUID *file_names_guid_seen_by_second_unit(void);

/* Updated by check alone; main prints both at the end and turns a non-zero failed into exit code
   1. */
static int passed, failed;

/* A failed check is counted and printed but does not stop the run, so later cases still execute; a
   passing one only raises the counter. */
static void check(int ok, const char *what)
{
    if (ok) {
        ++passed;
    } else {
        ++failed;
        printf("FAIL  %s\n", what);
    }
}

/* The one filter instance under test. main fills it before the tests run and releases it after
   them, so the file list one test leaves behind is what the next one starts from. */
static IBmpPushSourceParams *params;

/* A VT_BSTR array of the given names, lower bound `lower`. */
static SAFEARRAY *make_names(LONG lower, const wchar_t *const *names, ULONG count)
{
    SAFEARRAYBOUND bound;
    bound.lLbound = lower;
    bound.cElements = count;
    SAFEARRAY *array = SafeArrayCreate(VT_BSTR, 1, &bound);
    BSTR *items = NULL;
    /* With a count of 0 there is nothing to fill, so names is never read and may be NULL. */
    if (array && count && SUCCEEDED(SafeArrayAccessData(array, (void **)&items))) {
        /* The array owns what is stored in it; a null name stays a null BSTR. */
        for (ULONG i = 0; i < count; ++i)
            items[i] = names[i] ? SysAllocString(names[i]) : NULL;
        /* Ends the lock taken by SafeArrayAccessData; a locked array cannot be destroyed. */
        SafeArrayUnaccessData(array);
    }
    return array;
}

/* The type tag and the array are passed separately so that test_bad_values can make them disagree.
   The VARIANT is never cleared here, so the array stays with the caller, who destroys it. */
static HRESULT set_names(VARTYPE vt, SAFEARRAY *array)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = vt;
    value.parray = array;
    return IBmpPushSourceParams_SetValue(params, &BPS_FileNames, &value);
}

/* Whether the filter's list reads back as exactly these names, in order. */
static int list_is(const wchar_t *const *names, ULONG count)
{
    VARIANT value;
    VariantInit(&value);
    if (IBmpPushSourceParams_GetValue(params, &BPS_FileNames, &value) != S_OK)
        return 0;
    int same = value.vt == (VT_ARRAY | VT_BSTR) && value.parray && SafeArrayGetDim(value.parray) == 1;
    /* Start values that cannot pass for a valid range should a bound not be fetched. */
    LONG lower = -1, upper = -2;
    /* The upper bound is inclusive: 4 names must read back as 0 to 3, and an empty list as lower
       0, upper -1. */
    if (same)
        same = SUCCEEDED(SafeArrayGetLBound(value.parray, 1, &lower)) &&
               SUCCEEDED(SafeArrayGetUBound(value.parray, 1, &upper)) && lower == 0 &&
               upper == (LONG)count - 1;
    BSTR *items = NULL;
    if (same && count && SUCCEEDED(SafeArrayAccessData(value.parray, (void **)&items))) {
        /* wcscmp stops at the first NUL, so the stored BSTR length is compared as well. A null
           BSTR fails even where the expected name is empty. */
        for (ULONG i = 0; i < count; ++i)
            same = same && items[i] && SysStringLen(items[i]) == wcslen(names[i]) &&
                   wcscmp(items[i], names[i]) == 0;
        SafeArrayUnaccessData(value.parray);
    }
    /* The array is the caller's: VariantClear frees it and its strings. */
    same = same && VariantClear(&value) == S_OK && value.vt == VT_EMPTY;
    return same;
}

/* Calls go both through the C macros and straight through lpVtbl, so a slot out of place in the C
   declaration would reach the wrong method. */
static void test_vtable_and_record(void)
{
    CLSID clsid;
    memset(&clsid, 0, sizeof(clsid));
    check(IBmpPushSourceParams_GetClassID(params, &clsid) == S_OK && IsEqualGUID(&clsid, &CLSID_BmpPushSource),
          "slot 3 (GetClassID) through the C vtable gives the filter's class id");
    check(params->lpVtbl->Reserved14(params, -1) == S_OK && params->lpVtbl->Reserved12(params) == E_NOTIMPL,
          "reserved slots 12 and 14 through the C vtable");

    /* The last field, framesDelivered, goes in as 99 and must read back as 0: the count is not
       taken from the caller. */
    BmpPushConfig config = {64, 48, 333333, 99};
    VARIANT value;
    VariantInit(&value);
    /* The record travels by address in byref while vt stays VT_EMPTY. The same VARIANT serves the
       read below, which fills config through that pointer. */
    value.byref = &config;
    check(IBmpPushSourceParams_SetValue(params, &BPS_Config, &value) == S_OK, "BPS_Config set from C");
    /* Overwrites the values just set, so a field that GetValue leaves unwritten cannot match by
       chance. */
    memset(&config, 0xA5, sizeof(config));
    check(IBmpPushSourceParams_GetValue(params, &BPS_Config, &value) == S_OK && config.width == 64 &&
              config.height == 48 && config.frameLength == 333333 && config.framesDelivered == 0,
          "BPS_Config reads back field by field");
}

static void test_names_round_trip(void)
{
    /* Covers a non-ASCII character, an empty name and a relative path; each must come back
       unchanged. */
    static const wchar_t *const names[] = {L"C:\\pictures\\one.bmp", L"Z:\\tmp\\zwei-\x00fc.png", L"",
                                           L"relative\\three.jpg"};
    SAFEARRAY *array = make_names(0, names, 4);
    check(set_names(VT_ARRAY | VT_BSTR, array) == S_OK, "four names set");
    /* The filter copied them: the caller's array may go at once. */
    SafeArrayDestroy(array);
    check(list_is(names, 4), "the list reads back as a new array, lower bound 0, in order");

    /* Goes in with indexes 1 to 2 and must come back as 0 to 1, since list_is insists on lower
       bound 0. */
    static const wchar_t *const vb[] = {L"C:\\a.bmp", L"C:\\b.bmp"};
    array = make_names(1, vb, 2);
    check(set_names(VT_ARRAY | VT_BSTR, array) == S_OK && list_is(vb, 2),
          "an array with lower bound 1 keeps its order");
    SafeArrayDestroy(array);

    /* The list still holds two names here, so reading back none shows that setting replaces the
       old list. */
    array = make_names(0, NULL, 0);
    check(set_names(VT_ARRAY | VT_BSTR, array) == S_OK && list_is(NULL, 0), "an empty array empties the list");
    SafeArrayDestroy(array);
}

/* Puts one known name in the list, then offers values that must each be refused with E_INVALIDARG.
   Reading the list after every refusal shows whether a bad value changed it. */
static void test_bad_values(void)
{
    static const wchar_t *const kept[] = {L"C:\\kept.bmp"};
    SAFEARRAY *good = make_names(0, kept, 1);
    set_names(VT_ARRAY | VT_BSTR, good);

    /* The valid name comes first, so a list overwritten before the null element is noticed would
       show up in list_is. */
    static const wchar_t *const with_null[] = {L"C:\\x.bmp", NULL};
    SAFEARRAY *null_element = make_names(0, with_null, 2);

    SAFEARRAY *embedded_nul = make_names(0, kept, 1);
    BSTR *items = NULL;
    if (SUCCEEDED(SafeArrayAccessData(embedded_nul, (void **)&items))) {
        /* The array owns its element, so the old string is freed before the slot is reused. */
        SysFreeString(items[0]);
        /* The explicit length of 10 carries the string past its NUL; SysAllocString would stop
           there and store just the four characters before it. */
        items[0] = SysAllocStringLen(L"C:\\a\0b.bmp", 10);
        SafeArrayUnaccessData(embedded_nul);
    }

    /* Two elements from index 0 in each dimension, so only the number of dimensions differs from
       an acceptable VT_BSTR array. */
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    SAFEARRAY *two_dims = SafeArrayCreate(VT_BSTR, 2, bounds);
    /* Numbers of a pointer's size, none of them 0: read as BSTRs they would be
     * pointers to nowhere, so only the array's own type can tell. */
    SAFEARRAY *numbers = SafeArrayCreateVector(sizeof(void *) == 8 ? VT_I8 : VT_I4, 0, 2);
    void *number_data = NULL;
    if (SUCCEEDED(SafeArrayAccessData(numbers, &number_data))) {
        memset(number_data, 0x11, 2 * sizeof(void *));
        SafeArrayUnaccessData(numbers);
    }
    SAFEARRAY *variants = SafeArrayCreateVector(VT_VARIANT, 0, 1);

    struct {
        const char *name;
        VARTYPE vt;
        SAFEARRAY *array;
    } cases[] = {
        {"vt VT_BSTR (not an array)", VT_BSTR, good},
        {"vt VT_ARRAY | VT_VARIANT", VT_ARRAY | VT_VARIANT, variants},
        {"vt VT_BYREF | VT_ARRAY | VT_BSTR", VT_BYREF | VT_ARRAY | VT_BSTR, good},
        {"vt VT_EMPTY", VT_EMPTY, good},
        {"a null array", VT_ARRAY | VT_BSTR, NULL},
        {"two dimensions", VT_ARRAY | VT_BSTR, two_dims},
        {"a null BSTR element", VT_ARRAY | VT_BSTR, null_element},
        {"a name with a NUL inside", VT_ARRAY | VT_BSTR, embedded_nul},
        {"vt says BSTR, the array holds numbers", VT_ARRAY | VT_BSTR, numbers},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        char what[160];
        const HRESULT hr = set_names(cases[i].vt, cases[i].array);
        snprintf(what, sizeof(what), "%s: E_INVALIDARG (got 0x%08lx), the list kept", cases[i].name,
                 (unsigned long)hr);
        check(hr == E_INVALIDARG && list_is(kept, 1), what);
    }
    /* Destroyed only after the loop because several cases share good. Destroying an array also
       frees the strings in it. */
    SafeArrayDestroy(variants);
    SafeArrayDestroy(numbers);
    SafeArrayDestroy(two_dims);
    SafeArrayDestroy(embedded_nul);
    SafeArrayDestroy(null_element);
    SafeArrayDestroy(good);
}

/* The calling convention has to match the export: on 32-bit x86 a mismatch would unbalance the
   stack. */
typedef HRESULT(STDAPICALLTYPE *GetClassObjectFn)(REFCLSID, REFIID, void **);

/* Returns 2 if COM or the module path cannot be set up, 1 if the filter cannot be made or a check
   failed, and 0 otherwise. */
int main(void)
{
    if (FAILED(CoInitializeEx(NULL, COINIT_MULTITHREADED)))
        return 2;
    /* The module beside this program. */
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    /* Cuts the program name but keeps the separator: C:\t\x.exe has length 10 and is cut to 5,
       leaving C:\t\. */
    while (length && path[length - 1] != L'\\' && path[length - 1] != L'/')
        --length;
    path[length] = 0;
    /* The module name has 17 characters and needs a terminating null, hence 18; a directory part
       of up to 241 characters passes. */
    if (length + 18 >= MAX_PATH)
        return 2;
    wcscat(path, L"QVX_BMPPushSrc.ax");
    HMODULE module = LoadLibraryW(path);
    GetClassObjectFn get_class_object =
        module ? (GetClassObjectFn)(void (*)(void))GetProcAddress(module, "DllGetClassObject") : NULL;
    IClassFactory *factory = NULL;
    if (!get_class_object ||
        get_class_object(&CLSID_BmpPushSource, &IID_IClassFactory, (void **)&factory) != S_OK) {
        printf("FAIL  cannot load the module or its class factory\n");
        return 1;
    }
    const HRESULT hr = IClassFactory_CreateInstance(factory, NULL, &IID_IBmpPushSourceParams, (void **)&params);
    /* The factory is no longer needed once the object exists; from here params is the reference
       this program holds. */
    IClassFactory_Release(factory);
    if (hr != S_OK || !params) {
        printf("FAIL  the filter gives no IBmpPushSourceParams (0x%08lx)\n", (unsigned long)hr);
        return 1;
    }

    /* Compares addresses, not contents: separate copies in the two units would hold equal GUIDs
       and still fail here. */
    check(file_names_guid_seen_by_second_unit() == &BPS_FileNames, "the GUIDs are one object across C units");
    test_vtable_and_record();
    test_names_round_trip();
    test_bad_values();

    /* A count of 0 shows that no earlier call left a reference behind. This has to precede
       FreeLibrary, since the code of Release lives in the module. */
    check(IBmpPushSourceParams_Release(params) == 0, "the last reference ends the filter");
    FreeLibrary(module);
    CoUninitialize();
    printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
