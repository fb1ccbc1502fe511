// Histogram with evenly spaced levels of our NPP layer.
#pragma once

#include <vector>

namespace npp_reference {

// nLevels levels from lower to upper, level k = lower + (upper - lower) x k
// / (nLevels - 1), truncated.
inline std::vector<int> evenLevels(int nLevels, int lower, int upper) {
    std::vector<int> levels(nLevels);
    for (int k = 0; k < nLevels; ++k)
        levels[k] = static_cast<int>(lower + static_cast<long long>(upper - lower) * k / (nLevels - 1));
    return levels;
}

// Counts per bin [level k, level k + 1) by a linear scan of the levels.
inline std::vector<int> histogramEven(const std::vector<unsigned char>& values, int nLevels, int lower, int upper) {
    const std::vector<int> levels = evenLevels(nLevels, lower, upper);
    std::vector<int> counts(nLevels - 1, 0);
    for (unsigned char v : values)
        for (int k = 0; k + 1 < nLevels; ++k)
            if (levels[k] <= v && v < levels[k + 1]) {
                ++counts[k];
                break;
            }
    return counts;
}

}  // namespace npp_reference
