// Host API of the CUDA runtime, emulated on the CPU: devices, memory, copies,
// streams and errors. Device memory is host memory; work runs when issued.
#pragma once

#include <cstddef>

#include "driver_types.h"
#include "vector_types.h"

#if defined(__GNUC__)
// With GCC-compatible compilers the emulated entry points get default visibility, so they stay
// exported from the shared library even when it is built with hidden visibility; elsewhere the
// macro expands to nothing.
#define KAV_EMU_API __attribute__((visibility("default")))
#else
#define KAV_EMU_API
#endif

extern "C" {

KAV_EMU_API const char* cudaGetErrorString(cudaError_t error);
KAV_EMU_API const char* cudaGetErrorName(cudaError_t error);
KAV_EMU_API cudaError_t cudaGetLastError(void);
KAV_EMU_API cudaError_t cudaPeekAtLastError(void);

// On every failure after the pointer check the count reads 0, because it is cleared before the
// injected DeviceCount fault and before the empty-list check.
KAV_EMU_API cudaError_t cudaGetDeviceCount(int* count);
// The current device is kept per host thread, so setting it here changes only the calling thread's
// choice.
KAV_EMU_API cudaError_t cudaSetDevice(int device);
KAV_EMU_API cudaError_t cudaGetDevice(int* device);
KAV_EMU_API cudaError_t cudaGetDeviceProperties(struct cudaDeviceProp* prop, int device);
KAV_EMU_API cudaError_t cudaGetDeviceFlags(unsigned int* flags);
KAV_EMU_API cudaError_t cudaSetDeviceFlags(unsigned int flags);
KAV_EMU_API cudaError_t cudaDeviceSynchronize(void);
// Releases only the device and managed allocations made on the calling thread's current device,
// and clears that device's flags; streams, host allocations and registrations survive.
KAV_EMU_API cudaError_t cudaDeviceReset(void);

// A size of 0 succeeds and stores a null pointer; any other size counts against the current
// device's memory until it is freed.
KAV_EMU_API cudaError_t cudaMalloc(void** devPtr, size_t size);
KAV_EMU_API cudaError_t cudaMallocManaged(void** devPtr, size_t size, unsigned int flags);
// Takes only the exact start of a device or managed allocation; a page-locked host pointer is
// rejected with cudaErrorInvalidValue.
KAV_EMU_API cudaError_t cudaFree(void* devPtr);
KAV_EMU_API cudaError_t cudaMallocHost(void** ptr, size_t size);
// Flags within the low three bits are accepted and have no effect; the memory is aligned host
// memory not counted against any device.
KAV_EMU_API cudaError_t cudaHostAlloc(void** pHost, size_t size, unsigned int flags);
KAV_EMU_API cudaError_t cudaFreeHost(void* ptr);
// Hands back pHost itself when it lies inside a page-locked allocation or a registered range;
// flags must be 0.
KAV_EMU_API cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned int flags);
KAV_EMU_API cudaError_t cudaHostRegister(void* ptr, size_t size, unsigned int flags);
KAV_EMU_API cudaError_t cudaHostUnregister(void* ptr);
// free is the device's memory size minus the bytes of its live device and managed allocations.
KAV_EMU_API cudaError_t cudaMemGetInfo(size_t* free, size_t* total);
// Only validates: the range must lie within one managed allocation, and nothing is moved.
KAV_EMU_API cudaError_t cudaMemPrefetchAsync(const void* devPtr, size_t count, struct cudaMemLocation location,
                                             unsigned int flags, cudaStream_t stream);

// The copy is a memmove, so overlapping ranges work, and the kind is only range-checked, never
// compared with where the pointers lie.
KAV_EMU_API cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, enum cudaMemcpyKind kind);
// The copy runs before the call returns; the stream is only checked for validity.
KAV_EMU_API cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, enum cudaMemcpyKind kind,
                                        cudaStream_t stream);
// Only the low byte of value is written, e.g. 0x1234 fills with 0x34.
KAV_EMU_API cudaError_t cudaMemset(void* devPtr, int value, size_t count);
KAV_EMU_API cudaError_t cudaMemsetAsync(void* devPtr, int value, size_t count, cudaStream_t stream);

// Copies into the array of a mapped graphics resource, and the resource
// calls themselves; provided by kav_cuda_emulation_gl (target kav_gpu_gl),
// which also declares the GL registrations in cuda_gl_interop.h.
KAV_EMU_API cudaError_t cudaMemcpy2DToArray(cudaArray_t dst, size_t wOffset, size_t hOffset, const void* src,
                                            size_t spitch, size_t width, size_t height, enum cudaMemcpyKind kind);
KAV_EMU_API cudaError_t cudaGraphicsMapResources(int count, cudaGraphicsResource_t* resources, cudaStream_t stream);
KAV_EMU_API cudaError_t cudaGraphicsUnmapResources(int count, cudaGraphicsResource_t* resources, cudaStream_t stream);
KAV_EMU_API cudaError_t cudaGraphicsSubResourceGetMappedArray(cudaArray_t* array, cudaGraphicsResource_t resource,
                                                              unsigned int arrayIndex, unsigned int mipLevel);
KAV_EMU_API cudaError_t cudaGraphicsResourceGetMappedPointer(void** devPtr, size_t* size,
                                                             cudaGraphicsResource_t resource);
KAV_EMU_API cudaError_t cudaGraphicsUnregisterResource(cudaGraphicsResource_t resource);

// A stream handle is valid from creation until cudaStreamDestroy or a full reset, and
// synchronizing it never waits.
KAV_EMU_API cudaError_t cudaStreamCreate(cudaStream_t* pStream);
KAV_EMU_API cudaError_t cudaStreamCreateWithFlags(cudaStream_t* pStream, unsigned int flags);
KAV_EMU_API cudaError_t cudaStreamSynchronize(cudaStream_t stream);
KAV_EMU_API cudaError_t cudaStreamDestroy(cudaStream_t stream);

}  // extern "C"

// The runtime's C++ overloads with default stream arguments.
inline cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, enum cudaMemcpyKind kind) {
  // A null stream is the default stream, which the stream check always accepts.
  return cudaMemcpyAsync(dst, src, count, kind, nullptr);
}
inline cudaError_t cudaMemsetAsync(void* devPtr, int value, size_t count) {
  return cudaMemsetAsync(devPtr, value, count, nullptr);
}
inline cudaError_t cudaMemPrefetchAsync(const void* devPtr, size_t count, struct cudaMemLocation location,
                                        unsigned int flags) {
  return cudaMemPrefetchAsync(devPtr, count, location, flags, nullptr);
}
inline cudaError_t cudaMallocManaged(void** devPtr, size_t size) {
  return cudaMallocManaged(devPtr, size, cudaMemAttachGlobal);
}
inline cudaError_t cudaGraphicsMapResources(int count, cudaGraphicsResource_t* resources) {
  return cudaGraphicsMapResources(count, resources, nullptr);
}
inline cudaError_t cudaGraphicsUnmapResources(int count, cudaGraphicsResource_t* resources) {
  return cudaGraphicsUnmapResources(count, resources, nullptr);
}
template <class T>
inline cudaError_t cudaMalloc(T** devPtr, size_t size) {
  return cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}
template <class T>
inline cudaError_t cudaMallocManaged(T** devPtr, size_t size, unsigned int flags = cudaMemAttachGlobal) {
  return cudaMallocManaged(reinterpret_cast<void**>(devPtr), size, flags);
}
template <class T>
inline cudaError_t cudaHostAlloc(T** ptr, size_t size, unsigned int flags) {
  return cudaHostAlloc(reinterpret_cast<void**>(ptr), size, flags);
}
template <class T>
inline cudaError_t cudaMallocHost(T** ptr, size_t size) {
  return cudaMallocHost(reinterpret_cast<void**>(ptr), size);
}
