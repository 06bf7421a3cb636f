# The product's libraries, one a folder, each on a floor of its own. A library may
# link only libraries on lower floors; bps_component() stops the configure when one
# names a library on its own floor or above, so the dependency direction in
# docs/architecture.md cannot erode by accident.
#
#   bps_component(NAME FLOOR n SOURCES files... [DEPENDS libs...])
function(bps_component name)
  cmake_parse_arguments(C "" "FLOOR" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${C_SOURCES})
  set_property(TARGET ${name} PROPERTY BPS_FLOOR ${C_FLOOR})
  foreach(dep ${C_DEPENDS})
    get_property(dep_floor TARGET ${dep} PROPERTY BPS_FLOOR)
    if(dep_floor STREQUAL "")
      message(FATAL_ERROR "${name} links ${dep}, which is not a product library")
    endif()
    if(NOT dep_floor LESS C_FLOOR)
      message(FATAL_ERROR "${name} (floor ${C_FLOOR}) links ${dep} (floor ${dep_floor}): "
                          "a library links only libraries below it (docs/architecture.md)")
    endif()
  endforeach()
  target_link_libraries(${name} PUBLIC bps_settings ${C_DEPENDS})
endfunction()

# media/ needs no Windows header: it is also built natively under the sanitizers. Any
# include of <windows.h> or another Windows SDK header fails the configure.
function(bps_check_no_windows_headers folder)
  file(GLOB_RECURSE files ${CMAKE_SOURCE_DIR}/${folder}/*.h ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  foreach(file ${files})
    file(STRINGS ${file} hits REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](windows|winbase|windef|wingdi|winuser|objbase|unknwn|ole2|oaidl|strmif|dshow|mfidl|mfapi|gdiplus|wrl/client|platform/[^>\"]*)\\.h[>\"]")
    if(hits)
      message(FATAL_ERROR "${file} includes a Windows or platform header (${hits}); ${folder}/ must build without Windows")
    endif()
  endforeach()
endfunction()
