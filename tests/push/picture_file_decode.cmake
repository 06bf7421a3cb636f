bps_add_gtest(picture_file_decode_test SOURCES push/picture_file_decode_test.cpp LIBS bps_push TIMEOUT 60)
if(TARGET picture_file_decode_test)
  add_dependencies(picture_file_decode_test decode_fixtures)  # the decoder's pictures (tests/platform)
endif()
