// OpenGL interoperation of the emulated runtime. A registered texture or
// buffer gets host shadows of exactly its size, counted as device memory:
// mapping hands a shadow out (a buffer alternates between two, since the
// runtime promises no stable address), unmapping uploads it into the GL
// object in the current context. Nothing is ever read back from GL.
#include <dlfcn.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>

#include "cuda_gl_interop.h"
#include "runtime_state.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KAV_EMU_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KAV_EMU_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KAV_EMU_POISON(p, n) ((void)(p), (void)(n))
#define KAV_EMU_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// Handle handed out by cudaGraphicsSubResourceGetMappedArray; it leads back to the resource that
// embeds it, so copies into the array find their shadow and size through owner.
struct cudaArray {
  cudaGraphicsResource* owner;
};

// One registration, always heap-allocated and never copied, so the address of its embedded array
// stays valid until cudaGraphicsUnregisterResource deletes it.
struct cudaGraphicsResource {
  bool texture = false;
  GLuint name = 0;
  GLenum format = 0;         // upload format of a texture
  size_t width = 0;          // texture: pixels; buffer: bytes
  size_t height = 1;
  size_t bytesPerPixel = 1;
  size_t bytes = 0;
  // A texture allocates only shadow[0]; a buffer allocates both, and the one not in use stays
  // poisoned.
  unsigned char* shadow[2] = {nullptr, nullptr};
  // Index of the shadow that is handed out and uploaded; only buffers change it, so a texture
  // always stays at 0.
  int current = 0;
  bool mapped = false;
  cudaArray array{this};
};

namespace kav::emu {
namespace {

// GL entry points past 1.1, resolved here so that the emulation needs no
// loader library.
struct GLEntries {
  PFNGLBINDBUFFERPROC bindBuffer = nullptr;
  PFNGLBUFFERSUBDATAPROC bufferSubData = nullptr;
  PFNGLGETBUFFERPARAMETERIVPROC getBufferParameteriv = nullptr;
  PFNGLISBUFFERPROC isBuffer = nullptr;

  // Resolved once, on the first call of gl(); an entry that the GL library lacks stays null, and
  // haveBuffers reports whether all four were found.
  GLEntries() {
    auto get = [](const char* name) { return glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)); };
    bindBuffer = reinterpret_cast<PFNGLBINDBUFFERPROC>(get("glBindBuffer"));
    bufferSubData = reinterpret_cast<PFNGLBUFFERSUBDATAPROC>(get("glBufferSubData"));
    getBufferParameteriv = reinterpret_cast<PFNGLGETBUFFERPARAMETERIVPROC>(get("glGetBufferParameteriv"));
    isBuffer = reinterpret_cast<PFNGLISBUFFERPROC>(get("glIsBuffer"));
  }
  bool haveBuffers() const { return bindBuffer && bufferSubData && getBufferParameteriv && isBuffer; }
};

const GLEntries& gl() {
  static const GLEntries entries;
  return entries;
}

// Whether the calling thread has a current GL context (GLX, or EGL when a
// program has loaded it).
bool contextCurrent() {
  // The EGL query is found through dlsym only if the program has already loaded EGL when this
  // first runs; the static keeps that first result, so EGL loaded later is not seen.
  if (glXGetCurrentContext() != nullptr) return true;
  using EglGetCurrentContext = void* (*)();
  static const auto egl = reinterpret_cast<EglGetCurrentContext>(dlsym(RTLD_DEFAULT, "eglGetCurrentContext"));
  return egl && egl() != nullptr;
}

struct Registry {
  std::mutex mutex;
  std::set<cudaGraphicsResource*> live;
};

Registry& registry() {
  // Leaked on purpose, so calls made during static destruction at exit still find a valid registry
  // and mutex.
  static Registry* r = new Registry;  // never destroyed, like the runtime
  return *r;
}

// Linear scan, because an array handle is only an address inside a resource; it must be found in
// live before its owner may be dereferenced. The caller holds r.mutex.
bool knownArray(const Registry& r, cudaArray_t array) {
  for (cudaGraphicsResource* res : r.live) {
    if (&res->array == array) return true;
  }
  return false;
}

cudaError_t checkFlags(unsigned flags) {
  // Any bit above the lowest four is an unknown flag, so the error is cudaErrorInvalidValue; a
  // known but different flag combination, including no flags, is cudaErrorNotSupported.
  if (flags & ~0xfu) return cudaErrorInvalidValue;
  if (flags != cudaGraphicsRegisterFlagsWriteDiscard) return cudaErrorNotSupported;
  return cudaSuccess;
}

// Allocates the shadows (poisoned until mapped) and enters the resource.
cudaError_t enter(Registry& r, cudaGraphicsResource* res, int shadows, cudaGraphicsResource** out) {
  for (int i = 0; i < shadows; ++i) {
    void* p = nullptr;
    // On failure the shadows allocated so far are freed and res is deleted, so the caller must not
    // touch res after any error return.
    if (cudaError_t e = cudaMalloc(&p, res->bytes)) {
      for (int j = 0; j < i; ++j) cudaFree(res->shadow[j]);
      delete res;
      return e;
    }
    res->shadow[i] = static_cast<unsigned char*>(p);
    // Zeroed because nothing is read back from GL: the first map shows zeros, not the object's
    // contents. Poisoning then lets AddressSanitizer catch any access outside a map.
    std::memset(p, 0, res->bytes);
    KAV_EMU_POISON(p, res->bytes);
  }
  r.live.insert(res);
  *out = res;
  return cudaSuccess;
}

// Upload of a texture's shadow with the default unpack settings, every
// setting and binding touched restored afterwards.
void uploadTexture(const cudaGraphicsResource& res) {
  const GLenum unpackParams[] = {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS,
                                 GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST};
  // Alignment 1 matches the tightly packed shadow rows. For example, a luminance texture 3 pixels
  // wide has 3-byte rows, and the default alignment of 4 would make GL read 4-byte rows.
  const GLint unpackValues[] = {1, 0, 0, 0, GL_FALSE, GL_FALSE};
  GLint saved[6];
  for (int i = 0; i < 6; ++i) {
    glGetIntegerv(unpackParams[i], &saved[i]);
    glPixelStorei(unpackParams[i], unpackValues[i]);
  }
  GLint unpackBuffer = 0;
  if (gl().bindBuffer) {
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    // While a pixel unpack buffer is bound, GL takes the data pointer of glTexSubImage2D as an
    // offset into that buffer, so the binding is cleared for the upload and restored afterwards.
    if (unpackBuffer) gl().bindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  }
  GLint texture = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
  glBindTexture(GL_TEXTURE_2D, res.name);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(res.width), GLsizei(res.height), res.format, GL_UNSIGNED_BYTE,
                  res.shadow[res.current]);
  glBindTexture(GL_TEXTURE_2D, GLuint(texture));
  if (unpackBuffer) gl().bindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpackBuffer));
  for (int i = 0; i < 6; ++i) glPixelStorei(unpackParams[i], saved[i]);
}

// Called only for buffer registrations, which exist only when haveBuffers() was true, so the entry
// points are non-null here.
void uploadBuffer(const cudaGraphicsResource& res) {
  GLint buffer = 0;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
  gl().bindBuffer(GL_ARRAY_BUFFER, res.name);
  gl().bufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(res.bytes), res.shadow[res.current]);
  gl().bindBuffer(GL_ARRAY_BUFFER, GLuint(buffer));
}

// The checks every map and unmap makes of its resource list.
cudaError_t checkList(const Registry& r, int count, cudaGraphicsResource_t* resources, cudaStream_t stream,
                      bool wantMapped) {
  // Every handle is checked for membership before any resource is dereferenced, and no state
  // changes until the whole list passes, so a refused call leaves every resource as it was.
  if (count <= 0 || !resources) return cudaErrorInvalidValue;
  if (!isValidStream(stream)) return cudaErrorInvalidResourceHandle;
  for (int i = 0; i < count; ++i) {
    if (!r.live.count(resources[i])) return cudaErrorInvalidResourceHandle;
  }
  for (int i = 0; i < count; ++i) {
    if (resources[i]->mapped != wantMapped) return wantMapped ? cudaErrorNotMapped : cudaErrorAlreadyMapped;
    for (int j = 0; j < i; ++j) {
      // A resource listed twice gets the same error as one in the wrong state, because the second
      // entry would otherwise map or unmap it twice.
      if (resources[j] == resources[i]) return wantMapped ? cudaErrorNotMapped : cudaErrorAlreadyMapped;
    }
  }
  return cudaSuccess;
}

}  // namespace

size_t graphicsRegistrations() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.live.size();
}

}  // namespace kav::emu

using namespace kav::emu;

extern "C" {

cudaError_t cudaGraphicsGLRegisterImage(cudaGraphicsResource** resource, GLuint image, GLenum target,
                                        unsigned int flags) {
  if (!resource || target != GL_TEXTURE_2D) return recordError(cudaErrorInvalidValue);
  if (cudaError_t e = checkFlags(flags)) return recordError(e);
  if (!contextCurrent()) return recordError(cudaErrorInvalidGraphicsContext);
  // A planned fault is consumed only by calls that get past the argument and context checks above;
  // the texture checks come after it.
  if (cudaError_t e = takeFault(Fault::GraphicsRegister)) return recordError(e);
  if (image == 0 || !glIsTexture(image)) return recordError(cudaErrorInvalidValue);

  GLint bound = 0, width = 0, height = 0, internalFormat = 0;
  // The texture is bound only long enough to query level 0; the caller's 2D binding is restored
  // before any other check can return.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, image);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
  glBindTexture(GL_TEXTURE_2D, GLuint(bound));

  auto* res = new cudaGraphicsResource;
  res->texture = true;
  res->name = image;
  switch (internalFormat) {
    case GL_RGBA:
    case GL_RGBA8:
      res->format = GL_RGBA;
      res->bytesPerPixel = 4;
      break;
    case GL_LUMINANCE:
    case GL_LUMINANCE8:
      res->format = GL_LUMINANCE;
      res->bytesPerPixel = 1;
      break;
    default:  // 3-component and every other layout: refused, as by the runtime
      delete res;
      return recordError(cudaErrorInvalidValue);
  }
  if (width <= 0 || height <= 0) {
    delete res;
    return recordError(cudaErrorInvalidValue);
  }
  res->width = size_t(width);
  res->height = size_t(height);
  // For example, a 640 x 480 RGBA8 texture has 4 bytes per pixel, so its shadow holds 640 x 480 x
  // 4 = 1228800 bytes.
  res->bytes = res->width * res->height * res->bytesPerPixel;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return recordError(enter(r, res, 1, resource));
}

cudaError_t cudaGraphicsGLRegisterBuffer(cudaGraphicsResource** resource, GLuint buffer, unsigned int flags) {
  if (!resource) return recordError(cudaErrorInvalidValue);
  if (cudaError_t e = checkFlags(flags)) return recordError(e);
  if (!contextCurrent()) return recordError(cudaErrorInvalidGraphicsContext);
  if (!gl().haveBuffers()) return recordError(cudaErrorNotSupported);
  if (cudaError_t e = takeFault(Fault::GraphicsRegister)) return recordError(e);
  if (buffer == 0 || !gl().isBuffer(buffer)) return recordError(cudaErrorInvalidValue);

  GLint bound = 0, size = 0;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
  gl().bindBuffer(GL_ARRAY_BUFFER, buffer);
  gl().getBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
  gl().bindBuffer(GL_ARRAY_BUFFER, GLuint(bound));
  // A buffer with no storage is refused, because a zero-byte shadow would give nothing to map.
  if (size <= 0) return recordError(cudaErrorInvalidValue);

  auto* res = new cudaGraphicsResource;
  res->name = buffer;
  res->width = size_t(size);
  // width is set equal to bytes, so row and total size agree; the array path never uses it,
  // because buffers are refused as arrays.
  res->bytes = size_t(size);
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Two shadows, so that consecutive maps of a buffer hand out different addresses.
  return recordError(enter(r, res, 2, resource));
}

cudaError_t cudaGLSetGLDevice(int device) { return cudaSetDevice(device); }

cudaError_t cudaGraphicsUnregisterResource(cudaGraphicsResource_t resource) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Erasing first proves that the handle is live before it is dereferenced. A mapped resource is
  // unregistered without any upload into GL.
  if (!r.live.erase(resource)) return recordError(cudaErrorInvalidResourceHandle);
  for (unsigned char* shadow : resource->shadow) {
    if (!shadow) continue;
    // Unpoisoned before the free, so that a poisoned region is never handed to the allocator.
    KAV_EMU_UNPOISON(shadow, resource->bytes);
    cudaFree(shadow);
  }
  delete resource;
  return cudaSuccess;
}

cudaError_t cudaGraphicsMapResources(int count, cudaGraphicsResource_t* resources, cudaStream_t stream) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (cudaError_t e = checkList(r, count, resources, stream, false)) return recordError(e);
  // The fault is taken only after the whole list has passed its checks, and before any resource
  // changes.
  if (cudaError_t e = takeFault(Fault::GraphicsMap)) return recordError(e);
  for (int i = 0; i < count; ++i) {
    cudaGraphicsResource* res = resources[i];
    // A buffer switches to its other shadow before unpoisoning, so each map returns the other
    // address, e.g. shadow[1], then shadow[0], then shadow[1]. A texture keeps its single shadow.
    if (!res->texture) res->current ^= 1;
    res->mapped = true;
    KAV_EMU_UNPOISON(res->shadow[res->current], res->bytes);
  }
  return cudaSuccess;
}

cudaError_t cudaGraphicsUnmapResources(int count, cudaGraphicsResource_t* resources, cudaStream_t stream) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (cudaError_t e = checkList(r, count, resources, stream, true)) return recordError(e);
  // Without a context only the upload into GL fails: the resources are
  // unmapped all the same, else every later map would be refused until
  // they were unregistered. The GL objects keep what they held.
  const bool upload = contextCurrent();
  for (int i = 0; i < count; ++i) {
    cudaGraphicsResource* res = resources[i];
    if (upload && res->texture) {
      uploadTexture(*res);
    } else if (upload) {
      uploadBuffer(*res);
    }
    res->mapped = false;
    // Only the current shadow is poisoned; for a buffer the other one was already poisoned when
    // its own map ended.
    KAV_EMU_POISON(res->shadow[res->current], res->bytes);
  }
  // The error is recorded only after every resource has been unmapped, so the state change and the
  // error both happen.
  return upload ? cudaSuccess : recordError(cudaErrorInvalidGraphicsContext);
}

cudaError_t cudaGraphicsSubResourceGetMappedArray(cudaArray_t* array, cudaGraphicsResource_t resource,
                                                  unsigned int arrayIndex, unsigned int mipLevel) {
  if (!array) return recordError(cudaErrorInvalidValue);
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.live.count(resource)) return recordError(cudaErrorInvalidResourceHandle);
  if (!resource->mapped) return recordError(cudaErrorNotMapped);
  if (!resource->texture) return recordError(cudaErrorNotMappedAsArray);
  // A registration has exactly one array, at index 0 and mip level 0.
  if (arrayIndex != 0 || mipLevel != 0) return recordError(cudaErrorInvalidValue);
  *array = &resource->array;
  return cudaSuccess;
}

cudaError_t cudaGraphicsResourceGetMappedPointer(void** devPtr, size_t* size, cudaGraphicsResource_t resource) {
  if (!devPtr) return recordError(cudaErrorInvalidValue);
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.live.count(resource)) return recordError(cudaErrorInvalidResourceHandle);
  if (!resource->mapped) return recordError(cudaErrorNotMapped);
  if (resource->texture) return recordError(cudaErrorNotMappedAsPointer);
  *devPtr = resource->shadow[resource->current];
  // size is optional: a null size pointer skips it, while a null devPtr is an error.
  if (size) *size = resource->bytes;
  return cudaSuccess;
}

cudaError_t cudaMemcpy2DToArray(cudaArray_t dst, size_t wOffset, size_t hOffset, const void* src, size_t spitch,
                                size_t width, size_t height, cudaMemcpyKind kind) {
  // The fault is taken before any argument is checked, so even a refused copy consumes it.
  if (cudaError_t e = takeFault(Fault::Copy)) return recordError(e);
  // The unsigned cast turns a negative kind into a large value, so both ends of the range are
  // caught by one comparison.
  if (unsigned(kind) > unsigned(cudaMemcpyDefault)) return recordError(cudaErrorInvalidMemcpyDirection);
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // The copy is accepted only while the owning resource is mapped, since only then is its shadow
  // unpoisoned.
  if (!dst || !knownArray(r, dst) || !dst->owner->mapped) return recordError(cudaErrorInvalidResourceHandle);
  if (width == 0 || height == 0) return cudaSuccess;
  if (!src) return recordError(cudaErrorInvalidValue);
  if (spitch < width) return recordError(cudaErrorInvalidPitchValue);
  const cudaGraphicsResource& res = *dst->owner;
  const size_t rowBytes = res.width * res.bytesPerPixel;
  // wOffset and width are in bytes, hOffset and height in rows. The subtractions avoid overflow:
  // for RGBA 640 wide, rowBytes is 2560, so with wOffset 100 the largest width allowed is 2460.
  if (wOffset > rowBytes || width > rowBytes - wOffset || hOffset > res.height || height > res.height - hOffset) {
    return recordError(cudaErrorInvalidValue);
  }
  unsigned char* out = res.shadow[res.current] + hOffset * rowBytes + wOffset;
  const auto* in = static_cast<const unsigned char*>(src);
  // Each destination row is rowBytes apart, because the shadow is packed; source rows are spitch
  // apart.
  for (size_t y = 0; y < height; ++y) std::memcpy(out + y * rowBytes, in + y * spitch, width);
  return cudaSuccess;
}

}  // extern "C"
