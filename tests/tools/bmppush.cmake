# End to end: bmppush.exe under Wine, its output checked natively with ffmpeg and
# ffprobe. It registers the module in the test prefix, as the registration test
# does, so the two never run at once.
if(TARGET bmppush)
  add_test(NAME bmppush_test COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/bmppush_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(bmppush_test PROPERTIES RESOURCE_LOCK wine_registry TIMEOUT 600)
endif()

# 64-bit build only: both widths' modules and hosts in its win64 prefix. It takes
# the i686 programs from BPS_I686_BIN_DIR (set by scripts/test) and is skipped
# without them.
if(TARGET bmppush AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_test(NAME wow64_registration_test
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/wow64_registration_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(wow64_registration_test PROPERTIES RESOURCE_LOCK wine_registry TIMEOUT 300
                       SKIP_RETURN_CODE 77)
endif()
