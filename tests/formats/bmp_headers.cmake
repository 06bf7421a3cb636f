bps_add_gtest(bmp_headers_test SOURCES formats/bmp_headers_test.cpp LIBS bps_formats)
