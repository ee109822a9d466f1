# cmake --install: the headers under include/tessmar/, the layers' static
# libraries and libtessmar_c.so, the programs (when built), the Python module,
# a CMake package (find_package(tessmar CONFIG): tessmar::scene, ::kd,
# ::trace, ::records, ::render, ::c) and a pkg-config file (tessmar.pc, the C
# interface).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TESSMAR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tessmar)

# The layers' headers keep their folders, so their own includes
# ("scene/records.h") resolve against include/tessmar; the C interface's
# header is <tessmar/tessmar.h>.
install(DIRECTORY scene kd trace render DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tessmar
  FILES_MATCHING PATTERN "*.h")
install(FILES ${TESSMAR_RECORD_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tessmar/app)
install(FILES api/tessmar.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tessmar)

foreach(layer scene kd trace records render)
  set_target_properties(tessmar_${layer} PROPERTIES EXPORT_NAME ${layer})
  if(NOT TARGET tessmar::${layer})
    add_library(tessmar::${layer} ALIAS tessmar_${layer})
  endif()
endforeach()
install(TARGETS tessmar_scene tessmar_kd tessmar_trace tessmar_records tessmar_render tessmar_c
  EXPORT tessmarTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT tessmarTargets NAMESPACE tessmar:: DESTINATION ${TESSMAR_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tessmarConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tessmarConfig.cmake INSTALL_DESTINATION ${TESSMAR_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tessmarConfigVersion.cmake
  VERSION ${TESSMAR_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tessmarConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/tessmarConfigVersion.cmake
  DESTINATION ${TESSMAR_CMAKE_DIR})

# pkg-config: the C interface (a shared library; its C++ insides need nothing
# of the user's link line). The prefix is found from the file's own place, so
# that --prefix at install time holds.
file(RELATIVE_PATH TESSMAR_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" TESSMAR_PC_TO_PREFIX "${TESSMAR_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tessmar.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tessmar.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tessmar.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TESSMAR_BUILD_PYTHON)
  install(TARGETS tessmar_python LIBRARY DESTINATION ${TESSMAR_PYTHON_INSTALL_DIR})
endif()

if(TESSMAR_BUILD_PROGRAMS)
  install(TARGETS rtrt rtrt_small rtrt_view make_checkerboard RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TARGET rtrt_bench)
    install(TARGETS rtrt_bench RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  # rtrt and rtrt_small read cb.bmp from their working folder.
  install(FILES ${CMAKE_BINARY_DIR}/cb.bmp DESTINATION ${CMAKE_INSTALL_DATADIR}/tessmar)
endif()
