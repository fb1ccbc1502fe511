// kav::tovi::StereoViewGenerator: the CPU twin of StereoViewGenerator_CUDA.
// Turns one raw side-by-side camera frame into rectified left and right eye
// images and the display views, with byte for byte the GPU generator's
// results: split, rectify with four floating-point maps, turn by 180 degrees
// when asked (the eyes swap), grey views, the processed pair rebuilt side by
// side; the colour display views are composed when they are retrieved.
//
// Buffers are registered at construction and allocated once by init; no
// frame allocates. Images and views handed out are borrowed: valid until the
// next execute, init, uninit or the destruction of the generator.
#pragma once

#include "kav/export.h"
#include "kav/types.h"

namespace kav {
namespace tovi {

struct StereoViewGeneratorVars;

class KAV_EXPORT StereoViewGenerator {
public:
    // width, height and channels of one eye image; channels 1 (grey),
    // 3 (BGR) or 4 (BGRA), 8 bits each. A generator with other channels,
    // sizes that are not positive or a side-by-side frame of 512 MiB or more
    // registers no buffers and refuses init.
    StereoViewGenerator(int width, int height, int channels);
    ~StereoViewGenerator();
    StereoViewGenerator(const StereoViewGenerator&) = delete;
    StereoViewGenerator& operator=(const StereoViewGenerator&) = delete;

    // Frees whatever was allocated, borrows the four host rectification maps
    // (width x height floats each: the absolute source column (X) and row
    // (Y) of every rectified pixel; the caller keeps them alive and unchanged
    // until the next init, uninit or destruction), allocates every buffer
    // and clears it (views retrieved before the first frame are black).
    // Returns false, with nothing left allocated, when an allocation fails
    // or the generator's sizes are not usable.
    bool init(const float* leftMapX, const float* leftMapY, const float* rightMapX, const float* rightMapY);
    // Forgets the maps and frees every buffer.
    void uninit();

    // Processes one host side-by-side frame (MAT_TYPE_CPU, 2 width x height
    // x channels bytes). rectify remaps both eyes when all four maps are set;
    // flip turns both eyes by 180 degrees and swaps them. Returns false and
    // keeps the previous frame when the generator is not initialised or the
    // frame is not a host image of the generator's size and channels.
    bool execute(Mat<unsigned char> sideBySide, bool rectify, bool flip);

    // Side 0 left, 1 right, 2 the processed pair side by side (camera
    // channels). The empty Mat for other sides or when not initialised.
    Mat<unsigned char> retrieveImage(SIDE side);
    // Views 0 left, 1 right (RGBA), 2 side by side (RGBA, twice as wide),
    // 3 red-cyan anaglyph (RGBA), 4 left over right with alpha 127 (RGBA),
    // 5 and 6 left and right grey. Colour views are composed on every call
    // (views 2 and 4 also refresh views 0 and 1). The empty Mat for other
    // views or when not initialised.
    Mat<unsigned char> retrieveView(VIEW_TYPE view);

private:
    StereoViewGeneratorVars* vars;
};

}  // namespace tovi
}  // namespace kav
