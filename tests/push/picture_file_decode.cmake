bps_add_gtest(picture_file_decode_test SOURCES push/picture_file_decode_test.cpp LIBS bps_push TIMEOUT 60)
