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
# they run.
function(kav_add_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LINKS;THREADS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:${KAV_WARNING_FLAGS}>)
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gmock GTest::gtest GTest::gtest_main)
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
