# The C test of QvxCameraFeed.dll: a C program that knows only include/QvxFeed.h and
# the DLL (no product code linked); camera_test.sh captures what it sends.
add_executable(feed_c_sender ${CMAKE_CURRENT_SOURCE_DIR}/feed/feed_c_sender.c)
set_target_properties(feed_c_sender PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
target_include_directories(feed_c_sender PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_options(feed_c_sender PRIVATE -Wall -Wextra -Werror)
target_compile_definitions(feed_c_sender PRIVATE UNICODE _UNICODE)
target_link_libraries(feed_c_sender PRIVATE QvxCameraFeed)
target_link_options(feed_c_sender PRIVATE -municode)
