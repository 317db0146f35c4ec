# The offline renderer, orvale-sc55-render: the core plus libsndfile (WAV/FLAC
# output), the kit's resampler (output-rate conversion, libsoxr) and CLI11 (its
# command line). No SDL, no RtMidi.
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
find_package(CLI11 CONFIG REQUIRED)

add_executable(orvale-sc55-render
  ${CMAKE_SOURCE_DIR}/src/render/render_main.cpp
  ${CMAKE_SOURCE_DIR}/src/render/render_cli.cpp
  ${CMAKE_SOURCE_DIR}/src/render/render_job.cpp
  ${CMAKE_SOURCE_DIR}/src/render/render_plan.cpp
  ${CMAKE_SOURCE_DIR}/src/render/render_pool.cpp
  ${CMAKE_SOURCE_DIR}/src/render/render_manifest.cpp
  ${CMAKE_SOURCE_DIR}/src/render/audio_out.cpp
  ${CMAKE_SOURCE_DIR}/src/render/output_file.cpp
  ${CMAKE_SOURCE_DIR}/src/render/input_file.cpp
  ${CMAKE_SOURCE_DIR}/src/render/rom_listing.cpp)
target_link_libraries(orvale-sc55-render PRIVATE orvale_core orvale_kit PkgConfig::SNDFILE CLI11::CLI11)
target_compile_definitions(orvale-sc55-render PRIVATE ORVALE_VERSION="${PROJECT_VERSION}")
install(TARGETS orvale-sc55-render RUNTIME DESTINATION bin)

# libFuzzer target for the MIDI file reader (configure with clang and -DORVALE_FUZZ=ON;
# scripts/extra-tests.sh does this).
if(ORVALE_FUZZ)
  add_executable(orvale-smf-fuzz ${CMAKE_SOURCE_DIR}/fuzz/smf_fuzz.cpp ${CMAKE_SOURCE_DIR}/src/kit/smf.cpp)
  target_include_directories(orvale-smf-fuzz PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(orvale-smf-fuzz PRIVATE -g -O1 -fsanitize=fuzzer,address,undefined
                         -fno-sanitize-recover=undefined)
  target_link_options(orvale-smf-fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
