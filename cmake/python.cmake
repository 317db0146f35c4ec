# The Python module `orvale` (python/): built with Debian's pybind11 when it is
# found, against Debian's interpreter /usr/bin/python3 (whose packages hold
# NumPy, pybind11 and the rest) unless Python_EXECUTABLE names another. The
# build tree's python/ folder is importable as it stands (PYTHONPATH=build/python);
# cmake --install puts the package into the interpreter's dist-packages under
# the install prefix.
option(ORVALE_BUILD_PYTHON "Build the Python module when pybind11 is found" ON)
if(NOT ORVALE_BUILD_PYTHON)
  return()
endif()
if(NOT DEFINED Python_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Interpreter the Python module is built for")
endif()
find_package(Python 3.8 COMPONENTS Interpreter Development.Module OPTIONAL_COMPONENTS Development.Embed)
if(NOT Python_FOUND)
  message(STATUS "Python module: no interpreter with development files, not built")
  return()
endif()
set(PYBIND11_FINDPYTHON ON)
find_package(pybind11 CONFIG QUIET)
if(NOT pybind11_FOUND)
  message(STATUS "Python module: pybind11 not found, not built")
  return()
endif()
message(STATUS "Python module: for ${Python_EXECUTABLE} (${Python_VERSION})")

set(ORVALE_PYTHON_DIR ${CMAKE_BINARY_DIR}/python)
pybind11_add_module(orvale_python MODULE
  ${CMAKE_SOURCE_DIR}/python/module.cpp
  ${CMAKE_SOURCE_DIR}/python/unit_access.cpp
  ${CMAKE_SOURCE_DIR}/python/song.cpp
  # The renderer's own audio chain (over the kit's resampler) and note dropping, so that a song comes out
  # exactly as the renderer writes it.
  ${CMAKE_SOURCE_DIR}/src/render/audio_out.cpp
  ${CMAKE_SOURCE_DIR}/src/render/render_job.cpp
  ${CMAKE_SOURCE_DIR}/src/render/output_file.cpp)
target_include_directories(orvale_python PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/python)
target_link_libraries(orvale_python PRIVATE orvale_core orvale_kit PkgConfig::SNDFILE)
# The core archive's symbols stay inside the module: nothing outside calls them, and
# the optimiser may then inline across them as in the programs.
target_link_options(orvale_python PRIVATE -Wl,--exclude-libs,ALL)
set_target_properties(orvale_python PROPERTIES
  OUTPUT_NAME _orvale
  LIBRARY_OUTPUT_DIRECTORY ${ORVALE_PYTHON_DIR}/orvale)

# The package's pure-Python files and stubs beside the extension.
set(ORVALE_PYTHON_FILES __init__.py __init__.pyi py.typed)
set(ORVALE_PYTHON_OUTPUTS)
foreach(f ${ORVALE_PYTHON_FILES})
  add_custom_command(
    OUTPUT ${ORVALE_PYTHON_DIR}/orvale/${f}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/python/orvale/${f} ${ORVALE_PYTHON_DIR}/orvale/${f}
    DEPENDS ${CMAKE_SOURCE_DIR}/python/orvale/${f})
  list(APPEND ORVALE_PYTHON_OUTPUTS ${ORVALE_PYTHON_DIR}/orvale/${f})
endforeach()
add_custom_target(orvale-python-files ALL DEPENDS ${ORVALE_PYTHON_OUTPUTS})
add_dependencies(orvale_python orvale-python-files)

# Where the package goes under the prefix: the interpreter's own scheme, with
# Debian's dist-packages where the interpreter reads those.
execute_process(
  COMMAND ${Python_EXECUTABLE} -c
    "import sys, sysconfig; p = sysconfig.get_path('platlib', 'posix_prefix', vars={'platbase': '', 'base': ''}).lstrip('/'); print(p.replace('site-packages', 'dist-packages') if any(s.endswith('dist-packages') for s in sys.path) else p)"
  OUTPUT_VARIABLE ORVALE_PYTHON_SITE OUTPUT_STRIP_TRAILING_WHITESPACE)
set(ORVALE_PYTHON_INSTALL_DIR ${ORVALE_PYTHON_SITE} CACHE STRING "Where cmake --install puts the Python package, under the prefix")
install(TARGETS orvale_python LIBRARY DESTINATION ${ORVALE_PYTHON_INSTALL_DIR}/orvale)
install(FILES ${ORVALE_PYTHON_OUTPUTS} DESTINATION ${ORVALE_PYTHON_INSTALL_DIR}/orvale)

# The module's benchmarks (bench/python): an embedded interpreter against the
# C++ calls and the renderer.
if(ORVALE_BUILD_BENCH)
  if(TARGET pybind11::embed AND TARGET Python::Python)
    find_package(benchmark REQUIRED)
    add_executable(orvale-python-bench ${CMAKE_SOURCE_DIR}/bench/python/python_bench.cpp)
    target_link_libraries(orvale-python-bench PRIVATE orvale_core pybind11::embed Python::Python benchmark::benchmark
                          benchmark::benchmark_main)
    target_compile_definitions(orvale-python-bench PRIVATE
      ORVALE_BUILD_DIR="${CMAKE_BINARY_DIR}" ORVALE_PYTHON_DIR="${ORVALE_PYTHON_DIR}"
      ORVALE_RENDER_PATH="$<TARGET_FILE:orvale-sc55-render>")
    add_dependencies(orvale-python-bench orvale_python orvale-sc55-render demo_roms)
  else()
    message(STATUS "Python module: no embeddable interpreter, orvale-python-bench not built")
  endif()
endif()
