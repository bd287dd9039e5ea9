/*
 * Draws a quad with a given shader, reads the pixels back, and compares them with an expected
 * colour while saving pictures to the output folder. The vertex buffer is made by the first draw
 * and released by the destructor, so a QuadFrame must be destroyed while the render device still
 * exists. The comparison saves the frame whether or not it matches.
 */
#include "kiln3d/tests/quad_frame.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kiln3d/gl_loader.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/renderer.h"

namespace Kiln3D::testing {

QuadFrame::~QuadFrame() {
  // 0 means that nothing was ever drawn, so there is no buffer to give back.
  if (_quad) Modules::renderDevice().destroyBuffer(_quad);
}

Image QuadFrame::draw(uint32_t shader, const std::function<void()>& bind) {
  RenderDevice& d = Modules::renderDevice();
  if (!_quad) {
    // Four corners of x, y, u, v, counter-clockwise from the bottom left as the triangle fan needs
    // them. Each takes 16 bytes, the stride given to setVertexBuffer.
    const float corners[] = {-1, -1, 0, 0, 1, -1, 1, 0, 1, 1, 1, 1, -1, 1, 0, 1};
    _quad = d.createVertexBuffer(sizeof corners, GL_STATIC_DRAW, corners);
  }
  d.setRenderBuffer(0);
  d.setViewport(0, 0, kSize, kSize);
  const float black[4] = {0, 0, 0, 0};
  d.clear(ClearFlags::Color, black, 1, 0);
  d.setShader(shader);
  // Runs once the shader is set and before the draw, so the textures and uniforms it sets apply to
  // this shader.
  if (bind) bind();
  d.setVertexLayout(Modules::renderer().vertexLayouts().overlay);
  d.setVertexBuffer(0, _quad, 0, 16);
  d.draw(GL_TRIANGLE_FAN, 0, 4);
  d.setShader(0);
  // Takes the textures off again so that none of them carries over into the next frame.
  for (uint32_t slot = 0; slot < 12; ++slot) d.setTexture(slot, 0, 0);
  d.commitStates();

  Image image;
  image.width = image.height = kSize;
  image.rgba.resize(size_t(kSize) * kSize * 4);
  gl::glFinish();
  gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
  gl::glReadBuffer(GL_BACK_LEFT);
  // GL returns the bottom row first, the order Image keeps, and the pack alignment of 1 leaves no
  // padding between rows.
  gl::glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  return image;
}

std::filesystem::path TestOutputPath(const std::string& name, const char* suffix) {
  const std::filesystem::path folder = KILN3D_TEST_OUTPUT;
  // The error is dropped here. If the folder can't be made, opening the file fails later and
  // WriteImagePng returns a message in place of the path.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // Null when no test is running; the file name then has no prefix.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string prefix =
      test ? std::string(test->test_suite_name()) + "." + test->name() + "_" : std::string();
  return folder / (prefix + name + suffix + ".png");
}

::testing::AssertionResult WithinOne(const Image& image, int x0, int y0, int x1, int y1,
                                     const Rgba8& expected, const std::string& name) {
  // Every frame is kept for people to look at; a mismatch adds what was
  // expected and the difference.
  WriteImagePng(image, TestOutputPath(name, ""));
  // Both start as copies of the frame, so pixels outside the rectangle show the frame itself in
  // all three pictures.
  Image wanted = image, difference = image;
  bool mismatch = false;
  std::string where;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const Rgba8 got = image.at(x, y);
      const size_t i = (size_t(y) * size_t(image.width) + size_t(x)) * 4;
      for (int c = 0; c < 4; ++c) {
        const int delta = std::abs(int(got[c]) - int(expected[c]));
        wanted.rgba[i + size_t(c)] = expected[c];
        // Alpha is set to 255 so that the picture is visible when opened. A difference in alpha
        // therefore shows only in the message.
        difference.rgba[i + size_t(c)] = c == 3 ? 255 : uint8_t(delta);
        // Only the first mismatch is described, but the loops run on so that both pictures are
        // filled for the whole rectangle.
        if (delta > 1 && !mismatch) {
          mismatch = true;
          where = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " +
                  std::to_string(c) + " is " + std::to_string(int(got[c])) + ", expected " +
                  std::to_string(int(expected[c]));
        }
      }
    }
  }
  if (!mismatch) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << where << " (tolerance 1); images: " << TestOutputPath(name, "").string() << ", "
         << WriteImagePng(wanted, TestOutputPath(name, "_expected")) << ", "
         << WriteImagePng(difference, TestOutputPath(name, "_difference"));
}

::testing::AssertionResult AllWithinOne(const Image& image, const Rgba8& expected,
                                        const std::string& name) {
  return WithinOne(image, 0, 0, image.width, image.height, expected, name);
}

}  // namespace Kiln3D::testing
