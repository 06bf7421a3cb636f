bps_add_gtest(bmp_push_channel_test SOURCES pipeline/bmp_push_channel_test.cpp LIBS bps_product TIMEOUT 90)
