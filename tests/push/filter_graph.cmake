# The filter object, the file feeder and streaming start and stop, in Wine's filter graph.
bps_add_gtest(filter_object_test SOURCES push/filter_object_test.cpp TIMEOUT 60)
bps_add_gtest(feeder_test SOURCES push/feeder_test.cpp TIMEOUT 90)
bps_add_gtest(start_stop_test SOURCES push/start_stop_test.cpp TIMEOUT 90)
bps_add_gtest(stress_test SOURCES push/stress_test.cpp TIMEOUT 90)
