bps_add_gtest(gray_level_test SOURCES media/gray_level_test.cpp LIBS bps_media)
