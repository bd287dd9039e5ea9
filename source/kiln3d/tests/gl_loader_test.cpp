/*
 * Runs the OpenGL loader against a fake driver, so no context is needed. Each fixture test sets
 * the driver's version, extensions and missing names, calls loadOpenGLEntryPoints, then checks the
 * resolved pointers, the flags in glCaps and the names that were looked up. The driver's state,
 * the gl pointers and glCaps are all global, so the fixture sets them up before a test and puts
 * them back after it. Version parsing is tested on its own, without the driver.
 */
#include "kiln3d/gl_loader.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace Kiln3D {
namespace {

// A driver made of strings: the loader reads the version and extensions
// through the engine's 1.1 pointers and looks names up through the lookup.
struct FakeDriver {
  // Everything is static because GL entry points are plain functions and have no object to carry
  // state.
  static inline const char* version = nullptr;
  static inline std::string extensionString;
  static inline std::vector<std::string> extensions;
  static inline std::set<std::string> missing;
  static inline std::vector<std::string> looked;

  static const GLubyte* GetString(GLenum name) {
    if (name == GL_VERSION) return reinterpret_cast<const GLubyte*>(version);
    if (name == GL_EXTENSIONS) return reinterpret_cast<const GLubyte*>(extensionString.c_str());
    return nullptr;
  }
  static void GetIntegerv(GLenum name, GLint* value) {
    if (name == GL_NUM_EXTENSIONS) *value = static_cast<GLint>(extensions.size());
  }
  static const GLubyte* GetStringi(GLenum, GLuint index) {
    return reinterpret_cast<const GLubyte*>(extensions.at(index).c_str());
  }
  // Stands for entry points of which only the address matters. Its signature is not theirs, so
  // nothing may call it through a loaded pointer.
  static void Any() {}
};

class GlLoaderTest : public ::testing::Test {
 protected:
  GlLoaderTest() {
    FakeDriver::version = nullptr;
    FakeDriver::extensionString.clear();
    FakeDriver::extensions.clear();
    FakeDriver::missing.clear();
    FakeDriver::looked.clear();
    gl::glGetString = &FakeDriver::GetString;
    gl::glGetIntegerv = &FakeDriver::GetIntegerv;
    gl::setProcLookup([](const char* name) -> gl::Proc {
      // The name is recorded before the missing check, so a failed lookup counts as looked up too.
      FakeDriver::looked.push_back(name);
      if (FakeDriver::missing.count(name)) return nullptr;
      // The loader really calls this one to list extensions, so it gets a working function instead
      // of Any.
      if (std::string(name) == "glGetStringi")
        return reinterpret_cast<gl::Proc>(&FakeDriver::GetStringi);
      return &FakeDriver::Any;
    });
  }
  ~GlLoaderTest() override {
    gl::setProcLookup(nullptr);
    gl::resetGl11Functions();
    glCaps = OpenGLCapabilities();
  }

  static bool Looked(const std::string& name) {
    for (const std::string& looked : FakeDriver::looked)
      if (looked == name) return true;
    return false;
  }
};

struct VersionCase {
  const char* text;
  int32_t major;
  int32_t minor;
};

// Of "12345.67" only "12345.6" is read, which gives minor 6.
TEST(OpenGLVersion, ReadsTheFirstSevenCharacters) {
  const VersionCase cases[] = {
      {"4.6.0 NVIDIA 531.79", 4, 6},
      {"3.3.0 - Build 27.20", 3, 3},
      {"2.1 Mesa 22.3.6", 2, 1},
      {"4.5 (Compatibility Profile) Mesa 22.3.6", 4, 5},
      {"12345.67", 12345, 6},  // the minor number is cut at seven characters
      {"4", 4, 9},             // no minor: it stays as it was
      {"", 0, 9},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Values no case expects for major, and 9 for minor, show which outputs were written: "" sets
    // major to 0 but leaves minor at 9.
    int32_t major = 7, minor = 9;
    parseOpenGLVersion(c.text, major, minor);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
  }
  int32_t major = 7, minor = 9;
  parseOpenGLVersion(nullptr, major, minor);
  // Unlike the empty string, a null one clears the minor number as well.
  EXPECT_EQ(major * 10 + minor, 0);
}

TEST_F(GlLoaderTest, Version46LooksUpEveryLevel) {
  FakeDriver::version = "4.6.0 NVIDIA 531.79";
  FakeDriver::extensions = {"GL_EXT_framebuffer_object", "GL_ARB_debug_output",
                            "GL_EXT_framebuffer_multisample", "GL_EXT_framebuffer_blit",
                            "GL_ARB_timer_query"};
  EXPECT_TRUE(loadOpenGLEntryPoints());
  EXPECT_EQ(glCaps.version(), 46);
  // All 133 names, each once.
  EXPECT_EQ(FakeDriver::looked.size(), 133u);
  EXPECT_EQ(std::set<std::string>(FakeDriver::looked.begin(), FakeDriver::looked.end()).size(),
            133u);
  EXPECT_NE(gl::glGetProgramBinary, nullptr);
  EXPECT_TRUE(glCaps.framebufferMultisample);
}

TEST_F(GlLoaderTest, Version33SkipsTheLaterLevelsAndUsesIndexedExtensions) {
  FakeDriver::version = "3.3.0 - Build 27.20.100.8681";
  FakeDriver::extensions = {"GL_EXT_framebuffer_object", "GL_ATI_texture_float",
                            "GL_EXT_framebuffer_multisample"};
  FakeDriver::extensionString = "GL_EXT_texture_sRGB";  // not read on GL 3
  // Groups skipped for version or extension reasons do not count as failures.
  EXPECT_TRUE(loadOpenGLEntryPoints());
  EXPECT_EQ(gl::glGetProgramBinary, nullptr);
  EXPECT_FALSE(Looked("glGetProgramBinary"));
  EXPECT_TRUE(Looked("glDrawElementsInstanced"));
  EXPECT_TRUE(glCaps.extFramebufferObject);
  EXPECT_TRUE(glCaps.textureFloat);
  EXPECT_FALSE(glCaps.extTextureSrgb);
  // Multisample without blit: the flag stays down and its group unresolved.
  EXPECT_FALSE(glCaps.framebufferMultisample);
  EXPECT_FALSE(Looked("glBlitFramebufferEXT"));
}

// The _decode name comes first and begins with the wanted one, so the search must go on past a
// partial match to find the whole word later.
TEST_F(GlLoaderTest, Version21SearchesTheExtensionStringForWholeWords) {
  FakeDriver::version = "2.1 Mesa 22.3.6";
  FakeDriver::extensionString =
      "GL_EXT_texture_sRGB_decode GL_EXT_framebuffer_object GL_EXT_texture_sRGB "
      "GL_ARB_texture_float_x";
  EXPECT_TRUE(loadOpenGLEntryPoints());
  EXPECT_EQ(glCaps.majorVersion, 2);
  EXPECT_EQ(glCaps.minorVersion, 1);
  EXPECT_TRUE(glCaps.extTextureSrgb);
  EXPECT_FALSE(glCaps.textureFloat);
  EXPECT_TRUE(glCaps.extFramebufferObject);
  EXPECT_TRUE(Looked("glVertexAttribPointer"));
  EXPECT_FALSE(Looked("glGetStringi"));

  FakeDriver::extensionString = "GL_EXT_texture_sRGB_decode";
  // A second load works the flags out afresh, so the one set above goes down again.
  loadOpenGLEntryPoints();
  EXPECT_FALSE(glCaps.extTextureSrgb);
}

// The fixture leaves the version null, which reads as 0.0; with nothing to look up, the load still
// succeeds.
TEST_F(GlLoaderTest, NoVersionLooksUpNoLevel) {
  EXPECT_TRUE(loadOpenGLEntryPoints());
  EXPECT_EQ(glCaps.version(), 0);
  EXPECT_TRUE(FakeDriver::looked.empty());
}

// One name is missing from the core functions and one from an extension group; the load reports
// false but still fills the pointers around them.
TEST_F(GlLoaderTest, AMissingEntryPointFailsTheLoadButNotTheOthers) {
  FakeDriver::version = "4.5 (Compatibility Profile) Mesa 22.3.6";
  FakeDriver::extensions = {"GL_EXT_framebuffer_object"};
  FakeDriver::missing = {"glBlendColor", "glGenerateMipmapEXT"};
  EXPECT_FALSE(loadOpenGLEntryPoints());
  EXPECT_EQ(gl::glBlendColor, nullptr);
  EXPECT_NE(gl::glBlendEquation, nullptr);
  EXPECT_NE(gl::glBindFramebufferEXT, nullptr);
}

// The indexed list stays empty here, so the extension flag can only have come from the string.
TEST_F(GlLoaderTest, AGl3DriverWithoutGetStringiFallsBackToTheString) {
  FakeDriver::version = "3.0 Mesa";
  FakeDriver::missing = {"glGetStringi"};
  FakeDriver::extensionString = "GL_EXT_framebuffer_object";
  EXPECT_FALSE(loadOpenGLEntryPoints());
  EXPECT_TRUE(glCaps.extFramebufferObject);
}

}  // namespace
}  // namespace Kiln3D
