bps_add_gtest(gray_level_test SOURCES pipeline/gray_level_test.cpp LIBS bps_product)
