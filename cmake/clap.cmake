# The CLAP instrument plugin (src/clap): the core plus the front-end kit, on our own
# declarations of the CLAP ABI (src/clap/clap_abi.h). The plugin is one file,
# build/clap/orvale-sc55.clap (point CLAP_PATH at build/clap to use it from
# there), installed under lib/clap/.
#
# ORVALE_CLAP_HEADERS may name a folder holding the official CLAP headers
# (the one with clap/clap.h); the build then also compiles a check that our
# declarations have the same sizes and offsets as theirs.
set(ORVALE_CLAP_HEADERS "" CACHE PATH "Folder with the official CLAP headers, to check our declarations against")

set(ORVALE_CLAP_DIR ${CMAKE_BINARY_DIR}/clap)
# On the library's public C++ header and the front-end kit's rate conversion.
add_library(orvale_sc55_clap MODULE ${CMAKE_SOURCE_DIR}/src/clap/plugin.cpp ${CMAKE_SOURCE_DIR}/src/clap/engine.cpp)
target_include_directories(orvale_sc55_clap PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(orvale_sc55_clap PRIVATE orvale_core orvale_kit)
target_compile_definitions(orvale_sc55_clap PRIVATE
  ORVALE_CLAP_DATA_DIR="${CMAKE_INSTALL_FULL_DATADIR}/orvale-sc55"
  ORVALE_CLAP_VERSION="${PROJECT_VERSION}")
# Only clap_entry is seen from outside: the core's symbols stay the plugin's own.
set_target_properties(orvale_sc55_clap PROPERTIES
  OUTPUT_NAME orvale-sc55 PREFIX "" SUFFIX ".clap"
  LIBRARY_OUTPUT_DIRECTORY ${ORVALE_CLAP_DIR}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON POSITION_INDEPENDENT_CODE ON
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/src/clap/exports.map)
target_link_options(orvale_sc55_clap PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL
  -Wl,--version-script=${CMAKE_SOURCE_DIR}/src/clap/exports.map)
install(TARGETS orvale_sc55_clap LIBRARY DESTINATION lib/clap)

if(ORVALE_CLAP_HEADERS)
  add_library(orvale_clap_abi_check OBJECT ${CMAKE_SOURCE_DIR}/src/clap/abi_check.cpp)
  target_include_directories(orvale_clap_abi_check PRIVATE ${CMAKE_SOURCE_DIR}/src ${ORVALE_CLAP_HEADERS})
  add_dependencies(orvale_sc55_clap orvale_clap_abi_check)
endif()
