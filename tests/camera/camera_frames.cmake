# The camera's frames as both routes share them: the placeholder's words.
bps_add_gtest(camera_frames_test SOURCES camera/camera_frames_test.cpp LIBS bps_camera)
