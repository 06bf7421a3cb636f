# The parameter interface and the gray snapshot, through the public header and the
# shipped module only (no product library linked in).
bps_add_gtest(public_header_test SOURCES filter/public_header_test.cpp filter/public_header_second_unit.cpp TIMEOUT 60)
bps_add_gtest(params_test SOURCES filter/params_test.cpp TIMEOUT 120)
bps_add_gtest(gray_snapshot_test SOURCES filter/gray_snapshot_test.cpp TIMEOUT 60)
foreach(test public_header_test params_test gray_snapshot_test)
  if(TARGET ${test})
    add_dependencies(${test} QVX_BMPPushSrc)  # they load the module from beside themselves
  endif()
endforeach()
