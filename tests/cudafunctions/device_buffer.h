// Test helpers: a device buffer that uploads and downloads host vectors,
// and a fixture that starts every test from the emulation's default model.
#pragma once

#include <gtest/gtest.h>

#include <cuda_emulation/control.h>
#include <cuda_runtime.h>

#include <vector>

namespace testing_gpu {

template <class T>
class DeviceBuffer {
public:
    explicit DeviceBuffer(size_t n) : count_(n) {
        EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&ptr_), n * sizeof(T) + 1), cudaSuccess);
    }
    explicit DeviceBuffer(const std::vector<T>& host) : DeviceBuffer(host.size()) { upload(host); }
    DeviceBuffer(size_t n, T fill) : DeviceBuffer(std::vector<T>(n, fill)) {}
    ~DeviceBuffer() { cudaFree(ptr_); }
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;

    void upload(const std::vector<T>& host) {
        ASSERT_LE(host.size(), count_);
        EXPECT_EQ(cudaMemcpy(ptr_, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
    }
    std::vector<T> download() const {
        std::vector<T> host(count_);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(host.data(), ptr_, count_ * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
        return host;
    }
    T* get() const { return ptr_; }
    operator T*() const { return ptr_; }

private:
    T* ptr_ = nullptr;
    size_t count_;
};

class EmulatedGpu : public ::testing::Test {
protected:
    void SetUp() override {
        kav::emu::reset();
        cudaGetLastError();  // no error left over from an earlier test in this process
    }
    void TearDown() override { kav::emu::reset(); }
};

}  // namespace testing_gpu
