# GUI tests: GoogleTest programs that open windows and GL contexts.
#
#   kav_add_gui_test(<name> LABEL <label> SOURCES ... [LINKS ...]
#                    [SCREEN WxHxD] [NO_QT] [THREADS <test>...])
#
# Each test process (and the listing ctest asks for) runs on a virtual X
# server of its own (cmake/kav-gui-run; default screen 1920x1080x24), with
# Qt on xcb/GLX and Mesa's llvmpipe. The program's main comes from
# kav_gui_test_main (tests/gui): a QApplication made after GoogleTest has
# read its flags, Fusion style, shared GL contexts, a compatibility-profile
# default surface with depth 24 and no multisampling. NO_QT keeps
# GoogleTest's own main for tests that make their GL context themselves.
# Tests find KAV_TEST_ARTIFACTS (test-artifacts/ in the build tree) in their
# environment and save their pictures below it.

set(KAV_GUI_RUN ${CMAKE_CURRENT_LIST_DIR}/kav-gui-run)
set(KAV_TEST_ARTIFACTS ${PROJECT_BINARY_DIR}/test-artifacts)

function(kav_add_gui_test name)
  cmake_parse_arguments(ARG "NO_QT" "LABEL;SCREEN" "SOURCES;LINKS;THREADS" ${ARGN})
  if(NOT ARG_SCREEN)
    set(ARG_SCREEN 1920x1080x24)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:${KAV_WARNING_FLAGS}>)
  if(ARG_NO_QT)
    target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gmock GTest::gtest GTest::gtest_main)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LINKS} kav_gui_test_main GTest::gmock GTest::gtest)
  endif()
  kav_test_program_options(${name})
  # A cross build's emulator (qemu) runs inside the virtual display.
  set_target_properties(${name} PROPERTIES
    CROSSCOMPILING_EMULATOR "${KAV_GUI_RUN};--screen;${ARG_SCREEN};${CMAKE_CROSSCOMPILING_EMULATOR}")
  kav_discover_tests(${name} LABEL ${ARG_LABEL} THREADS ${ARG_THREADS}
    PROPERTIES ENVIRONMENT "KAV_TEST_ARTIFACTS=${KAV_TEST_ARTIFACTS}")
endfunction()

# kav_add_gui_bench(<name> SOURCES ... [LINKS ...] [SCREEN WxHxD])
# A Google Benchmark program (its own main makes the QApplication) that
# `make bench` runs on a virtual display of its own, like the GUI tests.
function(kav_add_gui_bench name)
  cmake_parse_arguments(ARG "" "SCREEN" "SOURCES;LINKS" ${ARGN})
  if(NOT ARG_SCREEN)
    set(ARG_SCREEN 1920x1080x24)
  endif()
  kav_add_bench(${name} SOURCES ${ARG_SOURCES} LINKS ${ARG_LINKS})
  set_target_properties(${name} PROPERTIES KAV_BENCH_RUNNER "${KAV_GUI_RUN};--screen;${ARG_SCREEN}")
endfunction()
