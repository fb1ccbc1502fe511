// State shared by the parts of the emulated runtime.
#pragma once

#include "cuda_emulation/control.h"
#include "cuda_runtime_api.h"

namespace kav::emu {

// Stores the error for cudaGetLastError (successes are not stored) and
// returns it.
// Exported for kav_cuda_emulation_gl, which shares this state.
KAV_EMU_API cudaError_t recordError(cudaError_t error);

// Consumes a planned fault of that kind: its error when this call is the
// one to fail, else cudaSuccess.
KAV_EMU_API cudaError_t takeFault(Fault fault);

// Whether a stream handle may be used: the default stream, the special
// handles, or a stream created and not yet destroyed.
KAV_EMU_API bool isValidStream(cudaStream_t stream);

// Device properties used by the launch checks.
struct LaunchLimits {
  size_t sharedMemPerBlock;
  int maxThreadsPerBlock;
  int maxThreadsDim[3];
  int maxGridSize[3];
  bool haveDevice;
};
LaunchLimits currentLaunchLimits();

}  // namespace kav::emu
