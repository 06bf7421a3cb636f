# The camera filter and its capture pin, white-box and in Wine's filter graph; the
# camera module's class table through its own exports.
bps_add_gtest(camera_filter_test SOURCES camera/camera_filter_test.cpp LIBS bps_camera QvxCameraFeed TIMEOUT 90)
if(TARGET camera_filter_test)
  add_dependencies(camera_filter_test QVX_BMPPushCam)
endif()
