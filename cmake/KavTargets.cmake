# Helpers that give every deliverable, test and benchmark the same shape.

set(KAV_INCLUDE_DIR ${PROJECT_SOURCE_DIR}/include)

# kav_add_library(<name> SOURCES ... [LINKS ...] [PRIVATE_LINKS ...])
# A shared library with the public headers on its interface.
function(kav_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${KAV_INCLUDE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:${KAV_WARNING_FLAGS}>)
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# kav_add_test(<name> LABEL <library> SOURCES ... [LINKS ...])
# A GoogleTest program whose tests CTest runs one by one, so process-wide
# state (OpenMP settings, emulated devices) never leaks from one test into
# the next. Parameterised cases are named by their index (a struct's byte
# dump makes no test name); a failure prints the parameter.
function(kav_add_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:${KAV_WARNING_FLAGS}>)
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gmock GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${ARG_LABEL}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES)
endfunction()

# kav_add_bench(<name> SOURCES ... [LINKS ...])
function(kav_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:${KAV_WARNING_FLAGS}>)
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} benchmark::benchmark)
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
