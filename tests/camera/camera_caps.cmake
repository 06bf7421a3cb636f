# The camera's list of formats, sizes and rates, and its media types.
bps_add_gtest(camera_caps_test SOURCES camera/camera_caps_test.cpp LIBS bps_camera)
