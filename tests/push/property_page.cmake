# The page through the module's class factory, in real windows: needs a display
# (DISPLAY set for Wine).
bps_add_gtest(bmp_push_property_page_test SOURCES push/bmp_push_property_page_test.cpp TIMEOUT 120)
# The page in the OLE property frame; scripts/screenshot-property-page runs it too.
bps_add_gtest(property_frame_test SOURCES push/property_frame_test.cpp TIMEOUT 120)
