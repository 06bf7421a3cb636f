# The camera's Media Foundation source, through Wine's source reader and the module's
# own class object; the DirectShow camera beside it for the bytes.
bps_add_gtest(camera_media_source_test SOURCES camera/camera_media_source_test.cpp
              LIBS bps_camera mfplat mfreadwrite mfuuid QvxCameraFeed TIMEOUT 120)
if(TARGET camera_media_source_test)
  add_dependencies(camera_media_source_test QVX_BMPPushCam)
endif()
