#pragma once
// BPS_FileNames values: the file list as a VARIANT that holds a one-dimensional
// SAFEARRAY of BSTR, the form any automation language can make. Both directions
// copy; neither keeps or frees the caller's data.
#include <windows.h>
#include <oaidl.h>

#include "qvx_mfc_strings.h"

// Reads a VT_ARRAY | VT_BSTR value into names, index order, whatever the array's
// lower bound. E_INVALIDARG for another vt, a null array, an array of another
// element type or of more than one dimension, or an element that is a null BSTR
// or holds a NUL character (no file name does); E_OUTOFMEMORY. names changes only
// on S_OK.
HRESULT FileNamesFromVariant(const VARIANT &value, CStringArray *names);

// Sets value to VT_ARRAY | VT_BSTR with a new array (lower bound 0) of copies of
// names, for the caller to VariantClear. What value held before is not freed.
// E_OUTOFMEMORY leaves value untouched.
HRESULT FileNamesToVariant(const CStringArray &names, VARIANT *value);
