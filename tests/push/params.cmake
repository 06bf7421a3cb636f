# The parameter interface and the gray snapshot, through the public header and the
# shipped module only (no product library linked in).
bps_add_gtest(public_header_test SOURCES push/public_header_test.cpp push/public_header_second_unit.cpp
              LIBS QvxCameraFeed TIMEOUT 60)
bps_add_gtest(params_test SOURCES push/params_test.cpp TIMEOUT 120)
bps_add_gtest(gray_snapshot_test SOURCES push/gray_snapshot_test.cpp TIMEOUT 60)
foreach(test public_header_test params_test gray_snapshot_test)
  if(TARGET ${test})
    add_dependencies(${test} QVX_BMPPushSrc)  # they load the module from beside themselves
  endif()
endforeach()

# The header from C: only the system's COM and OLE automation libraries, no C++
# runtime and none of our code but the module it loads from beside itself.
add_executable(file_names_c_test push/file_names_c_test.c push/file_names_c_second_unit.c)
set_target_properties(file_names_c_test PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_include_directories(file_names_c_test PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(file_names_c_test PRIVATE UNICODE _UNICODE WINVER=0x0601 _WIN32_WINNT=0x0601)
target_compile_options(file_names_c_test PRIVATE -Wall -Wextra -pedantic $<$<BOOL:${BPS_WERROR}>:-Werror>)
target_link_libraries(file_names_c_test PRIVATE oleaut32 ole32 uuid)
add_dependencies(file_names_c_test QVX_BMPPushSrc)
add_test(NAME file_names_c_test COMMAND file_names_c_test)
set_tests_properties(file_names_c_test PROPERTIES TIMEOUT 60 WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
