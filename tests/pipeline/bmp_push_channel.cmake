bps_add_gtest(bmp_push_channel_test SOURCES pipeline/bmp_push_channel_test.cpp LIBS bps_product TIMEOUT 90)

# The process tests start bmp_push_channel_child.exe and bmppush.exe from their own folder.
add_executable(bmp_push_channel_child ${CMAKE_CURRENT_SOURCE_DIR}/pipeline/bmp_push_channel_child.cpp)
target_link_libraries(bmp_push_channel_child PRIVATE bps_product)
target_link_options(bmp_push_channel_child PRIVATE -municode)
bps_add_gtest(bmp_push_channel_process_test SOURCES pipeline/bmp_push_channel_process_test.cpp LIBS bps_product
              TIMEOUT 120)
add_dependencies(bmp_push_channel_process_test bmp_push_channel_child)
if(TARGET bmppush)
  add_dependencies(bmp_push_channel_process_test bmppush)
endif()
