// The CUDA runtime as seen by .cu sources built with the host compiler: the
// host API, the built-in variables, the kernel-side functions and the
// kernel launch machinery of the CPU emulation.
#pragma once

#include "cuda_runtime_api.h"
#include "device_launch_parameters.h"
#include "cuda_emulation/qualifiers.h"
#include "cuda_emulation/device_functions.h"
#include "cuda_emulation/execution.h"
