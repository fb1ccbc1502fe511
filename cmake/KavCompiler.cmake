# Compiler settings shared by every target: warnings, ccache, sanitizers.

find_program(KAV_CCACHE ccache)
if(KAV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${KAV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KAV_CCACHE})
  set(CMAKE_CUDA_COMPILER_LAUNCHER ${KAV_CCACHE})
endif()

# Applied per target by the kav_* functions, so outside code is not affected.
set(KAV_WARNING_FLAGS -Wall -Wextra)

if(KAV_SANITIZE)
  string(REPLACE "," ";" _kav_sanitizers "${KAV_SANITIZE}")
  foreach(_s IN LISTS _kav_sanitizers)
    add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=${_s}>)
    add_link_options(-fsanitize=${_s})
  endforeach()
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-fno-omit-frame-pointer>
                      $<$<COMPILE_LANGUAGE:C,CXX>:-fno-sanitize-recover=all>)
endif()
