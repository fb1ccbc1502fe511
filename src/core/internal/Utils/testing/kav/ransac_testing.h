// Test controls of the RANSAC fits (not installed): a fixed seed, so that a
// test's fitted values are the same on every run and every machine.
#pragma once

#include <cstdint>

#include "kav/export.h"

namespace kav {

struct KAV_EXPORT RansacTesting {
    // From now on every estimate of every fit in the process (the line and
    // plane fits and everything built on them) draws the sample of its
    // iteration i from a generator seeded from `seed`, i and the number of
    // estimates that fit made before: a fit's results then depend only on
    // its inputs, its settings and the seed, not on the OpenMP thread count,
    // on which thread runs which iteration, or on the run.
    static void seed(uint32_t seed);
    // Back to the fits' own generators, seeded from the random device.
    static void unseed();
};

}  // namespace kav
