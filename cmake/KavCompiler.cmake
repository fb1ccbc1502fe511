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
  # A sanitizer report needs file and line of each frame: line tables
  # (-g1) give them; full debug information (-g) makes the sanitizer build
  # about a third slower to compile. Comes after the build type's -g, so it
  # wins; a Debug build, made for a debugger, keeps full information.
  add_compile_options($<$<AND:$<CONFIG:RelWithDebInfo>,$<COMPILE_LANGUAGE:C,CXX>>:-g1>)
endif()

# Floating point: results that CPU and GPU twins share bit for bit must not
# depend on whether the compiler fuses a multiply and an add (GCC does
# wherever the CPU has fused instructions: every aarch64, x86-64 with FMA).
# Host code never contracts; a rule that wants a fused operation writes
# fmaf / std::fma. nvcc gets the same rule for device code (--fmad=false)
# and for the host code of .cu files.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-ffp-contract=off>
                    $<$<COMPILE_LANGUAGE:CUDA>:--fmad=false>
                    $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-ffp-contract=off>)
