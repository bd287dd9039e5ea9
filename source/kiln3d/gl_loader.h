#pragma once

#include <cstdint>
#include <functional>

// Only the types and constants of these headers are used: every function is
// called through the pointers below (Mesa's gl.h declares some of the same
// names itself, so ours live in a namespace).
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

namespace Kiln3D {

// What the driver of the current context offers.
struct OpenGLCapabilities {
  int32_t majorVersion = 0;
  int32_t minorVersion = 0;
  bool arbDebugOutput = false;
  bool extFramebufferObject = false;
  bool extTextureFilterAnisotropic = false;
  bool extTextureCompressionS3tc = false;
  bool extTextureSrgb = false;
  bool textureFloat = false;  // ARB or ATI
  bool arbTextureNonPowerOfTwo = false;
  bool framebufferMultisample = false;  // with the blit extension
  bool arbTimerQuery = false;
  bool amdPinnedMemory = false;

  int32_t version() const { return majorVersion * 10 + minorVersion; }
};

extern OpenGLCapabilities glCaps;

namespace gl {

#define KILN3D_GL_ENTRY(group, name, type) extern type name;
#include "kiln3d/gl_functions.def"
#define KILN3D_GL11_ENTRY(name) extern decltype(&::name) name;
#include "kiln3d/gl11_functions.def"

using Proc = void (*)();
// Answers the entry point of a name, or null. GLX answers for any name, so
// the version and extension checks decide what is looked up.
using ProcLookup = std::function<Proc(const char* name)>;

// glfwGetProcAddress until replaced; an empty lookup restores it.
void setProcLookup(ProcLookup lookup);

// Points the 1.1 functions at the system library again.
void resetGl11Functions();

}  // namespace gl

// Reads majorVersion and minorVersion from the context's version text.
void readOpenGLVersion();
// Parses at most the first 7 characters; a missing piece leaves its number.
void parseOpenGLVersion(const char* text, int32_t& major, int32_t& minor);
// Resolves the groups the version and extensions provide and sets the
// flags; false when an entry point it looked for was missing.
bool loadOpenGLEntryPoints();
bool hasOpenGLExtension(const char* name);

}  // namespace Kiln3D
