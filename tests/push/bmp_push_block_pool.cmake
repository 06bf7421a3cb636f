bps_add_gtest(bmp_push_block_pool_test SOURCES push/bmp_push_block_pool_test.cpp LIBS bps_push TIMEOUT 60)
