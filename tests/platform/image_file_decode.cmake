# The decoder's two routes on real pictures, made at build time with ImageMagick.
set(BPS_DECODE_FIXTURES ${CMAKE_BINARY_DIR}/bin/decode_fixtures)
add_custom_command(OUTPUT ${BPS_DECODE_FIXTURES}/rose24.bmp
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/platform/make_decode_fixtures.sh ${BPS_DECODE_FIXTURES}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/platform/make_decode_fixtures.sh
  COMMENT "Making the decoder's test pictures with ImageMagick")
add_custom_target(decode_fixtures DEPENDS ${BPS_DECODE_FIXTURES}/rose24.bmp)
bps_add_gtest(image_file_decode_test SOURCES platform/image_file_decode_test.cpp LIBS bps_platform)
if(TARGET image_file_decode_test)
  add_dependencies(image_file_decode_test decode_fixtures)
endif()
