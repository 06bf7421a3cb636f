bps_add_gtest(module_test SOURCES module/module_test.cpp LIBS bps_channel TIMEOUT 240)
bps_add_gtest(registration_test SOURCES module/registration_test.cpp TIMEOUT 180)
# Registration changes the prefix's registry, which the command-line tool's tests read.
if(TEST registration_test)
  set_tests_properties(registration_test PROPERTIES RESOURCE_LOCK wine_registry)
endif()
