#pragma once
// Application header of the Quorvex BMP push source filter (QVX_BMPPushSrc.ax,
// built for 32-bit and for 64-bit hosts): the class ids, the parameter interface
// IBmpPushSourceParams with its parameter GUIDs, and the configuration record.
// The GUIDs are selectany constants, so any number of source files may include
// this header.
//
// C++ and C both use it. In C (or in C++ with CINTERFACE) the interface is a
// struct with a vtable pointer, IBmpPushSourceParamsVtbl, and COBJMACROS gives
// the usual IBmpPushSourceParams_SetValue(...) call macros. The CStringArray
// file list (BPS_FileList, from qvx_mfc_strings.h) is C++ only; BPS_FileNames
// takes the same list as a SAFEARRAY of BSTR, which any language can make.
#include <windows.h>
#include <objidl.h>
#include <oaidl.h>
#include <vfwmsgs.h>  // the VFW_E_ results SetValue returns
#if defined(__cplusplus)
#include <cstddef>
#else
#include <stddef.h>
#endif

#if defined(__cplusplus)
// qvx_mfc_strings.h compares file names with CompareStringOrdinal (Vista and later).
#if defined(_WIN32_WINNT) && _WIN32_WINNT < 0x0600
#error "QvxBmpPushSrc.h needs _WIN32_WINNT 0x0600 or later"
#endif
#include "qvx_mfc_strings.h"
#endif

#if defined(_MSC_VER)
#define QVX_SELECTANY __declspec(selectany)
#else
#define QVX_SELECTANY __attribute__((selectany))
#endif
// C++ needs extern "C" for one shared constant across units; C's const objects at
// file scope have external linkage already.
#if defined(__cplusplus)
#define QVX_EXTERN_C extern "C"
#else
#define QVX_EXTERN_C
#endif
#if defined(__cplusplus)
#define QVX_STATIC_ASSERT(condition, message) static_assert(condition, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QVX_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#else
#define QVX_STATIC_ASSERT(condition, message)
#endif

// {50EBE46F-73B1-4836-8CC4-D9021188C425}
QVX_EXTERN_C const QVX_SELECTANY CLSID CLSID_BmpPushSource = {
    0x50ebe46f, 0x73b1, 0x4836, {0x8c, 0xc4, 0xd9, 0x02, 0x11, 0x88, 0xc4, 0x25}};
// {1D8B53FA-1E29-47E6-AE12-D1A235FF2CB9}
QVX_EXTERN_C const QVX_SELECTANY CLSID CLSID_BmpPushSourcePropertyPage = {
    0x1d8b53fa, 0x1e29, 0x47e6, {0xae, 0x12, 0xd1, 0xa2, 0x35, 0xff, 0x2c, 0xb9}};
// {486F726E-4D43-49B9-8A0C-C22A2B0524E8}
QVX_EXTERN_C const QVX_SELECTANY IID IID_IBmpPushSourceParams = {
    0x486f726e, 0x4d43, 0x49b9, {0x8a, 0x0c, 0xc2, 0x2a, 0x2b, 0x05, 0x24, 0xe8}};

// Parameters of SetValue/GetValue. Only the VARIANT's value field (offset 8, 8 bytes
// on 32-bit and 16 on 64-bit Windows) is read or written; its vt is neither tested
// nor set (BPS_FileNames alone uses vt), and the VARIANT is never cleared. A GUID
// an operation does not serve gives E_INVALIDARG; a null GUID or VARIANT pointer
// E_POINTER.
//   BPS_PushBitmap        Set: byref -> HBITMAP (24 or 32 bits); queue a copy of its
//                         pixels, or the end marker for the handle value -1 (S_FALSE).
//                         May wait while more than 10 bitmaps are queued.
//   BPS_Config            Set/Get: byref -> BmpPushConfig. Set is refused with
//                         VFW_E_FILTER_ACTIVE while paused or running; width and height
//                         only apply while the pin is unconnected (0 x 0: found at
//                         connection). A null byref does nothing (S_OK).
//   BPS_QueueNotEmpty     Get: iVal = 1 while bitmaps are queued, else 0.
//   BPS_FileList          Set/Get: byref -> CStringArray (copied either way). Set is
//                         refused (S_FALSE) while paused or running.
//   BPS_EndStream         Set: end the stream (value not read).
//   BPS_Loop              Set/Get: boolVal; the file list plays in a loop.
//   BPS_GrayOutput        Set: boolVal; 8-bit gray frames instead of 24-bit RGB. Refused
//                         with VFW_E_FILTER_ACTIVE while paused or running and with
//                         VFW_E_ALREADY_CONNECTED while the pin is connected.
//   BPS_GraySnapshot      Set: byref -> HBITMAP (24 or 32 bits); keep its gray image.
//   BPS_SaveGraySnapshot  Set: bstrVal = path; write the kept gray image as an 8-bit
//                         .bmp and discard it. E_UNEXPECTED when none is held; a file
//                         error leaves the image kept for another try.
//   BPS_FileNames         Set: vt = VT_ARRAY | VT_BSTR, parray = a one-dimensional
//                         array of file names, any lower bound; the file list becomes
//                         a copy of it (the caller keeps its array). Another vt, an
//                         array of another element type or dimension count, a null
//                         array, or an element that is a null BSTR or holds a NUL
//                         character: E_INVALIDARG. Refused (S_FALSE) while paused or
//                         running, like BPS_FileList.
//                         Get: sets vt = VT_ARRAY | VT_BSTR and parray = a new array
//                         of the list (lower bound 0), which the caller frees with
//                         VariantClear; what the VARIANT held before is not freed.
QVX_EXTERN_C const QVX_SELECTANY GUID BPS_PushBitmap = {
    0x077280ab, 0xd318, 0x4358, {0x99, 0xa9, 0x60, 0xeb, 0xd1, 0x7e, 0xcc, 0x61}};
QVX_EXTERN_C const QVX_SELECTANY GUID BPS_Config = {
    0x4c3eaaa8, 0x4a33, 0x497d, {0xb8, 0x31, 0xa5, 0xaf, 0x81, 0x52, 0x27, 0xff}};
QVX_EXTERN_C const QVX_SELECTANY GUID BPS_QueueNotEmpty = {
    0x759f6ec4, 0x3662, 0x46f8, {0x94, 0xce, 0xb2, 0x25, 0xd5, 0xf2, 0x83, 0x0c}};
QVX_EXTERN_C const QVX_SELECTANY GUID BPS_FileList = {
    0xe75acbf3, 0x916a, 0x4573, {0xad, 0xd2, 0x87, 0xcf, 0x71, 0xf1, 0x75, 0x83}};
QVX_EXTERN_C const QVX_SELECTANY GUID BPS_EndStream = {
    0xa9955b97, 0x55d7, 0x4db0, {0xb6, 0xfb, 0x20, 0x35, 0x45, 0x82, 0xc0, 0xe4}};
QVX_EXTERN_C const QVX_SELECTANY GUID BPS_Loop = {
    0xa45c2852, 0x6c26, 0x4b80, {0x92, 0x2c, 0x3a, 0x4d, 0xc9, 0x5f, 0xf9, 0xf1}};
QVX_EXTERN_C const QVX_SELECTANY GUID BPS_GrayOutput = {
    0x44e2f4e3, 0x02c5, 0x4d0e, {0x97, 0x54, 0xf8, 0x63, 0x7b, 0x9c, 0x36, 0xf7}};
QVX_EXTERN_C const QVX_SELECTANY GUID BPS_GraySnapshot = {
    0x0d8c6d30, 0xccb8, 0x4b8c, {0x89, 0x36, 0xe8, 0x84, 0xea, 0x5f, 0x50, 0x80}};
QVX_EXTERN_C const QVX_SELECTANY GUID BPS_SaveGraySnapshot = {
    0x714a15ef, 0x769d, 0x415f, {0xa2, 0xe3, 0x42, 0xb1, 0x1c, 0xe3, 0xa9, 0x21}};
// {65C15DB6-7508-4127-8060-003CE619A56B}
QVX_EXTERN_C const QVX_SELECTANY GUID BPS_FileNames = {
    0x65c15db6, 0x7508, 0x4127, {0x80, 0x60, 0x00, 0x3c, 0xe6, 0x19, 0xa5, 0x6b}};

// The configuration record of BPS_Config, 24 bytes, little-endian, on both widths.
#pragma pack(push, 4)
typedef struct BmpPushConfig {
    LONG width;              // frame width in pixels; 0: not fixed yet
    LONG height;             // frame height in pixels (negative: top-down); 0: not fixed yet
    LONGLONG frameLength;    // duration of one frame in 100-ns units (default 400000)
    LONGLONG framesDelivered;  // frames filled since the filter was made; read only
} BmpPushConfig;
#pragma pack(pop)

// The parameter interface. The slot order is the ABI: applications call it by
// position. The reserved slots take 32-bit arguments on both widths.
#if defined(__cplusplus) && !defined(CINTERFACE)
struct IBmpPushSourceParams : public IPersistStream {
    virtual HRESULT STDMETHODCALLTYPE SetValue(const GUID *pParam, VARIANT *pValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetValue(const GUID *pParam, VARIANT *pValue) = 0;
    // Reserved slots 10 to 19: fixed results only.
    virtual HRESULT STDMETHODCALLTYPE Reserved10(LONG, LONG) = 0;   // E_NOTIMPL
    virtual HRESULT STDMETHODCALLTYPE Reserved11(LONG) = 0;         // E_NOTIMPL
    virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;             // E_NOTIMPL
    virtual HRESULT STDMETHODCALLTYPE Reserved13(LONG, LONG) = 0;   // E_NOTIMPL
    virtual HRESULT STDMETHODCALLTYPE Reserved14(LONG) = 0;         // S_OK
    virtual HRESULT STDMETHODCALLTYPE Reserved15() = 0;             // S_OK
    virtual HRESULT STDMETHODCALLTYPE Reserved16(LONG, LONG, LONG) = 0;  // E_NOTIMPL
    virtual HRESULT STDMETHODCALLTYPE Reserved17(LONG, LONG, LONG) = 0;  // E_NOTIMPL
    virtual HRESULT STDMETHODCALLTYPE Reserved18(LONG) = 0;         // E_NOTIMPL
    virtual HRESULT STDMETHODCALLTYPE Reserved19(LONG) = 0;         // E_NOTIMPL
};

#if defined(__MINGW32__)
__CRT_UUID_DECL(IBmpPushSourceParams, 0x486f726e, 0x4d43, 0x49b9, 0x8a, 0x0c, 0xc2, 0x2a, 0x2b, 0x05, 0x24, 0xe8)
#elif defined(_MSC_VER)
struct __declspec(uuid("486F726E-4D43-49B9-8A0C-C22A2B0524E8")) IBmpPushSourceParams;
#endif

// One vtable pointer: a C-style (CINTERFACE) IPersistStream would put a second one in front.
QVX_STATIC_ASSERT(sizeof(IBmpPushSourceParams) == sizeof(void *), "IBmpPushSourceParams is one vtable pointer");

#else  // C, or C++ with CINTERFACE: the same slots as an explicit vtable.
typedef struct IBmpPushSourceParams IBmpPushSourceParams;
typedef struct IBmpPushSourceParamsVtbl {
    // IUnknown
    HRESULT(STDMETHODCALLTYPE *QueryInterface)(IBmpPushSourceParams *This, REFIID riid, void **ppvObject);
    ULONG(STDMETHODCALLTYPE *AddRef)(IBmpPushSourceParams *This);
    ULONG(STDMETHODCALLTYPE *Release)(IBmpPushSourceParams *This);
    // IPersist
    HRESULT(STDMETHODCALLTYPE *GetClassID)(IBmpPushSourceParams *This, CLSID *pClassID);
    // IPersistStream
    HRESULT(STDMETHODCALLTYPE *IsDirty)(IBmpPushSourceParams *This);
    HRESULT(STDMETHODCALLTYPE *Load)(IBmpPushSourceParams *This, IStream *pStm);
    HRESULT(STDMETHODCALLTYPE *Save)(IBmpPushSourceParams *This, IStream *pStm, BOOL fClearDirty);
    HRESULT(STDMETHODCALLTYPE *GetSizeMax)(IBmpPushSourceParams *This, ULARGE_INTEGER *pcbSize);
    // IBmpPushSourceParams, slots 8 and 9, then the reserved slots 10 to 19
    HRESULT(STDMETHODCALLTYPE *SetValue)(IBmpPushSourceParams *This, const GUID *pParam, VARIANT *pValue);
    HRESULT(STDMETHODCALLTYPE *GetValue)(IBmpPushSourceParams *This, const GUID *pParam, VARIANT *pValue);
    HRESULT(STDMETHODCALLTYPE *Reserved10)(IBmpPushSourceParams *This, LONG, LONG);
    HRESULT(STDMETHODCALLTYPE *Reserved11)(IBmpPushSourceParams *This, LONG);
    HRESULT(STDMETHODCALLTYPE *Reserved12)(IBmpPushSourceParams *This);
    HRESULT(STDMETHODCALLTYPE *Reserved13)(IBmpPushSourceParams *This, LONG, LONG);
    HRESULT(STDMETHODCALLTYPE *Reserved14)(IBmpPushSourceParams *This, LONG);
    HRESULT(STDMETHODCALLTYPE *Reserved15)(IBmpPushSourceParams *This);
    HRESULT(STDMETHODCALLTYPE *Reserved16)(IBmpPushSourceParams *This, LONG, LONG, LONG);
    HRESULT(STDMETHODCALLTYPE *Reserved17)(IBmpPushSourceParams *This, LONG, LONG, LONG);
    HRESULT(STDMETHODCALLTYPE *Reserved18)(IBmpPushSourceParams *This, LONG);
    HRESULT(STDMETHODCALLTYPE *Reserved19)(IBmpPushSourceParams *This, LONG);
} IBmpPushSourceParamsVtbl;
struct IBmpPushSourceParams {
    const IBmpPushSourceParamsVtbl *lpVtbl;
};

QVX_STATIC_ASSERT(offsetof(IBmpPushSourceParamsVtbl, SetValue) == 8 * sizeof(void *),
                  "SetValue is slot 8");
QVX_STATIC_ASSERT(sizeof(IBmpPushSourceParamsVtbl) == 20 * sizeof(void *), "the interface has 20 slots");

#if defined(COBJMACROS)
#define IBmpPushSourceParams_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IBmpPushSourceParams_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IBmpPushSourceParams_Release(This) ((This)->lpVtbl->Release(This))
#define IBmpPushSourceParams_GetClassID(This, pClassID) ((This)->lpVtbl->GetClassID(This, pClassID))
#define IBmpPushSourceParams_IsDirty(This) ((This)->lpVtbl->IsDirty(This))
#define IBmpPushSourceParams_Load(This, pStm) ((This)->lpVtbl->Load(This, pStm))
#define IBmpPushSourceParams_Save(This, pStm, fClearDirty) ((This)->lpVtbl->Save(This, pStm, fClearDirty))
#define IBmpPushSourceParams_GetSizeMax(This, pcbSize) ((This)->lpVtbl->GetSizeMax(This, pcbSize))
#define IBmpPushSourceParams_SetValue(This, pParam, pValue) ((This)->lpVtbl->SetValue(This, pParam, pValue))
#define IBmpPushSourceParams_GetValue(This, pParam, pValue) ((This)->lpVtbl->GetValue(This, pParam, pValue))
#endif
#endif

// The sizes the ABI depends on. A pointer and a handle are 4 bytes on 32-bit and
// 8 on 64-bit Windows; the record is the same 24 bytes on both.
QVX_STATIC_ASSERT(sizeof(BmpPushConfig) == 24, "BmpPushConfig is 24 bytes");
QVX_STATIC_ASSERT(offsetof(BmpPushConfig, frameLength) == 8 && offsetof(BmpPushConfig, framesDelivered) == 16,
                  "BmpPushConfig fields lie back to back");
#if defined(_WIN64)
QVX_STATIC_ASSERT(sizeof(VARIANT) == 24, "VARIANT is 24 bytes on 64-bit Windows");
#else
QVX_STATIC_ASSERT(sizeof(VARIANT) == 16, "VARIANT is 16 bytes on 32-bit Windows");
#endif
#if defined(NONAMELESSUNION)
QVX_STATIC_ASSERT(offsetof(VARIANT, n1.n2.n3.byref) == 8, "the VARIANT value field is at offset 8");
#else
QVX_STATIC_ASSERT(offsetof(VARIANT, byref) == 8, "the VARIANT value field is at offset 8");
#endif
#if !defined(NOGDI)
#if defined(_WIN64)
QVX_STATIC_ASSERT(sizeof(BITMAP) == 32, "BITMAP is 32 bytes on 64-bit Windows");
#else
QVX_STATIC_ASSERT(sizeof(BITMAP) == 24, "BITMAP is 24 bytes on 32-bit Windows");
#endif
#endif
