bps_add_gtest(smoke_test SOURCES smoke/smoke_test.cpp)
