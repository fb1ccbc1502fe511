// State of the GL buffer classes (kit-internal; the tests read it). No GL
// headers here: names are GLuint, that is unsigned int.
#pragma once

#include <kav/mat_pointer_vector.h>
#include <kav/qwidget/opengl_interop.h>

#include <cstddef>

struct cudaGraphicsResource;

namespace kav {

// Half-extents in normalised device coordinates of a width x height image
// letterboxed into a view (view sizes of -1 or less than 1: the whole view).
void letterbox(int width, int height, int viewWidth, int viewHeight, float* xHalfExtent, float* yHalfExtent);

struct OpenGLImageInteropVars {
  unsigned texture = 0;
  int width = 0;
  int height = 0;
  size_t byteSize = 0;
  int elementSize = 0;
  int channels = 0;
  bool initialised = false;
  float yHalfExtent = 1.f;
  float xHalfExtent = 1.f;
};

struct OpenGLImageInteropCUDAVars : OpenGLImageInteropVars {
  cudaGraphicsResource* resource = nullptr;
};

// What host and device clouds both record of the cloud they were set up for.
struct PointCloudLayout {
  int width = 0;
  int height = 0;
  size_t colorByteSize = 0;
  size_t xyzByteSize = 0;
  int xyzElementSize = 0;
  int colorChannels = 0;
  bool initialised = false;
};

struct OpenGLPointCloudInteropVars : PointCloudLayout {
  unsigned vertexBuffer = 0;
  // Points at the front of both blocks that the next draw sends.
  int pointCount = 0;
  unsigned char* colorBuffer = nullptr;
  void* xyzBuffer = nullptr;
  MatPointerVector_CPU registry;

  void draw_pointclouds(float pointSize);
};

// The device twin keeps no device pointers: a mapped buffer's address may
// change at every map, so it is queried after each one.
struct OpenGLPointCloudInteropCUDAVars : PointCloudLayout {
  unsigned colorVertexBuffer = 0;
  unsigned xyzVertexBuffer = 0;
  cudaGraphicsResource* colorResource = nullptr;
  cudaGraphicsResource* xyzResource = nullptr;

  void draw_pointclouds(float pointSize);
};

}  // namespace kav
