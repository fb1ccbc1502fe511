// OpenGL interoperation of the emulation, in a real GLX context (llvmpipe
// on a virtual display): accepted and refused objects, the runtime's error
// codes, shadows that change between maps, uploads that leave GL state as
// they found it, injected faults and nothing left after unregistering.
#include <gtest/gtest.h>

#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cuda_emulation/control.h>
#include <cuda_gl_interop.h>

#include <GL/glext.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

using kav::emu::Fault;

// A GL 2.1+ context on a small pbuffer, current on this thread.
class GLInterop : public testing::Test {
 protected:
  // Opens the default X display, picks a pbuffer-capable RGBA config with 8 bits per colour
  // channel, creates a direct-rendering context and a 16×16 pbuffer, and makes them current; an
  // ASSERT here ends SetUp early, and TearDown checks the handles before destroying them.
  void SetUp() override {
    kav::emu::reset();
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "no X display";
    const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                              GLX_RED_SIZE,      8,                GLX_GREEN_SIZE,  8,
                              GLX_BLUE_SIZE,     8,                None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display_, DefaultScreen(display_), attributes, &count);
    ASSERT_TRUE(configs && count > 0);
    context_ = glXCreateNewContext(display_, configs[0], GLX_RGBA_TYPE, nullptr, True);
    const int size[] = {GLX_PBUFFER_WIDTH, 16, GLX_PBUFFER_HEIGHT, 16, None};
    pbuffer_ = glXCreatePbuffer(display_, configs[0], size);
    // Freed only after both uses of configs[0] above.
    XFree(configs);
    ASSERT_NE(context_, nullptr);
    ASSERT_TRUE(makeCurrent());
    // The buffer-object entry points are looked up at run time through glXGetProcAddressARB
    // instead of being called by name, and the test stops if any lookup returns null.
    bindBuffer = reinterpret_cast<PFNGLBINDBUFFERPROC>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glBindBuffer")));
    genBuffers = reinterpret_cast<PFNGLGENBUFFERSPROC>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glGenBuffers")));
    deleteBuffers =
        reinterpret_cast<PFNGLDELETEBUFFERSPROC>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glDeleteBuffers")));
    bufferData = reinterpret_cast<PFNGLBUFFERDATAPROC>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glBufferData")));
    getBufferSubData = reinterpret_cast<PFNGLGETBUFFERSUBDATAPROC>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glGetBufferSubData")));
    ASSERT_TRUE(bindBuffer && genBuffers && deleteBuffers && bufferData && getBufferSubData);
  }

  // Makes the context current again, since a test may have released it, then deletes every texture
  // and buffer the helpers made and requires no GL error. The last checks hold every test to
  // unregistering all it registered: no registration may remain and no shadow memory may stay
  // charged to device 0.
  void TearDown() override {
    if (display_) {
      makeCurrent();
      for (GLuint t : textures_) glDeleteTextures(1, &t);
      for (GLuint b : buffers_) deleteBuffers(1, &b);
      EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
      glXMakeContextCurrent(display_, None, None, nullptr);
      if (pbuffer_) glXDestroyPbuffer(display_, pbuffer_);
      if (context_) glXDestroyContext(display_, context_);
      XCloseDisplay(display_);
    }
    EXPECT_EQ(kav::emu::graphicsRegistrations(), 0u);
    EXPECT_EQ(kav::emu::usedMemory(0), 0u);
    kav::emu::reset();
  }

  // makeCurrent uses the pbuffer as both draw and read surface; releaseCurrent leaves the thread
  // without a context, which tests use to probe the context checks.
  bool makeCurrent() { return glXMakeContextCurrent(display_, pbuffer_, pbuffer_, context_); }
  void releaseCurrent() { glXMakeContextCurrent(display_, None, None, nullptr); }

  // Allocates level 0 storage without initial data and unbinds again, so GL_TEXTURE_2D is left
  // bound to 0; the name is kept for deletion in TearDown.
  GLuint texture(GLint internalFormat, int width, int height, GLenum format) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    textures_.push_back(t);
    return t;
  }

  // Same pattern for an array buffer: storage of the given size, contents undefined, binding back
  // at 0.
  GLuint buffer(size_t bytes) {
    GLuint b = 0;
    genBuffers(1, &b);
    bindBuffer(GL_ARRAY_BUFFER, b);
    bufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), nullptr, GL_DYNAMIC_DRAW);
    bindBuffer(GL_ARRAY_BUFFER, 0);
    buffers_.push_back(b);
    return b;
  }

  // Pack alignment 1 makes rows whose byte width is not a multiple of 4, such as a 5-pixel
  // luminance row, come back tightly packed; the caller's alignment is restored. bytes must cover
  // width × height × channels, or glGetTexImage writes past the vector.
  std::vector<unsigned char> readTexture(GLuint t, GLenum format, size_t bytes) {
    std::vector<unsigned char> out(bytes);
    GLint pack = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, t);
    glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, pack);
    return out;
  }

  std::vector<unsigned char> readBuffer(GLuint b, size_t bytes) {
    std::vector<unsigned char> out(bytes);
    bindBuffer(GL_ARRAY_BUFFER, b);
    getBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), out.data());
    bindBuffer(GL_ARRAY_BUFFER, 0);
    return out;
  }

  // Public so test bodies can bind, fill and read buffers directly through these pointers.
  PFNGLBINDBUFFERPROC bindBuffer = nullptr;
  PFNGLGENBUFFERSPROC genBuffers = nullptr;
  PFNGLDELETEBUFFERSPROC deleteBuffers = nullptr;
  PFNGLBUFFERDATAPROC bufferData = nullptr;
  PFNGLGETBUFFERSUBDATAPROC getBufferSubData = nullptr;

 private:
  Display* display_ = nullptr;
  GLXContext context_ = nullptr;
  GLXPbuffer pbuffer_ = 0;
  std::vector<GLuint> textures_;
  std::vector<GLuint> buffers_;
};

// The one registration flag the emulation accepts; None, ReadOnly and SurfaceLoadStore are refused
// with cudaErrorNotSupported.
constexpr unsigned kWriteDiscard = cudaGraphicsRegisterFlagsWriteDiscard;

// bytesPerPixel gives the expected shadow size of an accepted format and is 0 for refused ones,
// where it is not read.
struct FormatCase {
  GLint internalFormat;
  GLenum format;
  cudaError_t expected;
  size_t bytesPerPixel;
};

TEST_F(GLInterop, TexturesOfFourAndOneChannelsAreAcceptedOthersRefused) {
  // Only 8-bit four-channel and one-channel textures register; RGB, alpha-only and 16-bit RGBA are
  // refused. The odd 7×5 size makes the charge exact: 140 bytes for RGBA, 35 for luminance.
  const FormatCase cases[] = {
      {GL_RGBA, GL_RGBA, cudaSuccess, 4},         {GL_RGBA8, GL_RGBA, cudaSuccess, 4},
      {GL_LUMINANCE, GL_LUMINANCE, cudaSuccess, 1}, {GL_LUMINANCE8, GL_LUMINANCE, cudaSuccess, 1},
      {GL_RGB, GL_RGB, cudaErrorInvalidValue, 0},   {GL_RGB8, GL_RGB, cudaErrorInvalidValue, 0},
      {GL_ALPHA, GL_ALPHA, cudaErrorInvalidValue, 0}, {GL_RGBA16, GL_RGBA, cudaErrorInvalidValue, 0},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.internalFormat);
    const GLuint t = texture(c.internalFormat, 7, 5, c.format);
    cudaGraphicsResource_t res = nullptr;
    ASSERT_EQ(cudaGraphicsGLRegisterImage(&res, t, GL_TEXTURE_2D, kWriteDiscard), c.expected);
    // A refused registration sets the last error and leaves no registration and no charged memory.
    if (c.expected != cudaSuccess) {
      EXPECT_EQ(cudaGetLastError(), c.expected);
      EXPECT_EQ(kav::emu::graphicsRegistrations(), 0u);
      EXPECT_EQ(kav::emu::usedMemory(0), 0u);
      continue;
    }
    // An accepted texture holds one shadow of width × height × bytes per pixel on device 0, given
    // back by unregistering.
    EXPECT_EQ(kav::emu::graphicsRegistrations(), 1u);
    EXPECT_EQ(kav::emu::usedMemory(0), 7 * 5 * c.bytesPerPixel);
    EXPECT_EQ(cudaGraphicsUnregisterResource(res), cudaSuccess);
    EXPECT_EQ(kav::emu::usedMemory(0), 0u);
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLInterop, RegistrationArgumentsAreChecked) {
  const GLuint t = texture(GL_RGBA, 4, 4, GL_RGBA);
  const GLuint b = buffer(64);
  cudaGraphicsResource_t res = nullptr;
  struct {
    unsigned flags;
    cudaError_t expected;
  } flagCases[] = {{cudaGraphicsRegisterFlagsNone, cudaErrorNotSupported},
                   {cudaGraphicsRegisterFlagsReadOnly, cudaErrorNotSupported},
                   {cudaGraphicsRegisterFlagsSurfaceLoadStore, cudaErrorNotSupported},
                   {0x100, cudaErrorInvalidValue}};
  // Each flag case gives the same result for a texture and a buffer; every one of these calls
  // fails, so res is never filled.
  for (const auto& c : flagCases) {
    EXPECT_EQ(cudaGraphicsGLRegisterImage(&res, t, GL_TEXTURE_2D, c.flags), c.expected);
    EXPECT_EQ(cudaGraphicsGLRegisterBuffer(&res, b, c.flags), c.expected);
  }
  // A null out-pointer, a non-2D target, the reserved name 0 and names 1000 past the only texture
  // and buffer this test made are each refused with cudaErrorInvalidValue.
  EXPECT_EQ(cudaGraphicsGLRegisterImage(nullptr, t, GL_TEXTURE_2D, kWriteDiscard), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGraphicsGLRegisterImage(&res, t, GL_TEXTURE_1D, kWriteDiscard), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGraphicsGLRegisterImage(&res, 0, GL_TEXTURE_2D, kWriteDiscard), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGraphicsGLRegisterImage(&res, t + 1000, GL_TEXTURE_2D, kWriteDiscard), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGraphicsGLRegisterBuffer(&res, b + 1000, kWriteDiscard), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGraphicsGLRegisterBuffer(nullptr, b, kWriteDiscard), cudaErrorInvalidValue);
  EXPECT_EQ(kav::emu::graphicsRegistrations(), 0u);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLInterop, RegistrationAndUnmapNeedACurrentContext) {
  const GLuint t = texture(GL_RGBA, 4, 4, GL_RGBA);
  const GLuint b = buffer(64);
  cudaGraphicsResource_t res = nullptr;
  // Without a current context neither kind of registration proceeds; once the context is current
  // again, the same buffer registers.
  releaseCurrent();
  EXPECT_EQ(cudaGraphicsGLRegisterImage(&res, t, GL_TEXTURE_2D, kWriteDiscard), cudaErrorInvalidGraphicsContext);
  EXPECT_EQ(cudaGraphicsGLRegisterBuffer(&res, b, kWriteDiscard), cudaErrorInvalidGraphicsContext);
  ASSERT_TRUE(makeCurrent());
  ASSERT_EQ(cudaGraphicsGLRegisterBuffer(&res, b, kWriteDiscard), cudaSuccess);
  EXPECT_EQ(cudaGraphicsUnregisterResource(res), cudaSuccess);
}

// An unmap without a context cannot upload, and says so, but unmaps all the
// same: the GL object keeps what it held and the next map and upload work.
TEST_F(GLInterop, UnmapWithoutAContextUnmapsAndKeepsTheGLObject) {
  const int w = 4, h = 2;
  const size_t bytes = size_t(w) * h * 4;
  const GLuint t = texture(GL_RGBA, w, h, GL_RGBA);
  const GLuint b = buffer(bytes);
  for (const bool isTexture : {true, false}) {
    SCOPED_TRACE(isTexture ? "texture" : "buffer");
    cudaGraphicsResource_t res = nullptr;
    ASSERT_EQ(isTexture ? cudaGraphicsGLRegisterImage(&res, t, GL_TEXTURE_2D, kWriteDiscard)
                        : cudaGraphicsGLRegisterBuffer(&res, b, kWriteDiscard),
              cudaSuccess);
    // Maps, writes `data` through the mapping and unmaps.
    auto mapWriteUnmap = [&](const std::vector<unsigned char>& data) {
      // A texture is written through its mapped array with a source pitch of w × 4 bytes, a buffer
      // through its mapped pointer; the lambda returns the unmap's result, since the unmap is
      // where the upload happens and where a missing context shows.
      EXPECT_EQ(cudaGraphicsMapResources(1, &res), cudaSuccess);
      if (isTexture) {
        cudaArray_t array = nullptr;
        EXPECT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, res, 0, 0), cudaSuccess);
        EXPECT_EQ(cudaMemcpy2DToArray(array, 0, 0, data.data(), w * 4, w * 4, h, cudaMemcpyHostToDevice),
                  cudaSuccess);
      } else {
        void* pointer = nullptr;
        EXPECT_EQ(cudaGraphicsResourceGetMappedPointer(&pointer, nullptr, res), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(pointer, data.data(), bytes, cudaMemcpyHostToDevice), cudaSuccess);
      }
      return cudaGraphicsUnmapResources(1, &res);
    };
    auto read = [&] { return isTexture ? readTexture(t, GL_RGBA, bytes) : readBuffer(b, bytes); };
    std::vector<unsigned char> first(bytes), second(bytes);
    // Two distinct patterns, counting from 1 and from 101, so the read-back shows which write
    // reached the GL object.
    std::iota(first.begin(), first.end(), 1);
    std::iota(second.begin(), second.end(), 101);

    ASSERT_EQ(mapWriteUnmap(first), cudaSuccess);
    releaseCurrent();
    // Mapping and writing still succeed without a context (the checks inside the lambda); only the
    // unmap fails.
    EXPECT_EQ(mapWriteUnmap(second), cudaErrorInvalidGraphicsContext);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidGraphicsContext);
    ASSERT_TRUE(makeCurrent());
    // The failed unmap did not upload, so the object still holds the first pattern, and a second
    // unmap reports cudaErrorNotMapped, proving the failed call released the mapping anyway.
    EXPECT_EQ(read(), first);
    EXPECT_EQ(cudaGraphicsUnmapResources(1, &res), cudaErrorNotMapped);
    // With the context back, a fresh map and write of the second pattern does reach the object.
    EXPECT_EQ(mapWriteUnmap(second), cudaSuccess);
    EXPECT_EQ(read(), second);
    EXPECT_EQ(cudaGraphicsUnregisterResource(res), cudaSuccess);
  }
}

TEST_F(GLInterop, ErrorsAreTheRuntimes) {
  cudaGraphicsResource_t tex = nullptr, buf = nullptr;
  ASSERT_EQ(cudaGraphicsGLRegisterImage(&tex, texture(GL_RGBA, 4, 4, GL_RGBA), GL_TEXTURE_2D, kWriteDiscard),
            cudaSuccess);
  ASSERT_EQ(cudaGraphicsGLRegisterBuffer(&buf, buffer(64), kWriteDiscard), cudaSuccess);
  void* p = nullptr;
  size_t size = 0;
  cudaArray_t array = nullptr;

  // Before any map, unmap and both mapping queries report cudaErrorNotMapped.
  EXPECT_EQ(cudaGraphicsUnmapResources(1, &tex), cudaErrorNotMapped);
  EXPECT_EQ(cudaGraphicsResourceGetMappedPointer(&p, &size, buf), cudaErrorNotMapped);
  EXPECT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, tex, 0, 0), cudaErrorNotMapped);

  cudaGraphicsResource_t both[] = {tex, buf};
  // Both resources map in one call, and mapping one again fails with the code kept for
  // cudaGetLastError. A buffer has no array and a texture no pointer; sub-resource index 1 and mip
  // level 1 are refused for this single-level 2D texture, and a count of 0 is refused.
  ASSERT_EQ(cudaGraphicsMapResources(2, both), cudaSuccess);
  EXPECT_EQ(cudaGraphicsMapResources(1, &tex), cudaErrorAlreadyMapped);
  EXPECT_EQ(cudaGetLastError(), cudaErrorAlreadyMapped);
  EXPECT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, buf, 0, 0), cudaErrorNotMappedAsArray);
  EXPECT_EQ(cudaGraphicsResourceGetMappedPointer(&p, &size, tex), cudaErrorNotMappedAsPointer);
  EXPECT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, tex, 1, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, tex, 0, 1), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGraphicsMapResources(0, both), cudaErrorInvalidValue);
  ASSERT_EQ(cudaGraphicsUnmapResources(2, both), cudaSuccess);

  // Listing the same buffer twice fails as already mapped, and the call is all or nothing:
  // afterwards buf is not mapped.
  cudaGraphicsResource_t twice[] = {buf, buf};
  EXPECT_EQ(cudaGraphicsMapResources(2, twice), cudaErrorAlreadyMapped);
  EXPECT_EQ(cudaGraphicsResourceGetMappedPointer(&p, &size, buf), cudaErrorNotMapped);  // nothing mapped

  // The address of a local int is no registered resource, so every graphics call rejects it as an
  // invalid handle, and as a stream it is rejected too.
  int notAResource = 0;
  cudaGraphicsResource_t unknown = reinterpret_cast<cudaGraphicsResource_t>(&notAResource);
  EXPECT_EQ(cudaGraphicsMapResources(1, &unknown), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaGraphicsUnmapResources(1, &unknown), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaGraphicsResourceGetMappedPointer(&p, &size, unknown), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, unknown, 0, 0), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaGraphicsUnregisterResource(unknown), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaGraphicsMapResources(1, &tex, reinterpret_cast<cudaStream_t>(&notAResource)),
            cudaErrorInvalidResourceHandle);

  // Once unregistered the handle is unknown, so a second unregister fails the same way.
  EXPECT_EQ(cudaGraphicsUnregisterResource(tex), cudaSuccess);
  EXPECT_EQ(cudaGraphicsUnregisterResource(tex), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaGraphicsUnregisterResource(buf), cudaSuccess);
  EXPECT_EQ(std::string(cudaGetErrorName(cudaErrorNotMappedAsPointer)), "cudaErrorNotMappedAsPointer");
}

// A 5-pixel-wide luminance texture has rows of 5 bytes: the upload must not
// use the caller's unpack settings, and must give them back unchanged.
TEST_F(GLInterop, TextureUploadIsExactAndRestoresState) {
  struct {
    GLint internalFormat;
    GLenum format;
    size_t channels;
  } cases[] = {{GL_LUMINANCE, GL_LUMINANCE, 1}, {GL_RGBA, GL_RGBA, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    // 5 pixels wide gives 5-byte rows for luminance, not a multiple of the default alignment 4,
    // and 20-byte rows for RGBA; the image counts up from 1 so each byte differs.
    const int w = 5, h = 3;
    const size_t row = w * c.channels;
    const GLuint t = texture(c.internalFormat, w, h, c.format);
    cudaGraphicsResource_t res = nullptr;
    ASSERT_EQ(cudaGraphicsGLRegisterImage(&res, t, GL_TEXTURE_2D, kWriteDiscard), cudaSuccess);

    std::vector<unsigned char> image(row * h);
    std::iota(image.begin(), image.end(), 1);
    void* device = nullptr;
    ASSERT_EQ(cudaMalloc(&device, image.size()), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(device, image.data(), image.size(), cudaMemcpyHostToDevice), cudaSuccess);

    // The caller's state the upload must leave alone.
    const GLuint other = texture(GL_RGBA, 2, 2, GL_RGBA);
    const GLuint pbo = buffer(16);
    // Each setting would displace the upload if it applied: a bound unpack buffer turns the data
    // pointer into an offset into pbo, row length 11 and skip rows 1 move where rows start, and
    // alignment 8 pads short rows.
    glBindTexture(GL_TEXTURE_2D, other);
    bindBuffer(GL_PIXEL_UNPACK_BUFFER, pbo);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 11);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 1);

    ASSERT_EQ(cudaGraphicsMapResources(1, &res), cudaSuccess);
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, res, 0, 0), cudaSuccess);
    // Device-to-device from cudaMalloc memory, with the source pitch equal to the row width so
    // rows are packed.
    ASSERT_EQ(cudaMemcpy2DToArray(array, 0, 0, device, row, row, h, cudaMemcpyDeviceToDevice), cudaSuccess);
    ASSERT_EQ(cudaGraphicsUnmapResources(1, &res), cudaSuccess);

    // After the unmap every piece of the caller's state reads back unchanged and GL reports no
    // error.
    GLint value = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(GLuint(value), other);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &value);
    EXPECT_EQ(GLuint(value), pbo);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &value);
    EXPECT_EQ(value, 8);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &value);
    EXPECT_EQ(value, 11);
    glGetIntegerv(GL_UNPACK_SKIP_ROWS, &value);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // GL defaults are put back here so readTexture and the next iteration start from plain state.
    bindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glBindTexture(GL_TEXTURE_2D, 0);

    // The texture holds exactly the uploaded bytes, compared with tight packing.
    EXPECT_EQ(readTexture(t, c.format, image.size()), image);
    EXPECT_EQ(cudaGraphicsUnregisterResource(res), cudaSuccess);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
  }
}

TEST_F(GLInterop, ArrayCopiesStayInsideTheArray) {
  // RGBA 6×4 gives 24-byte rows; offsets and widths are in bytes, so a copy fits when wOffset +
  // width ≤ 24 and hOffset + height ≤ 4.
  const int w = 6, h = 4;
  cudaGraphicsResource_t res = nullptr;
  ASSERT_EQ(cudaGraphicsGLRegisterImage(&res, texture(GL_RGBA, w, h, GL_RGBA), GL_TEXTURE_2D, kWriteDiscard),
            cudaSuccess);
  // 512 bytes of 7s, enough for every case's source reads: at most 3 rows at pitch 24 plus one
  // row, or a single row of 25.
  std::vector<unsigned char> src(64 * 8, 7);
  ASSERT_EQ(cudaGraphicsMapResources(1, &res), cudaSuccess);
  cudaArray_t array = nullptr;
  ASSERT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, res, 0, 0), cudaSuccess);
  const size_t row = w * 4;
  // The table, in order: the whole array; a block ending exactly at the corner (4 + 20 = 24, 1 + 3
  // = 4); one byte too wide (25); shifted one byte right (1 + 24 = 25); one row too many (1 + 4 =
  // 5); starting at row 4, past the last row; a source pitch below the width, with its own code;
  // an offset of size_t(-1) that wraps when 2 is added and must still be refused; and a zero
  // width, which succeeds.
  struct {
    size_t wOffset, hOffset, spitch, width, height;
    cudaError_t expected;
  } cases[] = {
      {0, 0, row, row, h, cudaSuccess},
      {4, 1, row, row - 4, h - 1, cudaSuccess},
      {0, 0, 64, row + 1, 1, cudaErrorInvalidValue},
      {1, 0, row, row, 1, cudaErrorInvalidValue},
      {0, 1, row, row, h, cudaErrorInvalidValue},
      {0, size_t(h), row, 1, 1, cudaErrorInvalidValue},
      {0, 0, row - 1, row, 1, cudaErrorInvalidPitchValue},
      {size_t(-1), 0, row, 2, 1, cudaErrorInvalidValue},
      {0, 0, row, 0, h, cudaSuccess},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cudaMemcpy2DToArray(array, c.wOffset, c.hOffset, src.data(), c.spitch, c.width, c.height,
                                  cudaMemcpyHostToDevice),
              c.expected)
        << c.wOffset << " " << c.hOffset << " " << c.spitch << " " << c.width << " " << c.height;
  }
  // A null source is refused, and after the unmap the array handle is refused as an invalid
  // resource.
  EXPECT_EQ(cudaMemcpy2DToArray(array, 0, 0, nullptr, row, row, 1, cudaMemcpyDeviceToDevice), cudaErrorInvalidValue);
  ASSERT_EQ(cudaGraphicsUnmapResources(1, &res), cudaSuccess);
  EXPECT_EQ(cudaMemcpy2DToArray(array, 0, 0, src.data(), row, row, 1, cudaMemcpyDeviceToDevice),
            cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaGraphicsUnregisterResource(res), cudaSuccess);
}

// The runtime promises no stable address: a buffer's pointer alternates, so
// code that writes through a pointer kept from an earlier map is caught.
TEST_F(GLInterop, BufferPointersChangeBetweenMapsAndUploadsAreExact) {
  const size_t bytes = 37;
  const GLuint b = buffer(bytes);
  cudaGraphicsResource_t res = nullptr;
  ASSERT_EQ(cudaGraphicsGLRegisterBuffer(&res, b, kWriteDiscard), cudaSuccess);
  // A registered buffer is charged for two shadows of its size: 2 × 37 = 74 bytes.
  EXPECT_EQ(kav::emu::usedMemory(0), 2 * bytes);

  void* first = nullptr;
  size_t size = 0;
  ASSERT_EQ(cudaGraphicsMapResources(1, &res), cudaSuccess);
  ASSERT_EQ(cudaGraphicsResourceGetMappedPointer(&first, &size, res), cudaSuccess);
  EXPECT_EQ(size, bytes);
  std::vector<unsigned char> a(bytes), c(bytes);
  std::iota(a.begin(), a.end(), 10);
  std::iota(c.begin(), c.end(), 100);
  ASSERT_EQ(cudaMemcpy(first, a.data(), bytes, cudaMemcpyHostToDevice), cudaSuccess);
  // Another buffer is bound before the unmap to check that the upload restores the caller's
  // binding.
  const GLuint other = buffer(4);
  bindBuffer(GL_ARRAY_BUFFER, other);
  ASSERT_EQ(cudaGraphicsUnmapResources(1, &res), cudaSuccess);
  GLint bound = 0;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
  EXPECT_EQ(GLuint(bound), other);
  bindBuffer(GL_ARRAY_BUFFER, 0);
  EXPECT_EQ(readBuffer(b, bytes), a);

  // Second map: a new pointer; data written through the old one is lost.
  void* second = nullptr;
  ASSERT_EQ(cudaGraphicsMapResources(1, &res), cudaSuccess);
  ASSERT_EQ(cudaGraphicsResourceGetMappedPointer(&second, nullptr, res), cudaSuccess);
  EXPECT_NE(second, first);
  ASSERT_EQ(cudaGraphicsUnmapResources(1, &res), cudaSuccess);
  // The second map's shadow was never written, yet the unmap replaces the object's contents with
  // it, so the object no longer holds a.
  EXPECT_NE(readBuffer(b, bytes), a);

  ASSERT_EQ(cudaGraphicsMapResources(1, &res), cudaSuccess);
  void* third = nullptr;
  ASSERT_EQ(cudaGraphicsResourceGetMappedPointer(&third, nullptr, res), cudaSuccess);
  // Writing through the current mapping's pointer does reach the object.
  ASSERT_EQ(cudaMemcpy(third, c.data(), bytes, cudaMemcpyHostToDevice), cudaSuccess);
  ASSERT_EQ(cudaGraphicsUnmapResources(1, &res), cudaSuccess);
  EXPECT_EQ(readBuffer(b, bytes), c);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  EXPECT_EQ(cudaGraphicsUnregisterResource(res), cudaSuccess);
}

TEST_F(GLInterop, InjectedFaultsLeaveNothingBehind) {
  const GLuint b = buffer(100);
  cudaGraphicsResource_t res = nullptr;
  // With no call number or code, the next registration fails with the kind's default,
  // cudaErrorUnknown. The Allocation fault then fails the registration's second shadow, and the
  // first is given back: no registration and nothing charged.
  kav::emu::injectFault(Fault::GraphicsRegister);
  EXPECT_EQ(cudaGraphicsGLRegisterBuffer(&res, b, kWriteDiscard), cudaErrorUnknown);
  kav::emu::injectFault(Fault::Allocation, 2);  // the second shadow
  EXPECT_EQ(cudaGraphicsGLRegisterBuffer(&res, b, kWriteDiscard), cudaErrorMemoryAllocation);
  EXPECT_EQ(kav::emu::graphicsRegistrations(), 0u);
  EXPECT_EQ(kav::emu::usedMemory(0), 0u);

  ASSERT_EQ(cudaGraphicsGLRegisterBuffer(&res, b, kWriteDiscard), cudaSuccess);
  // A failed map leaves the resource unmapped, so a pointer query reports cudaErrorNotMapped, and
  // the next map works.
  kav::emu::injectFault(Fault::GraphicsMap, 1, cudaErrorInvalidValue);
  EXPECT_EQ(cudaGraphicsMapResources(1, &res), cudaErrorInvalidValue);
  void* p = nullptr;
  EXPECT_EQ(cudaGraphicsResourceGetMappedPointer(&p, nullptr, res), cudaErrorNotMapped);
  EXPECT_EQ(cudaGraphicsMapResources(1, &res), cudaSuccess);
  EXPECT_EQ(cudaGraphicsUnmapResources(1, &res), cudaSuccess);
  EXPECT_EQ(cudaGraphicsUnregisterResource(res), cudaSuccess);
}

TEST_F(GLInterop, ShadowsCountOnTheCurrentDeviceAndSetGLDeviceSelectsIt) {
  // Two default-constructed specs give two devices; cudaGLSetGLDevice is deprecated, hence the
  // silenced warning, and it makes its argument the current device.
  kav::emu::setDevices({kav::emu::DeviceSpec{}, kav::emu::DeviceSpec{}});
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ASSERT_EQ(cudaGLSetGLDevice(1), cudaSuccess);
  EXPECT_EQ(cudaGLSetGLDevice(2), cudaErrorInvalidDevice);
#pragma GCC diagnostic pop
  int device = -1;
  ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
  EXPECT_EQ(device, 1);
  cudaGraphicsResource_t res = nullptr;
  ASSERT_EQ(cudaGraphicsGLRegisterImage(&res, texture(GL_LUMINANCE, 3, 3, GL_LUMINANCE), GL_TEXTURE_2D,
                                        kWriteDiscard),
            cudaSuccess);
  // A texture holds a single shadow, 3 × 3 × 1 = 9 bytes, charged to device 1 only.
  EXPECT_EQ(kav::emu::usedMemory(0), 0u);
  EXPECT_EQ(kav::emu::usedMemory(1), 9u);
  EXPECT_EQ(cudaGraphicsUnregisterResource(res), cudaSuccess);
  EXPECT_EQ(kav::emu::usedMemory(1), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
// Only built with AddressSanitizer. While mapped the shadow is writable; after the unmap its bytes
// are poisoned, so a write through the old pointer aborts with a use-after-poison report, which
// EXPECT_DEATH checks in a child process. The volatile cast keeps the stores from being dropped.
TEST_F(GLInterop, UnmappedShadowsArePoisoned) {
  cudaGraphicsResource_t res = nullptr;
  ASSERT_EQ(cudaGraphicsGLRegisterBuffer(&res, buffer(32), kWriteDiscard), cudaSuccess);
  void* p = nullptr;
  ASSERT_EQ(cudaGraphicsMapResources(1, &res), cudaSuccess);
  ASSERT_EQ(cudaGraphicsResourceGetMappedPointer(&p, nullptr, res), cudaSuccess);
  static_cast<volatile unsigned char*>(p)[0] = 1;  // mapped: fine
  ASSERT_EQ(cudaGraphicsUnmapResources(1, &res), cudaSuccess);
  EXPECT_DEATH(static_cast<volatile unsigned char*>(p)[0] = 2, "use-after-poison");
  EXPECT_EQ(cudaGraphicsUnregisterResource(res), cudaSuccess);
}
#endif

}  // namespace
