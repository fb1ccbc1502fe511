// The GPU stereo view generator: a fixed sequence of image functions over
// buffers that are registered at construction and allocated once by init.
#include "kav/stereo_view_generator_cuda.h"

#include <cstddef>
#include <utility>

#include "kav/cuda_functions.h"
#include "kav/mat_pointer_vector.h"
#include "kav/mat_pointer_vector_cuda.h"

namespace kav {
namespace tovi {

namespace {

using Image = Mat<unsigned char>;

// Indices of the prebuilt views: device views 0..6 are the display views
// by VIEW_TYPE, host views kHostViews + view their downloads.
enum ViewSlot {
    // Slots 0..6 are VIEW_TYPE values, which retrieveView uses as indices directly. Slot 7 is the
    // device pair, 8..10 are host copies of the eyes and pair, 11..17 are host copies of the
    // views, and 18..19 are the current device eyes.
    kDeviceSideBySide = 7,
    kHostLeft = 8,
    kHostRight = 9,
    kHostSideBySide = 10,
    kHostViews = 11,  // .. 17
    kCurrentLeft = 18,
    kCurrentRight = 19,
    kViewSlots = 20,
};

// Number of display views: retrieveView refuses any VIEW_TYPE outside 0..kViews-1.
constexpr int kViews = 7;

// BGR(A) to RGB(A).
constexpr int kToRgba[4] = {2, 1, 0, 3};

// The image functions of one camera channel count.
struct ChannelOps {
    // split receives the side-by-side width (twice the eye width), as execute passes it; combine
    // receives the eye width.
    void (*split)(const unsigned char*, unsigned char*, unsigned char*, int, int);
    void (*combine)(const unsigned char*, const unsigned char*, unsigned char*, int, int);
    NppStatus (*remap)(const unsigned char*, unsigned char*, const float*, const float*, int, int, int);
    NppStatus (*mirrorSelf)(unsigned char*, int, int, int);
    void (*anaglyph)(const unsigned char*, const unsigned char*, unsigned char*, int, int);
};

// Only 1, 3 and 4 channels have functions. Any other count gives null, so the generator registers
// no buffers and init fails.
const ChannelOps* opsFor(int channels) {
    static const ChannelOps grey = {CudaFunctions::split_8uc1, CudaFunctions::combine_8uc1, CudaFunctions::remap_8uc1,
                                    CudaFunctions::mirror_self_8uc1, CudaFunctions::createAnaglyph_gray_rgba_8u};
    static const ChannelOps bgr = {CudaFunctions::split_8uc3, CudaFunctions::combine_8uc3, CudaFunctions::remap_8uc3,
                                   CudaFunctions::mirror_self_8uc3, CudaFunctions::createAnaglyph_bgr_rgba_8u};
    static const ChannelOps bgra = {CudaFunctions::split_8uc4, CudaFunctions::combine_8uc4,
                                    CudaFunctions::remap_8uc4, CudaFunctions::mirror_self_8uc4,
                                    CudaFunctions::createAnaglyph_bgra_rgba_8u};
    switch (channels) {
        case 1: return &grey;
        case 3: return &bgr;
        case 4: return &bgra;
        default: return nullptr;
    }
}

// Wraps an existing buffer without owning it. The Mat stays valid only while that buffer is
// allocated and the pointer is not swapped.
Image view(unsigned char* data, int width, int height, int channels, MAT_TYPE type) {
    return Image{data, width, height, channels, type};
}

// For example, a 1280×480 view with 4 channels gives 2,457,600 bytes. Multiplying in size_t keeps
// large images from overflowing int.
size_t bytesOf(const Image& m) {
    return static_cast<size_t>(m.width) * static_cast<size_t>(m.height) * static_cast<size_t>(m.channels);
}

}  // namespace

// add_pointers registers the addresses of these pointer fields, so allocate_all writes the new
// buffers straight into them and deallocate_all sets them back to null.
struct StereoViewGenerator_CUDAVars {
    int32_t width;
    int32_t height;
    int32_t channels;
    MatPointerVector_CUDA* deviceBuffers;
    MatPointerVector_CPU* hostBuffers;
    const float* leftMapX = nullptr;
    const float* leftMapY = nullptr;
    const float* rightMapX = nullptr;
    const float* rightMapY = nullptr;

    unsigned char* left = nullptr;
    unsigned char* right = nullptr;
    unsigned char* leftScratch = nullptr;
    unsigned char* rightScratch = nullptr;
    unsigned char* sideBySide = nullptr;
    unsigned char* leftRGBA = nullptr;
    unsigned char* rightRGBA = nullptr;
    unsigned char* sideBySideRGBA = nullptr;
    unsigned char* overlayRGBA = nullptr;
    unsigned char* anaglyphRGBA = nullptr;
    unsigned char* leftGray = nullptr;
    unsigned char* rightGray = nullptr;

    unsigned char* hostLeft = nullptr;
    unsigned char* hostRight = nullptr;
    unsigned char* hostSideBySide = nullptr;
    unsigned char* hostLeftRGBA = nullptr;
    unsigned char* hostRightRGBA = nullptr;
    unsigned char* hostSideBySideRGBA = nullptr;
    unsigned char* hostOverlayRGBA = nullptr;
    unsigned char* hostAnaglyphRGBA = nullptr;
    unsigned char* hostLeftGray = nullptr;
    unsigned char* hostRightGray = nullptr;

    // Views over the buffers above. They stay empty until link_pointers and are emptied again by
    // uninit.
    Image mats[kViewSlots];

    // Channel functions; null for a channel count the generator cannot use.
    const ChannelOps* ops;
    // Set by a successful init, cleared by uninit: the buffers exist.
    bool ready = false;

    // A width or height of 0 or below also makes ops null. Nothing is then registered, and init
    // returns false.
    StereoViewGenerator_CUDAVars(int w, int h, int ch)
        : width(w),
          height(h),
          channels(ch),
          deviceBuffers(new MatPointerVector_CUDA()),
          hostBuffers(new MatPointerVector_CPU()),
          ops(w > 0 && h > 0 ? opsFor(ch) : nullptr) {
        for (Image& m : mats) m = emptyMat<unsigned char>();
        if (ops != nullptr) add_pointers();
    }

    // StereoViewGenerator_CUDA's destructor calls uninit before deleting this, so the buffers are
    // already released when the registries go.
    ~StereoViewGenerator_CUDAVars() {
        delete hostBuffers;
        delete deviceBuffers;
    }

    // Size of one eye at the camera's channel count. For example, 640×480×3 gives 921,600 bytes,
    // and the side-by-side buffer holds twice that.
    size_t eyeBytes() const { return static_cast<size_t>(width) * height * channels; }
    size_t eyePixels() const { return static_cast<size_t>(width) * height; }

    // There are twelve device and ten host buffers, all of full height with 1-byte elements;
    // side-by-side buffers are twice the eye width. The scratch buffers take a full eye at the
    // camera's channel count, since they serve both as remap targets and as composeEye's staging.
    void add_pointers() {
        const int w = width, h = height, ch = channels;
        auto dev = [&](unsigned char** slot, int sw, int c) {
            deviceBuffers->add_pointer(reinterpret_cast<void**>(slot), sw, h, c, 1);
        };
        auto host = [&](unsigned char** slot, int sw, int c) {
            hostBuffers->add_pointer(reinterpret_cast<void**>(slot), sw, h, c, 1);
        };
        dev(&left, w, ch);
        dev(&right, w, ch);
        dev(&leftScratch, w, ch);
        dev(&rightScratch, w, ch);
        dev(&sideBySide, 2 * w, ch);
        dev(&leftRGBA, w, 4);
        dev(&rightRGBA, w, 4);
        dev(&sideBySideRGBA, 2 * w, 4);
        dev(&overlayRGBA, w, 4);
        dev(&anaglyphRGBA, w, 4);
        dev(&leftGray, w, 1);
        dev(&rightGray, w, 1);
        host(&hostLeft, w, ch);
        host(&hostRight, w, ch);
        host(&hostSideBySide, 2 * w, ch);
        host(&hostLeftRGBA, w, 4);
        host(&hostRightRGBA, w, 4);
        host(&hostSideBySideRGBA, 2 * w, 4);
        host(&hostOverlayRGBA, w, 4);
        host(&hostAnaglyphRGBA, w, 4);
        host(&hostLeftGray, w, 1);
        host(&hostRightGray, w, 1);
    }

    // Copies the pointers as they are now. processOnce swaps left and right with their scratch
    // buffers, so the current-eye entries here go stale; retrieveImage rebuilds them on every
    // call.
    void link_pointers() {
        const int w = width, h = height, ch = channels;
        mats[VIEW_TYPE_LEFT] = view(leftRGBA, w, h, 4, MAT_TYPE_GPU);
        mats[VIEW_TYPE_RIGHT] = view(rightRGBA, w, h, 4, MAT_TYPE_GPU);
        mats[VIEW_TYPE_SBS] = view(sideBySideRGBA, 2 * w, h, 4, MAT_TYPE_GPU);
        mats[VIEW_TYPE_ANAGLYPH] = view(anaglyphRGBA, w, h, 4, MAT_TYPE_GPU);
        mats[VIEW_TYPE_OVERLAY] = view(overlayRGBA, w, h, 4, MAT_TYPE_GPU);
        mats[VIEW_TYPE_LEFT_GRAY] = view(leftGray, w, h, 1, MAT_TYPE_GPU);
        mats[VIEW_TYPE_RIGHT_GRAY] = view(rightGray, w, h, 1, MAT_TYPE_GPU);
        mats[kDeviceSideBySide] = view(sideBySide, 2 * w, h, ch, MAT_TYPE_GPU);
        mats[kHostLeft] = view(hostLeft, w, h, ch, MAT_TYPE_CPU);
        mats[kHostRight] = view(hostRight, w, h, ch, MAT_TYPE_CPU);
        mats[kHostSideBySide] = view(hostSideBySide, 2 * w, h, ch, MAT_TYPE_CPU);
        mats[kHostViews + VIEW_TYPE_LEFT] = view(hostLeftRGBA, w, h, 4, MAT_TYPE_CPU);
        mats[kHostViews + VIEW_TYPE_RIGHT] = view(hostRightRGBA, w, h, 4, MAT_TYPE_CPU);
        mats[kHostViews + VIEW_TYPE_SBS] = view(hostSideBySideRGBA, 2 * w, h, 4, MAT_TYPE_CPU);
        mats[kHostViews + VIEW_TYPE_ANAGLYPH] = view(hostAnaglyphRGBA, w, h, 4, MAT_TYPE_CPU);
        mats[kHostViews + VIEW_TYPE_OVERLAY] = view(hostOverlayRGBA, w, h, 4, MAT_TYPE_CPU);
        mats[kHostViews + VIEW_TYPE_LEFT_GRAY] = view(hostLeftGray, w, h, 1, MAT_TYPE_CPU);
        mats[kHostViews + VIEW_TYPE_RIGHT_GRAY] = view(hostRightGray, w, h, 1, MAT_TYPE_CPU);
        mats[kCurrentLeft] = view(left, w, h, ch, MAT_TYPE_GPU);
        mats[kCurrentRight] = view(right, w, h, ch, MAT_TYPE_GPU);
    }

    // Run by uninit before the buffers are freed, so no Mat is left pointing at released memory.
    void unlink_pointers() {
        for (Image& m : mats) m = emptyMat<unsigned char>();
    }

    // Copies one image of bytes in: upload from host memory, device copy
    // otherwise.
    static void bringIn(const Image& from, unsigned char* to, size_t bytes) {
        // Only host (CPU) Mats are uploaded. Any other type is treated as device memory.
        if (from.type == MAT_TYPE_CPU)
            CudaFunctions::upload(from.data, to, bytes);
        else
            CudaFunctions::copy(from.data, to, bytes);
    }

    // Rectify, flip, grey views and the rebuilt pair.
    void processOnce(bool rectify, bool flip) {
        const int w = width, h = height;
        // Rectification runs only when all four maps were given. Otherwise the frame passes
        // through unrectified and execute still reports success.
        if (rectify && leftMapX != nullptr && leftMapY != nullptr && rightMapX != nullptr && rightMapY != nullptr) {
            // Pixels whose map points off the eye image stay black.
            CudaFunctions::clean(leftScratch, eyeBytes(), 0);
            // Clearing is needed because composeEye may have left earlier pixels in the scratch
            // buffers.
            CudaFunctions::clean(rightScratch, eyeBytes(), 0);
            ops->remap(left, leftScratch, leftMapX, leftMapY, w, h, NPPI_INTER_LINEAR);
            ops->remap(right, rightScratch, rightMapX, rightMapY, w, h, NPPI_INTER_LINEAR);
            // Swapping instead of copying makes left name the rectified eye; the old buffer
            // becomes the next scratch.
            std::swap(left, leftScratch);
            std::swap(right, rightScratch);
        }
        if (flip) {
            // A camera mounted upside down: each eye turns by 180 degrees and
            // the eye it delivered on the right is the left one.
            ops->mirrorSelf(left, w, h, NPP_BOTH_AXIS);
            // Mirroring is done in place on each eye before the swap, so the swap only exchanges
            // pointers.
            ops->mirrorSelf(right, w, h, NPP_BOTH_AXIS);
            std::swap(left, right);
        }
        // The grey views are made here on every frame, so retrieveView only has to download them.
        if (channels == 4) {
            CudaFunctions::bgra2gray_8uc4_8uc1(left, leftGray, w, h);
            CudaFunctions::bgra2gray_8uc4_8uc1(right, rightGray, w, h);
        } else if (channels == 3) {
            CudaFunctions::bgr2gray_8uc3_8uc1(left, leftGray, w, h);
            CudaFunctions::bgr2gray_8uc3_8uc1(right, rightGray, w, h);
        } else {
            // With one channel, pixels and bytes are equal, so the grey view is a plain copy.
            CudaFunctions::copy(left, leftGray, eyePixels());
            CudaFunctions::copy(right, rightGray, eyePixels());
        }
        // The pair is rebuilt from the processed eyes, so SIDE_BOTH shows the rectified and
        // flipped images.
        ops->combine(left, right, sideBySide, w, h);
    }

    // View 0 or 1 into its RGBA buffer.
    void composeEye(const unsigned char* eye, unsigned char* scratch, unsigned char* rgba) {
        const int w = width, h = height;
        // Four channels are reordered directly. Three are reordered into scratch and then given an
        // opaque alpha of 255, which overwrites the scratch buffer. processOnce clears scratch
        // before each remap, so this does no harm.
        if (channels == 4) {
            CudaFunctions::swapChannels_8uc4(eye, rgba, w, h, kToRgba);
        } else if (channels == 3) {
            CudaFunctions::swapChannels_8uc3(eye, scratch, w, h, kToRgba);
            CudaFunctions::addChannel_8u(scratch, rgba, w, h, 3, 4, 255);
        } else {
            CudaFunctions::gray2gray_8uc1_8uc4(eye, rgba, w, h);
        }
    }

    void composeView(VIEW_TYPE v) {
        const int w = width, h = height;
        switch (v) {
            case VIEW_TYPE_LEFT: composeEye(left, leftScratch, leftRGBA); break;
            case VIEW_TYPE_RIGHT: composeEye(right, rightScratch, rightRGBA); break;
            case VIEW_TYPE_SBS:
                // Built from the RGBA eyes, so the stored side-by-side image
                // keeps the camera's channel order.
                composeEye(left, leftScratch, leftRGBA);
                composeEye(right, rightScratch, rightRGBA);
                CudaFunctions::combine_8uc4(leftRGBA, rightRGBA, sideBySideRGBA, w, h);
                break;
            // The anaglyph reads the eyes in the camera's own channel layout, not the RGBA
            // buffers.
            case VIEW_TYPE_ANAGLYPH: ops->anaglyph(left, right, anaglyphRGBA, w, h); break;
            case VIEW_TYPE_OVERLAY:
                composeEye(left, leftScratch, leftRGBA);
                composeEye(right, rightScratch, rightRGBA);
                // Blends the two RGBA eyes with a constant alpha of 127 for the left image over
                // 255 for the right.
                CudaFunctions::alphaCompC_8uc4(leftRGBA, rightRGBA, overlayRGBA, w, h, 127, 255);
                break;
            default: break;  // the grey views are made by execute
        }
    }
};

StereoViewGenerator_CUDA::StereoViewGenerator_CUDA(int width, int height, int channels)
    : vars(new StereoViewGenerator_CUDAVars(width, height, channels)) {}

StereoViewGenerator_CUDA::~StereoViewGenerator_CUDA() {
    uninit();
    delete vars;
}

// Any earlier buffers are freed first, so init can be called again. The maps are kept by pointer
// and not copied, so they must outlive the generator's use of them.
bool StereoViewGenerator_CUDA::init(const float* leftMapX, const float* leftMapY, const float* rightMapX,
                                    const float* rightMapY) {
    uninit();
    if (vars->ops == nullptr) return false;
    vars->leftMapX = leftMapX;
    vars->leftMapY = leftMapY;
    vars->rightMapX = rightMapX;
    vars->rightMapY = rightMapY;
    // Both registries are tried even if the host allocation fails, and uninit then releases
    // whatever either one got. The device buffers are unified (allocate_all(true)).
    const bool hostOk = vars->hostBuffers->allocate_all();
    const bool deviceOk = vars->deviceBuffers->allocate_all(true);
    if (!hostOk || !deviceOk) {
        uninit();  // no half-allocated generator: every slot is freed again
        return false;
    }
    vars->link_pointers();
    vars->ready = true;
    return true;
}

// ready is cleared first, so execute and the retrieve calls refuse until the next successful init.
void StereoViewGenerator_CUDA::uninit() {
    vars->ready = false;
    vars->unlink_pointers();
    vars->leftMapX = vars->leftMapY = vars->rightMapX = vars->rightMapY = nullptr;
    vars->hostBuffers->deallocate_all();
    vars->deviceBuffers->deallocate_all();
}

// Gives the registered device sizes, the same before init and after uninit; the host buffers are
// not counted.
int64_t StereoViewGenerator_CUDA::get_total_memory_size() { return vars->deviceBuffers->get_total_memory_size(); }

namespace {

// Dimensions must match exactly. For example, a 640×480 three-channel generator accepts only
// 1280×480×3 side-by-side input and 640×480×3 eyes.
bool acceptable(const Image& m, int width, int height, int channels) {
    return m.data != nullptr && m.width == width && m.height == height && m.channels == channels &&
           (m.type == MAT_TYPE_CPU || m.type == MAT_TYPE_GPU);
}

}  // namespace

bool StereoViewGenerator_CUDA::execute(Mat<unsigned char> sideBySide, bool rectify, bool flip) {
    StereoViewGenerator_CUDAVars& v = *vars;
    if (!v.ready || !acceptable(sideBySide, 2 * v.width, v.height, v.channels)) return false;
    // The whole pair is brought into the device side-by-side buffer, then split into the two eyes.
    StereoViewGenerator_CUDAVars::bringIn(sideBySide, v.sideBySide, 2 * v.eyeBytes());
    v.ops->split(v.sideBySide, v.left, v.right, 2 * v.width, v.height);
    v.processOnce(rectify, flip);
    return true;
}

bool StereoViewGenerator_CUDA::execute(Mat<unsigned char> left, Mat<unsigned char> right, bool rectify, bool flip) {
    StereoViewGenerator_CUDAVars& v = *vars;
    // The right image is judged and copied as if it had the left's memory type, whatever type it
    // was given.
    right.type = left.type;  // the pair comes from one place
    if (!v.ready || !acceptable(left, v.width, v.height, v.channels) ||
        !acceptable(right, v.width, v.height, v.channels))
        return false;
    StereoViewGenerator_CUDAVars::bringIn(left, v.left, v.eyeBytes());
    StereoViewGenerator_CUDAVars::bringIn(right, v.right, v.eyeBytes());
    v.processOnce(rectify, flip);
    return true;
}

// Eyes and pair come in the camera's channel layout. A CPU request downloads into one fixed host
// buffer per side, so the next call overwrites the data returned before.
Mat<unsigned char> StereoViewGenerator_CUDA::retrieveImage(SIDE side, MAT_TYPE type) {
    StereoViewGenerator_CUDAVars& v = *vars;
    if (!v.ready) return emptyMat<unsigned char>();
    Image device;
    int host;
    switch (side) {
        case SIDE_LEFT:
            device = v.mats[kCurrentLeft] = view(v.left, v.width, v.height, v.channels, MAT_TYPE_GPU);
            host = kHostLeft;
            break;
        case SIDE_RIGHT:
            device = v.mats[kCurrentRight] = view(v.right, v.width, v.height, v.channels, MAT_TYPE_GPU);
            host = kHostRight;
            break;
        case SIDE_BOTH:
            device = v.mats[kDeviceSideBySide];
            host = kHostSideBySide;
            break;
        default: return emptyMat<unsigned char>();
    }
    // Any type other than MAT_TYPE_CPU returns the device view without a download.
    if (type != MAT_TYPE_CPU) return device;
    CudaFunctions::download(device.data, v.mats[host].data, bytesOf(device));
    return v.mats[host];
}

Mat<unsigned char> StereoViewGenerator_CUDA::retrieveView(VIEW_TYPE view, MAT_TYPE type) {
    StereoViewGenerator_CUDAVars& v = *vars;
    // Views are composed again on every call from the last executed frame. The grey views fall
    // through composeView unchanged, since processOnce already made them.
    if (!v.ready || view < 0 || view >= kViews) return emptyMat<unsigned char>();
    v.composeView(view);
    const Image& device = v.mats[view];
    if (type != MAT_TYPE_CPU) return device;
    const Image& host = v.mats[kHostViews + view];
    // Downloads into the view's fixed host buffer, which a later retrieveView of the same view
    // overwrites.
    CudaFunctions::download(device.data, host.data, bytesOf(device));
    return host;
}

}  // namespace tovi
}  // namespace kav
