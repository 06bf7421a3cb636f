bps_add_gtest(live_pacing_test SOURCES media/live_pacing_test.cpp LIBS bps_media)
