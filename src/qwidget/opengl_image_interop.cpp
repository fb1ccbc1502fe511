// Images drawn through a texture, from host memory (re-specified per frame)
// or device memory (copied into the registered texture's array).
#include <GL/glew.h>  // before cuda_gl_interop.h, which includes GL/gl.h

#include <cuda_gl_interop.h>
#include <cuda_runtime_api.h>

#include "opengl_interop_vars.h"

namespace kav {

namespace {

// Used for host uploads. init admits only 1, 3 or 4 channels, so the luminance branch means one
// channel.
GLenum hostFormat(int channels) {
  return channels == 4 ? GL_RGBA : channels == 3 ? GL_RGB : GL_LUMINANCE;
}

// There is no RGB case: device textures are only RGBA or luminance, which is why the CUDA init
// refuses three channels.
GLenum deviceFormat(int channels) { return channels == 4 ? GL_RGBA : GL_LUMINANCE; }

// Records the size and makes a texture with an empty level 0.
bool makeTexture(OpenGLImageInteropVars& v, int width, int height, int elementSize, int channels,
                 GLenum format) {
  v.width = width;
  v.height = height;
  v.elementSize = elementSize;
  v.channels = channels;
  // Computed in size_t so the product cannot wrap an int: 40000 x 20000 x 1 x 4 is 3.2e9 bytes,
  // above INT_MAX.
  v.byteSize = size_t(width) * size_t(height) * size_t(elementSize) * size_t(channels);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  v.texture = texture;
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // A null pointer gives level 0 its storage without copying pixels. GL_UNSIGNED_BYTE matches the
  // one-byte elements that validImage demands.
  glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), width, height, 0, format, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  return true;
}

// Shared by both image classes' uninit. Zeroing the fields and clearing initialised lets a later
// init start from scratch.
void releaseTexture(OpenGLImageInteropVars& v) {
  GLuint texture = v.texture;
  if (texture) glDeleteTextures(1, &texture);
  v.texture = 0;
  glBindTexture(GL_TEXTURE_2D, 0);
  v.width = v.height = v.elementSize = v.channels = 0;
  v.byteSize = 0;
  v.initialised = false;
}

// The quad: the image's aspect kept inside the view, image row 0 on top.
void drawQuad(OpenGLImageInteropVars& v, int viewWidth, int viewHeight) {
  // Recomputed on every draw so a resized view gets fresh extents, which are also kept in the
  // vars.
  letterbox(v.width, v.height, viewWidth, viewHeight, &v.xHalfExtent, &v.yHalfExtent);
  const float x = v.xHalfExtent, y = v.yHalfExtent;
  glBegin(GL_QUADS);
  glColor3f(1.f, 1.f, 1.f);
  // Texture row t=0 holds the first uploaded row. Pairing t=1 with the bottom (-y) and t=0 with
  // the top shows it upright.
  glTexCoord2f(0.f, 1.f);
  glVertex2f(-x, -y);
  glTexCoord2f(1.f, 1.f);
  glVertex2f(x, -y);
  glTexCoord2f(1.f, 0.f);
  glVertex2f(x, y);
  glTexCoord2f(0.f, 0.f);
  glVertex2f(-x, y);
  glEnd();
  // Undoes the enable and bind that the caller made before drawing.
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
}

// Only one-byte elements pass, since every upload here uses GL_UNSIGNED_BYTE.
bool validImage(int width, int height, int elementSize) { return width > 0 && height > 0 && elementSize == 1; }

}  // namespace

void letterbox(int width, int height, int viewWidth, int viewHeight, float* xHalfExtent, float* yHalfExtent) {
  *xHalfExtent = *yHalfExtent = 1.f;
  // Any non-positive size leaves the full view, as do equal aspects. Example: 1920 x 1080 (1.78)
  // in 800 x 800 (1.0) takes the first branch, giving yHalfExtent 1/1.78 = 0.5625 and xHalfExtent
  // 1.
  if (viewWidth < 1 || viewHeight < 1 || width < 1 || height < 1) return;
  const float image = float(width) / float(height);
  const float view = float(viewWidth) / float(viewHeight);
  if (image > view) {
    *yHalfExtent = view / image;
  } else if (image < view) {
    *xHalfExtent = image / view;
  }
}

OpenGLImageInterop::OpenGLImageInterop() : vars(new OpenGLImageInteropVars) {}

OpenGLImageInterop::~OpenGLImageInterop() {
  uninit();
  delete vars;
}

bool OpenGLImageInterop::init(int width, int height, int elementSize, int channels) {
  // Re-init first releases the old texture, so a failed check below leaves the object
  // uninitialised.
  if (vars->initialised) uninit();
  if (!validImage(width, height, elementSize) || (channels != 1 && channels != 3 && channels != 4)) return false;
  makeTexture(*vars, width, height, elementSize, channels, hostFormat(channels));
  vars->initialised = true;
  return true;
}

bool OpenGLImageInterop::uninit() {
  if (!vars->initialised) return true;
  releaseTexture(*vars);
  return true;
}

void OpenGLImageInterop::draw(void* image, int viewWidth, int viewHeight) {
  // Draws only when the upload was accepted, so a null image or an uninitialised object draws
  // nothing.
  if (upload(image)) drawUploaded(viewWidth, viewHeight);
}

bool OpenGLImageInterop::upload(void* image) {
  if (!image || !vars->initialised) return false;
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, vars->texture);
  // Rows of 1 or 3 bytes a pixel need not be 4-byte aligned.
  GLint alignment = 4;
  // The current setting is saved and restored after the upload so other code keeps its alignment.
  // Example: 3 pixels of 3 bytes make a 9-byte row, which alignment 4 would read at a 12-byte
  // stride.
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const GLenum format = hostFormat(vars->channels);
  // The whole of level 0 is re-specified from host memory each time. image must hold width x
  // height x channels bytes.
  glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), vars->width, vars->height, 0, format, GL_UNSIGNED_BYTE, image);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glDisable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
  return true;
}

// Draws whatever was last uploaded, so it can redraw without a new upload.
void OpenGLImageInterop::drawUploaded(int viewWidth, int viewHeight) {
  if (!vars->initialised) return;
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, vars->texture);
  drawQuad(*vars, viewWidth, viewHeight);
}

OpenGLImageInteropCUDA::OpenGLImageInteropCUDA() : vars(new OpenGLImageInteropCUDAVars) {}

OpenGLImageInteropCUDA::~OpenGLImageInteropCUDA() {
  uninit();
  delete vars;
}

bool OpenGLImageInteropCUDA::init(int width, int height, int elementSize, int channels) {
  if (vars->initialised) uninit();
  // Three channels would copy 3 bytes a pixel into a luminance texture.
  if (!validImage(width, height, elementSize) || (channels != 1 && channels != 4)) return false;
  makeTexture(*vars, width, height, elementSize, channels, deviceFormat(channels));
  // With WriteDiscard, CUDA only writes the texture and its old contents need not be kept.
  const bool registered = cudaGraphicsGLRegisterImage(&vars->resource, vars->texture, GL_TEXTURE_2D,
                                                      cudaGraphicsRegisterFlagsWriteDiscard) == cudaSuccess;
  // A null resource makes upload and drawUploaded refuse and makes uninit skip unregistering.
  if (!registered) vars->resource = nullptr;
  glEnable(GL_ALPHA_TEST);
  // Set even when registration failed so that uninit still deletes the texture. The return value
  // reports the failure.
  vars->initialised = true;
  return registered;
}

bool OpenGLImageInteropCUDA::uninit() {
  if (!vars->initialised) return true;
  bool ok = true;
  // The resource is unregistered before releaseTexture deletes the texture it was registered on.
  if (vars->resource) ok = cudaGraphicsUnregisterResource(vars->resource) == cudaSuccess;
  vars->resource = nullptr;
  releaseTexture(*vars);
  return ok;
}

void OpenGLImageInteropCUDA::draw(void* deviceImage, int viewWidth, int viewHeight) {
  if (upload(deviceImage)) drawUploaded(viewWidth, viewHeight);
}

bool OpenGLImageInteropCUDA::upload(void* deviceImage) {
  if (!deviceImage || !vars->initialised || !vars->resource) return false;
  if (cudaGraphicsMapResources(1, &vars->resource, nullptr) != cudaSuccess) return false;
  cudaArray_t array = nullptr;
  // Source pitch and copy width are both this row, so the device image must be tightly packed. For
  // example, 640 pixels x 4 channels gives 2560 bytes.
  const size_t row = size_t(vars->width) * size_t(vars->channels) * size_t(vars->elementSize);
  const bool copied = cudaGraphicsSubResourceGetMappedArray(&array, vars->resource, 0, 0) == cudaSuccess &&
                      cudaMemcpy2DToArray(array, 0, 0, deviceImage, row, row, size_t(vars->height),
                                          cudaMemcpyDeviceToDevice) == cudaSuccess;
  // Unmapped even when the copy failed, so a failed copy does not leave the resource mapped.
  const bool unmapped = cudaGraphicsUnmapResources(1, &vars->resource, nullptr) == cudaSuccess;
  return copied && unmapped;
}

void OpenGLImageInteropCUDA::drawUploaded(int viewWidth, int viewHeight) {
  if (!vars->initialised || !vars->resource) return;
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, vars->texture);
  drawQuad(*vars, viewWidth, viewHeight);
}

}  // namespace kav
