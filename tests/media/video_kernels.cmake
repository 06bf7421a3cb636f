# The pixel kernels of the camera's formats. The conversion test compares with Debian's
# ffmpeg on ImageMagick's built-in pictures, converted at build time.
set(BPS_VIDEO_FIXTURES ${CMAKE_BINARY_DIR}/bin/video_fixtures)
add_custom_command(OUTPUT ${BPS_VIDEO_FIXTURES}/sizes
  COMMAND bash ${BPS_TESTS_DIR}/media/make_video_fixtures.sh ${BPS_VIDEO_FIXTURES}
  DEPENDS ${BPS_TESTS_DIR}/media/make_video_fixtures.sh
  COMMENT "Making the video kernels' reference frames with ImageMagick and ffmpeg")
add_custom_target(video_fixtures DEPENDS ${BPS_VIDEO_FIXTURES}/sizes)
bps_add_gtest(video_convert_test SOURCES media/video_convert_test.cpp LIBS bps_media)
if(TARGET video_convert_test)
  add_dependencies(video_convert_test video_fixtures)
endif()
bps_add_gtest(video_scale_test SOURCES media/video_scale_test.cpp LIBS bps_media)
