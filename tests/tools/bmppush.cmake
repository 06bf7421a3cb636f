# End to end: bmppush.exe under Wine, its output checked natively with ffmpeg and
# ffprobe. It registers the module in the test prefix, as the registration test
# does, so the two never run at once.
if(TARGET bmppush)
  add_test(NAME bmppush_test COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/bmppush_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(bmppush_test PROPERTIES RESOURCE_LOCK wine_registry TIMEOUT 600)
endif()
