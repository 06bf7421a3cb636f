#pragma once
// Application header of the Quorvex BMP push source filter (QVX_BMPPushSrc.ax):
// the class ids, the parameter interface IBmpPushSourceParams with its parameter
// GUIDs, and the configuration record. The GUIDs are selectany constants, so
// any number of source files may include this header.
//
// Everything an application needs comes from this file and qvx_mfc_strings.h,
// which it includes: the file list is exchanged as a CStringArray object that
// the filter reads and writes directly.
#if !defined(__cplusplus)
#error "QvxBmpPushSrc.h is a C++ header"
#endif
#include <windows.h>
#include <objidl.h>
#include <oaidl.h>
#include <vfwmsgs.h>  // the VFW_E_ results SetValue returns
#include <cstddef>

// qvx_mfc_strings.h compares file names with CompareStringOrdinal (Vista and later).
#if defined(_WIN32_WINNT) && _WIN32_WINNT < 0x0600
#error "QvxBmpPushSrc.h needs _WIN32_WINNT 0x0600 or later"
#endif

#include "qvx_mfc_strings.h"

#if defined(_MSC_VER)
#define QVX_SELECTANY __declspec(selectany)
#else
#define QVX_SELECTANY __attribute__((selectany))
#endif

// {50EBE46F-73B1-4836-8CC4-D9021188C425}
extern "C" const QVX_SELECTANY CLSID CLSID_BmpPushSource = {
    0x50ebe46f, 0x73b1, 0x4836, {0x8c, 0xc4, 0xd9, 0x02, 0x11, 0x88, 0xc4, 0x25}};
// {1D8B53FA-1E29-47E6-AE12-D1A235FF2CB9}
extern "C" const QVX_SELECTANY CLSID CLSID_BmpPushSourcePropertyPage = {
    0x1d8b53fa, 0x1e29, 0x47e6, {0xae, 0x12, 0xd1, 0xa2, 0x35, 0xff, 0x2c, 0xb9}};
// {486F726E-4D43-49B9-8A0C-C22A2B0524E8}
extern "C" const QVX_SELECTANY IID IID_IBmpPushSourceParams = {
    0x486f726e, 0x4d43, 0x49b9, {0x8a, 0x0c, 0xc2, 0x2a, 0x2b, 0x05, 0x24, 0xe8}};

// Parameters of SetValue/GetValue. Only the VARIANT's 8-byte value field (offset 8)
// is read or written; its vt is neither tested nor set, and the VARIANT is never
// cleared. A GUID an operation does not serve gives E_INVALIDARG; a null GUID or
// VARIANT pointer E_POINTER.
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
extern "C" const QVX_SELECTANY GUID BPS_PushBitmap = {
    0x077280ab, 0xd318, 0x4358, {0x99, 0xa9, 0x60, 0xeb, 0xd1, 0x7e, 0xcc, 0x61}};
extern "C" const QVX_SELECTANY GUID BPS_Config = {
    0x4c3eaaa8, 0x4a33, 0x497d, {0xb8, 0x31, 0xa5, 0xaf, 0x81, 0x52, 0x27, 0xff}};
extern "C" const QVX_SELECTANY GUID BPS_QueueNotEmpty = {
    0x759f6ec4, 0x3662, 0x46f8, {0x94, 0xce, 0xb2, 0x25, 0xd5, 0xf2, 0x83, 0x0c}};
extern "C" const QVX_SELECTANY GUID BPS_FileList = {
    0xe75acbf3, 0x916a, 0x4573, {0xad, 0xd2, 0x87, 0xcf, 0x71, 0xf1, 0x75, 0x83}};
extern "C" const QVX_SELECTANY GUID BPS_EndStream = {
    0xa9955b97, 0x55d7, 0x4db0, {0xb6, 0xfb, 0x20, 0x35, 0x45, 0x82, 0xc0, 0xe4}};
extern "C" const QVX_SELECTANY GUID BPS_Loop = {
    0xa45c2852, 0x6c26, 0x4b80, {0x92, 0x2c, 0x3a, 0x4d, 0xc9, 0x5f, 0xf9, 0xf1}};
extern "C" const QVX_SELECTANY GUID BPS_GrayOutput = {
    0x44e2f4e3, 0x02c5, 0x4d0e, {0x97, 0x54, 0xf8, 0x63, 0x7b, 0x9c, 0x36, 0xf7}};
extern "C" const QVX_SELECTANY GUID BPS_GraySnapshot = {
    0x0d8c6d30, 0xccb8, 0x4b8c, {0x89, 0x36, 0xe8, 0x84, 0xea, 0x5f, 0x50, 0x80}};
extern "C" const QVX_SELECTANY GUID BPS_SaveGraySnapshot = {
    0x714a15ef, 0x769d, 0x415f, {0xa2, 0xe3, 0x42, 0xb1, 0x1c, 0xe3, 0xa9, 0x21}};

// The configuration record of BPS_Config, 24 bytes, little-endian.
#pragma pack(push, 4)
struct BmpPushConfig {
    LONG width;              // frame width in pixels; 0: not fixed yet
    LONG height;             // frame height in pixels (negative: top-down); 0: not fixed yet
    LONGLONG frameLength;    // duration of one frame in 100-ns units (default 400000)
    LONGLONG framesDelivered;  // frames filled since the filter was made; read only
};
#pragma pack(pop)

// The parameter interface. The slot order is the ABI: applications call it by position.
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

// The sizes the ABI depends on (32-bit Windows).
static_assert(sizeof(BmpPushConfig) == 24, "BmpPushConfig is 24 bytes");
static_assert(offsetof(BmpPushConfig, frameLength) == 8 && offsetof(BmpPushConfig, framesDelivered) == 16,
              "BmpPushConfig fields lie back to back");
// One vtable pointer: a C-style (CINTERFACE) IPersistStream would put a second one in front.
static_assert(sizeof(IBmpPushSourceParams) == sizeof(void *), "IBmpPushSourceParams is one vtable pointer");
static_assert(sizeof(VARIANT) == 16, "VARIANT is 16 bytes on 32-bit Windows");
#if defined(NONAMELESSUNION)
static_assert(offsetof(VARIANT, n1.n2.n3.byref) == 8, "the VARIANT value field is at offset 8");
#else
static_assert(offsetof(VARIANT, byref) == 8, "the VARIANT value field is at offset 8");
#endif
#if !defined(NOGDI)
static_assert(sizeof(BITMAP) == 24, "BITMAP is 24 bytes on 32-bit Windows");
#endif
