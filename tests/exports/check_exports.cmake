# Compares the dynamic symbols a shared library defines with the list of
# what it may export.
#   cmake -DNM=<nm> -DLIBRARY=<lib.so> -DLIST=<name.exports> -P check_exports.cmake
#
# A list has one entry per line (# starts a comment): the qualified name of
# an exported class (its members, vtable and type information follow it) or
# of an exported function; * matches any text. The check fails when the
# library exports a symbol that no entry names (an internal leaked) or when
# an entry names nothing (a public class or function went missing).
# Symbols of the standard library and of the toolchain are not ours and are
# not checked. A weak copy of the type information or vtable of a class that
# another library exports (emitted where the class has no key function, e.g.
# for the undefined-behaviour sanitizer's checks) may be named in any list of
# this directory.

cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${LIST}")
  set(_missing TRUE)
else()
  file(STRINGS "${LIST}" _lines)
endif()

# The same listing twice, mangled (to tell the standard library's symbols
# apart) and demangled (to match the list); nm prints both in one order.
foreach(form mangled demangled)
  set(_flag)
  if(form STREQUAL "demangled")
    set(_flag -C)
  endif()
  execute_process(COMMAND "${NM}" -D --defined-only ${_flag} "${LIBRARY}"
    OUTPUT_VARIABLE _out RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${_err}")
  endif()
  string(STRIP "${_out}" _out)
  string(REPLACE "\n" ";" _out "${_out}")
  set(_${form})
  set(_kinds)
  foreach(line IN LISTS _out)
    string(REGEX MATCH "^[0-9a-fA-F]* +([A-Za-z]) " _kind "${line}")
    list(APPEND _kinds "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "^[0-9a-fA-F]* +[A-Za-z] " "" line "${line}")
    list(APPEND _${form} "${line}")
  endforeach()
endforeach()

# The standard library's templates and statics, which the compiler emits
# with default visibility wherever they are instantiated, and the symbols
# that the linker and the sanitizers add.
set(_std "^_Z(GV|TV|TI|TS|TT)?Z?N?K?(S[tabsiod]|9__gnu_cxx)")
set(_toolchain "^(_init|_fini|_edata|_end|__bss_start|__(asan|ubsan|odr_asan|sanitizer).*)$")
# (and on aarch64, the bfd linker's section bounds)
set(_toolchain "${_toolchain}|^(__bss_start__|__bss_end__|_bss_end__|__end__)$")
set(_symbols)
set(_weak_types)  # classes of weak type information and vtables
set(i 0)
foreach(m IN LISTS _mangled)
  list(GET _demangled ${i} sym)
  list(GET _kinds ${i} kind)
  math(EXPR i "${i} + 1")
  if(m MATCHES "${_std}" OR m MATCHES "${_toolchain}")
    continue()
  endif()
  string(REGEX REPLACE "^(typeinfo name for |typeinfo for |vtable for |VTT for |construction vtable for |non-virtual thunk to |virtual thunk to )" "" sym "${sym}")
  list(APPEND _symbols "${sym}")
  if(m MATCHES "^_ZT[ISV]" AND kind MATCHES "^[VW]$")
    list(APPEND _weak_types "${sym}")
  endif()
endforeach()
list(REMOVE_DUPLICATES _symbols)
list(SORT _symbols)

if(_missing)
  string(REPLACE ";" "\n  " _shown "${_symbols}")
  message(FATAL_ERROR "No export list ${LIST} for ${LIBRARY}. It exports:\n  ${_shown}\n"
    "Write the list: one line per exported class or function (see check_exports.cmake).")
endif()

# Each entry becomes a regular expression anchored at the start of a name.
# (Built where it is used: a "[" in a stored CMake list would join elements.)
set(_entries)
foreach(line IN LISTS _lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(NOT line STREQUAL "")
    list(APPEND _entries "${line}")
  endif()
endforeach()
macro(_entry_regex entry out)
  string(REGEX REPLACE "([][.+?^$(){}|\\])" "\\\\\\1" ${out} "${entry}")
  string(REPLACE "*" ".*" ${out} "${${out}}")
  set(${out} "^${${out}}($|::|\\(|\\[| const)")
endmacro()

get_filename_component(_list_dir "${LIST}" DIRECTORY)
set(_leaked)
set(_used)
foreach(sym IN LISTS _symbols)
  set(_hit FALSE)
  set(i 0)
  foreach(e IN LISTS _entries)
    _entry_regex("${e}" re)
    if(sym MATCHES "${re}")
      set(_hit TRUE)
      list(APPEND _used ${i})
    endif()
    math(EXPR i "${i} + 1")
  endforeach()
  if(NOT _hit AND sym IN_LIST _weak_types)
    file(GLOB _all_lists "${_list_dir}/*.exports")
    foreach(other IN LISTS _all_lists)
      file(STRINGS "${other}" _other_lines REGEX "^[^#]")
      foreach(e IN LISTS _other_lines)
        string(STRIP "${e}" e)
        _entry_regex("${e}" re)
        if(sym MATCHES "${re}")
          set(_hit TRUE)
        endif()
      endforeach()
    endforeach()
  endif()
  if(NOT _hit)
    list(APPEND _leaked "${sym}")
  endif()
endforeach()

set(_lost)
set(i 0)
foreach(e IN LISTS _entries)
  if(NOT i IN_LIST _used)
    list(APPEND _lost "${e}")
  endif()
  math(EXPR i "${i} + 1")
endforeach()

list(LENGTH _symbols _count)
if(_leaked OR _lost)
  string(REPLACE ";" "\n  " _leaked "${_leaked}")
  string(REPLACE ";" "\n  " _lost "${_lost}")
  message(FATAL_ERROR "${LIBRARY}:\nexported but not in ${LIST}:\n  ${_leaked}\n"
    "in ${LIST} but not exported:\n  ${_lost}")
endif()
message(STATUS "${LIBRARY}: ${_count} exported symbols, all in ${LIST}")
