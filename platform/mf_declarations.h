#pragma once
// Media Foundation declarations that mingw-w64's headers lack, written from the public
// documentation: IMFMediaStream2, IMFSampleAllocatorControl, the device-stream
// attributes, and the Windows 11 virtual camera entry point of mfsensorgroup.dll (loaded
// at run time, so only its types are here).
#include <windows.h>
#include <mfidl.h>
#include <mfobjects.h>

// {C5BC37D6-75C7-46A1-A132-81B5F723C20F}
MIDL_INTERFACE("C5BC37D6-75C7-46A1-A132-81B5F723C20F")
IQvxMFMediaStream2 : public IMFMediaStream {
    virtual HRESULT STDMETHODCALLTYPE SetStreamState(MF_STREAM_STATE value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamState(MF_STREAM_STATE *value) = 0;
};
__CRT_UUID_DECL(IQvxMFMediaStream2, 0xc5bc37d6, 0x75c7, 0x46a1, 0xa1, 0x32, 0x81, 0xb5, 0xf7, 0x23, 0xc2, 0x0f)

enum QvxMFSampleAllocatorUsage {
    QvxMFSampleAllocatorUsage_UsesProvidedAllocator = 0,
    QvxMFSampleAllocatorUsage_UsesCustomAllocator = 1,
    QvxMFSampleAllocatorUsage_DoesNotAllocate = 2,
};

// {DA62B958-3A38-4A97-BD27-149C640C0771}
MIDL_INTERFACE("DA62B958-3A38-4A97-BD27-149C640C0771")
IQvxMFSampleAllocatorControl : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetDefaultAllocator(DWORD outputStreamId, IUnknown *allocator) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllocatorUsage(DWORD outputStreamId, DWORD *inputStreamId,
                                                        QvxMFSampleAllocatorUsage *usage) = 0;
};
__CRT_UUID_DECL(IQvxMFSampleAllocatorControl, 0xda62b958, 0x3a38, 0x4a97, 0xbd, 0x27, 0x14, 0x9c, 0x64, 0x0c, 0x07,
                0x71)

// The kernel-streaming control a camera source and its streams answer (ksproxy.h's
// IKsControl, with its KSPROPERTY/KSMETHOD/KSEVENT as the one KSIDENTIFIER layout).
struct QvxKsIdentifier {
    GUID set;
    ULONG id;
    ULONG flags;
};
// {28F54685-06FD-11D2-B27A-00A0C9223196}
MIDL_INTERFACE("28F54685-06FD-11D2-B27A-00A0C9223196")
IQvxKsControl : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE KsProperty(QvxKsIdentifier *property, ULONG propertyLength, void *data,
                                                 ULONG dataLength, ULONG *bytesReturned) = 0;
    virtual HRESULT STDMETHODCALLTYPE KsMethod(QvxKsIdentifier *method, ULONG methodLength, void *data,
                                               ULONG dataLength, ULONG *bytesReturned) = 0;
    virtual HRESULT STDMETHODCALLTYPE KsEvent(QvxKsIdentifier *event, ULONG eventLength, void *data,
                                              ULONG dataLength, ULONG *bytesReturned) = 0;
};
__CRT_UUID_DECL(IQvxKsControl, 0x28f54685, 0x06fd, 0x11d2, 0xb2, 0x7a, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96)

// Stream attributes (UINT32 unless said).
// MF_DEVICESTREAM_STREAM_CATEGORY (GUID): the stream's pin category.
constexpr GUID kQvxDeviceStreamCategory = {0x2939e7b8, 0xa62e, 0x4579, {0xb6, 0x74, 0xd4, 0x07, 0x3d, 0xfa, 0xbb, 0xba}};
// MF_DEVICESTREAM_STREAM_ID
constexpr GUID kQvxDeviceStreamId = {0x11bd5120, 0xd124, 0x446b, {0x88, 0xe6, 0x17, 0x06, 0x02, 0x57, 0xff, 0xf9}};
// MF_DEVICESTREAM_FRAMESERVER_SHARED
constexpr GUID kQvxDeviceStreamFrameServerShared = {0x1cb378e9, 0xb279, 0x41d4,
                                                    {0xaf, 0x97, 0x34, 0xa2, 0x43, 0xe6, 0x83, 0x20}};
// MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES: a mask of MFFrameSourceTypes.
constexpr GUID kQvxDeviceStreamFrameSourceTypes = {0x17145fd1, 0x1b2b, 0x423c,
                                                   {0x80, 0x01, 0x2b, 0x68, 0x33, 0xed, 0x35, 0x88}};
constexpr UINT32 kQvxFrameSourceTypeColor = 0x0001;  // MFFrameSourceTypes_Color
// PINNAME_VIDEO_CAPTURE (ksmedia.h), the capture stream's category.
constexpr GUID kQvxPinNameVideoCapture = {0xfb6c4281, 0x0353, 0x11d1, {0x90, 0x5f, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba}};

// mfvirtualcamera.h: MFCreateVirtualCamera and the IMFVirtualCamera methods used.
enum QvxMFVirtualCameraType { QvxMFVirtualCameraType_SoftwareCameraSource = 0 };
enum QvxMFVirtualCameraLifetime { QvxMFVirtualCameraLifetime_Session = 0, QvxMFVirtualCameraLifetime_System = 1 };
enum QvxMFVirtualCameraAccess { QvxMFVirtualCameraAccess_CurrentUser = 0, QvxMFVirtualCameraAccess_AllUsers = 1 };

// {1C08A864-EF6C-4C75-AF59-5F2D68DA9563}: IMFVirtualCamera, an IMFAttributes store
// with the camera's own methods after it, in this order.
MIDL_INTERFACE("1C08A864-EF6C-4C75-AF59-5F2D68DA9563")
IQvxMFVirtualCamera : public IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE AddDeviceSourceInfo(LPCWSTR deviceSourceInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddProperty(const void *key, ULONG type, const BYTE *data, ULONG bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddRegistryEntry(LPCWSTR name, LPCWSTR subkey, DWORD type, const BYTE *data,
                                                       ULONG bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(IMFAsyncCallback *callback) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Remove() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource **source) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendCameraProperty(const GUID *set, ULONG id, ULONG flags, void *payload,
                                                         ULONG payloadBytes, void *data, ULONG dataBytes,
                                                         ULONG *written) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSyncEvent(const GUID *set, ULONG id, ULONG flags, HANDLE event,
                                                      IUnknown **object) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSyncSemaphore(const GUID *set, ULONG id, ULONG flags, HANDLE semaphore,
                                                          LONG adjustment, IUnknown **object) = 0;
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};
__CRT_UUID_DECL(IQvxMFVirtualCamera, 0x1c08a864, 0xef6c, 0x4c75, 0xaf, 0x59, 0x5f, 0x2d, 0x68, 0xda, 0x95, 0x63)

// MFCreateVirtualCamera, exported by mfsensorgroup.dll (Windows 11, build 22000 and later).
typedef HRESULT(WINAPI *QvxMFCreateVirtualCameraFunction)(QvxMFVirtualCameraType type,
                                                          QvxMFVirtualCameraLifetime lifetime,
                                                          QvxMFVirtualCameraAccess access, LPCWSTR friendlyName,
                                                          LPCWSTR sourceId, const GUID *categories,
                                                          ULONG categoryCount, IQvxMFVirtualCamera **camera);
