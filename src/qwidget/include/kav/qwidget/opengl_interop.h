// An image or a point cloud moved into OpenGL objects and drawn with the
// fixed-function pipeline, from host memory or (the CUDA twins) from device
// memory without a trip through the host. Every call needs the owner's GL
// context current; one object serves one size (a new size, a new object).
#pragma once

namespace kav {

struct OpenGLImageInteropVars;
struct OpenGLImageInteropCUDAVars;
struct OpenGLPointCloudInteropVars;
struct OpenGLPointCloudInteropCUDAVars;

// An image in host memory drawn through a texture (1, 3 or 4 channels of
// one byte).
class OpenGLImageInterop {
 public:
  OpenGLImageInterop();
  // Releases the texture when one is still held.
  ~OpenGLImageInterop();
  OpenGLImageInterop(const OpenGLImageInterop&) = delete;
  OpenGLImageInterop& operator=(const OpenGLImageInterop&) = delete;

  // Creates the texture; false (and nothing made) for sizes <= 0, an
  // element size other than 1 or a channel count other than 1, 3 or 4.
  bool init(int width, int height, int elementSize, int channels);
  // Releases the texture; true (also when nothing was held).
  bool uninit();
  // Uploads the image and draws it as a quad in normalised device
  // coordinates, letterboxed to the image's aspect in a view of
  // viewWidth x viewHeight (-1, -1: stretched over the viewport). A null
  // image draws nothing.
  void draw(void* image, int viewWidth, int viewHeight);
  // draw in two steps, for owners that guard their copy with a lock only
  // while it is read: upload (false: nothing to draw), then the quad.
  bool upload(void* image);
  void drawUploaded(int viewWidth, int viewHeight);

  OpenGLImageInteropVars* vars;
};

// An image in device memory (1 or 4 channels of one byte) drawn through a
// texture registered with CUDA.
class OpenGLImageInteropCUDA {
 public:
  OpenGLImageInteropCUDA();
  ~OpenGLImageInteropCUDA();
  OpenGLImageInteropCUDA(const OpenGLImageInteropCUDA&) = delete;
  OpenGLImageInteropCUDA& operator=(const OpenGLImageInteropCUDA&) = delete;

  // Creates and registers the texture; true when the registration
  // succeeded, false for refused sizes (3 channels included).
  bool init(int width, int height, int elementSize, int channels);
  // Unregisters and releases the texture; whether unregistering succeeded.
  bool uninit();
  // Copies the device image into the texture and draws it (see
  // OpenGLImageInterop::draw); draws nothing when a CUDA step fails.
  void draw(void* deviceImage, int viewWidth, int viewHeight);
  bool upload(void* deviceImage);
  void drawUploaded(int viewWidth, int viewHeight);

  OpenGLImageInteropCUDAVars* vars;
};

// A cloud of width x height points in host memory: one vertex buffer with
// the colour block followed by the XYZ block.
class OpenGLPointCloudInterop {
 public:
  // Initialises GLEW (the buffer entry points come through it).
  OpenGLPointCloudInterop();
  ~OpenGLPointCloudInterop();
  OpenGLPointCloudInterop(const OpenGLPointCloudInterop&) = delete;
  OpenGLPointCloudInterop& operator=(const OpenGLPointCloudInterop&) = delete;

  // colorElementSize 1; xyzElementSize 4 (float) or 1 (byte); colorChannels
  // 3 or 4. False for anything else, sizes <= 0 or missing GL entry points.
  bool init(int width, int height, int colorElementSize, int xyzElementSize, int colorChannels);
  bool uninit();
  // Copies both blocks and draws the points; nothing when either is null.
  void draw(void* color, void* xyz, float pointSize);
  // Splits a cloud of four floats a point (x, y, z, colour) and draws it.
  void draw(void* cloud, float pointSize);
  // The two-pointer draw in two steps, for owners that guard their copy
  // with a lock only while it is read: upload (false: nothing to draw),
  // then the points.
  bool upload(void* color, void* xyz);
  void drawUploaded(float pointSize);

  OpenGLPointCloudInteropVars* vars;
};

// The same from device memory: colour and XYZ in two vertex buffers
// registered with CUDA, filled by device copies or the splitting kernels.
class OpenGLPointCloudInteropCUDA {
 public:
  OpenGLPointCloudInteropCUDA();
  ~OpenGLPointCloudInteropCUDA();
  OpenGLPointCloudInteropCUDA(const OpenGLPointCloudInteropCUDA&) = delete;
  OpenGLPointCloudInteropCUDA& operator=(const OpenGLPointCloudInteropCUDA&) = delete;

  bool init(int width, int height, int colorElementSize, int xyzElementSize, int colorChannels);
  // Unregisters and releases both buffers; whether both unregistered.
  bool uninit();
  void draw(void* deviceColor, void* deviceXyz, float pointSize);
  void draw(void* deviceCloud, float pointSize);
  bool upload(void* deviceColor, void* deviceXyz);
  void drawUploaded(float pointSize);

  OpenGLPointCloudInteropCUDAVars* vars;
};

}  // namespace kav
