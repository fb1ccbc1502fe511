// Every RANSAC fit of the test program drawn from one fixed seed: included by
// a test source whose checks pass through a fit (line and plane fits, ground
// model, obstacle detectors, camera obstacle results, IMU ellipsoid fit).
// Without it a fit's generators are seeded from the random device, and the
// fitted values, and with them a measured error, change from run to run.
// The program links kav_utils_testing. A test that wants other seeds calls
// RansacTesting::seed itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "kav/ransac_testing.h"

namespace kav_test {

inline constexpr uint32_t kRansacSeed = 20261213u;

class SeededRansacEnvironment : public ::testing::Environment {
public:
    void SetUp() override { kav::RansacTesting::seed(kRansacSeed); }
    void TearDown() override { kav::RansacTesting::unseed(); }
};

// One registration per program, however many of its sources include this.
inline ::testing::Environment* const seededRansacEnvironment =
    ::testing::AddGlobalTestEnvironment(new SeededRansacEnvironment);

}  // namespace kav_test
