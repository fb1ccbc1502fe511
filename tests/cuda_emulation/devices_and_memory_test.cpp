// The emulated device model and memory services: accounting, cudaMemGetInfo,
// page-locked and registered memory, copies and fills, streams, device
// queries and the failures that tests inject.
#include <gtest/gtest.h>

#include <cuda_emulation/control.h>
#include <cuda_runtime_api.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using kav::emu::DeviceSpec;
using kav::emu::Fault;

// Calls kav::emu::reset() before and after each test, so the devices, flags, faults and
// allocations one test sets up do not carry into the next.
class DevicesAndMemory : public testing::Test {
 protected:
  void SetUp() override { kav::emu::reset(); }
  void TearDown() override { kav::emu::reset(); }
};

// One mebibyte, 1,048,576 bytes, so sizes below read in MiB: 64 * kMiB is a 64 MiB device.
constexpr size_t kMiB = size_t(1) << 20;

// With no setDevices call, the model after reset() is one device of capability 6.2 with 2
// multiprocessors, 4 GiB and host mapping; only index 0 exists, so asking for index 1 fails.
TEST_F(DevicesAndMemory, DefaultModelIsOneJetsonClassDevice) {
  int count = -1;
  ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  EXPECT_EQ(count, 1);
  cudaDeviceProp prop;
  ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
  EXPECT_EQ(prop.major, 6);
  EXPECT_EQ(prop.minor, 2);
  EXPECT_EQ(prop.multiProcessorCount, 2);
  EXPECT_EQ(prop.totalGlobalMem, size_t(4) << 30);
  EXPECT_EQ(prop.canMapHostMemory, 1);
  EXPECT_EQ(prop.maxThreadsPerBlock, 1024);
  EXPECT_EQ(prop.warpSize, 32);
  EXPECT_EQ(cudaGetDeviceProperties(&prop, 1), cudaErrorInvalidDevice);
}

TEST_F(DevicesAndMemory, FreeMemoryFallsWithDeviceAndManagedAllocations) {
  // DeviceSpec fields in order: name, major, minor, multiprocessor count, memory in bytes, and
  // whether host memory can be mapped (the last one shows up as canMapHostMemory in the test with
  // devices A and B).
  kav::emu::setDevices({DeviceSpec{"small", 7, 2, 8, 64 * kMiB, true}});
  size_t free = 0, total = 0;
  ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
  EXPECT_EQ(total, 64 * kMiB);
  EXPECT_EQ(free, 64 * kMiB);

  void *a = nullptr, *m = nullptr, *h = nullptr;
  ASSERT_EQ(cudaMalloc(&a, 40 * kMiB), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&m, 20 * kMiB, cudaMemAttachGlobal), cudaSuccess);
  ASSERT_EQ(cudaHostAlloc(&h, 30 * kMiB, cudaHostAllocDefault), cudaSuccess);  // host memory: not counted
  ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
  // 64 − 40 (cudaMalloc) − 20 (managed) leaves 4 MiB free; had the 30 MiB page-locked block been
  // counted, the charge would exceed the device.
  EXPECT_EQ(free, 4 * kMiB);
  EXPECT_EQ(kav::emu::usedMemory(0), 60 * kMiB);

  void* tooBig = reinterpret_cast<void*>(1);
  // One byte over the 4 MiB left is refused with out-of-memory, and the same code is reported by
  // cudaGetLastError; exactly 4 MiB still fits, so the limit is inclusive.
  EXPECT_EQ(cudaMalloc(&tooBig, 4 * kMiB + 1), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  void* fits = nullptr;
  EXPECT_EQ(cudaMalloc(&fits, 4 * kMiB), cudaSuccess);
  EXPECT_EQ(cudaFree(fits), cudaSuccess);

  // Freeing each block with its matching call returns free memory to the full 64 MiB.
  EXPECT_EQ(cudaFree(a), cudaSuccess);
  EXPECT_EQ(cudaFree(m), cudaSuccess);
  EXPECT_EQ(cudaFreeHost(h), cudaSuccess);
  ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
  EXPECT_EQ(free, 64 * kMiB);
}

TEST_F(DevicesAndMemory, FreeingWhatWasNotAllocatedIsRefused) {
  void* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 1024), cudaSuccess);
  // cudaFree(nullptr) succeeds as a no-op; a device block given to cudaFreeHost, a pointer 8 bytes
  // inside a block and a second free of one block are each refused, and none disturbs the
  // accounting, which ends at zero.
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
  EXPECT_EQ(cudaFreeHost(d), cudaErrorInvalidValue);  // wrong kind
  EXPECT_EQ(cudaFree(static_cast<char*>(d) + 8), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFree(d), cudaSuccess);
  EXPECT_EQ(cudaFree(d), cudaErrorInvalidValue);  // twice
  EXPECT_EQ(kav::emu::usedMemory(0), 0u);
}

TEST_F(DevicesAndMemory, DevicesArePerHostThreadAndCountedByCapability) {
  // Device A has 1 multiprocessor and 2048 MiB; device B has 16 and 32768 MiB and cannot map host
  // memory, reported as canMapHostMemory 0.
  kav::emu::setDevices({DeviceSpec{"A", 5, 3, 1, 2048 * kMiB, true}, DeviceSpec{"B", 8, 7, 16, 32768 * kMiB, false}});
  int count = 0, device = -1;
  ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
  EXPECT_EQ(device, 1);
  cudaDeviceProp prop;
  ASSERT_EQ(cudaGetDeviceProperties(&prop, 1), cudaSuccess);
  EXPECT_STREQ(prop.name, "B");
  EXPECT_EQ(prop.canMapHostMemory, 0);
  // Valid indices run from 0 to count − 1, so 2 and −1 both fail.
  EXPECT_EQ(cudaSetDevice(2), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);

  // Allocations land on the current device.
  void* p = nullptr;
  // With device 1 current, the 5 MiB is charged to device 1 and device 0 stays at zero.
  ASSERT_EQ(cudaMalloc(&p, 5 * kMiB), cudaSuccess);
  EXPECT_EQ(kav::emu::usedMemory(1), 5 * kMiB);
  EXPECT_EQ(kav::emu::usedMemory(0), 0u);
  cudaFree(p);

  // An empty device list makes cudaGetDeviceCount fail with cudaErrorNoDevice while still writing
  // 0 to the count.
  kav::emu::setDevices({});
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorNoDevice);
  EXPECT_EQ(count, 0);
}

TEST_F(DevicesAndMemory, DeviceFlagsAndReset) {
  // Starts at 99 so the check below proves the call wrote the default of zero.
  unsigned flags = 99;
  ASSERT_EQ(cudaGetDeviceFlags(&flags), cudaSuccess);
  EXPECT_EQ(flags, 0u);
  ASSERT_EQ(cudaSetDeviceFlags(cudaDeviceMapHost), cudaSuccess);
  ASSERT_EQ(cudaGetDeviceFlags(&flags), cudaSuccess);
  EXPECT_EQ(flags, unsigned(cudaDeviceMapHost));
  // A value outside the accepted flag bits is refused with cudaErrorInvalidValue.
  EXPECT_EQ(cudaSetDeviceFlags(0x100), cudaErrorInvalidValue);

  void* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, kMiB), cudaSuccess);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);  // frees the device's memory and flags
  EXPECT_EQ(kav::emu::usedMemory(0), 0u);
  ASSERT_EQ(cudaGetDeviceFlags(&flags), cudaSuccess);
  EXPECT_EQ(flags, 0u);
  // After cudaDeviceReset the pointer from before the reset is no longer a known allocation, so
  // freeing it is refused.
  EXPECT_EQ(cudaFree(p), cudaErrorInvalidValue);
}

TEST_F(DevicesAndMemory, CopiesInEveryDirectionAndFills) {
  std::vector<uint8_t> host(1000);
  // Byte i holds i * 7 truncated to 8 bits, so neighbouring bytes differ and a shifted or partial
  // copy shows up.
  for (size_t i = 0; i < host.size(); ++i) host[i] = uint8_t(i * 7);
  uint8_t *d1 = nullptr, *d2 = nullptr;
  ASSERT_EQ(cudaMalloc(&d1, 1000), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&d2, 1000), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(d1, host.data(), 1000, cudaMemcpyHostToDevice), cudaSuccess);
  ASSERT_EQ(cudaMemcpyAsync(d2, d1, 1000, cudaMemcpyDeviceToDevice), cudaSuccess);
  ASSERT_EQ(cudaMemsetAsync(d2 + 10, 0x1FF, 5), cudaSuccess);  // low 8 bits only
  std::vector<uint8_t> back(1000);
  // cudaMemcpyDefault infers the direction from the pointers; the read-back must equal host except
  // 0xFF in bytes 10 to 14, proving the copy moved all 1000 bytes and the fill touched only its 5.
  ASSERT_EQ(cudaMemcpy(back.data(), d2, 1000, cudaMemcpyDefault), cudaSuccess);
  for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(back[i], i >= 10 && i < 15 ? 0xFF : host[i]) << i;

  // cudaMemcpyKind(7) lies outside the enumeration and is refused as a bad direction; a null
  // destination with a nonzero size is refused, yet a zero-byte copy succeeds even with null
  // pointers.
  EXPECT_EQ(cudaMemcpy(d1, host.data(), 1000, cudaMemcpyKind(7)), cudaErrorInvalidMemcpyDirection);
  EXPECT_EQ(cudaMemcpy(nullptr, host.data(), 1000, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpy(nullptr, nullptr, 0, cudaMemcpyHostToDevice), cudaSuccess);
  // A four-byte fill at null is refused.
  EXPECT_EQ(cudaMemset(nullptr, 0, 4), cudaErrorInvalidValue);
  cudaFree(d1);
  cudaFree(d2);
}

TEST_F(DevicesAndMemory, PageLockedAndRegisteredHostMemoryMapIntoTheDevice) {
  void *host = nullptr, *device = nullptr;
  // Mapped page-locked memory is reachable from the device at the same address, and an address 100
  // bytes inside the block is accepted as well.
  ASSERT_EQ(cudaHostAlloc(&host, 4096, cudaHostAllocMapped), cudaSuccess);
  ASSERT_EQ(cudaHostGetDevicePointer(&device, host, 0), cudaSuccess);
  EXPECT_EQ(device, host);
  EXPECT_EQ(cudaHostGetDevicePointer(&device, static_cast<char*>(host) + 100, 0), cudaSuccess);
  EXPECT_EQ(cudaFreeHost(host), cudaSuccess);

  std::vector<char> buffer(8192);
  int onStack = 0;
  // A stack variable was never allocated or registered, so it has no device pointer.
  EXPECT_EQ(cudaHostGetDevicePointer(&device, &onStack, 0), cudaErrorInvalidValue);
  ASSERT_EQ(cudaHostRegister(buffer.data(), 8192, cudaHostRegisterMapped), cudaSuccess);
  // 16 bytes inside the already registered 8192-byte range are refused as already registered,
  // although the start address differs.
  EXPECT_EQ(cudaHostRegister(buffer.data() + 4096, 16, cudaHostRegisterDefault), cudaErrorHostMemoryAlreadyRegistered);
  ASSERT_EQ(cudaHostGetDevicePointer(&device, buffer.data(), 0), cudaSuccess);
  EXPECT_EQ(device, buffer.data());
  EXPECT_EQ(cudaHostUnregister(buffer.data()), cudaSuccess);
  // The second unregister reports the range as no longer registered.
  EXPECT_EQ(cudaHostUnregister(buffer.data()), cudaErrorHostMemoryNotRegistered);
}

TEST_F(DevicesAndMemory, PrefetchAcceptsOnlyManagedRanges) {
  void *managed = nullptr, *device = nullptr;
  ASSERT_EQ(cudaMallocManaged(&managed, 4096, cudaMemAttachGlobal), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&device, 4096), cudaSuccess);
  const cudaMemLocation gpu0{cudaMemLocationTypeDevice, 0}, gpu3{cudaMemLocationTypeDevice, 3};
  // The whole block and its tail from byte 1024 (1024 + 3072 = 4096) are accepted; 4097 bytes runs
  // one past the end, cudaMalloc memory is not managed, and device 3 does not exist in the
  // one-device default. Only the first call passes the stream explicitly.
  EXPECT_EQ(cudaMemPrefetchAsync(managed, 4096, gpu0, 0, nullptr), cudaSuccess);
  EXPECT_EQ(cudaMemPrefetchAsync(static_cast<char*>(managed) + 1024, 3072, gpu0, 0), cudaSuccess);
  EXPECT_EQ(cudaMemPrefetchAsync(managed, 4097, gpu0, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemPrefetchAsync(device, 4096, gpu0, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemPrefetchAsync(managed, 4096, gpu3, 0), cudaErrorInvalidDevice);
  cudaFree(managed);
  cudaFree(device);
}

TEST_F(DevicesAndMemory, StreamsAreCheckedHandles) {
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  // The null stream names the default stream and is accepted like a created one.
  EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);
  // A destroyed handle is rejected by a second destroy and by a copy, which then leaves x at 0, so
  // the refused call moved no data.
  EXPECT_EQ(cudaStreamDestroy(s), cudaErrorInvalidResourceHandle);
  int x = 0, y = 1;
  EXPECT_EQ(cudaMemcpyAsync(&x, &y, sizeof(int), cudaMemcpyHostToHost, s), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(x, 0);
}

TEST_F(DevicesAndMemory, ErrorTextsAreTheRuntimes) {
  // Texts and names must match the runtime's, including its fallback text for a code it does not
  // know.
  EXPECT_STREQ(cudaGetErrorString(cudaSuccess), "no error");
  EXPECT_STREQ(cudaGetErrorString(cudaErrorMemoryAllocation), "out of memory");
  EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidConfiguration), "invalid configuration argument");
  EXPECT_STREQ(cudaGetErrorString(cudaErrorNoDevice), "no CUDA-capable device is detected");
  EXPECT_STREQ(cudaGetErrorName(cudaErrorInvalidValue), "cudaErrorInvalidValue");
  EXPECT_STREQ(cudaGetErrorString(cudaError_t(12345)), "unrecognized error code");
}

// ---- injected failures ---------------------------------------------------------

TEST_F(DevicesAndMemory, TheNthAllocationFails) {
  // Counting starts at the injection and covers cudaMalloc and cudaMallocManaged alike: calls 1
  // and 2 succeed, call 3 fails, call 4 succeeds, and only the three 16-byte blocks are charged, 3
  // × 16 = 48.
  kav::emu::injectFault(Fault::Allocation, 3);
  void* p[4] = {};
  EXPECT_EQ(cudaMalloc(&p[0], 16), cudaSuccess);
  EXPECT_EQ(cudaMallocManaged(&p[1], 16, cudaMemAttachGlobal), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&p[2], 16), cudaErrorMemoryAllocation);
  EXPECT_EQ(p[2], nullptr);  // untouched
  EXPECT_EQ(cudaMalloc(&p[3], 16), cudaSuccess);
  EXPECT_EQ(kav::emu::usedMemory(0), 48u);
  // p[2] is still null and cudaFree(nullptr) succeeds, so all four entries can go through
  // cudaFree.
  for (void* q : p) cudaFree(q);
}

TEST_F(DevicesAndMemory, InjectedFailuresReturnTheirErrorOnce) {
  // Each case arms a fault for the next call of its kind and names the code that call must return;
  // the DeviceCount and Copy pairs cover both an explicit code and the kind's default.
  struct Case {
    Fault fault;
    cudaError_t error;  // cudaSuccess: the kind's default
    cudaError_t expected;
  };
  const Case cases[] = {
      {Fault::DeviceCount, cudaErrorInsufficientDriver, cudaErrorInsufficientDriver},
      {Fault::DeviceCount, cudaSuccess, cudaErrorNoDevice},
      {Fault::Copy, cudaSuccess, cudaErrorIllegalAddress},
      {Fault::Copy, cudaErrorLaunchFailure, cudaErrorLaunchFailure},
      {Fault::Memset, cudaSuccess, cudaErrorIllegalAddress},
      {Fault::MemGetInfo, cudaSuccess, cudaErrorInitializationError},
      {Fault::StreamCreate, cudaSuccess, cudaErrorMemoryAllocation},
      {Fault::HostAllocation, cudaSuccess, cudaErrorMemoryAllocation},
  };
  int buffer[4] = {1, 2, 3, 4}, target[4] = {};
  auto call = [&](Fault f) -> cudaError_t {
    switch (f) {
      case Fault::DeviceCount: {
        // Starts at 7 so a failing call is seen to write 0 rather than leave the value alone.
        int count = 7;
        const cudaError_t e = cudaGetDeviceCount(&count);
        if (e != cudaSuccess) {
          EXPECT_EQ(count, 0);
        }
        return e;
      }
      // Copy and Memset act on plain host arrays; the unfaulted repeat succeeds, so the emulation
      // accepts them as device addresses.
      case Fault::Copy: return cudaMemcpy(target, buffer, sizeof(buffer), cudaMemcpyDeviceToDevice);
      case Fault::Memset: return cudaMemset(target, 0, sizeof(target));
      case Fault::MemGetInfo: {
        size_t free, total;
        return cudaMemGetInfo(&free, &total);
      }
      case Fault::StreamCreate: {
        cudaStream_t s;
        const cudaError_t e = cudaStreamCreate(&s);
        // A created stream is destroyed at once so nothing outlives the case.
        if (e == cudaSuccess) cudaStreamDestroy(s);
        return e;
      }
      case Fault::HostAllocation: {
        void* p = nullptr;
        const cudaError_t e = cudaHostAlloc(&p, 64, cudaHostAllocMapped);
        cudaFreeHost(p);
        return e;
      }
      default: return cudaErrorUnknown;
    }
  };
  // Per case: the armed call fails with the expected code, cudaGetLastError reports the same code,
  // and the identical call made again succeeds.
  for (const Case& c : cases) {
    kav::emu::injectFault(c.fault, 1, c.error);
    EXPECT_EQ(call(c.fault), c.expected) << int(c.fault);
    EXPECT_EQ(cudaGetLastError(), c.expected) << int(c.fault);
    EXPECT_EQ(call(c.fault), cudaSuccess) << int(c.fault);  // only once
  }
  // A failed copy moves nothing.
  kav::emu::injectFault(Fault::Copy, 1);
  // target is zeroed again; after the faulted copy its first element is still 0 instead of 1.
  std::memset(target, 0, sizeof(target));
  cudaMemcpy(target, buffer, sizeof(buffer), cudaMemcpyHostToDevice);
  EXPECT_EQ(target[0], 0);
}

TEST_F(DevicesAndMemory, RepeatedAndClearedFaults) {
  // The fourth argument is how many calls in a row fail: copies 2 and 3 fail with the Copy
  // default, copy 4 succeeds.
  kav::emu::injectFault(Fault::Copy, 2, cudaSuccess, 2);
  int a = 1, b = 0;
  EXPECT_EQ(cudaMemcpy(&b, &a, 4, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(&b, &a, 4, cudaMemcpyHostToDevice), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaMemcpy(&b, &a, 4, cudaMemcpyHostToDevice), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaMemcpy(&b, &a, 4, cudaMemcpyHostToDevice), cudaSuccess);
  // A fault that is armed but has not fired yet is dropped by clearFaults, so the next copy
  // succeeds.
  kav::emu::injectFault(Fault::Copy, 1);
  kav::emu::clearFaults();
  EXPECT_EQ(cudaMemcpy(&b, &a, 4, cudaMemcpyHostToDevice), cudaSuccess);
}

}  // namespace

namespace {

TEST_F(DevicesAndMemory, EnvironmentSetsDevicesAndFaults) {
  // A device entry reads major.minor:multiprocessors:MiB with an optional name; a fault entry
  // names a kind with an optional @call number and =code. reset() picks both up, and they are
  // unset right away so the fixture's final reset returns to the default model.
  setenv("KAV_CUDA_EMULATION_DEVICES", "7.2:8:16384:Orin,5.3:1:2048", 1);
  // The unknown "bogus" entry is skipped without spoiling the entries before it.
  setenv("KAV_CUDA_EMULATION_FAULTS", "copy@2=719,meminfo,bogus", 1);
  kav::emu::reset();
  unsetenv("KAV_CUDA_EMULATION_DEVICES");
  unsetenv("KAV_CUDA_EMULATION_FAULTS");

  // The third field is in MiB: 16384 becomes 16384 * kMiB bytes.
  const std::vector<DeviceSpec> devices = kav::emu::devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].name, "Orin");
  EXPECT_EQ(devices[0].major, 7);
  EXPECT_EQ(devices[0].minor, 2);
  EXPECT_EQ(devices[0].multiProcessors, 8);
  EXPECT_EQ(devices[0].memoryBytes, 16384 * kMiB);
  EXPECT_EQ(devices[1].major, 5);
  int a = 1, b = 0;
  // copy@2 leaves the first copy alone and fails the second with the listed code, expected here as
  // cudaErrorLaunchFailure; the bare meminfo fails the first call with its kind's default.
  EXPECT_EQ(cudaMemcpy(&b, &a, 4, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(&b, &a, 4, cudaMemcpyHostToDevice), cudaErrorLaunchFailure);
  size_t free, total;
  EXPECT_EQ(cudaMemGetInfo(&free, &total), cudaErrorInitializationError);
}

TEST_F(DevicesAndMemory, MalformedDeviceListKeepsTheDefault) {
  // Each string is rejected whole and the one-device default (major 6) stays: zero
  // multiprocessors, a non-number, too few fields, too many fields, negative memory and an entry
  // with major version 100.
  for (const char* bad : {"6.2:0:4096", "x", "6.2:2", "6.2:2:4096:a:b", "6.2:2:-5", "100.0:2:16"}) {
    // The variable stays set across iterations, and each reset() parses it again.
    setenv("KAV_CUDA_EMULATION_DEVICES", bad, 1);
    kav::emu::reset();
    EXPECT_EQ(kav::emu::devices().size(), 1u) << bad;
    EXPECT_EQ(kav::emu::devices()[0].major, 6) << bad;
  }
  // "none" is how an empty device list is asked for, unlike the malformed strings, which fall back
  // to the default.
  setenv("KAV_CUDA_EMULATION_DEVICES", "none", 1);
  kav::emu::reset();
  unsetenv("KAV_CUDA_EMULATION_DEVICES");
  EXPECT_TRUE(kav::emu::devices().empty());
}

}  // namespace
