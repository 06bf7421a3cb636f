bps_add_gtest(channel_test SOURCES channel/channel_test.cpp LIBS bps_channel TIMEOUT 90)

# The process tests start channel_child.exe and bmppush.exe from their own folder.
add_executable(channel_child ${CMAKE_CURRENT_SOURCE_DIR}/channel/channel_child.cpp)
target_link_libraries(channel_child PRIVATE bps_channel)
target_link_options(channel_child PRIVATE -municode)
bps_add_gtest(channel_process_test SOURCES channel/channel_process_test.cpp LIBS bps_channel
              TIMEOUT 120)
add_dependencies(channel_process_test channel_child)
if(TARGET bmppush)
  add_dependencies(channel_process_test bmppush)
endif()

# The Frame-Server camera's Global\ channel: its DACLs, the refusal of squatters, and a
# producer through QvxCameraFeed.dll that finds it.
bps_add_gtest(service_channel_test SOURCES channel/service_channel_test.cpp LIBS QvxCameraFeed bps_channel
              TIMEOUT 60)
