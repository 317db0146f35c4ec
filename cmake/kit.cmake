# The front-end kit (src/kit): pieces the front ends share and the library does
# not need: the MIDI-file reader, the song feed and the offline song render,
# the resampler (libsoxr) and the debugging options' addresses. It sits on the
# library's public face. Position-independent, for the plugins.
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
file(GLOB ORVALE_KIT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/kit/*.cpp)
list(REMOVE_ITEM ORVALE_KIT_SOURCES ${ORVALE_LIBRARY_KIT_SOURCES})  # in the library (orvale_core)
add_library(orvale_kit STATIC ${ORVALE_KIT_SOURCES})
target_include_directories(orvale_kit PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/src> $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>)
target_link_libraries(orvale_kit PUBLIC orvale_core PkgConfig::SOXR)
set_target_properties(orvale_kit PROPERTIES POSITION_INDEPENDENT_CODE ON)
