// A fixture for the kit's tests that hand device buffers to the views: the
// emulation starts clean, the buffers made with toDevice are freed at the
// end, and the views must have left no GL registration and no device memory.
#pragma once

#include <gtest/gtest.h>

#include <cuda_emulation/control.h>
#include <cuda_runtime_api.h>

#include <vector>

namespace kav::test {

class DeviceBuffersTest : public testing::Test {
 protected:
  void SetUp() override { kav::emu::reset(); }
  void TearDown() override {
    for (void* p : device_) cudaFree(p);
    EXPECT_EQ(kav::emu::graphicsRegistrations(), 0u);
    EXPECT_EQ(kav::emu::usedMemory(0), 0u);
    kav::emu::reset();
  }

  // A device copy of `host`, freed by TearDown.
  template <class T>
  T* toDevice(const std::vector<T>& host) {
    void* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, host.size() * sizeof(T)), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(p, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
    device_.push_back(p);
    return static_cast<T*>(p);
  }

  std::vector<void*> device_;
};

}  // namespace kav::test
