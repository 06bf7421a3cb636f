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
