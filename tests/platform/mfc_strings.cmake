bps_add_gtest(mfc_strings_test SOURCES platform/mfc_strings_test.cpp LIBS bps_platform)
bps_add_gtest(file_find_test SOURCES platform/file_find_test.cpp LIBS bps_platform)
# Drives the real common dialog: needs a display (DISPLAY set for Wine).
bps_add_gtest(file_dialog_test SOURCES platform/file_dialog_test.cpp LIBS bps_platform TIMEOUT 60)
