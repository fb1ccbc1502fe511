// Device buffers for the tests: upload a host vector, download it back.
#pragma once

#include <cuda_runtime.h>

#include <cstddef>
#include <vector>

namespace kav {
namespace depth {
namespace test {

template <typename T>
class DeviceBuffer {
public:
    explicit DeviceBuffer(size_t count) : count_(count) { cudaMalloc(reinterpret_cast<void**>(&data_), bytes()); }
    explicit DeviceBuffer(const std::vector<T>& host) : DeviceBuffer(host.size()) { upload(host); }
    ~DeviceBuffer() { cudaFree(data_); }
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;

    T* get() const { return data_; }
    size_t bytes() const { return count_ * sizeof(T); }

    void upload(const std::vector<T>& host) {
        cudaMemcpy(data_, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice);
    }
    void fill(const T& value) { upload(std::vector<T>(count_, value)); }
    // Waits for all queued work, then copies the whole buffer to the host.
    std::vector<T> download() const {
        cudaDeviceSynchronize();
        std::vector<T> host(count_);
        cudaMemcpy(host.data(), data_, bytes(), cudaMemcpyDeviceToHost);
        return host;
    }

private:
    size_t count_;
    T* data_ = nullptr;
};

}  // namespace test
}  // namespace depth
}  // namespace kav
