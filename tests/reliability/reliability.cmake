# Reliability: a bounded soak, fault injection and bad input, all through the shipped
# module and COM in Wine's graph (no product library linked in).
# BPS_SOAK_SECONDS (default 20) sets the soak's length; the timeout follows it when the
# variable is set at configure time, and the program shortens a soak that would not fit.
set(BPS_SOAK_TIMEOUT 120)
if(DEFINED ENV{BPS_SOAK_SECONDS} AND "$ENV{BPS_SOAK_SECONDS}" MATCHES "^[0-9]+$")
  math(EXPR BPS_SOAK_TIMEOUT "$ENV{BPS_SOAK_SECONDS} + 100")
endif()
bps_add_gtest(soak_test SOURCES reliability/soak_test.cpp TIMEOUT ${BPS_SOAK_TIMEOUT})
bps_add_gtest(fault_test SOURCES reliability/fault_test.cpp TIMEOUT 120)
bps_add_gtest(bad_input_test SOURCES reliability/bad_input_test.cpp TIMEOUT 120)
foreach(test soak_test fault_test bad_input_test)
  if(TARGET ${test})
    add_dependencies(${test} QVX_BMPPushSrc)  # they load the module from beside themselves
  endif()
endforeach()
# Faults the libFuzzer target (bench/fuzz, run by hand) found in the pure functions.
bps_add_gtest(fuzz_regression_test SOURCES reliability/fuzz_regression_test.cpp LIBS bps_formats TIMEOUT 30)
