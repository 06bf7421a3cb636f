bps_add_gtest(frame_convert_test SOURCES media/frame_convert_test.cpp LIBS bps_media)
