# QvxCameraFeed.dll through its C functions: handles and threads. The hosts are
# channel readers in the test's own process.
bps_add_gtest(feed_test SOURCES feed/feed_test.cpp LIBS QvxCameraFeed bps_channel TIMEOUT 120)
