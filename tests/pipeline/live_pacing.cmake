bps_add_gtest(live_pacing_test SOURCES pipeline/live_pacing_test.cpp LIBS bps_product)
