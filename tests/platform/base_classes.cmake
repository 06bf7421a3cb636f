# Conformance of our DirectShow base classes, in Wine's filter graph.
bps_add_gtest(source_graph_test SOURCES platform/source_graph_test.cpp TIMEOUT 120)
bps_add_gtest(filter_interfaces_test SOURCES platform/filter_interfaces_test.cpp TIMEOUT 90)
bps_add_gtest(persist_stream_test SOURCES platform/persist_stream_test.cpp TIMEOUT 60)
bps_add_gtest(mem_allocator_test SOURCES platform/mem_allocator_test.cpp LIBS bps_platform TIMEOUT 60)
bps_add_gtest(background_free_test SOURCES platform/background_free_test.cpp LIBS bps_platform TIMEOUT 60)
