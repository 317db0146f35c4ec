# The front-end kit (src/kit): pieces the front ends share and the library does
# not need. Its resampler links libsoxr. Position-independent, for the plugins.
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
add_library(orvale_kit STATIC ${CMAKE_SOURCE_DIR}/src/kit/resampler.cpp ${CMAKE_SOURCE_DIR}/src/kit/debug_options.cpp
  ${CMAKE_SOURCE_DIR}/src/kit/plugin_boot.cpp)
target_include_directories(orvale_kit PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/src> $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>)
target_link_libraries(orvale_kit PUBLIC PkgConfig::SOXR)
set_target_properties(orvale_kit PROPERTIES POSITION_INDEPENDENT_CODE ON)
