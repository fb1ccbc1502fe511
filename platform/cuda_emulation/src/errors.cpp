// Error names, texts and the per-thread last error of the emulated runtime.
#include "runtime_state.h"

namespace {

// One row per error code: the identifier spelled as text and the message shown for it.
struct ErrorText {
  cudaError_t code;
  const char* name;
  const char* text;
};

// find scans this table in order. A code that is not listed makes both getters below return
// "unrecognized error code".
constexpr ErrorText kErrors[] = {
    {cudaSuccess, "cudaSuccess", "no error"},
    {cudaErrorInvalidValue, "cudaErrorInvalidValue", "invalid argument"},
    {cudaErrorMemoryAllocation, "cudaErrorMemoryAllocation", "out of memory"},
    {cudaErrorInitializationError, "cudaErrorInitializationError", "initialization error"},
    {cudaErrorInvalidConfiguration, "cudaErrorInvalidConfiguration", "invalid configuration argument"},
    {cudaErrorInvalidPitchValue, "cudaErrorInvalidPitchValue", "invalid pitch argument"},
    {cudaErrorInvalidSymbol, "cudaErrorInvalidSymbol", "invalid device symbol"},
    {cudaErrorInvalidDevicePointer, "cudaErrorInvalidDevicePointer", "invalid device pointer"},
    {cudaErrorInvalidMemcpyDirection, "cudaErrorInvalidMemcpyDirection", "invalid copy direction for memcpy"},
    {cudaErrorInsufficientDriver, "cudaErrorInsufficientDriver",
     "CUDA driver version is insufficient for CUDA runtime version"},
    {cudaErrorMissingConfiguration, "cudaErrorMissingConfiguration", "__global__ function call is not configured"},
    {cudaErrorInvalidDeviceFunction, "cudaErrorInvalidDeviceFunction", "invalid device function"},
    {cudaErrorNoDevice, "cudaErrorNoDevice", "no CUDA-capable device is detected"},
    {cudaErrorInvalidDevice, "cudaErrorInvalidDevice", "invalid device ordinal"},
    {cudaErrorInvalidKernelImage, "cudaErrorInvalidKernelImage", "device kernel image is invalid"},
    {cudaErrorAlreadyMapped, "cudaErrorAlreadyMapped", "resource already mapped"},
    {cudaErrorNoKernelImageForDevice, "cudaErrorNoKernelImageForDevice",
     "no kernel image is available for execution on the device"},
    {cudaErrorNotMapped, "cudaErrorNotMapped", "resource not mapped"},
    {cudaErrorNotMappedAsArray, "cudaErrorNotMappedAsArray", "resource not mapped as array"},
    {cudaErrorNotMappedAsPointer, "cudaErrorNotMappedAsPointer", "resource not mapped as pointer"},
    {cudaErrorInvalidGraphicsContext, "cudaErrorInvalidGraphicsContext", "invalid OpenGL or DirectX context"},
    {cudaErrorInvalidResourceHandle, "cudaErrorInvalidResourceHandle", "invalid resource handle"},
    {cudaErrorNotReady, "cudaErrorNotReady", "device not ready"},
    {cudaErrorIllegalAddress, "cudaErrorIllegalAddress", "an illegal memory access was encountered"},
    {cudaErrorLaunchOutOfResources, "cudaErrorLaunchOutOfResources", "too many resources requested for launch"},
    {cudaErrorHostMemoryAlreadyRegistered, "cudaErrorHostMemoryAlreadyRegistered",
     "part or all of the requested memory range is already mapped"},
    {cudaErrorHostMemoryNotRegistered, "cudaErrorHostMemoryNotRegistered",
     "pointer does not correspond to a registered memory region"},
    {cudaErrorLaunchFailure, "cudaErrorLaunchFailure", "unspecified launch failure"},
    {cudaErrorNotSupported, "cudaErrorNotSupported", "operation not supported"},
    {cudaErrorUnknown, "cudaErrorUnknown", "unknown error"},
};

// Returns the first row whose code equals error, or nullptr when no row matches. It is a linear
// scan over the table on every call.
const ErrorText* find(cudaError_t error) {
  for (const ErrorText& e : kErrors) {
    if (e.code == error) return &e;
  }
  return nullptr;
}

// Each host thread keeps its own sticky error, starting at cudaSuccess. A failure recorded on one
// thread is never seen by cudaGetLastError on another.
thread_local cudaError_t t_lastError = cudaSuccess;

}  // namespace

namespace kav::emu {

// Returns error unchanged, so callers can write return recordError(x). Only failures overwrite the
// stored value, so a later success leaves an earlier failure in place until it is read. For
// example, recordError(cudaErrorNoDevice) followed by recordError(cudaSuccess) still leaves
// cudaErrorNoDevice stored.
cudaError_t recordError(cudaError_t error) {
  if (error != cudaSuccess) t_lastError = error;
  return error;
}

}  // namespace kav::emu

extern "C" {

const char* cudaGetErrorString(cudaError_t error) {
  const ErrorText* e = find(error);
  // Unknown codes get a fixed text instead of null, so the result can always be printed directly.
  return e ? e->text : "unrecognized error code";
}

const char* cudaGetErrorName(cudaError_t error) {
  const ErrorText* e = find(error);
  return e ? e->name : "unrecognized error code";
}

// Reads and then clears the stored error. A second call made right after a failure therefore
// returns cudaSuccess.
cudaError_t cudaGetLastError(void) {
  const cudaError_t e = t_lastError;
  t_lastError = cudaSuccess;
  return e;
}

// Unlike cudaGetLastError, this leaves the stored error in place, so repeated calls keep returning
// the same failure.
cudaError_t cudaPeekAtLastError(void) { return t_lastError; }

}  // extern "C"
