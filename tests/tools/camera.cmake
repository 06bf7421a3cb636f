# End to end: named cameras made with bmppush.exe, opened under Wine by the
# Windows ffmpeg of an npm package (scripts/lib/windows-ffmpeg.sh), checked with
# Debian's ffmpeg and ffprobe. It writes device entries and registers a module,
# so it holds the registry lock as the other registration tests do.
if(TARGET bmppush AND TARGET QVX_BMPPushCam)
  add_test(NAME camera_test COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/camera_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(camera_test PROPERTIES RESOURCE_LOCK wine_registry TIMEOUT 600)
endif()
