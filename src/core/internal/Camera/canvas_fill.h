// Float fill of a device image: the obstacle canvases' invalid value where
// the turned image does not reach (CudaFunctions::clean sets bytes only).
#pragma once

namespace kav {
namespace tovi {
namespace camera {

// Sets width x height x channels floats of the device buffer to value.
void fillDevice_32f(float* data, int width, int height, int channels, float value);

}  // namespace camera
}  // namespace tovi
}  // namespace kav
