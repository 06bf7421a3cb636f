# bps_media and bps_formats built with the host compiler from the product's own sources
# (cmake/pure_sources.cmake): for the kernel tests under the sanitizers (tests/native),
# the native benchmarks (bench/native) and the fuzz target (bench/fuzz). A project
# includes this after project(), with BPS_ROOT set and its own compile options (the
# sanitizers, -O2) added before.
include(${CMAKE_CURRENT_LIST_DIR}/pure_sources.cmake)

add_library(bps_native_settings INTERFACE)
target_compile_options(bps_native_settings INTERFACE -Wall -Wextra -Werror)
# The gray levels are exact IEEE doubles: SSE2 arithmetic on a 32-bit x86 host as well
# (x86_64 has it anyway).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
  target_compile_options(bps_native_settings INTERFACE -msse2 -mfpmath=sse)
endif()
target_include_directories(bps_native_settings INTERFACE ${BPS_ROOT})

add_library(bps_media STATIC ${BPS_MEDIA_SOURCES})
target_link_libraries(bps_media PUBLIC bps_native_settings)
add_library(bps_formats STATIC ${BPS_FORMATS_SOURCES})
target_link_libraries(bps_formats PUBLIC bps_native_settings bps_media)
