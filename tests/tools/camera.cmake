# End to end: named cameras made with bmppush.exe, opened under Wine by the
# Windows ffmpeg of an npm package (scripts/lib/windows-ffmpeg.sh), checked with
# Debian's ffmpeg and ffprobe. It writes device entries and registers a module,
# so it holds the registry lock as the other registration tests do.
if(TARGET bmppush AND TARGET QVX_BMPPushCam)
  add_test(NAME camera_test COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/camera_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(camera_test PROPERTIES RESOURCE_LOCK wine_registry TIMEOUT 600)
endif()

# A stand-in for Windows 11's mfsensorgroup.dll (MFCreateVirtualCamera), kept out of bin/
# so that only the copy of bmppush.exe camera_test.sh puts beside it loads it.
add_library(mfsensorgroup_double SHARED ${CMAKE_CURRENT_SOURCE_DIR}/tools/mfsensorgroup_double.cpp)
set_target_properties(mfsensorgroup_double PROPERTIES OUTPUT_NAME mfsensorgroup PREFIX ""
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-doubles)
target_include_directories(mfsensorgroup_double PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(mfsensorgroup_double PRIVATE bps_settings)
target_link_options(mfsensorgroup_double PRIVATE -Wl,--kill-at)
