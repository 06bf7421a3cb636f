# The docs against the tree and the tool. Both run natively (bash).
# architecture.md names every top-level folder and library, and each folder keeps to
# the includes its table allows.
add_test(NAME architecture_test
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/docs/architecture_test.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(architecture_test PROPERTIES TIMEOUT 60)

# The README's sh blocks, pasted into one session (64-bit build; a skip in the other).
# It registers both modules and adds a camera in the test prefix, so it holds the
# registry lock as the other registration tests do.
if(TARGET bmppush AND TARGET QVX_BMPPushCam)
  add_test(NAME readme_paste_test
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/docs/readme_paste_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(readme_paste_test PROPERTIES RESOURCE_LOCK wine_registry TIMEOUT 600 SKIP_RETURN_CODE 77)
endif()

# The live feed's C, Python and C# blocks (docs/live-feed.md) against include/QvxFeed.h;
# the Python and C# blocks run natively, as written, beside a stand-in library built with
# the host's C compiler (C# with Mono). Debian's own python3 (with python3-numpy), not one
# earlier on PATH.
find_program(BPS_HOST_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(BPS_HOST_CC NAMES cc gcc)
find_program(BPS_MCS mcs)
find_program(BPS_MONO mono)
find_file(BPS_WINERROR_H winerror.h PATHS /usr/share/mingw-w64/include /usr/${BPS_TRIPLE}/include
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(TARGET QvxCameraFeed AND BPS_HOST_PYTHON3 AND BPS_HOST_CC AND BPS_WINERROR_H AND BPS_MCS AND BPS_MONO)
  add_test(NAME feed_bindings_test
           COMMAND ${BPS_HOST_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/docs/feed_bindings_test.py
                   --source ${CMAKE_SOURCE_DIR} --bin ${CMAKE_BINARY_DIR}/bin
                   --work ${CMAKE_CURRENT_BINARY_DIR}/feed_bindings --winerror ${BPS_WINERROR_H} --cc ${BPS_HOST_CC}
                   --mcs ${BPS_MCS} --mono ${BPS_MONO})
  set_tests_properties(feed_bindings_test PROPERTIES TIMEOUT 180)
else()
  message(FATAL_ERROR "feed_bindings_test needs python3, a host C compiler, mingw-w64's winerror.h and Mono (mcs, mono)")
endif()
