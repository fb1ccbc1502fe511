// Mutation fuzzing of the reader and the CSV export with a fixed seed, so
// every run (and every sanitizer build) sees the same inputs. Set
// KAV_FUZZ_ITERATIONS for a longer run.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <limits>
#include <random>

#include "imu_fuzz_target.h"
#include "imu_test_files.h"

namespace kav {
namespace imu {
namespace {

using namespace testing_files;

// Four seeds. The first has five samples in groups of three and two for .kav frames 0 and 1. The
// second has 25 samples in groups of four over frames 0 to 6; its last record's group size is set
// to 1 because frame 6 (24 / 4) holds only sample 24. The last two are a version 0.5 file and an
// empty 0.6 file.
std::vector<Bytes> seeds() {
    std::vector<Record> groups = {{0, 3, sample(0)}, {0, 3, sample(1)}, {0, 3, sample(2)},
                                  {1, 2, sample(3)}, {1, 2, sample(4)}};
    std::vector<Record> many;
    std::vector<IMUData> old;
    for (int i = 0; i < 25; ++i) {
        many.push_back({i / 4, 4, sample(i)});
        old.push_back(sample(i));
    }
    many.back().groupSize = 1;
    return {file_v06(groups, 5, 2), file_v06(many, 25, 7), file_v05(old), file_v06({}, 0, 0)};
}

// Offsets where a changed number matters most: version, counts, prefixes.
size_t interesting_offset(std::mt19937& rng) {
    // 24, 28 and 32 are the major, minor and patch fields, 64 is the sample count and 64 + 124 the
    // .kav frame count, as file_head and file_v06 lay them out.
    const size_t fixed[] = {24, 28, 32, 64, 64 + 124};
    if (rng() % 3 == 0) return fixed[rng() % 5];
    // Otherwise the .kav frame index or the group size in the prefix of one of the first 30
    // 64-byte records after the 320-byte header.
    return 320 + (rng() % 30) * 64 + (rng() % 2) * 4;
}

void mutate(Bytes& bytes, std::mt19937& rng) {
    static const int32_t values[] = {0, 1, -1, 2, 5, 6, 20, 21, INT_MAX, INT_MIN, 0x7fffff00, -20, 1 << 20};
    // One to four mutations, applied one after another to the same bytes.
    const int steps = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < steps; ++s) {
        switch (rng() % 6) {
            case 0:
                if (!bytes.empty()) bytes[rng() % bytes.size()] ^= static_cast<unsigned char>(1u << (rng() % 8));
                break;
            case 1:
                if (!bytes.empty()) bytes[rng() % bytes.size()] = static_cast<unsigned char>(rng());
                break;
            case 2: {
                const size_t at = interesting_offset(rng);
                // Writes only where all four bytes fit, so this step leaves a shorter file
                // unchanged.
                if (at + 4 <= bytes.size()) put_i32(bytes, at, values[rng() % (sizeof(values) / sizeof(values[0]))]);
                break;
            }
            case 3:
                // Truncates to any length from 0 up to the current size.
                bytes.resize(rng() % (bytes.size() + 1));
                break;
            case 4:
                for (int i = static_cast<int>(rng() % 100); i > 0; --i) bytes.push_back(static_cast<unsigned char>(rng()));
                break;
            case 5: {
                // A timestamp or sensor value becomes NaN, infinite or huge.
                const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                          std::numeric_limits<float>::infinity(), -1e30f, 1e12f};
                // The sample starts 20 bytes into a record, so +24 is its timestamp and the next
                // nine words, up to +60, are accel, gyro and magnet.
                const size_t at = 320 + (rng() % 30) * 64 + 24 + 4 * (rng() % 10);
                if (at + 4 <= bytes.size()) put_f32(bytes, at, specials[rng() % 4]);
                break;
            }
        }
    }
}

using IMUFuzzTest = ScratchDir;

TEST_F(IMUFuzzTest, ReaderAndCsvSurviveMutatedFiles) {
    int iterations = 3000;
    // atoi gives 0 for text that is not a number, which leaves only the seed checks.
    if (const char* env = std::getenv("KAV_FUZZ_ITERATIONS")) iterations = std::atoi(env);
    const std::vector<Bytes> base = seeds();
    std::mt19937 rng(20261212);

    // The unmutated seeds must pass first, so a failure inside the loop points at a mutation.
    for (const Bytes& seed : base) ASSERT_EQ(fuzz_imu_file(seed.data(), seed.size(), dir.string()), "");
    for (int i = 0; i < iterations; ++i) {
        Bytes bytes = base[rng() % base.size()];
        mutate(bytes, rng);
        const std::string problem = fuzz_imu_file(bytes.data(), bytes.size(), dir.string());
        ASSERT_EQ(problem, "") << "iteration " << i;
    }
}

}  // namespace
}  // namespace imu
}  // namespace kav
