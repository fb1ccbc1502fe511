// The built-in index variables of a kernel thread. Under the emulation each
// host thread runs one block at a time, so they live in host-thread storage
// that the scheduler sets before a kernel thread runs.
#pragma once

#include "vector_types.h"

#define KAV_EMU_TLS __attribute__((tls_model("initial-exec"), visibility("default")))

extern __thread uint3 threadIdx KAV_EMU_TLS;
extern __thread uint3 blockIdx KAV_EMU_TLS;
extern __thread uint3 blockDim KAV_EMU_TLS;
extern __thread uint3 gridDim KAV_EMU_TLS;

constexpr int warpSize = 32;
