// Kept apart from the tests' Qt OpenGL headers, which must not meet glew.h.
#include <GL/glew.h>

// Whether GLEW has loaded the buffer entry points in this process.
bool glewLoaded() { return glGenBuffers != nullptr; }
