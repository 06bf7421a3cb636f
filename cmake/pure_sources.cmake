# The sources of the two libraries that need no Windows: media/ (the video kernels) and
# formats/ (the file-format helpers). The product's bps_media and bps_formats
# (CMakeLists.txt) and their native builds (cmake/native_libraries.cmake) take them from
# here, so a new .cpp in either folder joins every build of its library.
#   BPS_ROOT: the project's root folder
file(GLOB BPS_MEDIA_SOURCES CONFIGURE_DEPENDS ${BPS_ROOT}/media/*.cpp)
file(GLOB BPS_FORMATS_SOURCES CONFIGURE_DEPENDS ${BPS_ROOT}/formats/*.cpp)
