bps_add_gtest(bmp_push_pin_test SOURCES push/bmp_push_pin_test.cpp LIBS bps_push TIMEOUT 60)
bps_add_gtest(bmp_push_pin_graph_test SOURCES push/bmp_push_pin_graph_test.cpp LIBS bps_push TIMEOUT 60)
bps_add_gtest(bmp_push_decode_ahead_test SOURCES push/bmp_push_decode_ahead_test.cpp LIBS bps_push TIMEOUT 60)
