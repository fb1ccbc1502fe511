// Point clouds drawn from vertex buffers: from host memory through one
// buffer (colour block, then XYZ block), from device memory through two
// buffers registered with CUDA and filled on the device.
#include <GL/glew.h>  // before cuda_gl_interop.h, which includes GL/gl.h

#include <cuda_gl_interop.h>
#include <cuda_runtime_api.h>

#include <kav/cuda_functions.h>
#include <kav/utils.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "opengl_interop_vars.h"

namespace kav {

namespace {

// A failed glewInit is only printed. init then decides by checking the buffer entry points itself.
void initGlew() {
  const GLenum error = glewInit();
  if (error != GLEW_OK) {
    std::printf("ERROR: glewInit failed with error: %s\n", reinterpret_cast<const char*>(glewGetErrorString(error)));
  }
}

// GLEW may report failure and still have loaded them (EGL), or report
// nothing useful without a context: what counts is whether they are there.
bool haveBufferEntryPoints() {
  return glGenBuffers && glBindBuffer && glBufferData && glBufferSubData && glDeleteBuffers;
}

// The checks both cloud classes make of their sizes; the byte sizes in 64
// bits. False for anything the buffers cannot hold.
bool cloudSizes(int width, int height, int colorElementSize, int xyzElementSize, int colorChannels,
                size_t* colorBytes, size_t* xyzBytes) {
  if (width <= 0 || height <= 0 || colorElementSize != 1 || (xyzElementSize != 1 && xyzElementSize != 4) ||
      (colorChannels != 3 && colorChannels != 4)) {
    return false;
  }
  // All products are taken in 64 bits. Example: 640 x 480 with 4 colour channels and float XYZ
  // gives 1,228,800 + 3,686,400 bytes, well under the limit, while 20000 x 20000 would need 1.6e9
  // + 4.8e9 and is refused.
  const uint64_t points = uint64_t(width) * uint64_t(height);
  *colorBytes = size_t(points * uint64_t(colorChannels));
  *xyzBytes = size_t(points * 3u * uint64_t(xyzElementSize));
  // GL takes buffer sizes as signed pointer-sized values, the staging
  // registry as 32-bit ones.
  return uint64_t(*colorBytes) + uint64_t(*xyzBytes) <= uint64_t(INT32_MAX);
}

// Element size 4 is read as float XYZ and 1 as unsigned byte.
GLenum xyzType(int xyzElementSize) { return xyzElementSize == 4 ? GL_FLOAT : GL_UNSIGNED_BYTE; }

// Allocates storage without data, and the dynamic hint suits buffers rewritten every frame. Leaves
// no buffer bound.
GLuint makeBuffer(size_t bytes) {
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), nullptr, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return buffer;
}

// Zeroes the name so a second call does nothing.
void deleteBuffer(unsigned& name) {
  GLuint buffer = name;
  if (buffer) glDeleteBuffers(1, &buffer);
  name = 0;
}

// Copies the points with a finite position to the front of both blocks, in
// their order; returns how many. A point at infinity (no depth) is never
// drawn, so leaving it out changes no pixel, and a batch without such
// points spares a software renderer its clipping path.
template <size_t Channels>
int copyFinitePoints(const unsigned char* color, const float* xyz, int points, unsigned char* colorOut, float* xyzOut) {
  int kept = 0;
  for (int i = 0; i < points; ++i) {
    const float* p = xyz + size_t(i) * 3;
    if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))) continue;
    // Twelve bytes are the three floats of one position.
    std::memcpy(xyzOut + size_t(kept) * 3, p, 12);
    // The colour moves with its point, so pairs stay matched. With point 1 non-finite among four,
    // point 2 lands in slot 1 and kept ends at 3.
    std::memcpy(colorOut + size_t(kept) * Channels, color + size_t(i) * Channels, Channels);
    ++kept;
  }
  return kept;
}

}  // namespace

// Only the first pointCount points of each block are sent, but the XYZ block always starts at
// offset colorByteSize, the full colour block size, so the layout stays fixed as pointCount
// changes.
void OpenGLPointCloudInteropVars::draw_pointclouds(float pointSize) {
  const size_t colorBytes = size_t(pointCount) * size_t(colorChannels);
  const size_t xyzBytes = size_t(pointCount) * 3u * size_t(xyzElementSize);
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
  glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(colorBytes), colorBuffer);
  glBufferSubData(GL_ARRAY_BUFFER, GLintptr(colorByteSize), GLsizeiptr(xyzBytes), xyzBuffer);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  // With a buffer bound, the last arguments are byte offsets into it: colour at 0, and XYZ right
  // after the colour block.
  glColorPointer(colorChannels, GL_UNSIGNED_BYTE, 0, nullptr);
  glVertexPointer(3, xyzType(xyzElementSize), 0, reinterpret_cast<const void*>(uintptr_t(colorByteSize)));
  glPointSize(pointSize);
  // Points past pointCount keep older data in the buffer and are not drawn.
  glDrawArrays(GL_POINTS, 0, pointCount);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

OpenGLPointCloudInterop::OpenGLPointCloudInterop() : vars(new OpenGLPointCloudInteropVars) { initGlew(); }

OpenGLPointCloudInterop::~OpenGLPointCloudInterop() {
  uninit();
  delete vars;
}

bool OpenGLPointCloudInterop::init(int width, int height, int colorElementSize, int xyzElementSize,
                                   int colorChannels) {
  // Re-init releases the old buffers first, so a failure below leaves the object uninitialised.
  if (vars->initialised) uninit();
  size_t colorBytes = 0, xyzBytes = 0;
  if (!cloudSizes(width, height, colorElementSize, xyzElementSize, colorChannels, &colorBytes, &xyzBytes) ||
      !haveBufferEntryPoints()) {
    return false;
  }
  OpenGLPointCloudInteropVars& v = *vars;
  // The registry is emptied before the two blocks are registered, so no entries from an earlier
  // setup remain.
  v.registry.deallocate_all();
  v.registry.clear_vector();
  // The registry is given the addresses of colorBuffer and xyzBuffer. The memsets below rely on
  // allocate_all having set them.
  v.registry.add_pointer(reinterpret_cast<void**>(&v.colorBuffer), width, height, colorChannels, colorElementSize);
  v.registry.add_pointer(&v.xyzBuffer, width, height, 3, xyzElementSize);
  // On failure the registry is reset and the layout fields stay untouched, so initialised remains
  // false.
  if (!v.registry.allocate_all()) {
    v.registry.deallocate_all();
    v.registry.clear_vector();
    return false;
  }
  // Zeroed so a draw before any upload sends defined data.
  std::memset(v.colorBuffer, 0, colorBytes);
  std::memset(v.xyzBuffer, 0, xyzBytes);
  v.width = width;
  v.height = height;
  v.xyzElementSize = xyzElementSize;
  v.colorChannels = colorChannels;
  v.colorByteSize = colorBytes;
  v.xyzByteSize = xyzBytes;
  // This fits an int: cloudSizes bounded the bytes by INT32_MAX, and each point has at least 3
  // bytes.
  v.pointCount = width * height;
  // One buffer holds both blocks, colour first.
  v.vertexBuffer = makeBuffer(colorBytes + xyzBytes);
  v.initialised = true;
  return true;
}

bool OpenGLPointCloudInterop::uninit() {
  OpenGLPointCloudInteropVars& v = *vars;
  if (!v.initialised) return true;
  deleteBuffer(v.vertexBuffer);
  v.registry.deallocate_all();
  v.registry.clear_vector();
  v.width = v.height = v.xyzElementSize = v.colorChannels = 0;
  v.colorByteSize = v.xyzByteSize = 0;
  v.pointCount = 0;
  v.initialised = false;
  return true;
}

void OpenGLPointCloudInterop::draw(void* color, void* xyz, float pointSize) {
  if (upload(color, xyz)) drawUploaded(pointSize);
}

bool OpenGLPointCloudInterop::upload(void* color, void* xyz) {
  if (!color || !xyz || !vars->initialised) return false;
  OpenGLPointCloudInteropVars& v = *vars;
  // Float XYZ can hold non-finite positions, so it is compacted. Byte XYZ cannot hold them and is
  // copied whole.
  if (v.xyzElementSize == 4) {
    const auto* c = static_cast<const unsigned char*>(color);
    const auto* p = static_cast<const float*>(xyz);
    auto* xyzOut = static_cast<float*>(v.xyzBuffer);
    // color must hold width x height x colorChannels bytes, and xyz must hold three floats per
    // point.
    const int points = v.width * v.height;
    v.pointCount = v.colorChannels == 4 ? copyFinitePoints<4>(c, p, points, v.colorBuffer, xyzOut)
                                        : copyFinitePoints<3>(c, p, points, v.colorBuffer, xyzOut);
    return true;
  }
  std::memcpy(v.colorBuffer, color, v.colorByteSize);
  std::memcpy(v.xyzBuffer, xyz, v.xyzByteSize);
  v.pointCount = v.width * v.height;
  return true;
}

void OpenGLPointCloudInterop::drawUploaded(float pointSize) {
  if (vars->initialised) vars->draw_pointclouds(pointSize);
}

void OpenGLPointCloudInterop::draw(void* cloud, float pointSize) {
  if (!cloud || !vars->initialised) return;
  OpenGLPointCloudInteropVars& v = *vars;
  const auto* src = static_cast<const float*>(cloud);
  // The packed cloud is split on the host into the XYZ and colour blocks by the Utils call named
  // for the channel count. Nothing is dropped, so all width x height points are drawn.
  if (v.colorChannels == 3) {
    Utils::getChannel_xyzabgr_xyz_rgb(src, static_cast<float*>(v.xyzBuffer), v.colorBuffer, v.width, v.height);
  } else if (v.colorChannels == 4) {
    Utils::getChannel_xyzbgra_xyz_rgba(src, static_cast<float*>(v.xyzBuffer), v.colorBuffer, v.width, v.height);
  }
  v.pointCount = v.width * v.height;
  v.draw_pointclouds(pointSize);
}

// Each pointer call captures the buffer bound at that moment, so the bind must come first. This is
// how XYZ and colour read from separate buffers, each at offset 0.
void OpenGLPointCloudInteropCUDAVars::draw_pointclouds(float pointSize) {
  glBindBuffer(GL_ARRAY_BUFFER, xyzVertexBuffer);
  glVertexPointer(3, xyzType(xyzElementSize), 0, nullptr);
  glEnableClientState(GL_VERTEX_ARRAY);
  glBindBuffer(GL_ARRAY_BUFFER, colorVertexBuffer);
  glColorPointer(colorChannels, GL_UNSIGNED_BYTE, 0, nullptr);
  glEnableClientState(GL_COLOR_ARRAY);
  glPointSize(pointSize);
  // Always all width x height points are drawn, since nothing is compacted on the device.
  glDrawArrays(GL_POINTS, 0, width * height);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

OpenGLPointCloudInteropCUDA::OpenGLPointCloudInteropCUDA() : vars(new OpenGLPointCloudInteropCUDAVars) {
  initGlew();
}

OpenGLPointCloudInteropCUDA::~OpenGLPointCloudInteropCUDA() {
  uninit();
  delete vars;
}

bool OpenGLPointCloudInteropCUDA::init(int width, int height, int colorElementSize, int xyzElementSize,
                                       int colorChannels) {
  if (vars->initialised) uninit();
  size_t colorBytes = 0, xyzBytes = 0;
  if (!cloudSizes(width, height, colorElementSize, xyzElementSize, colorChannels, &colorBytes, &xyzBytes) ||
      !haveBufferEntryPoints()) {
    return false;
  }
  OpenGLPointCloudInteropCUDAVars& v = *vars;
  v.width = width;
  v.height = height;
  v.xyzElementSize = xyzElementSize;
  v.colorChannels = colorChannels;
  v.colorByteSize = colorBytes;
  v.xyzByteSize = xyzBytes;
  const unsigned flags = cudaGraphicsRegisterFlagsWriteDiscard;
  v.colorVertexBuffer = makeBuffer(colorBytes);
  // A failed registration nulls the resource. The buffer stays so that uninit can delete it.
  if (cudaGraphicsGLRegisterBuffer(&v.colorResource, v.colorVertexBuffer, flags) != cudaSuccess) {
    v.colorResource = nullptr;
  }
  v.xyzVertexBuffer = makeBuffer(xyzBytes);
  if (cudaGraphicsGLRegisterBuffer(&v.xyzResource, v.xyzVertexBuffer, flags) != cudaSuccess) {
    v.xyzResource = nullptr;
  }
  // Set even when registration failed so uninit frees the buffers. The return value reports
  // whether both registered.
  v.initialised = true;
  return v.colorResource && v.xyzResource;
}

bool OpenGLPointCloudInteropCUDA::uninit() {
  OpenGLPointCloudInteropCUDAVars& v = *vars;
  if (!v.initialised) return true;
  bool ok = true;
  // Each resource is unregistered before its buffer is deleted.
  if (v.colorResource) ok = cudaGraphicsUnregisterResource(v.colorResource) == cudaSuccess;
  v.colorResource = nullptr;
  deleteBuffer(v.colorVertexBuffer);
  // Combined with the earlier result so a failure on either is reported. The second resource is
  // unregistered even when the first failed.
  if (v.xyzResource) ok = cudaGraphicsUnregisterResource(v.xyzResource) == cudaSuccess && ok;
  v.xyzResource = nullptr;
  deleteBuffer(v.xyzVertexBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  v.width = v.height = v.xyzElementSize = v.colorChannels = 0;
  v.colorByteSize = v.xyzByteSize = 0;
  v.initialised = false;
  return ok;
}

namespace {

// Maps both buffers, hands their current device addresses to `fill` and
// unmaps; false (and nothing to draw) when any step failed.
template <class Fill>
bool fillMapped(OpenGLPointCloudInteropCUDAVars& v, Fill fill) {
  if (!v.initialised || !v.colorResource || !v.xyzResource) return false;
  if (cudaGraphicsMapResources(1, &v.colorResource, nullptr) != cudaSuccess) return false;
  // The colour resource is unmapped before returning so it is not left mapped.
  if (cudaGraphicsMapResources(1, &v.xyzResource, nullptr) != cudaSuccess) {
    cudaGraphicsUnmapResources(1, &v.colorResource, nullptr);
    return false;
  }
  void* color = nullptr;
  void* xyz = nullptr;
  size_t size = 0;
  // Because of short-circuiting, fill runs only after both device addresses were obtained for this
  // map.
  const bool filled = cudaGraphicsResourceGetMappedPointer(&color, &size, v.colorResource) == cudaSuccess &&
                      cudaGraphicsResourceGetMappedPointer(&xyz, &size, v.xyzResource) == cudaSuccess &&
                      fill(color, xyz);
  // Both resources are unmapped whatever happened above, so a failed fill does not leave either
  // one mapped.
  const bool colorUnmapped = cudaGraphicsUnmapResources(1, &v.colorResource, nullptr) == cudaSuccess;
  const bool xyzUnmapped = cudaGraphicsUnmapResources(1, &v.xyzResource, nullptr) == cudaSuccess;
  return filled && colorUnmapped && xyzUnmapped;
}

}  // namespace

void OpenGLPointCloudInteropCUDA::draw(void* deviceColor, void* deviceXyz, float pointSize) {
  if (upload(deviceColor, deviceXyz)) drawUploaded(pointSize);
}

bool OpenGLPointCloudInteropCUDA::upload(void* deviceColor, void* deviceXyz) {
  if (!deviceColor || !deviceXyz) return false;
  OpenGLPointCloudInteropCUDAVars& v = *vars;
  return fillMapped(v, [&](void* color, void* xyz) {
    // Copies exactly the recorded byte sizes, so both device sources must be at least that large.
    return cudaMemcpy(color, deviceColor, v.colorByteSize, cudaMemcpyDeviceToDevice) == cudaSuccess &&
           cudaMemcpy(xyz, deviceXyz, v.xyzByteSize, cudaMemcpyDeviceToDevice) == cudaSuccess;
  });
}

void OpenGLPointCloudInteropCUDA::drawUploaded(float pointSize) {
  if (vars->initialised) vars->draw_pointclouds(pointSize);
}

void OpenGLPointCloudInteropCUDA::draw(void* deviceCloud, float pointSize) {
  if (!deviceCloud) return;
  OpenGLPointCloudInteropCUDAVars& v = *vars;
  const auto* src = static_cast<const float*>(deviceCloud);
  // The CudaFunctions call named for the channel count writes the packed cloud into the mapped
  // buffers. Its errors are read back through cudaGetLastError.
  const bool filled = fillMapped(v, [&](void* color, void* xyz) {
    cudaGetLastError();  // a stale error must not count against this launch
    if (v.colorChannels == 3) {
      CudaFunctions::getChannel_xyzabgr_xyz_rgb(src, static_cast<float*>(xyz), static_cast<unsigned char*>(color),
                                                v.width, v.height);
    } else if (v.colorChannels == 4) {
      CudaFunctions::getChannel_xyzbgra_xyz_rgba(src, static_cast<float*>(xyz), static_cast<unsigned char*>(color),
                                                 v.width, v.height);
    }
    return cudaGetLastError() == cudaSuccess;
  });
  // Drawn only after a successful fill and unmap.
  if (filled) v.draw_pointclouds(pointSize);
}

}  // namespace kav
