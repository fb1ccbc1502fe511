// Device and memory services: copies, fills, the GPUassert line on the
// five services that print it, memory queries, device enumeration and the
// most-cores choice on several emulated devices, host mapping.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device_buffer.h"
#include "kav/cuda_functions.h"

namespace {

using kav::CudaFunctions;
using kav::emu::DeviceSpec;
using kav::emu::Fault;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Each test starts from a freshly reset emulation with any leftover CUDA error cleared, and the
// emulation is reset again afterwards, so devices, faults and allocations never carry over between
// tests.
class DeviceMemory : public testing_gpu::EmulatedGpu {};

// Builds a device spec with the given compute capability and multiprocessor count. Fields not set
// here keep whatever DeviceSpec defaults to; tests that need one of them changed, such as
// canMapHostMemory, change it on the result.
DeviceSpec device(int major, int minor, int multiProcessors, const char* name = "KAV Emulated GPU") {
    DeviceSpec d;
    d.name = name;
    d.major = major;
    d.minor = minor;
    d.multiProcessors = multiProcessors;
    return d;
}

// Counts non-overlapping occurrences of prefix anywhere in the text, not only at line starts.
// Skipping past each match keeps one match from being counted twice. For example, "GPUassert:
// a\nGPUassert: b\n" gives 2.
int countLines(const std::string& text, const std::string& prefix) {
    int n = 0;
    size_t at = 0;
    while ((at = text.find(prefix, at)) != std::string::npos) {
        ++n;
        at += prefix.size();
    }
    return n;
}

// Checks both the synchronous and the asynchronous copy paths over the same two 100-byte buffers.
// It also shows that clean writes only the low byte of its value, as memset does.
TEST_F(DeviceMemory, CopiesRoundTripAndCleanUsesTheLowByte) {
    std::vector<unsigned char> host(100);
    for (int i = 0; i < 100; ++i) host[i] = static_cast<unsigned char>(i * 3);
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_TRUE(CudaFunctions::createDeviceBuffer(&a, 100));
    ASSERT_TRUE(CudaFunctions::createDeviceBuffer(&b, 100));
    ASSERT_TRUE(CudaFunctions::upload(host.data(), a, 100));
    ASSERT_TRUE(CudaFunctions::copy(a, b, 100));
    std::vector<unsigned char> back(100, 0);
    ASSERT_TRUE(CudaFunctions::download(b, back.data(), 100));
    EXPECT_EQ(back, host);

    // 0x1FF truncated to a byte is 0xFF, so bytes 0..59 of b become 0xFF and bytes 60..99 keep the
    // earlier copy.
    ASSERT_TRUE(CudaFunctions::clean(b, 60, 0x1FF));
    ASSERT_TRUE(CudaFunctions::uploadAsync(host.data(), a, 40));
    ASSERT_TRUE(CudaFunctions::copyAsync(a, b, 10));
    ASSERT_TRUE(CudaFunctions::downloadAsync(b, back.data(), 100));
    // All three calls above are asynchronous, so back is read only after this synchronize.
    ASSERT_TRUE(CudaFunctions::deviceSynchronize());
    for (int i = 0; i < 100; ++i) {
        // Bytes 0..9 come back from a through copyAsync, bytes 10..59 are the 0xFF left by clean,
        // and bytes 60..99 still hold the first copy. For example, i = 5 gives host[5] = 15, i =
        // 30 gives 0xFF, and i = 70 gives 210.
        const unsigned char want = i < 10 ? host[i] : (i < 60 ? 0xFF : host[i]);
        ASSERT_EQ(back[i], want) << i;
    }
    EXPECT_TRUE(CudaFunctions::releaseBuffer(a));
    EXPECT_TRUE(CudaFunctions::releaseBuffer(b));
}

// Of the copy services, only copy reports its failure on stderr. It prints one line: the CUDA
// error text, a source path ending in a kav_cudafunctions file name, and a line number. upload and
// download fail without printing anything.
TEST_F(DeviceMemory, FailedCopyPrintsOneGpuAssertLineAndFailedUploadNothing) {
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_TRUE(CudaFunctions::createDeviceBuffer(&a, 16));
    ASSERT_TRUE(CudaFunctions::createDeviceBuffer(&b, 16));
    // The fault is injected again before the upload and the download below, because each failing
    // call here is expected to use up one injection.
    kav::emu::injectFault(Fault::Copy);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(CudaFunctions::copy(a, b, 16));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLines(err, "GPUassert: "), 1);
    EXPECT_THAT(err, MatchesRegex(std::string("GPUassert: ") + cudaGetErrorString(cudaErrorIllegalAddress) +
                                  " .*src/core/internal/CudaFunctions/kav_cudafunctions[^ ]* [0-9]+\n"));

    char host[16] = {};
    kav::emu::injectFault(Fault::Copy);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(CudaFunctions::upload(host, a, 16));
    kav::emu::injectFault(Fault::Copy);
    EXPECT_FALSE(CudaFunctions::download(a, host, 16));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// One injection whose last argument is 2 makes both allocation services fail. With the failed
// free, that gives three GPUassert lines in all, and the allocation error text appears among them.
TEST_F(DeviceMemory, FailedAllocationsAndFreesPrintTheGpuAssertLine) {
    void* p = nullptr;
    kav::emu::injectFault(Fault::Allocation, 1, cudaSuccess, 2);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(CudaFunctions::createDeviceBuffer(&p, 64));
    EXPECT_FALSE(CudaFunctions::createUnifiedBuffer(&p, 64));
    kav::emu::injectFault(Fault::Free);
    int dummy = 0;
    // The address passed is an ordinary host int; the Free fault alone decides that this call
    // returns false.
    EXPECT_FALSE(CudaFunctions::releaseBuffer(&dummy));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLines(err, "GPUassert: "), 3);
    EXPECT_THAT(err, HasSubstr(cudaGetErrorString(cudaErrorMemoryAllocation)));
}

// Host access is checked three ways. Managed memory is written directly from the host. Bytes
// written through the host side of a mapped buffer are read back through its device pointer.
// Existing host memory is registered with and without asking for the device pointer.
TEST_F(DeviceMemory, ManagedMappedAndRegisteredMemoryIsUsable) {
    void* managed = nullptr;
    ASSERT_TRUE(CudaFunctions::createUnifiedBuffer(&managed, 256));
    std::memset(managed, 7, 256);  // reachable from the host
    EXPECT_TRUE(CudaFunctions::prefetchAsync(managed, 256, 0));
    EXPECT_TRUE(CudaFunctions::releaseBuffer(managed));

    // Mapping is enabled before any mapped allocation is made below.
    ASSERT_TRUE(CudaFunctions::allowHostMapBuffer());
    void* host = nullptr;
    void* device = nullptr;
    ASSERT_TRUE(CudaFunctions::createHostMapBuffer(&host, &device, 64));
    EXPECT_NE(device, nullptr);
    std::memset(host, 5, 64);
    unsigned char back[64] = {};
    // Reading through the device pointer returns the 5s written through the host pointer; byte 63
    // is the last one.
    ASSERT_TRUE(CudaFunctions::download(device, back, 64));
    EXPECT_EQ(back[63], 5);
    EXPECT_TRUE(CudaFunctions::releaseHostMapBuffer(host));

    void* pinned = nullptr;
    ASSERT_TRUE(CudaFunctions::createHostMapBuffer(&pinned, 32));
    EXPECT_TRUE(CudaFunctions::releaseHostMapBuffer(pinned));

    std::vector<unsigned char> mine(128, 3);
    void* mapped = nullptr;
    ASSERT_TRUE(CudaFunctions::registerHostMapBuffer(mine.data(), &mapped, mine.size()));
    EXPECT_NE(mapped, nullptr);
    EXPECT_TRUE(CudaFunctions::unregisterHostMapBuffer(mine.data()));
    ASSERT_TRUE(CudaFunctions::registerHostMapBuffer(mine.data(), mine.size()));
    EXPECT_TRUE(CudaFunctions::unregisterHostMapBuffer(mine.data()));

    kav::emu::injectFault(Fault::HostAllocation);
    host = device = nullptr;
    EXPECT_FALSE(CudaFunctions::createHostMapBuffer(&host, &device, 64));
}

// allowHostMapBuffer ORs cudaDeviceMapHost into the flags already set instead of replacing them. A
// second call succeeds when the flag is already present. It returns false on a device that cannot
// map host memory.
TEST_F(DeviceMemory, HostMappingChecksTheMappingFlagItself) {
    unsigned int flags = 0;
    ASSERT_EQ(cudaSetDeviceFlags(cudaDeviceScheduleYield), cudaSuccess);
    ASSERT_TRUE(CudaFunctions::allowHostMapBuffer());
    ASSERT_EQ(cudaGetDeviceFlags(&flags), cudaSuccess);
    EXPECT_EQ(flags, unsigned(cudaDeviceScheduleYield | cudaDeviceMapHost));  // added, others kept
    EXPECT_TRUE(CudaFunctions::allowHostMapBuffer());

    DeviceSpec noMapping = device(6, 2, 2);
    noMapping.canMapHostMemory = false;
    kav::emu::setDevices({noMapping});
    EXPECT_FALSE(CudaFunctions::allowHostMapBuffer());
}

// After deviceReset the 64 KiB buffer no longer counts as used, and p is not released afterwards.
TEST_F(DeviceMemory, DeviceResetFreesTheDevicesMemory) {
    void* p = nullptr;
    ASSERT_TRUE(CudaFunctions::createDeviceBuffer(&p, 1 << 16));
    EXPECT_EQ(kav::emu::usedMemory(0), 1u << 16);
    EXPECT_TRUE(CudaFunctions::deviceReset());
    EXPECT_EQ(kav::emu::usedMemory(0), 0u);
}

// The default emulated device has 4 GiB, which is 4294967296 bytes. After a 1 MiB allocation the
// free memory is 4294967296 - 1048576 = 4293918720. The fault with last argument 2 turns both
// queries into -1.
TEST_F(DeviceMemory, MemoryQueriesReportTheDeviceOrMinusOne) {
    EXPECT_EQ(CudaFunctions::getTotalMemory(), int64_t(4) << 30);
    void* p = nullptr;
    ASSERT_TRUE(CudaFunctions::createDeviceBuffer(&p, 1 << 20));
    EXPECT_EQ(CudaFunctions::getFreeMemory(), (int64_t(4) << 30) - (1 << 20));
    kav::emu::injectFault(Fault::MemGetInfo, 1, cudaSuccess, 2);
    EXPECT_EQ(CudaFunctions::getTotalMemory(), -1);
    EXPECT_EQ(CudaFunctions::getFreeMemory(), -1);
    CudaFunctions::releaseBuffer(p);
}

// All devices in a case have capability 6.2. most is the index the test expects back, or -1.
struct CoresCase {
    std::vector<int> multiProcessors;  // all capability 6.2: 128 cores each
    int most;
};
class MostCores : public testing_gpu::EmulatedGpu, public ::testing::WithParamInterface<CoresCase> {};

// Cores per device are multiprocessors times 128, and ties go to the lowest index. For example,
// {1, 4, 4, 2} gives {128, 512, 512, 256}, so the answer is 1, not 2.
TEST_P(MostCores, PicksTheFirstDeviceWithTheMostCores) {
    std::vector<DeviceSpec> specs;
    std::vector<int> cores;
    for (int mp : GetParam().multiProcessors) {
        specs.push_back(device(6, 2, mp));
        cores.push_back(mp * 128);
    }
    kav::emu::setDevices(specs);
    EXPECT_EQ(CudaFunctions::getSupportedDevicesCUDACores(), cores);
    EXPECT_EQ(CudaFunctions::getMostCUDACoresDeviceIndex(), GetParam().most);
}

// {3, 3} checks that a tie picks index 0. The empty list checks that no device gives -1.
INSTANTIATE_TEST_SUITE_P(Devices, MostCores,
                         ::testing::Values(CoresCase{{5, 2}, 0}, CoresCase{{2, 5}, 1}, CoresCase{{3, 3}, 0},
                                           CoresCase{{1, 4, 4, 2}, 1}, CoresCase{{}, -1}));

// Capabilities found in the table map to their cores per multiprocessor: 5.3 gives 2 x 128 = 256,
// 6.0 gives 3 x 64 = 192, and 2.1 gives 2 x 48 = 96. Capabilities 7.2 and 8.0 are not in the
// table, so they fall back to 64 per multiprocessor (8 x 64 = 512 and 1 x 64 = 64). Each fallback
// prints one line on stdout, in device order.
TEST_F(DeviceMemory, CoresFollowTheCapabilityTableAndUnknownCapabilitiesUse64) {
    kav::emu::setDevices({device(5, 3, 2), device(6, 0, 3), device(7, 2, 8), device(8, 0, 1), device(2, 1, 2)});
    ::testing::internal::CaptureStdout();
    const std::vector<int> cores = CudaFunctions::getSupportedDevicesCUDACores();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(cores, (std::vector<int>{256, 192, 512, 64, 96}));
    EXPECT_EQ(out,
              "MapSMtoCores for SM 7.2 is undefined.  Default to use 64 Cores/SM\n"
              "MapSMtoCores for SM 8.0 is undefined.  Default to use 64 Cores/SM\n");
}

// Listing names and finding the device with the most cores both walk all devices. Afterwards the
// caller's current device must still be 1. Device 1 wins the core count with twice the
// multiprocessors of device 0.
TEST_F(DeviceMemory, EnumerationsNameEveryDeviceAndKeepTheCallersDevice) {
    kav::emu::setDevices({device(6, 2, 2, "First"), device(6, 1, 4, "Second")});
    ASSERT_TRUE(CudaFunctions::setDevice(1));
    EXPECT_EQ(CudaFunctions::getSupportedDevicesNames(), (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(CudaFunctions::getDevice(), 1);
    EXPECT_EQ(CudaFunctions::getMostCUDACoresDeviceIndex(), 1);
    EXPECT_EQ(CudaFunctions::getDevice(), 1);
    // Memory allocated afterwards lands on the device the caller chose.
    void* p = nullptr;
    ASSERT_TRUE(CudaFunctions::createDeviceBuffer(&p, 4096));
    EXPECT_EQ(kav::emu::usedMemory(1), 4096u);
    EXPECT_EQ(kav::emu::usedMemory(0), 0u);
    CudaFunctions::releaseBuffer(p);
    // With two devices, index 2 is out of range and is refused.
    EXPECT_FALSE(CudaFunctions::setDevice(2));
}

// The DeviceCount fault covers all three enumerations. Each one prints the same two-line warning
// on stdout, with the numeric error code and its text. Each then gives an empty list or -1.
TEST_F(DeviceMemory, AFailedDeviceCountPrintsTheWarningAndGivesEmptyLists) {
    kav::emu::injectFault(Fault::DeviceCount, 1, cudaSuccess, 3);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(CudaFunctions::getSupportedDevicesNames().empty());
    EXPECT_TRUE(CudaFunctions::getSupportedDevicesCUDACores().empty());
    EXPECT_EQ(CudaFunctions::getMostCUDACoresDeviceIndex(), -1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string line = "cudaGetDeviceCount returned " + std::to_string(int(cudaErrorNoDevice)) + "\n-> " +
                             cudaGetErrorString(cudaErrorNoDevice) + "\n";
    EXPECT_EQ(out, line + line + line);
}

// With no devices at all, the queries give -1 or empty results and synchronize fails.
TEST_F(DeviceMemory, DeviceServicesWithoutADevice) {
    kav::emu::setDevices({});
    EXPECT_EQ(CudaFunctions::getDevice(), -1);
    EXPECT_FALSE(CudaFunctions::deviceSynchronize());
    EXPECT_EQ(CudaFunctions::getTotalMemory(), -1);
    EXPECT_TRUE(CudaFunctions::getSupportedDevicesNames().empty());
}

}  // namespace
