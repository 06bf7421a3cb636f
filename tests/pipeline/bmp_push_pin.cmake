bps_add_gtest(bmp_push_pin_test SOURCES pipeline/bmp_push_pin_test.cpp LIBS bps_product TIMEOUT 60)
bps_add_gtest(bmp_push_pin_graph_test SOURCES pipeline/bmp_push_pin_graph_test.cpp LIBS bps_product TIMEOUT 60)
