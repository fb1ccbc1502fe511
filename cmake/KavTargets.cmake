# Helpers that give every deliverable, test and benchmark the same shape.

set(KAV_INCLUDE_DIR ${PROJECT_SOURCE_DIR}/include)

# kav_add_library(<name> SOURCES ... [LINKS ...] [PRIVATE_LINKS ...])
# A shared library with the public headers on its interface, built with
# hidden visibility: only classes and functions marked KAV_EXPORT
# (<kav/export.h>) are exported. Every such library is in the exported-symbol
# check (tests/exports); a new library joins it with one file,
# tests/exports/<name>.exports, listing the classes and functions it exports.
# Installed with the SDK (cmake/KavInstall.cmake) as the imported target
# kav::<name without kav_ and 64> (kav_utils64: kav::utils, the same name as
# an alias in this build) and the pkg-config module kav-<that name>.
function(kav_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  # Only what carries KAV_EXPORT (<kav/export.h>) leaves the library.
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden CUDA_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${KAV_INCLUDE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:${KAV_WARNING_FLAGS}>)
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  string(REGEX REPLACE "^kav_(.*)64$" "\\1" export_name ${name})
  set_target_properties(${name} PROPERTIES EXPORT_NAME ${export_name})
  add_library(kav::${export_name} ALIAS ${name})
  install(TARGETS ${name} EXPORT kavTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set_property(GLOBAL APPEND PROPERTY KAV_LIBRARIES ${name})
endfunction()

# kav_add_test(<name> LABEL <library> SOURCES ... [LINKS ...] [THREADS <test>...])
# A GoogleTest program whose tests CTest runs one by one, so process-wide
# state (OpenMP settings, emulated devices) never leaks from one test into
# the next. Parameterised cases are named by their index (a struct's byte
# dump makes no test name); a failure prints the parameter.
# A test that starts threads or processes (std::thread, fork, system, an
# OpenMP thread count of its own, an object or an OpenCV function that starts
# threads; not the OpenMP and emulation pools that OMP_NUM_THREADS and
# KAV_CUDA_EMULATION_THREADS size) joins the label `threads` by being named
# under THREADS: Suite.Test or a --gtest_filter pattern (Suite.*,
# Prefix/Suite.Test/*, * for the whole program). The aarch64 run under
# qemu-user leaves those out (scripts/cross-aarch64.sh); everywhere else
# they run. A build that leaves them out (KAV_THREADED_TESTS=OFF, the aarch64
# run's) does not build a program whose tests are all of them (THREADS *):
# its target stays defined but out of `all`, and CTest does not list it.
option(KAV_THREADED_TESTS "Build and list the test programs whose tests all start threads or processes (label threads)" ON)
function(kav_add_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LINKS;THREADS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:${KAV_WARNING_FLAGS}>)
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gmock GTest::gtest GTest::gtest_main)
  kav_test_program_options(${name})
  if(NOT KAV_THREADED_TESTS AND ARG_THREADS STREQUAL "*")
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  kav_discover_tests(${name} LABEL ${ARG_LABEL} THREADS ${ARG_THREADS})
endfunction()

# kav_discover_tests(<program> LABEL <label> [THREADS <test>...] [PROPERTIES <name> <value>...])
# Registers a GoogleTest program's tests with CTest under the label, the
# THREADS ones under `threads` too (above); PROPERTIES go to every test.
function(kav_discover_tests name)
  cmake_parse_arguments(ARG "" "LABEL" "THREADS;PROPERTIES" ${ARGN})
  set(discovery DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
  if(ARG_THREADS)
    # Discovered in two passes; a label list cannot pass through discovery's
    # PROPERTIES, so a script that CTest reads after the discovered tests
    # gives the second pass both labels.
    list(JOIN ARG_THREADS ":" threaded)
    gtest_discover_tests(${name} PROPERTIES LABELS ${ARG_LABEL} ${ARG_PROPERTIES}
      TEST_FILTER "-${threaded}" ${discovery})
    gtest_discover_tests(${name} PROPERTIES LABELS ${ARG_LABEL} ${ARG_PROPERTIES} TEST_FILTER "${threaded}"
      TEST_LIST ${name}_THREADED ${discovery})
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_threads.cmake")
    file(WRITE "${script}" "if(${name}_THREADED)\n"
      "  set_tests_properties(\${${name}_THREADED} PROPERTIES LABELS \"${ARG_LABEL};threads\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  else()
    gtest_discover_tests(${name} PROPERTIES LABELS ${ARG_LABEL} ${ARG_PROPERTIES} ${discovery})
  endif()
endfunction()

# kav_link_internals(<test> <library>)
# For a test that calls a library's internals, which the shared library
# hides: the test links the library's own object files (no second compile)
# and the library's link dependencies instead of the shared library (which
# it drops from its links, so no code is there twice).
function(kav_link_internals target library)
  get_target_property(own ${target} LINK_LIBRARIES)
  list(REMOVE_ITEM own ${library})
  set_property(TARGET ${target} PROPERTY LINK_LIBRARIES ${own})
  get_target_property(links ${library} LINK_LIBRARIES)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${library}>)
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>)
  if(links)
    target_link_libraries(${target} PRIVATE ${links})
  endif()
endfunction()

# kav_add_bench(<name> SOURCES ... [LINKS ...])
function(kav_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:${KAV_WARNING_FLAGS}>)
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  set_property(GLOBAL APPEND PROPERTY KAV_BENCHMARKS ${name})
endfunction()

# Adds each listed subdirectory that has a CMakeLists.txt, so a library's
# directory joins the build as soon as its first file lands.
function(kav_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Test programs: the test framework's headers (GoogleTest and GoogleMock)
# are precompiled once per build and reused by every test program, instead
# of being parsed again for each test source. GCC takes a precompiled header
# only when the position-independence flags and the OpenMP setting match, so
# there is one per combination the test programs use, each made by a small
# object library of its own. Only test programs use them; nothing installed
# sees them. KAV_TEST_PCH=OFF compiles the tests without.
option(KAV_TEST_PCH "Precompile the test framework's headers once for all test programs" ON)

# Test programs in an optimised build: the libraries they check keep the
# build type's optimisation, the test code itself (fixtures, host
# references, assertions) is compiled at -O1, and at -O0 under the
# sanitizers, whose instrumentation makes optimising it twice as dear. The
# whole suite runs as fast either way (its time is the libraries'), while
# optimising test sources at the build type's level took two thirds of a
# whole build's compile time (four fifths under the sanitizers). Empty: the
# build type's level for the tests too.
if(KAV_SANITIZE)
  set(_kav_test_optimization_default -O0)
else()
  set(_kav_test_optimization_default -O1)
endif()
set(KAV_TEST_OPTIMIZATION ${_kav_test_optimization_default} CACHE STRING
  "Optimisation of test code in Release, RelWithDebInfo and MinSizeRel builds (empty: the build type's)")
set(_kav_test_optimization
  $<$<AND:$<CONFIG:Release,RelWithDebInfo,MinSizeRel>,$<COMPILE_LANGUAGE:C,CXX>>:${KAV_TEST_OPTIMIZATION}>)

# Called by kav_add_test and kav_add_gui_test: the test code's optimisation
# and the shared precompiled header.
function(kav_test_program_options target)
  target_compile_options(${target} PRIVATE ${_kav_test_optimization})
  if(KAV_TEST_PCH)
    set_property(GLOBAL APPEND PROPERTY KAV_TEST_PCH_USERS ${target})
  endif()
endfunction()

# The compile options a target gets from itself and from what it links
# (a link that does not pass usage requirements, $<LINK_ONLY:...>, is left
# out), with -fPIC for a link that asks for position-independent code.
function(_kav_usage_compile_options target out)
  set(seen)
  set(options)
  set(todo ${target})
  while(NOT todo STREQUAL "")
    list(POP_FRONT todo t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(NOT TARGET ${t})
      # Imported targets are seen only below the directory that found
      # them; Qt's ask for position-independent code.
      if(t MATCHES "^Qt5::")
        list(APPEND options -fPIC)
      endif()
      continue()
    endif()
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      list(APPEND todo ${aliased})
      continue()
    endif()
    if(t STREQUAL target)
      get_target_property(opts ${t} COMPILE_OPTIONS)
      get_target_property(links ${t} LINK_LIBRARIES)
    else()
      get_target_property(opts ${t} INTERFACE_COMPILE_OPTIONS)
      get_target_property(links ${t} INTERFACE_LINK_LIBRARIES)
    endif()
    if(opts)
      list(APPEND options ${opts})
    endif()
    if(NOT t STREQUAL target)
      # Qt asks for position-independent code this way: CMake adds -fPIC.
      get_target_property(pic ${t} INTERFACE_POSITION_INDEPENDENT_CODE)
      if(pic)
        list(APPEND options -fPIC)
      endif()
    endif()
    if(links)
      foreach(l IN LISTS links)
        if(NOT l MATCHES "^\\$<LINK_ONLY:")
          list(APPEND todo ${l})
        endif()
      endforeach()
    endif()
  endwhile()
  set(${out} "${options}" PARENT_SCOPE)
endfunction()

# Run once every directory is read: each user gets the host that matches
# its flags.
function(_kav_assign_test_pch)
  get_property(users GLOBAL PROPERTY KAV_TEST_PCH_USERS)
  if(NOT users)
    return()
  endif()
  set(source ${PROJECT_BINARY_DIR}/kav_test_pch.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Makes the test framework's precompiled header.\n")
  foreach(t IN LISTS users)
    _kav_usage_compile_options(${t} options)
    set(host kav_test_pch)
    set(pic -fPIE)
    if(options MATCHES "-fPIC")
      string(APPEND host _pic)
      set(pic -fPIE -fPIC)  # what the user gets: its own -fPIE, then -fPIC
    endif()
    if(options MATCHES "-fopenmp")
      string(APPEND host _omp)
    endif()
    if(NOT TARGET ${host})
      add_library(${host} OBJECT ${source})
      set_target_properties(${host} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${host} PRIVATE ${pic} ${KAV_WARNING_FLAGS} ${_kav_test_optimization})
      target_link_libraries(${host} PRIVATE GTest::gmock GTest::gtest)
      if(host MATCHES "_omp$")
        target_link_libraries(${host} PRIVATE OpenMP::OpenMP_CXX)
      endif()
      target_precompile_headers(${host} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
    endif()
    set_property(TARGET ${t} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ${host})
    add_dependencies(${t} ${host})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _kav_assign_test_pch)
