// Device and memory services of kav::CudaFunctions: device choice and
// queries, allocation of device, managed and page-locked memory, copies.
#include <cuda_runtime.h>

#include <cstdio>

#include "kav/cuda_functions.h"

namespace kav {
namespace {

// Prints the GPUassert line for a failed call and returns whether it
// succeeded.
bool gpuAssert(cudaError_t code, const char* file, int line) {
    if (code == cudaSuccess) return true;
    std::fprintf(stderr, "GPUassert: %s %s %d\n", cudaGetErrorString(code), file, line);
    return false;
}
#define KAV_GPU_ASSERT(call) gpuAssert((call), __FILE__, __LINE__)

// CUDA cores per multiprocessor by compute capability (major x 16 + minor).
struct SMtoCores {
    int sm;
    int cores;
};
constexpr SMtoCores kCoresPerSM[] = {
    {0x20, 32},  {0x21, 48},  {0x30, 192}, {0x32, 192}, {0x35, 192}, {0x37, 192}, {0x50, 128},
    {0x52, 128}, {0x53, 128}, {0x60, 64},  {0x61, 128}, {0x62, 128}, {0x70, 64},  {-1, -1},
};

int coresPerMultiprocessor(int major, int minor) {
    const int key = major * 16 + minor;
    int i = 0;
    for (; kCoresPerSM[i].sm != -1; ++i)
        if (kCoresPerSM[i].sm == key) return kCoresPerSM[i].cores;
    const int fallback = kCoresPerSM[i - 1].cores;
    std::printf("MapSMtoCores for SM %d.%d is undefined.  Default to use %d Cores/SM\n", major, minor, fallback);
    return fallback;
}

// Calls visit(index, properties) for every device. The caller's current
// device is made current again afterwards, so that enumerating never moves
// later allocations to another device. Returns false when the device count
// cannot be read.
template <class Visit>
bool forEachDevice(Visit visit) {
    int count = 0;
    const cudaError_t status = cudaGetDeviceCount(&count);
    if (status != cudaSuccess) {
        std::printf("cudaGetDeviceCount returned %d\n-> %s\n", static_cast<int>(status), cudaGetErrorString(status));
        return false;
    }
    int current = 0;
    const bool haveCurrent = cudaGetDevice(&current) == cudaSuccess;
    for (int i = 0; i < count; ++i) {
        cudaDeviceProp properties{};
        cudaSetDevice(i);
        cudaGetDeviceProperties(&properties, i);
        visit(i, properties);
    }
    if (count > 0) cudaSetDevice(haveCurrent ? current : 0);
    return true;
}

}  // namespace

bool CudaFunctions::deviceReset() { return cudaDeviceReset() == cudaSuccess; }

bool CudaFunctions::deviceSynchronize() { return cudaDeviceSynchronize() == cudaSuccess; }

bool CudaFunctions::setDevice(int device) { return cudaSetDevice(device) == cudaSuccess; }

int CudaFunctions::getDevice() {
    int device = -1;
    if (cudaGetDevice(&device) != cudaSuccess) return -1;
    return device;
}

bool CudaFunctions::createDeviceBuffer(void** p, size_t bytes) { return KAV_GPU_ASSERT(cudaMalloc(p, bytes)); }

bool CudaFunctions::createUnifiedBuffer(void** p, size_t bytes) {
    return KAV_GPU_ASSERT(cudaMallocManaged(p, bytes, cudaMemAttachGlobal));
}

bool CudaFunctions::releaseBuffer(void* p) { return KAV_GPU_ASSERT(cudaFree(p)); }

bool CudaFunctions::allowHostMapBuffer() {
    int device = 0;
    if (cudaGetDevice(&device) != cudaSuccess) return false;
    cudaDeviceProp properties{};
    if (cudaGetDeviceProperties(&properties, device) != cudaSuccess) return false;
    if (properties.canMapHostMemory == 0) return false;
    unsigned int flags = 0;
    if (cudaGetDeviceFlags(&flags) != cudaSuccess) return false;
    if ((flags & cudaDeviceMapHost) != 0) return true;
    // Keep the flags already chosen (scheduling, ...) and add the mapping.
    return cudaSetDeviceFlags(flags | cudaDeviceMapHost) == cudaSuccess;
}

bool CudaFunctions::createHostMapBuffer(void** p, size_t bytes) {
    return cudaHostAlloc(p, bytes, cudaHostAllocDefault) == cudaSuccess;
}

bool CudaFunctions::createHostMapBuffer(void** hostPtr, void** devicePtr, size_t bytes) {
    if (cudaHostAlloc(hostPtr, bytes, cudaHostAllocMapped) != cudaSuccess) return false;
    return cudaHostGetDevicePointer(devicePtr, *hostPtr, 0) == cudaSuccess;
}

bool CudaFunctions::releaseHostMapBuffer(void* p) { return cudaFreeHost(p) == cudaSuccess; }

bool CudaFunctions::registerHostMapBuffer(void* p, size_t bytes) {
    return cudaHostRegister(p, bytes, cudaHostRegisterDefault) == cudaSuccess;
}

bool CudaFunctions::registerHostMapBuffer(void* p, void** devicePtr, size_t bytes) {
    if (cudaHostRegister(p, bytes, cudaHostRegisterMapped) != cudaSuccess) return false;
    return cudaHostGetDevicePointer(devicePtr, p, 0) == cudaSuccess;
}

bool CudaFunctions::unregisterHostMapBuffer(void* p) { return cudaHostUnregister(p) == cudaSuccess; }

bool CudaFunctions::upload(const void* hostSrc, void* deviceDst, size_t bytes) {
    return cudaMemcpy(deviceDst, hostSrc, bytes, cudaMemcpyHostToDevice) == cudaSuccess;
}

bool CudaFunctions::uploadAsync(const void* hostSrc, void* deviceDst, size_t bytes) {
    return cudaMemcpyAsync(deviceDst, hostSrc, bytes, cudaMemcpyHostToDevice, cudaStream_t(0)) == cudaSuccess;
}

bool CudaFunctions::download(const void* deviceSrc, void* hostDst, size_t bytes) {
    return cudaMemcpy(hostDst, deviceSrc, bytes, cudaMemcpyDeviceToHost) == cudaSuccess;
}

bool CudaFunctions::downloadAsync(const void* deviceSrc, void* hostDst, size_t bytes) {
    return cudaMemcpyAsync(hostDst, deviceSrc, bytes, cudaMemcpyDeviceToHost, cudaStream_t(0)) == cudaSuccess;
}

bool CudaFunctions::copy(const void* src, void* dst, size_t bytes) {
    return KAV_GPU_ASSERT(cudaMemcpy(dst, src, bytes, cudaMemcpyDeviceToDevice));
}

bool CudaFunctions::copyAsync(const void* src, void* dst, size_t bytes) {
    return KAV_GPU_ASSERT(cudaMemcpyAsync(dst, src, bytes, cudaMemcpyDeviceToDevice, cudaStream_t(0)));
}

bool CudaFunctions::clean(void* p, size_t bytes, int value) { return cudaMemset(p, value, bytes) == cudaSuccess; }

bool CudaFunctions::prefetchAsync(void* p, size_t bytes, int device) {
#if defined(CUDART_VERSION) && CUDART_VERSION >= 13000
    cudaMemLocation location{};
    location.type = cudaMemLocationTypeDevice;
    location.id = device;
    return cudaMemPrefetchAsync(p, bytes, location, 0, cudaStream_t(0)) == cudaSuccess;
#else
    return cudaMemPrefetchAsync(p, bytes, device, cudaStream_t(0)) == cudaSuccess;
#endif
}

int64_t CudaFunctions::getTotalMemory() {
    size_t freeBytes = 0;
    size_t totalBytes = 0;
    if (cudaMemGetInfo(&freeBytes, &totalBytes) != cudaSuccess) return -1;
    return static_cast<int64_t>(totalBytes);
}

int64_t CudaFunctions::getFreeMemory() {
    size_t freeBytes = 0;
    size_t totalBytes = 0;
    if (cudaMemGetInfo(&freeBytes, &totalBytes) != cudaSuccess) return -1;
    return static_cast<int64_t>(freeBytes);
}

std::vector<std::string> CudaFunctions::getSupportedDevicesNames() {
    std::vector<std::string> names;
    forEachDevice([&names](int, const cudaDeviceProp& properties) { names.emplace_back(properties.name); });
    return names;
}

std::vector<int> CudaFunctions::getSupportedDevicesCUDACores() {
    std::vector<int> cores;
    forEachDevice([&cores](int, const cudaDeviceProp& properties) {
        cores.push_back(properties.multiProcessorCount * coresPerMultiprocessor(properties.major, properties.minor));
    });
    return cores;
}

int CudaFunctions::getMostCUDACoresDeviceIndex() {
    const std::vector<int> cores = getSupportedDevicesCUDACores();
    if (cores.empty()) return -1;
    int best = 0;
    for (int i = 1; i < static_cast<int>(cores.size()); ++i)
        if (cores[best] < cores[i]) best = i;
    return best;
}

}  // namespace kav
