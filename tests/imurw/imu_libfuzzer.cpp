// libFuzzer entry point (clang builds only): each input is a .imu file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "imu_fuzz_target.h"
#include "kav_test/scoped_temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Removed at exit.
    static const kav_test::ScopedTempDir dir("imurw_libfuzzer");
    const std::string problem = kav::imu::fuzz_imu_file(data, size, dir.path());
    if (!problem.empty()) {
        std::fprintf(stderr, "invariant broken: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
