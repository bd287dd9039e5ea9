/*
 * Finds the OpenGL functions at run time and records in glCaps what the context offers.
 * loadOpenGLEntryPoints() drives it: it clears the old state, reads the version, loads the
 * function groups up to that version, and then tests extensions and loads their groups. The lookup
 * goes through a replaceable function that defaults to GLFW, which needs a current context on the
 * calling thread.
 */
#include "kiln3d/gl_loader.h"

#include <GLFW/glfw3.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace Kiln3D {

OpenGLCapabilities glCaps;

namespace gl {

// The same list is expanded again in LoadGroup() and ClearEntryPoints(), so a new entry in the
// .def file is defined, looked up and cleared without further edits.
#define KILN3D_GL_ENTRY(group, name, type) type name = nullptr;
#include "kiln3d/gl_functions.def"
// These start at the linked functions, so glGetString can be called for the version before any
// lookup has run.
#define KILN3D_GL11_ENTRY(name) decltype(&::name) name = &::name;
#include "kiln3d/gl11_functions.def"

namespace {

ProcLookup& Lookup() {
  static ProcLookup lookup = [](const char* name) { return glfwGetProcAddress(name); };
  return lookup;
}

}  // namespace

// An empty function restores the GLFW lookup. Pointers that are already loaded do not change until
// the next load.
void setProcLookup(ProcLookup lookup) {
  if (!lookup) lookup = [](const char* name) { return glfwGetProcAddress(name); };
  Lookup() = std::move(lookup);
}

void resetGl11Functions() {
#define KILN3D_GL11_ENTRY(name) name = &::name;
#include "kiln3d/gl11_functions.def"
}

}  // namespace gl

namespace {

enum class Group {
  Gl12,
  Gl13,
  Gl14,
  Gl15,
  Gl20,
  Gl30,
  Gl32,
  Gl33,
  Gl41,
  DebugOutput,
  FramebufferObject,
  FramebufferMultisample,
  TimerQuery
};

// Looks up every entry point of the group; false when one is missing.
bool LoadGroup(Group wanted) {
  // A missing function does not stop the loop: the remaining pointers of the group are still
  // filled in.
  bool found = true;
#define KILN3D_GL_ENTRY(group, name, type)                  \
  if (wanted == Group::group) {                             \
    gl::name = reinterpret_cast<type>(gl::Lookup()(#name)); \
    found = found && gl::name != nullptr;                   \
  }
#include "kiln3d/gl_functions.def"
  return found;
}

void ClearEntryPoints() {
#define KILN3D_GL_ENTRY(group, name, type) gl::name = nullptr;
#include "kiln3d/gl_functions.def"
}

// A whole word of the single extension string: followed by a blank or the end.
bool InExtensionString(const char* extensions, const char* name) {
  if (!extensions) return false;
  const size_t length = std::strlen(name);
  if (length == 0) return false;
  // A hit inside a longer name is passed over and the search goes on: GL_EXT_texture is not
  // accepted at GL_EXT_texture3D, but is found if it stands alone later in the string.
  for (const char* at = std::strstr(extensions, name); at; at = std::strstr(at + 1, name)) {
    const char after = at[length];
    if (after == ' ' || after == '\0') return true;
  }
  return false;
}

}  // namespace

// Reads the first seven characters: "4.6.0 abc" is cut to "4.6.0 a" and gives 4 and 6. Without a
// dot, or with nothing between the dot and the next dot or blank, minor keeps the caller's value.
void parseOpenGLVersion(const char* text, int32_t& major, int32_t& minor) {
  if (!text) {
    major = 0;
    minor = 0;
    return;
  }
  char buffer[8] = {};
  std::strncpy(buffer, text, 7);
  char* dot = std::strchr(buffer, '.');
  if (dot) *dot = '\0';
  major = static_cast<int32_t>(std::strtol(buffer, nullptr, 10));
  if (!dot) return;
  char* minorText = dot + 1;
  const size_t end = std::strcspn(minorText, ". ");
  if (end == 0) return;
  minorText[end] = '\0';
  minor = static_cast<int32_t>(std::strtol(minorText, nullptr, 10));
}

void readOpenGLVersion() {
  const auto* text = reinterpret_cast<const char*>(gl::glGetString(GL_VERSION));
  parseOpenGLVersion(text, glCaps.majorVersion, glCaps.minorVersion);
}

bool hasOpenGLExtension(const char* name) {
  // Core contexts from 3.1 on no longer offer the single extension string, so names are fetched
  // one by one. glGetStringi must be loaded by then, which is why the version groups come before
  // the extension tests.
  if (glCaps.majorVersion >= 3 && gl::glGetStringi) {
    GLint count = 0;
    gl::glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
      const auto* extension =
          reinterpret_cast<const char*>(gl::glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
      if (extension && std::strcmp(extension, name) == 0) return true;
    }
    return false;
  }
  // Also where a GL 3 driver lacks glGetStringi: the old string still exists.
  return InExtensionString(reinterpret_cast<const char*>(gl::glGetString(GL_EXTENSIONS)), name);
}

bool loadOpenGLEntryPoints() {
  glCaps = OpenGLCapabilities();
  ClearEntryPoints();
  readOpenGLVersion();
  bool found = true;
  const struct {
    int32_t version;
    Group group;
  } versions[] = {{12, Group::Gl12}, {13, Group::Gl13}, {14, Group::Gl14},
                  {15, Group::Gl15}, {20, Group::Gl20}, {30, Group::Gl30},
                  {32, Group::Gl32}, {33, Group::Gl33}, {41, Group::Gl41}};
  for (const auto& level : versions) {
    // LoadGroup() stands left of && so that it runs even after an earlier group has failed. Groups
    // above the context's version are not tried and do not affect the result.
    if (glCaps.version() >= level.version) found = LoadGroup(level.group) && found;
  }

  glCaps.arbDebugOutput = hasOpenGLExtension("GL_ARB_debug_output");
  // Functions of an extension count as missing only when the driver lists that extension.
  if (glCaps.arbDebugOutput) found = LoadGroup(Group::DebugOutput) && found;
  glCaps.extFramebufferObject = hasOpenGLExtension("GL_EXT_framebuffer_object");
  if (glCaps.extFramebufferObject) found = LoadGroup(Group::FramebufferObject) && found;
  glCaps.extTextureFilterAnisotropic = hasOpenGLExtension("GL_EXT_texture_filter_anisotropic");
  glCaps.extTextureCompressionS3tc = hasOpenGLExtension("GL_EXT_texture_compression_s3tc");
  glCaps.extTextureSrgb = hasOpenGLExtension("GL_EXT_texture_sRGB");
  glCaps.textureFloat =
      hasOpenGLExtension("GL_ARB_texture_float") || hasOpenGLExtension("GL_ATI_texture_float");
  glCaps.arbTextureNonPowerOfTwo = hasOpenGLExtension("GL_ARB_texture_non_power_of_two");
  // Both extensions are required, because multisampled buffers have to be resolved by a blit
  // before their contents can be used as a texture.
  glCaps.framebufferMultisample = hasOpenGLExtension("GL_EXT_framebuffer_multisample") &&
                                  hasOpenGLExtension("GL_EXT_framebuffer_blit");
  if (glCaps.framebufferMultisample) found = LoadGroup(Group::FramebufferMultisample) && found;
  glCaps.arbTimerQuery = hasOpenGLExtension("GL_ARB_timer_query");
  if (glCaps.arbTimerQuery) found = LoadGroup(Group::TimerQuery) && found;
  glCaps.amdPinnedMemory = hasOpenGLExtension("GL_AMD_pinned_memory");
  return found;
}

}  // namespace Kiln3D
