// Fuzz harness: the checks of the hardware and software information blocks
// and the calibration entry accessors.
#include <cstring>

#include "fuzz_driver.h"
#include "package_generator.h"

using namespace kav;
using namespace kav::tovi;

// Seeds are a hardware block and a software block from a generator that had stereo parameters set
// for index 1, plus a copy of the software block with bytes 4 and 5 rewritten, so the corpus
// starts with a variant of that block.
std::vector<kavfuzz::Bytes> kavfuzz::FuzzSeeds() {
    PackageGenerator g;
    char hw[3] = {3, 0, 0};
    const package::HardwareInformation h = g.generateHardwareInfo(PRODUCT_NAME_VISTREL_Q1, 12345, hw);
    StereoParameters p{};
    p.tx = 60.0f;
    g.setStereoParameters(p, 1, 0.5f);
    const package::SoftwareInformation s = g.generateSoftwareInfo();
    kavfuzz::Bytes old(s.bytes, s.bytes + sizeof(s.bytes));
    old[4] = 1, old[5] = 0;
    return {kavfuzz::Bytes(h.bytes, h.bytes + sizeof(h.bytes)), kavfuzz::Bytes(s.bytes, s.bytes + sizeof(s.bytes)), old};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> copy(data, data + size);
    copy.push_back(0);  // a valid pointer also for empty inputs
    PackageGenerator g;
    // The low bit of the last input byte lets the fuzzer choose the store flag of both checks;
    // empty input never stores.
    const bool store = size > 0 && (data[size - 1] & 1);
    g.checkHardwareInformation(copy.data(), unsigned(size), store);
    g.checkSoftwareInformation(copy.data(), unsigned(size), store);

    // Byte 20, read as a signed char, reaches negative indexes as well as 0 to 127; shorter inputs
    // use -1.
    const int index = size > 20 ? int(int8_t(data[20])) : -1;
    StereoParameters p{};
    package::CalibrationData cal{};
    g.getStereoParameters(p, index);
    g.getCalibrationData(&cal, index);
    g.setStereoParameters(p, index, 1.0f);
    imu::IMUParameters imu;
    g.getIMUParameters(imu);

    // Whatever the object holds, the blocks it generates pass its checks.
    package::HardwareInformation h = g.generateHardwareInfo(PRODUCT_NAME(size % 256), int(size), nullptr);
    package::SoftwareInformation s = g.generateSoftwareInfo();
    // A fresh generator checks the blocks, so acceptance cannot rest on state the fuzzed object
    // kept.
    PackageGenerator other;
    if (!other.checkHardwareInformation(h.bytes, sizeof(h.bytes), true)) kavfuzz::fail("own hardware block refused");
    if (!other.checkSoftwareInformation(s.bytes, sizeof(s.bytes), false)) kavfuzz::fail("own software block refused");
    return 0;
}
