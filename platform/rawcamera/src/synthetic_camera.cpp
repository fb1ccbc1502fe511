#include "synthetic_camera.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "kav/raw_camera_testing.h"
#include "synthetic_state.h"

namespace kav {
namespace tovi {

SyntheticCamera::SyntheticCamera() : s(new SyntheticState) {}
SyntheticCamera::~SyntheticCamera() = default;

int SyntheticCamera::open(RESOLUTION_FPS_MODE mode, int index, int model, const SyntheticSettings& settings) {
    const ResolutionFpsModeInfo* info = resolutionFpsModeInfo(mode);
    if (info == nullptr) return RESULT_CODE_INVALID_RESOLUTION_MODE;
    SyntheticState& st = *s;
    st.settings = settings;
    st.size = ImageSizeFPS{info->width, info->height, info->fps};
    st.serial = 10001u + unsigned(index);
    st.product = PRODUCT_NAME(model);
    st.raw = syntheticCalibration(info->width, info->height, settings.lens);

    // Rays once per open; the right eye's into the left eye's axes: a point
    // X of the left camera is R X + T in the right one.
    const Mat3 r = rodrigues(st.raw.rx, st.raw.ry, st.raw.rz);
    const Mat3 rt = r.transposed();
    const Vec3 t{st.raw.tx, st.raw.ty, st.raw.tz};
    st.rightCentre = (rt * t) * -1.0;
    for (int eye = 0; eye < 2; ++eye) {
        // Planar rows (x of the row, then y, then z), the right eye's turned
        // into the left eye's axes.
        const std::vector<float> pixel = pixelRays(st.raw, settings.lens, info->width, info->height, eye == 1);
        std::vector<float>& planar = st.rays[eye];
        planar.resize(pixel.size());
        const size_t w = size_t(info->width);
        for (size_t i = 0; i < pixel.size() / 3; ++i) {
            Vec3 d{pixel[3 * i], pixel[3 * i + 1], pixel[3 * i + 2]};
            if (eye == 1) d = rt * d;
            float* row = &planar[(i / w) * w * 3 + i % w];
            row[0] = float(d.x);
            row[w] = float(d.y);
            row[2 * w] = float(d.z);
        }
    }
    st.pixelAngle = 1.0f / st.raw.left_fx;

    const size_t pixels = size_t(info->width) * 2 * size_t(info->height);
    st.albedo.assign(pixels * 3, 0);
    st.frame.assign(pixels * size_t(settings.channels), 0);
    st.framePeriod = 1.0 / double(info->fps);
    st.lineTime = st.framePeriod * 1000.0 / double(info->height + 45);
    st.maxExposure = float(st.framePeriod * 1000.0);
    st.exposure = st.referenceExposure();
    st.imu = syntheticImuModel(settings.outlierShare);
    // A still scene is cast here, once, so no frame waits for it.
    if (!st.moving()) st.render(0.0, st.exposure);
    st.openTime = std::chrono::steady_clock::now();
    return RESULT_CODE_OK;
}

ImageSizeFPS SyntheticCamera::size() const { return s->size; }
int SyntheticCamera::channels() const { return s->settings.channels; }
StereoParameters SyntheticCamera::rawParameters() const { return s->raw; }
LENS_TYPE SyntheticCamera::lensType() const { return s->settings.lens; }
unsigned int SyntheticCamera::serial() const { return s->serial; }
PRODUCT_NAME SyntheticCamera::product() const { return s->product; }

double SyntheticCamera::now() const {
    const SyntheticState& st = *s;
    if (st.settings.virtualClock) return st.virtualNow;
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - st.openTime;
    return wall.count() * st.settings.speed;
}

void SyntheticCamera::advance(double seconds) {
    if (seconds > 0) s->virtualNow += seconds;
}

int SyntheticCamera::grab(Mat<unsigned char>* frame, float* timeCode) {
    SyntheticState& st = *s;
    // The newest frame due; missed ones are dropped, as by a camera.
    int64_t k = int64_t(std::floor(now() / st.framePeriod + 1e-9));
    if (st.settings.virtualClock) {
        // Each grab delivers a frame: when none is due, time moves on to
        // the next one.
        k = std::max(k, st.lastFrame + 1);
        st.virtualNow = std::max(st.virtualNow, double(k) * st.framePeriod);
    } else if (k <= st.lastFrame) {
        return RESULT_CODE_NOT_A_NEW_FRAME;
    }
    st.lastFrame = k;
    st.lastFrameTime = double(k) * st.framePeriod;
    st.lastExposure = st.exposure;
    // Pixels are made when first asked for (render), so callers that only
    // need the clock pay nothing.
    st.rendered = false;
    *timeCode = float(st.lastFrameTime);
    *frame = Mat<unsigned char>{st.frame.data(), st.size.width * 2, st.size.height, st.settings.channels,
                                MAT_TYPE_CPU};
    return RESULT_CODE_OK;
}

void SyntheticCamera::render() {
    SyntheticState& st = *s;
    if (st.rendered) return;
    st.render(st.lastFrameTime, st.lastExposure);
    st.rendered = true;
}

float SyntheticCamera::frameExposure() const { return s->lastExposure; }

int SyntheticCamera::setExposure(float milliseconds) {
    SyntheticState& st = *s;
    if (!std::isfinite(milliseconds)) return RESULT_CODE_INVALID_CAMERA;
    st.exposure = st.quantiseExposure(milliseconds);
    return RESULT_CODE_OK;
}

float SyntheticCamera::exposure() const { return s->exposure; }
float SyntheticCamera::minExposure() const { return SyntheticState::kMinExposure; }
float SyntheticCamera::maxExposure() const { return s->maxExposure; }

int SyntheticCamera::setAutoExposure(bool enable) {
    SyntheticState& st = *s;
    st.autoExposure = enable;
    if (enable) st.exposure = st.referenceExposure();
    return RESULT_CODE_OK;
}

bool SyntheticCamera::autoExposure() const { return s->autoExposure; }

void SyntheticCamera::setMotion(Motion motion, float rollDegrees, float restSeconds) {
    SyntheticState& st = *s;
    st.settings.motion = motion;
    st.settings.rollDegrees = rollDegrees;
    st.settings.restSeconds = restSeconds;
    st.albedoValid = false;
}

float SyntheticCamera::trueRoll() const {
    // The roll of the camera's Euler angles about y, x, z: the angle about
    // the optical axis that levelling undoes.
    const Mat3 r = s->attitudeAt(s->lastFrameTime);
    double a = std::atan2(r.m[2], r.m[8]);
    if (a < 0) a += M_PI;
    double roll = std::atan2(std::sin(a) * r.m[7] - std::cos(a) * r.m[1], std::cos(a) * r.m[0] - std::sin(a) * r.m[6]);
    if (roll > M_PI / 2) roll -= M_PI;
    if (roll < -M_PI / 2) roll += M_PI;
    return float(roll);
}

void SyntheticCamera::trueAttitude(double t, float quaternion[4]) const {
    double q[4];
    quaternionOf(s->attitudeAt(t), q);
    for (int i = 0; i < 4; ++i) quaternion[i] = float(q[i]);
}

// ---- exposure and attitude ---------------------------------------------------------

float SyntheticState::quantiseExposure(float ms) const {
    // Whole line times between the minimum and the frame period.
    const float clamped = std::min(std::max(ms, kMinExposure), maxExposure);
    const double lines = std::max(1.0, std::floor(double(clamped) / lineTime + 1e-4));
    return std::min(float(lines * lineTime), maxExposure);
}

float SyntheticState::referenceExposure() const { return quantiseExposure(maxExposure * 0.5f); }

bool SyntheticState::moving() const { return settings.motion != Motion::still; }

Mat3 SyntheticState::attitudeAt(double t) const {
    const double pitch = double(syntheticSceneLayout().cameraPitch);
    const Mat3 pitched = rotationX(-pitch);  // optical axis tilted towards the floor
    switch (settings.motion) {
    case Motion::still:
        return pitched * rotationZ(double(settings.rollDegrees) * M_PI / 180.0);
    case Motion::roll:
        return pitched * rotationZ(0.3 * std::sin(2.0 * M_PI * t / 8.0));
    case Motion::tumble: {
        // After the rest, three incommensurate turns: every attitude comes
        // by, at under 0.7 rad/s.
        const double tau = std::max(0.0, t - double(settings.restSeconds));
        return rotationY(0.29 * tau) * rotationX(0.23 * tau) * rotationZ(0.17 * tau) * pitched;
    }
    }
    return pitched;
}

// ---- rendering ----------------------------------------------------------------

namespace {

// Writes n albedo pixels as the frame's channels through the exposure's
// lookup table.
inline void convertPixels(const uint8_t* bgr, size_t n, int channels, const uint8_t lut[256], uint8_t* out) {
    if (channels == 3) {
        for (size_t i = 0; i < n * 3; ++i) out[i] = lut[bgr[i]];
    } else if (channels == 4) {
        for (size_t i = 0; i < n; ++i) {
            for (int c = 0; c < 3; ++c) out[i * 4 + c] = lut[bgr[i * 3 + c]];
            out[i * 4 + 3] = 255;
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            const int grey = (29 * bgr[i * 3] + 150 * bgr[i * 3 + 1] + 77 * bgr[i * 3 + 2] + 128) >> 8;
            out[i] = lut[grey];
        }
    }
}

}  // namespace

void SyntheticState::exposureTable(float frameExposure, uint8_t lut[256]) const {
    // Brightness follows the exposure and saturates.
    const float gain = frameExposure / referenceExposure();
    for (int i = 0; i < 256; ++i) lut[i] = uint8_t(std::min(255.0f, float(i) * gain + 0.5f));
}

void SyntheticState::castAll(const Mat3& attitude, const uint8_t* lut) {
    const int w = size.width, h = size.height;
    const float a[9] = {float(attitude.m[0]), float(attitude.m[1]), float(attitude.m[2]),
                        float(attitude.m[3]), float(attitude.m[4]), float(attitude.m[5]),
                        float(attitude.m[6]), float(attitude.m[7]), float(attitude.m[8])};
    const Vec3 rc = attitude * rightCentre;
    const float origins[2][3] = {{0, 0, 0}, {float(rc.x), float(rc.y), float(rc.z)}};
    const float angle = pixelAngle;
    const int channels = lut != nullptr ? settings.channels : 3;
    uint8_t* const target = lut != nullptr ? frame.data() : albedo.data();
    // Rows cost unequally (near floor has more texture octaves): small
    // chunks balance the threads.
#pragma omp parallel for schedule(dynamic, 4)
    for (int v = 0; v < h; ++v) {
        for (int eye = 0; eye < 2; ++eye) {
            const float* row = &rays[eye][size_t(v) * size_t(w) * 3];
            uint8_t* out = &target[(size_t(v) * size_t(2 * w) + size_t(eye * w)) * size_t(channels)];
            if (lut == nullptr) {
                scene.renderRow(origins[eye], a, row, row + w, row + 2 * w, w, angle, out);
                continue;
            }
            // Through a piece of albedo on the stack into the frame.
            constexpr int kPiece = 256;
            uint8_t bgr[kPiece * 3];
            for (int u = 0; u < w; u += kPiece) {
                const int n = std::min(kPiece, w - u);
                scene.renderRow(origins[eye], a, row + u, row + w + u, row + 2 * w + u, n, angle, bgr);
                convertPixels(bgr, size_t(n), channels, lut, out + size_t(u) * size_t(channels));
            }
        }
    }
}

void SyntheticState::convertFrame(float frameExposure) {
    uint8_t lut[256];
    exposureTable(frameExposure, lut);
    const size_t pixels = albedo.size() / 3;
    const int channels = settings.channels;
    const uint8_t* in = albedo.data();
    uint8_t* out = frame.data();
    if (channels == 3) {
#pragma omp parallel for schedule(static)
        for (int64_t i = 0; i < int64_t(pixels * 3); ++i) out[i] = lut[in[i]];
    } else if (channels == 4) {
#pragma omp parallel for schedule(static)
        for (int64_t i = 0; i < int64_t(pixels); ++i) {
            for (int c = 0; c < 3; ++c) out[i * 4 + c] = lut[in[i * 3 + c]];
            out[i * 4 + 3] = 255;
        }
    } else {
#pragma omp parallel for schedule(static)
        for (int64_t i = 0; i < int64_t(pixels); ++i) {
            const int grey = (29 * in[i * 3] + 150 * in[i * 3 + 1] + 77 * in[i * 3 + 2] + 128) >> 8;
            out[i] = lut[grey];
        }
    }
    albedoExposure = frameExposure;
}

void SyntheticState::render(double t, float frameExposure) {
    // A still scene is cast once; a new exposure only converts again.
    if (moving()) {
        // Straight into the frame: no albedo kept.
        uint8_t lut[256];
        exposureTable(frameExposure, lut);
        castAll(attitudeAt(t), lut);
        albedoValid = false;
    } else if (!albedoValid) {
        castAll(attitudeAt(t), nullptr);
        albedoValid = true;
        convertFrame(frameExposure);
    } else if (albedoExposure != frameExposure) {
        convertFrame(frameExposure);
    }
}

}  // namespace tovi
}  // namespace kav
