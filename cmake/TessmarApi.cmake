# The C interface (api/tessmar.h) as a shared library, tessmar_c, and the
# Python module `tessmar` over it: both need only the layers scene, kd and
# trace, compiled position-independent for them.
#
# The api layer sees scene, kd and trace and nothing above; its public header
# is reached as <tessmar/tessmar.h>, in the build tree as once installed.
set(TESSMAR_VERSION 0.1.0)

if(TESSMAR_BUILD_TESTS AND NOT TESSMAR_BUILD_PROGRAMS)
  message(STATUS "TESSMAR_BUILD_PROGRAMS is OFF: the tests, which run the programs too, are not built")
endif()

# Hidden visibility: position-independent code reaches the layers' own
# functions and records (g_hit, the walk's stack) directly, as the programs'
# position-independent executables do, not through the global offset table.
set_target_properties(tessmar_scene tessmar_kd tessmar_trace PROPERTIES POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

tessmar_include_tree(api FOLDERS scene kd trace api)
set(TESSMAR_API_PUBLIC ${TESSMAR_INCLUDE_TREES}/api_public)
file(MAKE_DIRECTORY ${TESSMAR_API_PUBLIC}/tessmar)
if(NOT IS_SYMLINK ${TESSMAR_API_PUBLIC}/tessmar/tessmar.h)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/api/tessmar.h ${TESSMAR_API_PUBLIC}/tessmar/tessmar.h SYMBOLIC)
endif()

# The interface's one source, compiled once for the shared library and the
# Python module.
add_library(tessmar_api_objects OBJECT api/tessmar_api.cpp)
set_target_properties(tessmar_api_objects PROPERTIES POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(tessmar_api_objects PUBLIC $<BUILD_INTERFACE:${TESSMAR_API_PUBLIC}>
  PRIVATE ${TESSMAR_INCLUDE_TREES}/api)
target_link_libraries(tessmar_api_objects PUBLIC tessmar_trace)
tessmar_warnings(tessmar_api_objects)

# libtessmar_c.so: exports the tessmar* functions only; the static layers
# inside it stay hidden (--exclude-libs), so it clashes with nothing.
add_library(tessmar_c SHARED $<TARGET_OBJECTS:tessmar_api_objects>)
add_library(tessmar::c ALIAS tessmar_c)
set_target_properties(tessmar_c PROPERTIES VERSION ${TESSMAR_VERSION} SOVERSION 0 EXPORT_NAME c)
target_include_directories(tessmar_c PUBLIC $<BUILD_INTERFACE:${TESSMAR_API_PUBLIC}> $<INSTALL_INTERFACE:include>)
target_link_libraries(tessmar_c PRIVATE tessmar_trace)
target_link_options(tessmar_c PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)

if(TESSMAR_BUILD_PYTHON)
  # Debian's interpreter, not one first on PATH (a pyenv shim, say), unless
  # Python_EXECUTABLE is given.
  if(NOT DEFINED Python_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The interpreter the module is built for")
  endif()
  find_package(Python 3 COMPONENTS Interpreter Development.Module REQUIRED)
  set(PYBIND11_FINDPYTHON ON)
  find_package(pybind11 CONFIG REQUIRED)
  # The module's own folder in the build tree: PYTHONPATH=<build>/python.
  pybind11_add_module(tessmar_python MODULE NO_EXTRAS python/tessmar_module.cpp $<TARGET_OBJECTS:tessmar_api_objects>)
  set_target_properties(tessmar_python PROPERTIES OUTPUT_NAME tessmar
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/python)
  target_include_directories(tessmar_python PRIVATE ${TESSMAR_API_PUBLIC})
  target_link_libraries(tessmar_python PRIVATE tessmar_trace)
  tessmar_warnings(tessmar_python)
  # Where the interpreter looks under an installation prefix: its platlib
  # path relative to the prefix, without Debian's extra "local/" (its default
  # scheme puts /usr/local's packages there when the base is /usr).
  execute_process(
    COMMAND ${Python_EXECUTABLE} -c
      "import sysconfig; p = sysconfig.get_path('platlib', vars={'platbase': '.', 'base': '.'}); p = p[2:] if p.startswith('./') else p; print(p[6:] if p.startswith('local/') else p)"
    OUTPUT_VARIABLE TESSMAR_PYTHON_DEFAULT_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(TESSMAR_PYTHON_INSTALL_DIR ${TESSMAR_PYTHON_DEFAULT_DIR} CACHE STRING
    "Where cmake --install puts the Python module, relative to the prefix")
endif()
