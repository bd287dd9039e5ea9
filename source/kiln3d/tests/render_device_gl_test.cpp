/*
 * Checks the GL render device against a live driver: how it starts and fails to start, the bytes
 * it accounts for, the pixels it gives back, and the cache that holds state changes until a
 * commit. The DeviceInit tests start the modules themselves with chosen versions and entry points,
 * while the later ones get a running device from their engine fixture. Results are seen through
 * the device's own getters, through direct GL calls that go past its cache, and through log lines
 * captured at a raised category level. Where a test binds a buffer or texture directly, it binds 0
 * again afterwards. Cases that need a driver feature skip, return early or leave that part out.
 */
#include "kiln3d/render_device.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/failed_checks.h"
#include "core/tests/log_file.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/tests/counting_gl.h"
#include "kiln3d/tests/engine_fixture.h"
#include "kiln3d/tests/pixel_check.h"
#include "kiln3d/texture_formats.h"

namespace Kiln3D {
namespace {

using testing::EngineTest;
using testing::Knob;
using veldrin::testing::LogFile;
using veldrin::testing::ScopedCategoryLevel;
namespace F = TextureFormats;

// Matches by substring, so an expectation can name just the columns and text it cares about and
// ignore the rest of the line.
bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// The base for tests that call Modules::init themselves, because the arguments or the entry points
// are what they test.
class DeviceInit : public ::testing::Test {
 protected:
  // Cleaning up in the destructor covers tests that leave early through a failed ASSERT or a skip.
  // Without it a replaced lookup or a started engine would leak into the next test.
  ~DeviceInit() override {
    gl::setProcLookup(nullptr);
    Modules::release();
  }
};

// Compares what the device worked out at start with what the driver says when asked directly, so
// the test holds for whichever driver or override it runs on.
TEST_F(DeviceInit, CapabilitiesFollowTheDriver) {
  // The variant is chosen from outside through the environment; without frame-buffer objects init
  // fails, which FailsWithoutFramebufferObjects checks instead.
  if (Knob("MESA_EXTENSION_OVERRIDE").find("-GL_EXT_framebuffer_object") != std::string::npos)
    GTEST_SKIP() << "this variant's driver has no frame-buffer objects";
  // The level is raised before init because the line looked for below is written while init runs.
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 3);
  LogFile file;
  ASSERT_TRUE(Modules::init(2, 0, false, false));
  const DeviceCaps& caps = Modules::renderDevice().caps();
  const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  int major = 0, minor = 0;
  // GL_VERSION starts with "major.minor", and the scan stops after those two numbers. A string
  // starting "3.1 " gives 3 * 10 + 1 = 31.
  std::sscanf(version.c_str(), "%d.%d", &major, &minor);
  EXPECT_EQ(caps.glVersion, major * 10 + minor);
  // Instancing is tied to version 3.3 here, so a 3.1 context (31) has to report false.
  EXPECT_EQ(caps.instancing, caps.glVersion >= 33);
  // The packed depth and stencil format is expected from 3.0 on; below that the device has to fall
  // back to plain 24-bit depth.
  EXPECT_EQ(Modules::renderDevice().depthFormat(),
            caps.glVersion >= 30 ? GLenum(GL_DEPTH24_STENCIL8) : GLenum(GL_DEPTH_COMPONENT24));
  // Goes through the same static detection that the next test covers with fixed strings, so here
  // only the wiring to GL_VENDOR is at stake.
  EXPECT_EQ(caps.vendor,
            RenderDevice::detectVendor(reinterpret_cast<const char*>(glGetString(GL_VENDOR))));
  EXPECT_GE(caps.maxTexSize, 2048);
  EXPECT_TRUE(HasLine(file.Messages(),
                      "|  1 |                     kiln.general | Initializing GL2 backend using "
                      "OpenGL driver '" +
                          version + "'"));
}

// The match is on the start of the string: "Intel Open Source..." counts as Intel, while "The
// Intel" does not. A null name, as glGetString returns on an error, has to give Other and not
// crash.
TEST_F(DeviceInit, DetectsVendorsByTheStartOfTheirName) {
  EXPECT_EQ(RenderDevice::detectVendor(nullptr), Vendors::Other);
  EXPECT_EQ(RenderDevice::detectVendor("ATI Technologies Inc."), Vendors::ATI);
  EXPECT_EQ(RenderDevice::detectVendor("AMD"), Vendors::ATI);
  EXPECT_EQ(RenderDevice::detectVendor("Intel Open Source Technology Center"), Vendors::Intel);
  EXPECT_EQ(RenderDevice::detectVendor("NVIDIA Corporation"), Vendors::NVIDIA);
  EXPECT_EQ(RenderDevice::detectVendor("Mesa/X.org"), Vendors::Other);
  EXPECT_EQ(RenderDevice::detectVendor("The Intel"), Vendors::Other);
}

// Provokes two failures in one init call and expects both in the log, so the check for the version
// must still run after the entry points were found incomplete.
TEST_F(DeviceInit, AMissingEntryPointOrVersionFailsWithTheDebugInfo) {
  Modules::initCore();  // the options settle the level first
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 3);
  LogFile file;
  // Hides one required function and passes the other names on to GLFW. The lambda captures
  // nothing, which lets it convert to a plain function pointer.
  gl::setProcLookup([](const char* name) -> gl::Proc {
    return std::strcmp(name, "glBufferData") == 0 ? nullptr : glfwGetProcAddress(name);
  });
  // No driver offers 9.9, so this fails on the version whatever else is present.
  EXPECT_FALSE(Modules::init(9, 9, false, false));
  const auto lines = file.Messages();
  EXPECT_TRUE(HasLine(lines, "| Could not find all required OpenGL function entry points"));
  EXPECT_TRUE(HasLine(lines, "| OpenGL 9.9 not available"));
  EXPECT_TRUE(HasLine(lines, "| Failed to init renderer backend, debug info following"));
  // The extension list belongs to the debug info and comes at level 3, which is why the category
  // level was raised that far.
  EXPECT_TRUE(HasLine(lines, "|  3 |                     kiln.general | Supported extensions: '"));
  // The members stay; a later init reuses them and starts.
  gl::setProcLookup(nullptr);
  // On the variant without frame-buffer objects a second init would fail for that reason, so the
  // restart is tried only where it can succeed.
  if (Knob("MESA_EXTENSION_OVERRIDE").find("-GL_EXT_framebuffer_object") == std::string::npos) {
    EXPECT_TRUE(Modules::init(2, 0, false, false));
  }
}

// Runs just where the other DeviceInit tests skip: the environment has to take the extension away.
TEST_F(DeviceInit, FailsWithoutFramebufferObjects) {
  if (Knob("MESA_EXTENSION_OVERRIDE").find("-GL_EXT_framebuffer_object") == std::string::npos)
    GTEST_SKIP() << "needs MESA_EXTENSION_OVERRIDE=-GL_EXT_framebuffer_object";
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 3);
  LogFile file;
  EXPECT_FALSE(Modules::init(2, 0, false, false));
  const auto lines = file.Messages();
  EXPECT_TRUE(HasLine(lines, "| Extension EXT_framebuffer_object not supported"));
  EXPECT_TRUE(HasLine(lines, "| Failed to init renderer backend, debug info following"));
  // The missing extension has to be reported as itself. If it also showed up as missing entry
  // points, the log would send the reader after the wrong cause.
  EXPECT_FALSE(HasLine(lines, "Could not find all required"));
}

// Covers two routes into the log: errors the device reads after its own calls, and messages the
// driver sends to the installed callback. The second half runs only with ARB_debug_output.
TEST_F(DeviceInit, GlLoggingReportsDriverErrorsAndDebugMessages) {
  if (Knob("MESA_EXTENSION_OVERRIDE").find("-GL_EXT_framebuffer_object") != std::string::npos)
    GTEST_SKIP() << "this variant's driver has no frame-buffer objects";
  Modules::initCore();
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 3);
  LogFile file;
  // The last argument turns GL logging on; the other init calls in these tests pass false.
  ASSERT_TRUE(Modules::init(2, 0, false, true));
  RenderDevice& d = Modules::renderDevice();
  // 1 << 20 is 1048576 texels wide and 1 high, so the upload is refused for its size while the
  // request itself stays tiny. The null data means there is no source array to provide.
  const uint32_t tex =
      d.createTexture(GL_TEXTURE_2D, 1 << 20, 1, 1, F::BGRA8, false, false, false, false);
  d.uploadTextureData(tex, 0, 0, nullptr);  // wider than any driver allows
  d.destroyTexture(tex);
  EXPECT_TRUE(HasLine(file.Messages(), "| glTexImage2D uploading texture data  failed: 1281"));
  EXPECT_TRUE(HasLine(file.Messages(), "| Allocating texture type 3553 1048576x1x1 (1)"));

  // Without the extension there is no callback to test, and the test ends here as passed, since
  // its first half has already run.
  if (!glCaps.arbDebugOutput) return;
  // Mesa calls back on the calling thread: its name stays.
  const std::string name = veldrin::log::GetCurrentThreadName();
  glEnable(GL_DEBUG_OUTPUT);
  // Synchronous output makes the driver call back before the insert returns. Without it the
  // message might reach the log after the check below has read it.
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  // The length of -1 tells GL that the text ends at its null character.
  gl::glDebugMessageInsertARB(GL_DEBUG_SOURCE_APPLICATION_ARB, GL_DEBUG_TYPE_OTHER_ARB, 1,
                              GL_DEBUG_SEVERITY_HIGH_ARB, -1, "kiln3d test message");
  glDisable(GL_DEBUG_OUTPUT);
  EXPECT_EQ(veldrin::log::GetCurrentThreadName(), name);
  EXPECT_TRUE(
      HasLine(file.Messages(), "|  2 |                     kiln.general | kiln3d test message"));

  // A driver thread of its own is named "gpu".
  GLDEBUGPROCARB callback = nullptr;
  const void* user = nullptr;
  // Asks GL for the callback the device installed, together with its user pointer, so that the
  // test can call it from a thread of its own just as a driver would.
  glGetPointerv(GL_DEBUG_CALLBACK_FUNCTION, reinterpret_cast<void**>(&callback));
  glGetPointerv(GL_DEBUG_CALLBACK_USER_PARAM, const_cast<void**>(&user));
  ASSERT_NE(callback, nullptr);
  std::string foreign;
  // The name belongs to the thread, so it is read inside the thread, after the callback had its
  // chance to set it. The join comes before foreign is read, and it keeps the captured locals
  // alive for as long as the thread runs.
  std::thread([&] {
    callback(0, 0, 0, 0, 0, "from a driver thread", user);
    foreign = veldrin::log::GetCurrentThreadName();
  }).join();
  EXPECT_EQ(foreign, "gpu");
  EXPECT_TRUE(HasLine(file.Messages(), "|    gpu |  2 |"));

  // The device takes its callback with it.
  Modules::release();
  callback = nullptr;
  // The query still works after the release because the GL context outlives the modules. A
  // callback left behind would be called with a user pointer to a device that is gone.
  glGetPointerv(GL_DEBUG_CALLBACK_FUNCTION, reinterpret_cast<void**>(&callback));
  EXPECT_EQ(callback, nullptr);
}

// Gives the tests below a suite name of their own on top of the running engine that EngineTest
// provides.
class RenderDeviceTest : public EngineTest {};

// The engine already owns textures and buffers, so the test compares differences from a starting
// value, and at the end expects exactly that value again.
TEST_F(RenderDeviceTest, MemoryAccountingFollowsCreationAndDestruction) {
  RenderDevice& d = device();
  const uint64_t textures = d.textureMemoryBytes();
  const uint64_t buffers = d.bufferMemoryBytes();
  const uint32_t cube =
      d.createTexture(GL_TEXTURE_CUBE_MAP, 32, 32, 1, F::BGRA8, true, false, false, false);
  // A face is 32 * 32 * 4 = 4096 bytes. With a third added for the mip chain and cut to whole
  // bytes that is 5461, and six faces make 32766. Adding up the real levels would give 32760, so
  // the figure is an estimate that creation and destruction must compute alike.
  EXPECT_EQ(d.textureMemoryBytes() - textures, 32766u);
  const uint32_t dxt1 =
      d.createTexture(GL_TEXTURE_2D, 64, 64, 1, F::DXT1, false, false, false, false);
  // DXT1 stores 4x4 texels in 8 bytes: 64x64 is 16 * 16 = 256 blocks, or 2048 bytes.
  EXPECT_EQ(d.textureMemoryBytes() - textures, 32766u + 2048u);
  const uint32_t vb = d.createVertexBuffer(1000, GL_STATIC_DRAW, nullptr);
  const uint32_t ib = d.createIndexBuffer(24, nullptr);
  EXPECT_EQ(d.bufferMemoryBytes() - buffers, 1024u);
  // Writing 200 bytes at offset 900 ends at 1100, which is 100 past the buffer's 1000. The buffer
  // grows to exactly that end, and the total goes from 1024 to 1124.
  d.updateBufferDataGrow(vb, 900, 200, std::vector<uint8_t>(200).data());
  EXPECT_EQ(d.bufferMemoryBytes() - buffers, 1124u);
  EXPECT_EQ(d.getBufferSize(vb), 1100u);
  // The 0 in both lists checks that destroying "no object" is accepted and leaves the totals
  // alone.
  for (uint32_t id : {cube, dxt1, 0u}) d.destroyTexture(id);
  for (uint32_t id : {vb, ib, 0u}) d.destroyBuffer(id);
  EXPECT_EQ(d.textureMemoryBytes(), textures);
  EXPECT_EQ(d.bufferMemoryBytes(), buffers);
}

// Reads the store back through GL after a partial write and after a mapped write, so that a
// mistake in the device's own bookkeeping cannot hide one in the data.
TEST_F(RenderDeviceTest, PartialBufferUpdatesWriteAtTheirOffset) {
  RenderDevice& d = device();
  const std::vector<uint8_t> zeros(64, 0);
  const uint32_t vb = d.createVertexBuffer(64, GL_DYNAMIC_DRAW, zeros.data());
  const uint8_t part[4] = {1, 2, 3, 4};
  d.updateBufferData(vb, 16, 4, part);
  // The filler 0xEE occurs neither in the zeros nor in the part, so a read that delivered nothing
  // would fail the comparison.
  std::vector<uint8_t> back(64, 0xEE);
  gl::glBindBuffer(GL_ARRAY_BUFFER, d.getBufferGLObj(vb));
  GLint size = 0;
  gl::glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
  gl::glGetBufferSubData(GL_ARRAY_BUFFER, 0, 64, back.data());
  gl::glBindBuffer(GL_ARRAY_BUFFER, 0);
  EXPECT_EQ(size, 64);  // the store keeps its size
  EXPECT_EQ(std::memcmp(back.data() + 16, part, 4), 0);

  // The pointer is good until unmapBuffer, and GL does not allow reading the buffer's data while
  // it is mapped, so the unmap has to come before the read back.
  auto* mapped = static_cast<uint8_t*>(d.mapBuffer(vb, true));
  ASSERT_NE(mapped, nullptr);
  std::memset(mapped, 7, 64);
  d.unmapBuffer(vb);
  gl::glBindBuffer(GL_ARRAY_BUFFER, d.getBufferGLObj(vb));
  gl::glGetBufferSubData(GL_ARRAY_BUFFER, 0, 64, back.data());
  gl::glBindBuffer(GL_ARRAY_BUFFER, 0);
  EXPECT_EQ(back, std::vector<uint8_t>(64, 7));

  // Installed late, so that checks failing in the steps above are not turned into exceptions. From
  // here on a failed check throws and the refused call does not carry on.
  veldrin::testing::FailedChecks checks(veldrin::testing::FailedChecks::Then::Throw);
  // 60 + 8 = 68 runs past the 64 bytes. The source array has only 4 bytes, so the check has to
  // fire before anything is copied.
  EXPECT_THROW(d.updateBufferData(vb, 60, 8, part), veldrin::testing::FailedCheck);
  d.destroyBuffer(vb);
}

// Requests are rounded up to a size class: 100 and 128 both get 128 bytes. Buffers handed out stay
// taken until resetStreamBuffers, which is why a and b differ. After the reset 65 falls in the
// same class and gets the first buffer again, while 129 needs a larger one.
TEST_F(RenderDeviceTest, StreamBuffersArePooledBySizeClass) {
  RenderDevice& d = device();
  const uint32_t a = d.acquireStreamBuffer(100);
  const uint32_t b = d.acquireStreamBuffer(128);
  EXPECT_NE(a, b);
  EXPECT_EQ(d.getBufferSize(a), 128u);
  d.resetStreamBuffers();
  EXPECT_EQ(d.acquireStreamBuffer(65), a);
  EXPECT_NE(d.acquireStreamBuffer(129), a);
}

// Uploads patterns and compares them exactly, for bytes, floats and a format that the device
// itself declines to read.
TEST_F(RenderDeviceTest, TexturesReadBackWhatWasUploaded) {
  RenderDevice& d = device();
  std::vector<uint8_t> bgra(8 * 8 * 4);
  // The product wraps at 256 in the cast. Neighbouring bytes differ by 7, so swapped channels or
  // shifted rows would show.
  for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<uint8_t>(i * 7);
  const uint32_t bytes =
      d.createTexture(GL_TEXTURE_2D, 8, 8, 1, F::BGRA8, false, false, false, false);
  d.uploadTextureData(bytes, 0, 0, bgra.data());
  std::vector<uint8_t> back(bgra.size());
  int32_t w = 0, h = 0, channels = 0;
  ASSERT_TRUE(d.getTextureData(bytes, &w, &h, &channels, back.data(), back.size()));
  EXPECT_EQ(back, bgra);
  // Packs three results into one comparison: 8 * 100 + 8 * 10 + 4 = 884.
  EXPECT_EQ(w * 100 + h * 10 + channels, 884);

  // The skip returns from the test at once, so the texture is destroyed first. The byte half above
  // has been checked by then.
  if (!d.caps().texFloat) {
    d.destroyTexture(bytes);
    GTEST_SKIP() << "no float textures on this driver";
  }
  std::vector<float> floats(16 * 16 * 4);
  // Steps of a quarter up to 255.75 are exact in a float, so the vectors can be compared with ==
  // and no tolerance.
  for (size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>(i) * 0.25f;
  const uint32_t rgba32 =
      d.createTexture(GL_TEXTURE_2D, 16, 16, 1, F::RGBA32F, false, false, false, false);
  d.uploadTextureData(rgba32, 0, 0, floats.data());
  std::vector<float> floatBack(floats.size());
  // The size is in bytes: 16 * 16 * 4 floats take 4096. Passing 1024, the number of floats, has to
  // be refused, not answered with part of the image.
  EXPECT_FALSE(d.getTextureData(rgba32, nullptr, nullptr, nullptr, floatBack.data(), 1024));
  ASSERT_TRUE(d.getTextureData(rgba32, nullptr, nullptr, nullptr, floatBack.data(), 4096));
  EXPECT_EQ(floatBack, floats);

  // Formats the device does not read back are checked through the GL.
  const uint8_t red[4] = {10, 20, 30, 40};
  const uint32_t r8 = d.createTexture(GL_TEXTURE_2D, 2, 2, 1, F::R8, false, false, false, false);
  d.uploadTextureData(r8, 0, 0, red);
  EXPECT_FALSE(d.getTextureImage(r8, 0, 0, back.data()));
  gl::glBindTexture(GL_TEXTURE_2D, d.getTexture(r8).glObj);
  uint8_t redBack[4] = {};
  // A row is 2 bytes here. With GL's default alignment of 4 the second row would start at byte 4,
  // past the end of redBack.
  gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
  gl::glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, redBack);
  gl::glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(std::memcmp(red, redBack, 4), 0);
  for (uint32_t id : {bytes, rgba32, r8}) d.destroyTexture(id);
}

// The driver decides which path is taken, so the test works out the expected one and requires its
// message to be there and the other's to be absent.
TEST_F(RenderDeviceTest, MipmapsComeFromTheDriverOrFromGluOnOldIntel) {
  RenderDevice& d = device();
  // The driver path announces itself at level 4, one deeper than the GLU message, so level 3 would
  // miss it.
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 4);
  LogFile file;
  std::vector<uint8_t> pixels(8 * 8 * 4, 0);
  // Texels are B, G, R, A, so index 1 is green. With the whole image in one colour the filter used
  // makes no difference: averaging 255 with 255 stays 255 on either path.
  for (size_t i = 0; i < pixels.size(); i += 4) pixels[i + 1] = 255;  // green
  const uint32_t tex = d.createTexture(GL_TEXTURE_2D, 8, 8, 1, F::BGRA8, true, true, false, false);
  d.uploadTextureData(tex, 0, 0, pixels.data());
  // Both conditions are needed: Intel at 33 or above, or another vendor at any version, uses the
  // driver's own generation.
  const bool glu = d.caps().vendor == Vendors::Intel && d.caps().glVersion <= 32;
  EXPECT_EQ(HasLine(file.Messages(),
                    "|  3 |                     kiln.general | Taking glu path "
                    "for mipmap generation."),
            glu);
  EXPECT_EQ(
      HasLine(file.Messages(), "|  4 |                     kiln.general | generating mip maps."),
      !glu);
  // Either way the smallest level holds the colour.
  uint8_t last[4] = {};
  gl::glBindTexture(GL_TEXTURE_2D, d.getTexture(tex).glObj);
  // Level 3 is the last one of an 8x8 texture (8, 4, 2, 1), so it is a single texel and fits the 4
  // bytes of last.
  gl::glGetTexImage(GL_TEXTURE_2D, 3, GL_BGRA, GL_UNSIGNED_BYTE, last);
  gl::glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(last[1], 255);
  EXPECT_EQ(last[2], 0);
  d.destroyTexture(tex);
}

TEST_F(RenderDeviceTest, FreeVideoMemoryReadsZeroWhereTheDriverHasNoQuery) {
  // llvmpipe has neither memory extension, also when it calls itself NVIDIA:
  // the query's error is read and dropped.
  while (gl::glGetError() != GL_NO_ERROR) {
  }
  // The error queue was emptied just before, so an error found after this call could come only
  // from the stat's own query.
  EXPECT_EQ(Modules::stats().getStat(112, false), 0.0f);
  EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
}

// Uploads a single compressed block and reads it back in compressed form. Nothing is decoded on
// the way, so the bytes must match exactly.
TEST_F(RenderDeviceTest, CompressedTexturesTakeTheirBlocks) {
  RenderDevice& d = device();
  if (!glCaps.extTextureCompressionS3tc) GTEST_SKIP() << "no S3TC on this driver";
  // One DXT1 block: colour 0 white, colour 1 black, every texel colour 0.
  const uint8_t block[8] = {0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0};
  // 4x4 texels are exactly one block, the 8 bytes declared above.
  const uint32_t tex = d.createTexture(GL_TEXTURE_2D, 4, 4, 1, F::DXT1, false, false, false, false);
  d.uploadTextureData(tex, 0, 0, block);
  uint8_t back[8] = {};
  ASSERT_TRUE(d.getTextureImage(tex, 0, 0, back));
  EXPECT_EQ(std::memcmp(back, block, 8), 0);
  d.destroyTexture(tex);
}

// Copies a 2x2 rectangle out of a pixel buffer and checks every texel, both inside and outside of
// it.
TEST_F(RenderDeviceTest, PixelBuffersCopyRectangles) {
  RenderDevice& d = device();
  std::vector<uint8_t> rows(4 * 4 * 4, 0);
  // A row is 4 * 4 = 16 bytes, so i starts at 32, the first byte of row 2, and stops at 64.
  for (int i = 8 * 4; i < 16 * 4; i += 4) rows[i + 2] = 200;  // rows 2 and 3 red (B, G, R, A)
  const uint32_t pbo = d.createPixelBuffer(GL_PIXEL_UNPACK_BUFFER, 64, rows.data());
  const uint32_t tex =
      d.createTexture(GL_TEXTURE_2D, 4, 4, 1, F::BGRA8, false, false, false, false);
  // 9 differs from both values in the buffer, 0 and 200, so a texel that was left alone can be
  // told from one that was copied.
  const std::vector<uint8_t> blank(64, 9);
  d.uploadTextureData(tex, 0, 0, blank.data());
  // Columns 1 and 2 of rows 1 and 2: the buffer's rows are the texture's.
  d.copyPixelBufferToTexture(tex, pbo, 1, 1, 2, 2);
  std::vector<uint8_t> back(64);
  ASSERT_TRUE(d.getTextureData(tex, nullptr, nullptr, nullptr, back.data(), back.size()));
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const size_t red = size_t(y * 4 + x) * 4 + 2;
      const bool copied = x >= 1 && x < 3 && y >= 1 && y < 3;
      // At x 1, y 1 the copy brings the buffer's 0, at x 1, y 2 its 200, and at x 0, y 2 the 9
      // stays. A copy with its rows flipped would swap the first two.
      EXPECT_EQ(back[red], copied ? rows[red] : 9) << x << "," << y;
    }
  }
  veldrin::testing::FailedChecks checks(veldrin::testing::FailedChecks::Then::Throw);
  // Column 1 plus width 4 is 5, one more than the texture has.
  EXPECT_THROW(d.copyPixelBufferToTexture(tex, pbo, 1, 0, 4, 1), veldrin::testing::FailedCheck);
  ASSERT_EQ(checks.texts.size(), 1u);
  EXPECT_NE(checks.texts[0].find("xOffset + width <= tex.width"), std::string::npos);
  // The failure text also carries a source path, and that spelling is part of what is expected
  // here.
  EXPECT_NE(checks.texts[0].find("source/kiln3d/source/kiln3dengine/egRendererBase"),
            std::string::npos);
  d.destroyTexture(tex);
  d.destroyBuffer(pbo);
}

// The cache sits between setTexture and GL. The test counts GL calls to see what a commit costs,
// then asks GL for the parameters that arrived.
TEST_F(RenderDeviceTest, SamplerStatesApplyOnCommitOnlyWhenTheyChange) {
  RenderDevice& d = device();
  const uint32_t tex = d.createTexture(GL_TEXTURE_2D, 4, 4, 1, F::BGRA8, true, false, false, false);
  // Different modes for U and V make a mix-up of the two fields visible. The 2 in the anisotropy
  // field has to arrive as 4.0 below.
  const uint16_t state = SamplerState::Trilinear | (2u << SamplerState::AnisoShift) |
                         (SamplerState::AddrWrap << SamplerState::AddrUShift) |
                         (SamplerState::AddrClampBorder << SamplerState::AddrVShift);
  d.setTexture(3, tex, state);
  {
    // The block limits the counting to the commits; the direct GL calls further down come after it
    // has ended.
    testing::CountingGl counted;
    ASSERT_TRUE(d.commitStates(PendingBits::Textures));
    EXPECT_GT(counted.count("glTexParameteri"), 0u);
    // The same texture and state again: nothing to do at all.
    d.setTexture(3, tex, state);
    // Reset after setTexture, so the zero below is about the commit alone.
    counted.reset();
    d.commitStates(PendingBits::Textures);
    EXPECT_EQ(counted.total(), 0u);
    // Another state re-applies the parameters without binding again.
    d.setTexture(3, tex, SamplerState::Point);
    d.commitStates(PendingBits::Textures);
    EXPECT_EQ(counted.count("glBindTexture"), 0u);
    EXPECT_GT(counted.count("glTexParameteri"), 0u);
    // Brings the first state back, because the queries below expect its filter and wrap modes, not
    // those of the Point state.
    d.setTexture(3, tex, state);
    d.commitStates(PendingBits::Textures);
  }
  const GLuint name = d.getTexture(tex).glObj;
  gl::glBindTexture(GL_TEXTURE_2D, name);
  GLint value = 0;
  gl::glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
  EXPECT_EQ(value, GL_LINEAR_MIPMAP_LINEAR);
  gl::glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &value);
  EXPECT_EQ(value, GL_REPEAT);
  gl::glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &value);
  EXPECT_EQ(value, GL_CLAMP_TO_BORDER);
  if (glCaps.extTextureFilterAnisotropic) {
    GLfloat aniso = 0;
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &aniso);
    EXPECT_EQ(aniso, 4.0f);
  }
  gl::glBindTexture(GL_TEXTURE_2D, 0);
  veldrin::testing::FailedChecks checks(veldrin::testing::FailedChecks::Then::GoOn);
  // Slots run from 0 to 15. GoOn lets the call return normally after the failed check, so the
  // recorded text can be read without catching anything.
  d.setTexture(16, tex, 0);
  ASSERT_EQ(checks.texts.size(), 1u);
  EXPECT_NE(checks.texts[0].find("slot < 16"), std::string::npos);
  d.destroyTexture(tex);
}

// An upload works on a texture unit without going through setTexture, so the cache's idea of what
// is bound there can go stale.
TEST_F(RenderDeviceTest, TexturesWorkedOnOutsideTheCacheAreBoundAgain) {
  RenderDevice& d = device();
  const uint32_t a = d.createTexture(GL_TEXTURE_2D, 4, 4, 1, F::BGRA8, false, false, false, false);
  const uint32_t b = d.createTexture(GL_TEXTURE_2D, 4, 4, 1, F::BGRA8, false, false, false, false);
  d.setTexture(15, a, 0);
  d.commitStates(PendingBits::Textures);
  d.uploadTextureData(b, 0, 0, std::vector<uint8_t>(64).data());  // on unit 15
  // Setting b and then a again ends at the texture that was committed last. A cache that compared
  // just those two would see no change and leave the unit as the upload left it.
  d.setTexture(15, b, 0);
  d.setTexture(15, a, 0);
  d.commitStates(PendingBits::Textures);
  gl::glActiveTexture(GL_TEXTURE15);
  GLint bound = 0;
  gl::glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), d.getTexture(a).glObj);
  // Empties the slot and commits, so the cache does not go on naming a texture that is about to be
  // destroyed.
  d.setTexture(15, 0, 0);
  d.commitStates(PendingBits::Textures);
  d.destroyTexture(a);
  d.destroyTexture(b);
}

TEST_F(RenderDeviceTest, IndexBuffersAreBoundOnlyWhenTheyChange) {
  RenderDevice& d = device();
  const uint32_t ib = d.createIndexBuffer(12, nullptr);
  // Made after the buffer was created, because creation binds too and would spoil the count of 1.
  testing::CountingGl counted;
  d.setIndexBuffer(ib, GL_UNSIGNED_SHORT);
  d.commitStates(PendingBits::IndexBuffer);
  d.setIndexBuffer(ib, GL_UNSIGNED_SHORT);
  d.commitStates(PendingBits::IndexBuffer);
  EXPECT_EQ(counted.count("glBindBuffer"), 1u);
  // An unchanged buffer leaves its bit raised.
  EXPECT_NE(d.getPendingMask() & PendingBits::IndexBuffer, 0u);
  // Making another index buffer binds and unbinds the element target behind
  // the cache: the next commit binds again.
  const uint32_t other = d.createIndexBuffer(12, nullptr);
  // Drops the binds made by creating the other buffer, so that what is counted next belongs to the
  // commit.
  counted.reset();
  d.commitStates(PendingBits::IndexBuffer);
  EXPECT_EQ(counted.count("glBindBuffer"), 1u);
  GLint bound = 0;
  gl::glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), d.getBufferGLObj(ib));
  d.destroyBuffer(other);
  d.destroyBuffer(ib);
}

// With no shader the attributes have nothing to bind to, so the commit gives up and returns false.
// The pending bits have to survive that, or the next commit with a shader would leave out the
// layout and the textures.
TEST_F(RenderDeviceTest, ALayoutWithoutAShaderDefersTheDraw) {
  RenderDevice& d = device();
  d.setShader(0);
  d.setVertexLayout(renderer().vertexLayouts().posOnly);
  d.setTexture(0, 0, 0);
  EXPECT_FALSE(d.commitStates());
  EXPECT_NE(d.getPendingMask() & PendingBits::Textures, 0u);
  EXPECT_NE(d.getPendingMask() & PendingBits::VertexLayout, 0u);
}

// Ids count from 1, and 0 means failure. The fifth new layout getting 16 means the engine had
// registered 11 of its own, so a layout added to the engine changes the loop count needed here.
TEST_F(RenderDeviceTest, OnlySixteenLayoutsExist) {
  RenderDevice& d = device();
  const RDIVertexLayoutAttrib attrib{"vertPos", 0, 3, 0};
  uint32_t last = 0;
  for (int i = 0; i < 5; ++i) last = d.registerVertexLayout(1, &attrib);
  EXPECT_EQ(last, 16u);
  EXPECT_EQ(d.registerVertexLayout(1, &attrib), 0u);
}

// A shader whose attributes come in an order the layout does not share,
// with one the layout lacks.
const char* const kInstancedVS = R"(attribute vec3 vertPos;
attribute float unknownThing;
attribute vec4 color;
attribute mat4 transform;
void main() { gl_Position = transform * vec4(vertPos, 1.0) + color * unknownThing; }
)";
// A valid fragment shader, so that a failure in a test using it comes from the vertex source.
const char* const kPlainFS = "void main() { gl_FragColor = vec4(1.0); }\n";

// The layout and the shader list their attributes in different orders, so matching has to go by
// name. Each expected index is asked from GL, because the linker is free to place attributes as it
// likes.
TEST_F(RenderDeviceTest, AttributesBindByNameSkippingThoseTheLayoutLacks) {
  RenderDevice& d = device();
  const uint32_t shader = d.createShader("instanced", kInstancedVS, kPlainFS);
  ASSERT_NE(shader, 0u);
  const uint32_t layout = renderer().vertexLayouts().voxelModelInstanced;
  // Layout ids start at 1, the array at 0.
  const RDIInputLayout& input = d.getShader(shader).inputLayouts[layout - 1];
  const GLuint program = d.getShader(shader).oglProgramObj;
  EXPECT_EQ(input.attribIndices[0], gl::glGetAttribLocation(program, "vertPos"));
  EXPECT_EQ(input.attribIndices[1], -1);  // boneIndex: not in the shader
  EXPECT_EQ(input.attribIndices[3], gl::glGetAttribLocation(program, "color"));
  EXPECT_EQ(input.attribIndices[4], gl::glGetAttribLocation(program, "transform"));

  if (d.caps().instancing) {
    const uint32_t vb = d.createVertexBuffer(1024, GL_STATIC_DRAW, nullptr);
    d.setShader(shader);
    d.setVertexLayout(layout);
    // Stream 0 carries the per-vertex data and stream 1 the matrix of each instance: 4 columns of
    // 4 floats, 64 bytes. One buffer can serve both, since nothing is drawn from it.
    d.setVertexBuffer(0, vb, 0, 44);
    d.setVertexBuffer(1, vb, 0, 64);
    ASSERT_TRUE(d.commitStates(PendingBits::VertexLayout));
    const GLint transform = input.attribIndices[4];
    // A mat4 attribute takes four locations in a row, one per column, and each needs its own array
    // setup. Divisor 1 advances it once per instance; the -1 it starts from would show a query
    // that wrote nothing.
    for (GLint column = 0; column < 4; ++column) {
      GLint divisor = -1, size = 0, enabled = 0;
      gl::glGetVertexAttribiv(transform + column, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &divisor);
      gl::glGetVertexAttribiv(transform + column, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
      gl::glGetVertexAttribiv(transform + column, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
      EXPECT_EQ(divisor, 1);
      EXPECT_EQ(size, 4);
      EXPECT_EQ(enabled, 1);
    }
    d.setShader(0);
    d.destroyBuffer(vb);
  }
  d.destroyShader(shader);
}

// Collects the engine log's structured records. The callback goes in after the base SetUp, so
// records_ holds nothing from the engine's start.
class RecordedShaderErrors : public RenderDeviceTest {
 protected:
  void SetUp() override {
    RenderDeviceTest::SetUp();
    Modules::log().setRecordCallback(
        [this](const EngineLog::Record& record) { records_.push_back(record); });
  }
  // Turns an absent member into visible text, so a missing file name fails the comparison with a
  // readable message.
  static std::string Text(const std::optional<std::string>& member) {
    return member.value_or("<none>");
  }
  std::vector<EngineLog::Record> records_;
};

TEST_F(RecordedShaderErrors, ACompileErrorBecomesASevereRecordWithItsPlace) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 1);
  LogFile file;
  const char* broken = "void main() {\n  gl_Position = vec4(1.0)\n}\n";
  EXPECT_EQ(device().createShader("mods/x/bad.shader", broken, kPlainFS), 0u);
  ASSERT_FALSE(records_.empty());
  EXPECT_EQ(records_[0].category, EngineLog::Record::Category::Severe);
  EXPECT_EQ(Text(records_[0].filename), "mods/x/bad.shader");
  EXPECT_EQ(Text(records_[0].fileContent), broken);
  EXPECT_GE(records_[0].lineNumber.value_or(0), 2);
  EXPECT_TRUE(HasLine(file.Messages(), "| raw shader compile error: "));
}

// Both sources compile on their own; the failure comes when the program is linked. Its text is
// logged under the same "raw shader compile error" prefix.
TEST_F(RecordedShaderErrors, AProgramWithoutMainFailsToLink) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 1);
  LogFile file;
  const char* noMain = "void helper() { gl_FragColor = vec4(0.0); }\n";
  EXPECT_EQ(device().createShader(nullptr, "void main() { gl_Position = vec4(0.0); }", noMain), 0u);
  // The link log names no position, so it reaches the log, not the records.
  EXPECT_TRUE(HasLine(file.Messages(), "| raw shader compile error: "));
}

TEST_F(RecordedShaderErrors, AHugeSourceIsRefusedAndTheEngineGoesOn) {
  std::string huge = "void main() { float x = 0.0;\n";
  // Every one of these lines has a syntax error, and at 17 bytes each they make a source of about
  // 340 kB, with room for a very long error log. The shader built afterwards shows that the device
  // still works.
  for (int i = 0; i < 20000; ++i) huge += "  x = x + 1.0 +;\n";
  huge += "}\n";
  EXPECT_EQ(device().createShader("huge", huge.c_str(), kPlainFS), 0u);
  ASSERT_FALSE(records_.empty());
  const uint32_t good =
      device().createShader(nullptr, "void main() { gl_Position = vec4(0.0); }", kPlainFS);
  EXPECT_NE(good, 0u);
  device().destroyShader(good);
}

// Clears a buffer to known values and reads it back, then goes through the requests that have to
// be refused.
TEST_F(RenderDeviceTest, RenderBuffersReadBackTheirClears) {
  RenderDevice& d = device();
  const uint32_t rb = d.createRenderBuffer(16, 8, F::BGRA8, true, 1, 0, 0, false);
  ASSERT_NE(rb, 0u);
  d.setRenderBuffer(rb);
  d.setViewport(0, 0, 16, 8);
  const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  d.clear(ClearFlags::Color | ClearFlags::Depth, colour, 0.25f, 0);
  // Goes back to the default target before reading; the read names its buffer by id.
  d.setRenderBuffer(0);
  std::vector<float> pixels(16 * 8 * 4);
  int32_t w = 0, h = 0, components = 0;
  ASSERT_TRUE(d.getRenderBufferData(rb, 0, &w, &h, &components, pixels.data(),
                                    pixels.size() * sizeof(float)));
  // 16 * 1000 + 8 * 10 + 4 = 16084 checks width, height and component count together.
  EXPECT_EQ(w * 1000 + h * 10 + components, 16084);
  EXPECT_TRUE(testing::AllPixelsAre(testing::Image::fromFloats(w, h, pixels.data()),
                                    testing::toBytes(0.25f, 0.5f, 0.75f, 1), "clear"));
  std::vector<float> depth(16 * 8);
  // Index 32 stands for the depth attachment, and smaller indices for the colour ones. Depth is
  // stored in limited precision, hence the tolerance below.
  ASSERT_TRUE(d.getRenderBufferData(rb, 32, nullptr, nullptr, &components, depth.data(),
                                    depth.size() * sizeof(float)));
  EXPECT_EQ(components, 1);
  EXPECT_NEAR(depth[0], 0.25f, 1e-4f);
  EXPECT_NEAR(depth.back(), 0.25f, 1e-4f);

  // Refused in turn: a second colour attachment where there is one, 100 bytes for an image that
  // needs 16 * 8 * 4 * 4 = 2048, and colour index 1 of the default target. Depth of the default
  // target is accepted even with nowhere to write it.
  EXPECT_FALSE(d.getRenderBufferData(rb, 1, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_FALSE(d.getRenderBufferData(rb, 0, nullptr, nullptr, nullptr, pixels.data(), 100));
  EXPECT_FALSE(d.getRenderBufferData(0, 1, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_TRUE(d.getRenderBufferData(0, 32, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(d.getRenderBufferTex(rb, 4), 0u);
  d.destroyRenderBuffer(rb);
}

// A render buffer can use another's attachments. It must not count their memory, nor free them
// when it goes.
TEST_F(RenderDeviceTest, BorrowedAttachmentsStayWithTheirOwner) {
  RenderDevice& d = device();
  const uint64_t before = d.textureMemoryBytes();
  const uint32_t owner = d.createRenderBuffer(8, 8, F::BGRA8, true, 1, 0, 0, false);
  ASSERT_NE(owner, 0u);
  const uint64_t ownerBytes = d.textureMemoryBytes() - before;
  // One entry per colour buffer, then depth: colour 0 is the owner's, {0, -1} asks for a texture
  // of its own, and {owner, 32} shares the owner's depth.
  const uint32_t borrower = d.createRenderBufferWithAttachments(
      8, 8, F::BGRA8, true, 2, 0, 0, false, {{owner, 0}, {0, -1}, {owner, 32}});
  ASSERT_NE(borrower, 0u);
  EXPECT_EQ(d.getRenderBufferTex(borrower, 0), d.getRenderBufferTex(owner, 0));
  EXPECT_EQ(d.getRenderBufferTex(borrower, 32), d.getRenderBufferTex(owner, 32));
  // Only the one texture of its own adds memory: 8 * 8 * 4 = 256 bytes.
  EXPECT_EQ(d.textureMemoryBytes() - before, ownerBytes + 256);
  d.destroyRenderBuffer(borrower);
  EXPECT_EQ(d.textureMemoryBytes() - before, ownerBytes);
  // The owner's texture still works.
  d.setRenderBuffer(owner);
  d.setViewport(0, 0, 8, 8);
  const float white[4] = {1, 1, 1, 1};
  d.clear(ClearFlags::Color, white, 1, 0);
  std::vector<float> pixels(8 * 8 * 4);
  ASSERT_TRUE(
      d.getRenderBufferData(owner, 0, nullptr, nullptr, nullptr, pixels.data(), pixels.size() * 4));
  EXPECT_EQ(pixels[0], 1.0f);
  d.setRenderBuffer(0);
  d.destroyRenderBuffer(owner);
  EXPECT_EQ(d.textureMemoryBytes(), before);
}

// Faces are numbered from POSITIVE_X in GL's order, so POSITIVE_Y is face 2 in the read back.
TEST_F(RenderDeviceTest, CubeRenderBuffersDrawIntoTheChosenFace) {
  RenderDevice& d = device();
  const uint32_t rb = d.createRenderBuffer(4, 4, F::BGRA8, false, 1, 0, 0, true);
  ASSERT_NE(rb, 0u);
  d.setRenderBuffer(rb, GL_TEXTURE_CUBE_MAP_POSITIVE_Y);
  d.setViewport(0, 0, 4, 4);
  const float green[4] = {0, 1, 0, 1};
  d.clear(ClearFlags::Color, green, 1, 0);
  d.setRenderBuffer(0);
  std::vector<uint8_t> face(4 * 4 * 4);
  ASSERT_TRUE(d.getTextureImage(d.getRenderBufferTex(rb, 0), 2, 0, face.data()));
  EXPECT_EQ(face[1], 255);  // B, G, R, A
  EXPECT_EQ(face[2], 0);
  d.destroyRenderBuffer(rb);
}

// Separates two kinds of refusal: requests turned down up front leave the log empty, while one
// that GL finds incomplete is logged and has to give back whatever it allocated.
TEST_F(RenderDeviceTest, RefusedRenderBuffersGiveZero) {
  RenderDevice& d = device();
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 1);
  LogFile file;
  EXPECT_EQ(d.createRenderBuffer(8, 8, F::BGRA8, false, 5, 0, 0, false), 0u);
  if (!d.caps().texFloat) {
    for (int32_t format : {F::RGBA16F, F::RGBA32F, F::R32F})
      EXPECT_EQ(d.createRenderBuffer(8, 8, format, false, 1, 0, 0, false), 0u);
  }
  EXPECT_TRUE(file.Messages().empty());
  // Neither colour nor depth: nothing to complete the frame buffer with.
  const uint64_t before = d.textureMemoryBytes();
  EXPECT_EQ(d.createRenderBuffer(8, 8, F::BGRA8, false, 0, 0, 0, false), 0u);
  EXPECT_TRUE(HasLine(file.Messages(), "| Unable to create fbo: "));
  EXPECT_EQ(d.textureMemoryBytes(), before);
}

// Setting either value just marks it as pending. GL hears of it at the commit, once.
TEST_F(RenderDeviceTest, ViewportAndScissorWaitForTheNextCommit) {
  RenderDevice& d = device();
  // Flushes what the fixture left pending, so the counts below come from this test's calls.
  d.commitStates(PendingBits::Viewport | PendingBits::Scissor);
  testing::CountingGl counted;
  d.setViewport(1, 2, 30, 40);
  d.setScissorRect(3, 4, 5, 6);
  EXPECT_EQ(counted.total(), 0u);
  d.commitStates(PendingBits::Viewport | PendingBits::Scissor);
  EXPECT_EQ(counted.count("glViewport"), 1u);
  EXPECT_EQ(counted.count("glScissor"), 1u);
  GLint viewport[4];
  gl::glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 30);
  // A commit of everything must not send the viewport again, since the earlier commit cleared its
  // bit.
  d.commitStates();
  EXPECT_EQ(counted.count("glViewport"), 1u);
}

}  // namespace
}  // namespace Kiln3D
