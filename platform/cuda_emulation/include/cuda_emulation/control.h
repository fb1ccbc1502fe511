// Test controls of the CUDA emulation: the list of emulated devices and
// failures injected into runtime calls, so that error paths can be tested
// deterministically. Whole programs can set the same through environment
// variables, read at the first runtime call:
//   KAV_CUDA_EMULATION_DEVICES="6.2:2:4096,7.2:8:16384:Orin"
//       major.minor:multiprocessors:MiB[:name] for each device, in order
//       ("none" for no device).
//   KAV_CUDA_EMULATION_FAULTS="devicecount=100,alloc@3,copy@2=1,meminfo"
//       fault[@nth][=cudaError code]: the nth call (1 = the next) of that
//       kind fails with the code (default per kind, see Fault); kinds:
//       devicecount, alloc, hostalloc, free, copy, memset, meminfo,
//       streamcreate, streamdestroy, graphicsregister, graphicsmap.
// Two more settings tune the execution, read once:
//   KAV_CUDA_EMULATION_THREADS    host threads that run blocks (default: one
//                                 per processor the process may run on)
//   KAV_CUDA_EMULATION_STACK_KIB  stack of a suspended kernel thread (default
//                                 64; a kernel with large local arrays that
//                                 waits at a barrier may need more)
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "../cuda_runtime_api.h"

namespace kav::emu {

struct DeviceSpec {
  std::string name = "KAV Emulated GPU";
  int major = 6;
  int minor = 2;
  int multiProcessors = 2;
  size_t memoryBytes = size_t(4) << 30;
  bool canMapHostMemory = true;
};

// The calls a fault can be injected into, and the error each fails with
// unless another is given.
enum class Fault {
  DeviceCount,   // cudaGetDeviceCount: cudaErrorNoDevice, count 0
  Allocation,    // cudaMalloc, cudaMallocManaged: cudaErrorMemoryAllocation
  HostAllocation,// cudaHostAlloc, cudaMallocHost, cudaHostRegister: cudaErrorMemoryAllocation
  Free,          // cudaFree, cudaFreeHost: cudaErrorInvalidValue
  Copy,          // cudaMemcpy, cudaMemcpyAsync: cudaErrorIllegalAddress
  Memset,        // cudaMemset, cudaMemsetAsync: cudaErrorIllegalAddress
  MemGetInfo,    // cudaMemGetInfo: cudaErrorInitializationError
  StreamCreate,  // cudaStreamCreate*: cudaErrorMemoryAllocation
  StreamDestroy, // cudaStreamDestroy: cudaErrorInvalidResourceHandle
  GraphicsRegister, // cudaGraphicsGLRegisterImage/Buffer: cudaErrorUnknown
  GraphicsMap,   // cudaGraphicsMapResources: cudaErrorUnknown
};

// Replaces the emulated devices (an empty list: no device). Resets every
// device's memory accounting and flags; call it before allocating.
KAV_EMU_API void setDevices(const std::vector<DeviceSpec>& devices);
KAV_EMU_API std::vector<DeviceSpec> devices();

// Makes the nth call of that kind from now fail (nth = 1: the next one),
// `times` calls in a row; cudaSuccess as error selects the kind's default.
KAV_EMU_API void injectFault(Fault fault, unsigned nth = 1, cudaError_t error = cudaSuccess, unsigned times = 1);
KAV_EMU_API void clearFaults();

// Back to the model a program starts with: one device (6.2, 2
// multiprocessors, 4 GiB) and no faults, unless the environment variables
// above say otherwise; no allocations counted; device 0 current on the
// calling thread.
// Live allocations are freed (as cudaDeviceReset does).
KAV_EMU_API void reset();

// Bytes of device and managed memory allocated on a device and not freed.
KAV_EMU_API size_t usedMemory(int device);

// Graphics resources registered and not yet unregistered (GL interop, in
// kav_cuda_emulation_gl). Unregister them before reset(): reset frees
// their shadows with every other allocation.
KAV_EMU_API size_t graphicsRegistrations();

// Host threads that run blocks (the caller of a launch included).
KAV_EMU_API unsigned hostThreads();

// What hostThreads() is when KAV_CUDA_EMULATION_THREADS is not set: the
// processors the calling thread may run on (its affinity mask).
KAV_EMU_API unsigned defaultHostThreads();

}  // namespace kav::emu
