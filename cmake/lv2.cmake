# The LV2 instrument plugin (src/lv2): the core plus the front-end kit, built against
# Debian's LV2 headers. The bundle is assembled in the build tree, in
# build/lv2/orvale-sc55.lv2/ (point LV2_PATH at build/lv2 to use it from
# there), and installed under lib/lv2/.
pkg_check_modules(LV2 REQUIRED IMPORTED_TARGET lv2)

set(ORVALE_LV2_BUNDLE ${CMAKE_BINARY_DIR}/lv2/orvale-sc55.lv2)
add_library(orvale_sc55_lv2 MODULE ${CMAKE_SOURCE_DIR}/src/lv2/plugin.cpp ${CMAKE_SOURCE_DIR}/src/lv2/engine.cpp)
target_link_libraries(orvale_sc55_lv2 PRIVATE orvale_core orvale_kit PkgConfig::LV2)
# Only lv2_descriptor is seen from outside: the core's symbols stay the plugin's own.
set_target_properties(orvale_sc55_lv2 PROPERTIES
  OUTPUT_NAME orvale_sc55 PREFIX ""
  LIBRARY_OUTPUT_DIRECTORY ${ORVALE_LV2_BUNDLE}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON POSITION_INDEPENDENT_CODE ON)
target_link_options(orvale_sc55_lv2 PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL)
set_target_properties(orvale_core PROPERTIES POSITION_INDEPENDENT_CODE ON)

configure_file(${CMAKE_SOURCE_DIR}/src/lv2/manifest.ttl.in ${ORVALE_LV2_BUNDLE}/manifest.ttl @ONLY)
# The plugin's version follows the project's: lv2:minorVersion is the minor
# number, lv2:microVersion the patch number.
set(ORVALE_LV2_MINOR ${PROJECT_VERSION_MINOR})
set(ORVALE_LV2_MICRO ${PROJECT_VERSION_PATCH})
if(NOT ORVALE_LV2_MICRO)
  set(ORVALE_LV2_MICRO 0)
endif()
set(ORVALE_LICENSE_URI "https://spdx.org/licenses/ISC.html" CACHE STRING "The licence the plugin's description names")
set(ORVALE_MAINTAINER_NAME "Orvale SC-55 maintainers" CACHE STRING "The maintainer the plugin's description names")
set(ORVALE_MAINTAINER_EMAIL "maintainers@users.noreply.c-seed-0a2a92a5.example" CACHE STRING
    "The maintainer's address in the plugin's description")
configure_file(${CMAKE_SOURCE_DIR}/src/lv2/orvale-sc55.ttl ${ORVALE_LV2_BUNDLE}/orvale-sc55.ttl @ONLY)

install(TARGETS orvale_sc55_lv2 LIBRARY DESTINATION lib/lv2/orvale-sc55.lv2)
install(FILES ${ORVALE_LV2_BUNDLE}/manifest.ttl ${ORVALE_LV2_BUNDLE}/orvale-sc55.ttl
        DESTINATION lib/lv2/orvale-sc55.lv2)
