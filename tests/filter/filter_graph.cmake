# The filter object, the file feeder and streaming start and stop, in Wine's filter graph.
bps_add_gtest(filter_object_test SOURCES filter/filter_object_test.cpp TIMEOUT 60)
bps_add_gtest(feeder_test SOURCES filter/feeder_test.cpp TIMEOUT 90)
bps_add_gtest(start_stop_test SOURCES filter/start_stop_test.cpp TIMEOUT 90)
bps_add_gtest(stress_test SOURCES filter/stress_test.cpp TIMEOUT 90)
