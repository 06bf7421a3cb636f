#pragma once
// The camera for Media Foundation: a live media source with one video stream, fed
// by the same settings, pictures, live-feed channel and kernels as the DirectShow
// camera (camera/camera_frames.h, camera/camera_settings.h).
//
// Objects: each camera's own class id (QvxBmpPushCam.h) gives an IMFActivate
// (CCameraActivate); its ActivateObject reads the camera's device entry and makes the
// source (CCameraMediaSource), which owns its stream (CCameraMediaStream). The source
// and its stream hold each other until Shutdown, as Media Foundation's contract asks
// of every caller; Shutdown (also at the activate's ShutdownObject) breaks the cycle.
//
// Threads and locks: any thread calls the interfaces; one lock (the source's
// m_lock) guards the state, the stream's request queue, the current type, the
// allocator and the event queues' lifetime. One worker thread per source makes the
// frames: it takes a request under the lock, then waits for the frame's time on the
// grid, prepares the frame, fills a sample and queues it with the lock free, so no
// interface call waits on a conversion. A second thread (the picture feeder) decodes
// the camera's pictures ahead and hands them over through a one-picture slot guarded
// by m_pictureLock (a leaf). Shutdown joins both threads with m_lock free.
#include <windows.h>
#include <mfidl.h>

#include "camera/camera_settings.h"

// Makes the media source of a camera (S_OK and *source AddRef'd once). The settings
// are taken as given: the caller has read and checked them.
HRESULT CreateCameraMediaSource(const CameraSettings &settings, IMFMediaSource **source);

// The module's class object for a camera's own media-source class id (one that
// ReadMediaSourceCamera finds); CLASS_E_CLASSNOTAVAILABLE for any other.
HRESULT CameraMediaSourceClassObject(REFCLSID clsid, REFIID riid, void **ppv);
