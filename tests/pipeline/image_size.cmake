bps_add_gtest(image_size_test SOURCES pipeline/image_size_test.cpp LIBS bps_product)
