// kav::tovi::StereoViewGenerator_CUDA: turns one raw side-by-side camera
// frame into rectified left and right eye images and the display views, on
// the GPU. Every frame: upload (or device copy), split, rectify with four
// floating-point maps, turn by 180 degrees when asked (the eyes swap), grey
// views, and the processed pair rebuilt side by side. The colour display
// views are composed when they are retrieved.
//
// Buffers are registered at construction (get_total_memory_size knows the
// device need before anything is allocated) and allocated once by init.
// Views and images handed out are borrowed: valid until the next execute,
// init, uninit or the destruction of the generator.
#pragma once

#include <cstdint>

#include "kav/export.h"
#include "kav/types.h"

namespace kav {
namespace tovi {

struct StereoViewGenerator_CUDAVars;

class KAV_EXPORT StereoViewGenerator_CUDA {
public:
    // width, height and channels of one eye image; channels 1 (grey),
    // 3 (BGR) or 4 (BGRA), 8 bits each. A generator with other sizes
    // registers no buffers and refuses init.
    StereoViewGenerator_CUDA(int width, int height, int channels);
    ~StereoViewGenerator_CUDA();
    StereoViewGenerator_CUDA(const StereoViewGenerator_CUDA&) = delete;
    StereoViewGenerator_CUDA& operator=(const StereoViewGenerator_CUDA&) = delete;

    // Frees whatever was allocated, borrows the four device rectification
    // maps (width x height floats each: the absolute source column (X) and
    // row (Y) of every rectified pixel; the caller keeps them alive and
    // unchanged until the next init, uninit or destruction) and allocates
    // every buffer as managed memory. Returns false, with nothing left
    // allocated, when an allocation fails or the generator's sizes are not
    // usable; execute and the retrievals then do nothing.
    bool init(const float* leftMapX, const float* leftMapY, const float* rightMapX, const float* rightMapY);
    // Forgets the maps and frees every buffer.
    void uninit();
    // Byte total of the device buffers (width x height x (6 channels + 26)).
    int64_t get_total_memory_size();

    // Processes one side-by-side frame of 2 width x height x channels bytes,
    // host (MAT_TYPE_CPU) or device (MAT_TYPE_GPU) memory. rectify remaps
    // both eyes when all four maps are set; flip turns both eyes by 180
    // degrees and swaps them. Returns false and leaves the previous frame
    // in place when the generator is not initialised or the frame is not of
    // the generator's size, channels and a host or device type.
    bool execute(Mat<unsigned char> sideBySide, bool rectify, bool flip);
    // The same for a pair given as two width x height images (both of the
    // type of the left one).
    bool execute(Mat<unsigned char> left, Mat<unsigned char> right, bool rectify, bool flip);

    // Side 0 left, 1 right, 2 the processed pair side by side (camera
    // channels). MAT_TYPE_CPU downloads into a host buffer of the generator;
    // any other type returns the device image. The empty Mat for other
    // sides or before init.
    Mat<unsigned char> retrieveImage(SIDE side, MAT_TYPE type);
    // Views 0 left, 1 right (RGBA), 2 side by side (RGBA, twice as wide),
    // 3 red-cyan anaglyph (RGBA), 4 left over right with alpha 127 (RGBA),
    // 5 and 6 left and right grey. Colour views are composed on every call
    // (views 2 and 4 also refresh the buffers of views 0 and 1); type as for
    // retrieveImage. The empty Mat for other views or before init.
    Mat<unsigned char> retrieveView(VIEW_TYPE view, MAT_TYPE type);

private:
    StereoViewGenerator_CUDAVars* vars;
};

}  // namespace tovi
}  // namespace kav
