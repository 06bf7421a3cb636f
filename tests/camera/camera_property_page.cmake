# The camera's page through the camera module's class factory, in a real window.
bps_add_gtest(camera_property_page_test SOURCES camera/camera_property_page_test.cpp TIMEOUT 60)
if(TARGET camera_property_page_test)
  add_dependencies(camera_property_page_test QVX_BMPPushCam)
endif()
