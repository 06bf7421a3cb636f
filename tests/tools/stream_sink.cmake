# The AVI-writing sink of the tool, in Wine's filter graph.
bps_add_gtest(stream_sink_test SOURCES tools/stream_sink_test.cpp TIMEOUT 60)
