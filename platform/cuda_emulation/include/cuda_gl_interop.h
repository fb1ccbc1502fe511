// OpenGL interoperation of the emulated CUDA runtime: GL textures and
// buffers registered as graphics resources (kav_cuda_emulation_gl, reached
// through the kav_gpu_gl target). Like the runtime's header it includes
// GL/gl.h; code that uses GLEW includes glew.h first.
#pragma once

#include <GL/gl.h>

#include "cuda_runtime_api.h"

extern "C" {

// Registers level 0 of a GL_TEXTURE_2D texture (internal format GL_RGBA(8)
// or GL_LUMINANCE(8)) or a whole buffer object. A GL context must be
// current; only cudaGraphicsRegisterFlagsWriteDiscard is supported.
KAV_EMU_API cudaError_t cudaGraphicsGLRegisterImage(struct cudaGraphicsResource** resource, GLuint image,
                                                    GLenum target, unsigned int flags);
KAV_EMU_API cudaError_t cudaGraphicsGLRegisterBuffer(struct cudaGraphicsResource** resource, GLuint buffer,
                                                     unsigned int flags);

// Selects the device for GL interoperation (the current device).
[[deprecated("cudaGLSetGLDevice is deprecated: use cudaSetDevice")]]
KAV_EMU_API cudaError_t cudaGLSetGLDevice(int device);

}  // extern "C"
