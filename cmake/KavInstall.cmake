# The installed SDK as applications use it (make install PREFIX=...):
#   <prefix>/include                   public headers (and, in emulation builds,
#                                      the CUDA emulation's in include/kav_cuda_emulation)
#   <prefix>/lib                       the shared libraries (found next to each other)
#   <prefix>/lib/cmake/kav             find_package(kav CONFIG): kav::utils, kav::kavrw, ...
#   <prefix>/lib/pkgconfig/kav-*.pc    one pkg-config module per library
# Every library made with kav_add_library or kav_add_gpu_library is part of it.

include(CMakePackageConfigHelpers)

set(KAV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kav)
install(EXPORT kavTargets NAMESPACE kav:: DESTINATION ${KAV_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kavConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kavConfig.cmake INSTALL_DESTINATION ${KAV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kavConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kavConfig.cmake ${PROJECT_BINARY_DIR}/kavConfigVersion.cmake
  DESTINATION ${KAV_INSTALL_CMAKEDIR})

# pkg-config modules, written once every library is known. Paths are
# relative to the .pc file, so the tree can be installed under any prefix.
function(_kav_write_pkgconfig)
  get_property(libs GLOBAL PROPERTY KAV_LIBRARIES)
  foreach(lib IN LISTS libs)
    get_target_property(module ${lib} EXPORT_NAME)
    get_target_property(links ${lib} INTERFACE_LINK_LIBRARIES)
    set(requires)
    set(cflags "-I\${includedir}")
    set(extra_libs)
    foreach(dep IN LISTS links)
      if(dep IN_LIST libs)
        get_target_property(dep_module ${dep} EXPORT_NAME)
        list(APPEND requires kav-${dep_module})
      elseif(dep STREQUAL "kav_gpu" AND KAV_GPU_EMULATION)
        string(APPEND cflags " -I\${includedir}/kav_cuda_emulation -DKAV_GPU_EMULATION=1")
        string(APPEND extra_libs " -lkav_cuda_emulation")
      elseif(dep STREQUAL "kav_gpu")
        foreach(dir IN LISTS CUDAToolkit_INCLUDE_DIRS)
          string(APPEND cflags " -I${dir}")
        endforeach()
        string(APPEND extra_libs " -L${CUDAToolkit_LIBRARY_DIR} -lcudart")
      endif()
    endforeach()
    list(JOIN requires ", " requires)
    file(WRITE ${PROJECT_BINARY_DIR}/pkgconfig/kav-${module}.pc
"prefix=\${pcfiledir}/../..
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: kav-${module}
Description: kav stereo depth SDK: lib${lib}
Version: ${PROJECT_VERSION}
Requires: ${requires}
Cflags: ${cflags}
Libs: -L\${libdir} -l${lib}${extra_libs}
")
    install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/kav-${module}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _kav_write_pkgconfig)
