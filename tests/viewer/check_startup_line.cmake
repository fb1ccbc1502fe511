# Runs a viewer program on its own virtual display in demo mode and checks
# that it exits 0 and that standard output begins with the expected line.
#   cmake -DRUN=<kav-gui-run> -DPROGRAM=<program> -DLINE=<first line> -P check_startup_line.cmake
execute_process(COMMAND ${RUN} --screen 1920x1080x24 ${PROGRAM}
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${out}" "${LINE}\n" at)
if(NOT code EQUAL 0 OR NOT at EQUAL 0)
  message(FATAL_ERROR "exit ${code}\nstdout:\n${out}\nstderr:\n${err}")
endif()
message(STATUS "${out}")
