bps_add_gtest(imaging_test SOURCES platform/imaging_test.cpp LIBS bps_platform)
