# OpenCV from the distribution's -dev packages. Debian ships the CMake
# package files only with its all-modules meta package, so the modules are
# found by their headers and libraries and exposed as KavOpenCV::<module>.
function(kav_find_opencv_module module)
  if(TARGET KavOpenCV::${module})
    return()
  endif()
  find_path(KAV_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
  find_library(KAV_OPENCV_${module}_LIBRARY opencv_${module})
  if(KAV_OPENCV_INCLUDE_DIR AND KAV_OPENCV_${module}_LIBRARY
     AND EXISTS ${KAV_OPENCV_INCLUDE_DIR}/opencv2/${module}.hpp)
    add_library(KavOpenCV::${module} UNKNOWN IMPORTED GLOBAL)
    set_target_properties(KavOpenCV::${module} PROPERTIES
      IMPORTED_LOCATION ${KAV_OPENCV_${module}_LIBRARY}
      INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${KAV_OPENCV_INCLUDE_DIR}
      INTERFACE_INCLUDE_DIRECTORIES ${KAV_OPENCV_INCLUDE_DIR})
  endif()
endfunction()
