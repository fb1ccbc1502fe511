// A plain, slow semi-global matcher written straight from the matcher's
// rules (four full path volumes, int arithmetic, per-pixel loops), to
// compare the fast one against.
#pragma once

#include <cstdint>
#include <vector>

namespace sgmref {

struct Result {
    std::vector<int16_t> dispL16, dispR16;  // after winners and borders
    std::vector<int16_t> dispL16Checked, dispR16Checked;  // after median and checks
    std::vector<float> conf;
    std::vector<float> dispL, dispR;  // final float outputs
};

std::vector<uint32_t> census(const std::vector<uint8_t>& image, int width, int height, bool mirrored);

// Aggregated sum of the four paths over a given cost volume (y, x, d).
std::vector<uint16_t> aggregate(const std::vector<uint8_t>& cost, int width, int height, int D, int P1, int P2);

// Winners with sub-pixel step, confidence and borders, from a sum volume.
void winners(const std::vector<uint16_t>& sum, int width, int height, int D, std::vector<int16_t>& dispL,
             std::vector<int16_t>& dispR, std::vector<float>& conf);

Result match(const std::vector<uint8_t>& left, const std::vector<uint8_t>& right, int width, int height, int D);

}  // namespace sgmref
