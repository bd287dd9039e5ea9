/*
 * Stands in for a GL driver by pointing the engine's GL function pointers and the loader's lookup
 * at functions that note their name and return a fixed or counted answer. The entry lists in the
 * two .def files generate an index, a name table and a default function per entry; hand-written
 * functions replace the defaults where the engine needs a real answer. GL functions carry no
 * object pointer, so the state sits in file-level variables and current leads to the strings of
 * the living recorder. Only one recorder can therefore be in use at a time.
 */
#include "kiln3d/tests/recording_gl.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kiln3d/gl_loader.h"

namespace Kiln3D::testing {

namespace {

// Must include the same lists in the same order as kNames, because Record() uses these values as
// indices into that table.
enum EntryIndex : size_t {
#define KILN3D_GL_ENTRY(group, name, type) kIndex_##name,
#include "kiln3d/gl_functions.def"
#define KILN3D_GL11_ENTRY(name) kIndex_##name,
#include "kiln3d/gl11_functions.def"
  kEntryCount
};

const char* const kNames[] = {
#define KILN3D_GL_ENTRY(group, name, type) #name,
#include "kiln3d/gl_functions.def"
#define KILN3D_GL11_ENTRY(name) #name,
#include "kiln3d/gl11_functions.def"
};

RecordingGl* current = nullptr;
std::vector<std::string> recorded;
// Kept at file level because GetString() hands out a pointer into it, which has to outlive the
// call. The next glGetString rebuilds the text, so an older pointer should not be kept.
std::string joinedExtensions;
// Starts at 1 since 0 means "no object" in GL. All kinds of objects draw from this one counter, so
// a buffer and a texture never share a name.
GLuint nextName = 1;

void Record(size_t index) { recorded.emplace_back(kNames[index]); }

// Every entry point: recorded, answering zero.
template <size_t I, typename F>
struct Recorded;
// Splits the entry's pointer type into result and arguments, so that call() has exactly the
// signature the pointer expects. The index in the template gives each entry its own function and
// thereby its own recorded name.
template <size_t I, typename R, typename... A>
struct Recorded<I, R (*)(A...)> {
  static R call(A...) {
    Record(I);
    if constexpr (!std::is_void_v<R>) return R{};
  }
};

// The calls whose answers the device depends on.
const GLubyte* GetString(GLenum name) {
  Record(kIndex_glGetString);
  const std::string* text = nullptr;
  switch (name) {
    case GL_VENDOR:
      text = &current->vendor;
      break;
    case GL_RENDERER:
      text = &current->renderer;
      break;
    case GL_VERSION:
      text = &current->version;
      break;
    case GL_EXTENSIONS:
      text = &joinedExtensions;
      break;
    default:
      return nullptr;
  }
  return reinterpret_cast<const GLubyte*>(text->c_str());
}

const GLubyte* GetStringi(GLenum, GLuint index) {
  Record(kIndex_glGetStringi);
  if (index >= current->extensions.size()) return nullptr;
  return reinterpret_cast<const GLubyte*>(current->extensions[index].c_str());
}

void GetIntegerv(GLenum name, GLint* value) {
  Record(kIndex_glGetIntegerv);
  // Names not listed here answer 0, and just one integer is written whatever the query.
  switch (name) {
    case GL_NUM_EXTENSIONS:
      *value = static_cast<GLint>(current->extensions.size());
      break;
    case GL_MAX_TEXTURE_SIZE:
      *value = 16384;
      break;
    case GL_MAX_VERTEX_ATTRIBS:
      *value = 16;
      break;
    default:
      *value = 0;
  }
}

void GenNames(size_t index, GLsizei count, GLuint* names) {
  Record(index);
  for (GLsizei i = 0; i < count; ++i) names[i] = nextName++;
}
void GenBuffers(GLsizei n, GLuint* names) { GenNames(kIndex_glGenBuffers, n, names); }
void GenTextures(GLsizei n, GLuint* names) { GenNames(kIndex_glGenTextures, n, names); }
void GenFramebuffers(GLsizei n, GLuint* names) { GenNames(kIndex_glGenFramebuffersEXT, n, names); }
void GenQueries(GLsizei n, GLuint* names) { GenNames(kIndex_glGenQueries, n, names); }
GLuint CreateShader(GLenum) {
  Record(kIndex_glCreateShader);
  return nextName++;
}
GLuint CreateProgram() {
  Record(kIndex_glCreateProgram);
  return nextName++;
}

GLenum CheckFramebufferStatus(GLenum) {
  Record(kIndex_glCheckFramebufferStatusEXT);
  // Counts down with each check: a value of 2 gives incomplete, incomplete and then complete from
  // there on.
  if (current->incompleteFramebuffers > 0) {
    --current->incompleteFramebuffers;
    return GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT;
  }
  return GL_FRAMEBUFFER_COMPLETE_EXT;
}

void GetShaderiv(GLuint, GLenum name, GLint* value) {
  Record(kIndex_glGetShaderiv);
  *value = name == GL_COMPILE_STATUS ? GL_TRUE : 0;
}

void GetProgramiv(GLuint, GLenum name, GLint* value) {
  Record(kIndex_glGetProgramiv);
  *value = name == GL_LINK_STATUS ? GL_TRUE : 0;
}

GLint GetLocation(GLuint, const GLchar*) {
  Record(kIndex_glGetUniformLocation);
  // GL's answer for a uniform the program does not have. The default function would return 0,
  // which is a valid location.
  return -1;
}

gl::Proc Lookup(const char* name) {
  const std::string wanted = name;
  // The hand-written functions have to be tested first: the generated chain below matches the same
  // names and would return the functions that answer zero. A name in neither group gives null, as
  // for an entry the driver lacks.
  if (wanted == "glGetStringi") return reinterpret_cast<gl::Proc>(&GetStringi);
  if (wanted == "glGenBuffers") return reinterpret_cast<gl::Proc>(&GenBuffers);
  if (wanted == "glGenFramebuffersEXT") return reinterpret_cast<gl::Proc>(&GenFramebuffers);
  if (wanted == "glGenQueries") return reinterpret_cast<gl::Proc>(&GenQueries);
  if (wanted == "glCreateShader") return reinterpret_cast<gl::Proc>(&CreateShader);
  if (wanted == "glCreateProgram") return reinterpret_cast<gl::Proc>(&CreateProgram);
  if (wanted == "glCheckFramebufferStatusEXT")
    return reinterpret_cast<gl::Proc>(&CheckFramebufferStatus);
  if (wanted == "glGetShaderiv") return reinterpret_cast<gl::Proc>(&GetShaderiv);
  if (wanted == "glGetProgramiv") return reinterpret_cast<gl::Proc>(&GetProgramiv);
  if (wanted == "glGetUniformLocation") return reinterpret_cast<gl::Proc>(&GetLocation);
#define KILN3D_GL_ENTRY(group, entry, type) \
  if (wanted == #entry) return reinterpret_cast<gl::Proc>(&Recorded<kIndex_##entry, type>::call);
#include "kiln3d/gl_functions.def"
  return nullptr;
}

}  // namespace

RecordingGl::RecordingGl() {
  current = this;
  recorded.clear();
  nextName = 1;
// Fills in the defaults first; the assignments after it overwrite three of them and would be lost
// in the opposite order.
#define KILN3D_GL11_ENTRY(name) gl::name = &Recorded<kIndex_##name, decltype(&::name)>::call;
#include "kiln3d/gl11_functions.def"
  // Joins the extensions anew on each call, so that a test can edit the list between two starts of
  // the engine.
  gl::glGetString = [](GLenum name) {
    joinedExtensions.clear();
    for (const std::string& extension : current->extensions) joinedExtensions += extension + " ";
    return GetString(name);
  };
  gl::glGetIntegerv = &GetIntegerv;
  gl::glGenTextures = &GenTextures;
  gl::setProcLookup(&Lookup);
}

RecordingGl::~RecordingGl() {
  // The engine has to be stopped before this point. The pointers are put back before current
  // becomes null, since the functions here read their strings through it.
  gl::setProcLookup(nullptr);
  gl::resetGl11Functions();
  current = nullptr;
}

const std::vector<std::string>& RecordingGl::calls() const { return recorded; }

size_t RecordingGl::count(const std::string& name) const {
  return static_cast<size_t>(std::count(recorded.begin(), recorded.end(), name));
}

// Forgets only the calls; the name counter and the remaining frame-buffer failures carry on.
void RecordingGl::clear() { recorded.clear(); }

}  // namespace Kiln3D::testing
