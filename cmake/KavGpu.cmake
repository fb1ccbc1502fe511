# GPU build support: one CUDA source tree, two ways to build it.
#
#   KAV_GPU_BACKEND=emulation (default)  .cu files are compiled as C++ by the
#       host compiler against platform/cuda_emulation (our CUDA runtime that
#       runs kernels on CPU threads). No nvcc needed; everything runs here.
#   KAV_GPU_BACKEND=cuda                 CMake's CUDA language with nvcc, the
#       real runtime, cuBLAS and Thrust. CMAKE_CUDA_ARCHITECTURES defaults to
#       every architecture the installed nvcc can build (SASS for each, PTX
#       for the newest).
#
# Targets (link them, never name the runtime directly):
#   kav_gpu          the CUDA runtime (real or emulated), <kav/gpu/launch.cuh>
#                    and the float conversions; defines KAV_GPU_EMULATION=1 in
#                    emulation mode.
#   kav_gpu_cublas   cuBLAS (real or emulated), includes kav_gpu.
#   kav_gpu_thrust   Thrust; in emulation mode with the host (CPP) device
#                    system, so thrust::device algorithms run on emulated
#                    device pointers.
#   kav_gpu_gl       OpenGL interoperation (cuda_gl_interop.h) and OpenGL:
#                    the emulation's GL half or CUDA::cudart; defined when
#                    the OpenGL development files are installed.
#
# Functions (same shape as the ones in KavTargets.cmake):
#   kav_add_gpu_library(<name> SOURCES ... [LINKS ...] [PRIVATE_LINKS ...])
#       a shared library whose .cu sources are built for the chosen backend;
#       kav_gpu is on its public link interface.
#   kav_add_gpu_test(<name> LABEL <library> SOURCES ... [LINKS ...] [THREADS ...])
#       a GoogleTest program that may contain .cu sources.
#   kav_add_gpu_bench(<name> SOURCES ... [LINKS ...])
#       a Google Benchmark program that may contain .cu sources.
#   kav_gpu_sources(<target> <source>...)
#       marks sources of an existing target as GPU sources (used by the three
#       functions above; call it yourself for targets made another way).
#
# Variables: KAV_GPU_EMULATION (TRUE in emulation mode), KAV_GPU_BACKEND.
# Tests that use the emulation's controls (<cuda_emulation/control.h>: device
# list, injected failures) exist only in emulation mode: add them inside
# if(KAV_GPU_EMULATION).
# The target kav_gpu_libraries builds every library made with
# kav_add_gpu_library (CI's nvcc compile check builds just that).

set(KAV_GPU_BACKEND "${KAV_GPU_BACKEND}" CACHE STRING "How GPU code is built: emulation or cuda")
if(NOT KAV_GPU_BACKEND MATCHES "^(emulation|cuda)$")
  message(FATAL_ERROR "KAV_GPU_BACKEND must be emulation or cuda, not '${KAV_GPU_BACKEND}'")
endif()

if(KAV_GPU_BACKEND STREQUAL "cuda")
  set(KAV_GPU_EMULATION FALSE)
  if(NOT CMAKE_CUDA_COMPILER AND NOT DEFINED ENV{CUDACXX})
    find_program(KAV_NVCC nvcc HINTS /usr/local/cuda/bin ENV CUDA_HOME PATH_SUFFIXES bin)
    if(KAV_NVCC)
      set(CMAKE_CUDA_COMPILER ${KAV_NVCC})
    endif()
  endif()
  if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES AND NOT DEFINED ENV{CUDAARCHS})
    # Every architecture this nvcc builds: CUDA 13 starts at 7.5; toolkits up
    # to 12.x also build 5.3 and 6.2 (the older Jetson boards).
    set(_kav_archs 75)
    if(CMAKE_CUDA_COMPILER)
      execute_process(COMMAND ${CMAKE_CUDA_COMPILER} --list-gpu-arch
        OUTPUT_VARIABLE _kav_arch_out RESULT_VARIABLE _kav_arch_rc ERROR_QUIET)
      if(_kav_arch_rc EQUAL 0)
        string(REGEX MATCHALL "compute_[0-9]+" _kav_found "${_kav_arch_out}")
        string(REPLACE "compute_" "" _kav_found "${_kav_found}")
        if(_kav_found)
          list(SORT _kav_found COMPARE NATURAL)
          list(REMOVE_DUPLICATES _kav_found)
          set(_kav_archs)
          list(POP_BACK _kav_found _kav_newest)
          foreach(a IN LISTS _kav_found)
            list(APPEND _kav_archs ${a}-real)
          endforeach()
          list(APPEND _kav_archs ${_kav_newest})
        endif()
      endif()
    endif()
    set(CMAKE_CUDA_ARCHITECTURES "${_kav_archs}" CACHE STRING "CUDA architectures to build")
  endif()
  enable_language(CUDA)
  set(CMAKE_CUDA_STANDARD 17)
  set(CMAKE_CUDA_STANDARD_REQUIRED ON)
  find_package(CUDAToolkit REQUIRED)

  add_library(kav_gpu INTERFACE)
  target_include_directories(kav_gpu INTERFACE
    $<BUILD_INTERFACE:${KAV_INCLUDE_DIR}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(kav_gpu INTERFACE CUDA::cudart)

  add_library(kav_gpu_cublas INTERFACE)
  target_link_libraries(kav_gpu_cublas INTERFACE kav_gpu CUDA::cublas)

  add_library(kav_gpu_thrust INTERFACE)
  target_link_libraries(kav_gpu_thrust INTERFACE kav_gpu)
  foreach(dir IN LISTS CUDAToolkit_INCLUDE_DIRS)
    if(EXISTS ${dir}/cccl/thrust)
      target_include_directories(kav_gpu_thrust INTERFACE ${dir}/cccl)
    endif()
  endforeach()
else()
  set(KAV_GPU_EMULATION TRUE)
  find_package(Boost 1.66 REQUIRED COMPONENTS context)

  # Thrust headers: the CUDA toolkit's CCCL when installed, else the system's.
  find_path(KAV_THRUST_INCLUDE_DIR thrust/version.h
    HINTS /usr/local/cuda/include/cccl /usr/local/cuda/include ENV CUDA_HOME
    PATH_SUFFIXES include/cccl include)

  # The runtime library itself (kav_cuda_emulation) is defined in
  # platform/cuda_emulation; targets are resolved at generation time.
  add_library(kav_gpu INTERFACE)
  target_include_directories(kav_gpu INTERFACE
    $<BUILD_INTERFACE:${KAV_INCLUDE_DIR}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(kav_gpu INTERFACE kav_cuda_emulation)
  # CCCL headers would pull the toolkit's half-precision headers, which
  # bring the toolkit's vector types: keep those types out.
  target_compile_definitions(kav_gpu INTERFACE KAV_GPU_EMULATION=1
    CCCL_DISABLE_FP16_SUPPORT CCCL_DISABLE_BF16_SUPPORT CCCL_DISABLE_NVFP8_SUPPORT
    CCCL_DISABLE_NVFP6_SUPPORT CCCL_DISABLE_NVFP4_SUPPORT)

  add_library(kav_gpu_cublas INTERFACE)
  target_link_libraries(kav_gpu_cublas INTERFACE kav_gpu)

  add_library(kav_gpu_thrust INTERFACE)
  target_link_libraries(kav_gpu_thrust INTERFACE kav_gpu)
  target_compile_definitions(kav_gpu_thrust INTERFACE
    THRUST_DEVICE_SYSTEM=THRUST_DEVICE_SYSTEM_CPP
    THRUST_HOST_SYSTEM=THRUST_HOST_SYSTEM_CPP)
  if(KAV_SANITIZE MATCHES "undefined")
    # Thrust's host back end binds references to null execution-policy
    # pointers by design; that check would stop every Thrust call.
    target_compile_options(kav_gpu_thrust INTERFACE -fno-sanitize=null)
  endif()
  if(KAV_THRUST_INCLUDE_DIR)
    # After our runtime headers, so cuda_runtime.h is always the emulation's.
    target_include_directories(kav_gpu_thrust SYSTEM INTERFACE ${KAV_THRUST_INCLUDE_DIR})
  else()
    message(WARNING "Thrust headers not found: GPU code using Thrust will not build")
  endif()
endif()
find_package(OpenGL COMPONENTS OpenGL GLX)
if(OpenGL_FOUND AND TARGET OpenGL::GLX)
  add_library(kav_gpu_gl INTERFACE)
  if(KAV_GPU_EMULATION)
    # Defined in platform/cuda_emulation.
    target_link_libraries(kav_gpu_gl INTERFACE kav_gpu kav_cuda_emulation_gl)
  else()
    target_link_libraries(kav_gpu_gl INTERFACE kav_gpu CUDA::cudart OpenGL::GL)
  endif()
endif()
message(STATUS "GPU backend: ${KAV_GPU_BACKEND}")
# The GPU libraries' runtime, installed for applications as kav::gpu.
set_target_properties(kav_gpu PROPERTIES EXPORT_NAME gpu)
install(TARGETS kav_gpu EXPORT kavTargets)

function(kav_gpu_sources target)
  foreach(src IN LISTS ARGN)
    if(src MATCHES "\\.cu$")
      if(KAV_GPU_EMULATION)
        # g++ does not know the .cu suffix: tell it the language.
        set_source_files_properties(${src} TARGET_DIRECTORY ${target}
          PROPERTIES LANGUAGE CXX COMPILE_OPTIONS "-xc++")
      endif()
    endif()
  endforeach()
  if(NOT KAV_GPU_EMULATION)
    set_target_properties(${target} PROPERTIES CUDA_STANDARD 17)
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-Wall,-Wextra --expt-relaxed-constexpr>)
  endif()
endfunction()

function(kav_add_gpu_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  kav_add_library(${name} SOURCES ${ARG_SOURCES} LINKS kav_gpu ${ARG_LINKS}
    PRIVATE_LINKS ${ARG_PRIVATE_LINKS})
  kav_gpu_sources(${name} ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY KAV_GPU_LIBRARIES ${name})
endfunction()

function(kav_add_gpu_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LINKS;THREADS" ${ARGN})
  kav_add_test(${name} LABEL ${ARG_LABEL} SOURCES ${ARG_SOURCES} LINKS kav_gpu ${ARG_LINKS}
    THREADS ${ARG_THREADS})
  kav_gpu_sources(${name} ${ARG_SOURCES})
endfunction()

function(kav_add_gpu_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  kav_add_bench(${name} SOURCES ${ARG_SOURCES} LINKS kav_gpu ${ARG_LINKS})
  kav_gpu_sources(${name} ${ARG_SOURCES})
endfunction()

# Made once every directory is read, so it sees every GPU library.
function(_kav_gpu_make_aggregate)
  get_property(libs GLOBAL PROPERTY KAV_GPU_LIBRARIES)
  add_custom_target(kav_gpu_libraries)
  if(libs)
    add_dependencies(kav_gpu_libraries ${libs})
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _kav_gpu_make_aggregate)
