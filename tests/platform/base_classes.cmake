bps_add_gtest(source_graph_test SOURCES platform/source_graph_test.cpp TIMEOUT 120)
