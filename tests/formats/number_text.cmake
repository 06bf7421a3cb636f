bps_add_gtest(number_text_test SOURCES formats/number_text_test.cpp LIBS bps_formats)
