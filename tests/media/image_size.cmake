bps_add_gtest(image_size_test SOURCES media/image_size_test.cpp LIBS bps_media)
