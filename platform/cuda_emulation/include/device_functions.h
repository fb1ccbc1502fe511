// Kernel-side functions of the CPU emulation (the runtime's header name).
#pragma once

#include "cuda_runtime.h"
